"""The decision: which codec decodes a sample to text, and in which language.

The order of the questions:

1. A byte order mark names its Unicode form.
2. NUL bytes mean UTF-16 or UTF-32 (their layout says which, and the byte
   order), or no text at all.
3. Well-formed UTF-8 with any non-ASCII byte is UTF-8; bytes below 0x80 only
   are ASCII (or ISO-2022, when they hold its escapes).
4. Otherwise every legacy codec that can hold the sample's bytes decodes it;
   codecs that give the same text form one candidate, and the language
   models of the languages each codec serves rate the candidates. The best
   rating wins; the next ones are the alternatives.
"""

from __future__ import annotations

import codecs
import math
import re
import unicodedata
from dataclasses import dataclass
from operator import itemgetter
from typing import Iterable, NamedTuple, Optional, Sequence

import _sable_core as sc

from . import _codecs
from ._models import Model, classify, models

# detect() rates at most this much of its input.
SAMPLE_BYTES = 64 * 1024

BOMS = (
    (codecs.BOM_UTF32_LE, "utf-32"),
    (codecs.BOM_UTF32_BE, "utf-32"),
    (codecs.BOM_UTF8, "utf-8-sig"),
    (codecs.BOM_UTF16_LE, "utf-16"),
    (codecs.BOM_UTF16_BE, "utf-16"),
)
LAYOUTS = {32: "utf-32-be", -32: "utf-32-le", 16: "utf-16-be", -16: "utf-16-le"}

# C0 controls that no text holds (tab, line feed, form feed, carriage
# return and escape are text).
CONTROL_BYTES = tuple(b for b in range(32) if b not in (9, 10, 12, 13, 27)) + (127,)
ASCII = frozenset(chr(i) for i in range(128))

# A candidate rated below this, or with more than this share of bad
# characters, is no text.
MIN_QUALITY = 0.05
MAX_BAD = 0.1
# The cost of a misplaced punctuation mark, as a share of the text, and how
# far behind the best a candidate may be to be checked for them.
MISPLACED = 5.0
PUNCTUATION_REACH = 0.5
# Softmax temperature turning quality differences into confidences.
TEMPERATURE = 0.03


@dataclass(frozen=True)
class Detection:
    """What detect() found.

    encoding: Python's canonical codec name, or None when the data is not text.
    language: ISO 639-1 code of the text's language, or None when unknown.
    confidence: 0.0-1.0.
    bom: the data starts with a byte order mark (which `encoding` removes).
    alternatives: the next-best guesses, best first.
    truncated: only a prefix of the data was read.
    """

    encoding: Optional[str]
    language: Optional[str]
    confidence: float
    bom: bool = False
    alternatives: tuple["Detection", ...] = ()
    truncated: bool = False


class Rated(NamedTuple):
    quality: float
    bad: float
    model: Optional[Model]


class Candidate(NamedTuple):
    encoding: str                   # the first codec of the group
    text: str
    rating: Rated


def decode_prefix(data: bytes, encoding: str, errors: str = "strict") -> Optional[str]:
    """The text of `data`, or None when it does not decode. A character cut
    by the end of the data is left out, not held against the codec."""
    decoder = codecs.getincrementaldecoder(encoding)(errors)
    try:
        return decoder.decode(data, final=False)
    except UnicodeDecodeError:
        return None


def rate(text: str, candidates: Iterable[Model], best: float) -> Rated:
    """The best quality of `text` over `candidates`; candidates that cannot
    beat `best` stop early."""
    top = Rated(-math.inf, 1.0, None)
    for model in candidates:
        result = model.ngram.quality(text, text, classify, max(best, top.quality))
        if result is not None and result[0] > top.quality:
            top = Rated(result[0], result[1], model)
    return top


def text_models(text: str) -> list[Model]:
    """The models whose letters cover the text's non-ASCII letters best; all
    models of Latin script for ASCII text."""
    table = models()
    chars = set(text) - ASCII
    if not chars:
        return [m for m in table.values() if m.script == "latin"]
    covers = [(len(chars & m.letters), m) for m in table.values()]
    top = max(cover for cover, _m in covers)
    if top == 0:
        return [m for m in table.values() if m.script == "latin"]
    return [m for cover, m in covers if 2 * cover >= top]


def language_of(text: str) -> tuple[Optional[str], float]:
    if not text.strip():
        return None, 0.0
    rated = rate(text, text_models(text), -math.inf)
    if rated.model is None or rated.quality < MIN_QUALITY:
        return None, max(rated.quality, 0.0)
    return rated.model.language, rated.quality


def known(encoding: str, text: str, confidence: float, bom: bool = False) -> Detection:
    language, _quality = language_of(text)
    return Detection(encoding, language, confidence, bom)


def wide_candidates(sample: bytes, nul: int) -> list[str]:
    """UTF-16 and UTF-32 forms that the NUL bytes point to."""
    names = []
    layout = LAYOUTS.get(sc.detect_null_pattern(sample))
    if layout:
        names.append(layout)
    if len(sample) >= 8:
        # Every UTF-32 code unit has a zero top byte and a second byte of
        # at most 0x10, whatever the script: the core's NUL layout sees only
        # text below U+0100.
        top_le, second_le = sample[3::4], sample[2::4]
        if top_le.count(0) == len(top_le) and max(second_le) <= 0x10:
            names.append("utf-32-le")
        top_be, second_be = sample[0::4], sample[1::4]
        if top_be.count(0) == len(top_be) and max(second_be) <= 0x10:
            names.append("utf-32-be")
    if nul:
        # UTF-16 of a script above U+00FF has few NUL bytes (its spaces,
        # digits and punctuation, and characters U+xx00), too few for a NUL
        # layout: both byte orders are tried, and the models decide.
        names += ["utf-16-le", "utf-16-be"]
    return list(dict.fromkeys(names))


def legacy_groups(sample: bytes, histogram: list[int]) -> dict[str, list[_codecs.Codec]]:
    """Decoded text -> the legacy codecs (in order of preference) that
    decode the sample to it. Single-byte codecs are grouped by the
    characters of the high bytes present, before anything is decoded."""
    present = [b for b in range(128, 256) if histogram[b]]
    present_set = frozenset(present)
    tables = _codecs.byte_tables()
    by_key: dict[tuple[str, ...], list[_codecs.Codec]] = {}
    getter = itemgetter(*present)
    fallback = []
    for codec in _codecs.SINGLE_BYTE:
        if tables.impossible[codec.name] & present_set:
            fallback.append(codec)
            continue
        key = getter(tables.chars[codec.name])
        by_key.setdefault(key if isinstance(key, tuple) else (key,), []).append(codec)
    groups: dict[str, list[_codecs.Codec]] = {}
    for members in by_key.values():
        text = decode_prefix(sample, members[0].name)
        if text is not None:
            groups.setdefault(text, []).extend(members)
    for codec in _codecs.MULTI_BYTE:
        text = decode_prefix(sample, codec.name)
        if text is not None:
            groups.setdefault(text, []).append(codec)
    if not groups:
        # Only codecs with controls or undefined bytes are left: the
        # quality's bad share decides whether this is text at all.
        for codec in fallback:
            text = decode_prefix(sample, codec.name, "replace")
            if text is not None:
                groups.setdefault(text, []).append(codec)
    return groups


def group_models(members: Sequence[_codecs.Codec]) -> list[Model]:
    table = models()
    ids = dict.fromkeys(model_id for codec in members for model_id in codec.models)
    return [table[model_id] for model_id in ids]


class Punctuation(NamedTuple):
    """Non-ASCII punctuation, symbols and numbers (¼, ²) that real text does
    not put where a wrong codec puts them: inside a word, or glued to one
    side of it."""
    pattern: re.Pattern[str]    # every such character
    joiners: frozenset[str]     # fine between two letters
    not_final: frozenset[str]   # wrong right after a letter
    not_initial: frozenset[str] # wrong right before a letter


_punctuation: Optional[Punctuation] = None


def punctuation() -> Punctuation:
    global _punctuation
    if _punctuation is None:
        chars = set()
        for table in _codecs.byte_tables().chars.values():
            chars.update(ch for ch in table[128:]
                         if unicodedata.category(ch)[0] in "PS" or unicodedata.category(ch) == "No")
        quotes = {ch for ch in chars if unicodedata.category(ch) in ("Pi", "Pf")
                  or "QUOTATION" in unicodedata.name(ch, "")}
        symbols = {ch for ch in chars if unicodedata.category(ch)[0] == "S"}
        rare = set("†‡¶§•‰¼½¾")
        not_final = (symbols | rare | set("¿¡")
                     | {ch for ch in chars if unicodedata.category(ch) == "Ps"}) - quotes
        not_initial = (symbols | rare
                       | {ch for ch in chars if unicodedata.category(ch) == "Pe"}) - quotes
        not_initial |= {"’"}       # a closing quote, not an opening one
        pattern = re.compile("[" + re.escape("".join(sorted(chars))) + "]")
        _punctuation = Punctuation(pattern, frozenset("’·‐‑–—"),
                                   frozenset(not_final), frozenset(not_initial))
    return _punctuation


def misplaced(text: str) -> int:
    """How many punctuation marks and symbols of `text` sit where no text
    puts them (see Punctuation)."""
    marks = punctuation()
    count = 0
    last = len(text) - 1
    for match in marks.pattern.finditer(text):
        i = match.start()
        ch = text[i]
        before = i > 0 and text[i - 1].isalpha()
        after = i < last and text[i + 1].isalpha()
        if before and after:
            if ch == "·":       # Catalan writes l·l, and nothing else
                count += text[i - 1] not in "lL" or text[i + 1] not in "lL"
            else:
                count += ch not in marks.joiners
        elif before:
            count += ch in marks.not_final
        elif after:
            count += ch in marks.not_initial
    return count


def rank(candidates: list[tuple[str, str, list[Model]]]) -> list[Candidate]:
    """Rate every (encoding, text, models) candidate, best first."""
    rated = []
    best = -math.inf
    for encoding, text, candidate_models in candidates:
        scored = text
        if encoding == "cp1258":
            # cp1258 writes Vietnamese tones as combining marks.
            scored = unicodedata.normalize("NFC", text)
        rating = rate(scored, candidate_models, best)
        if rating.model is not None:
            best = max(best, rating.quality)
            rated.append(Candidate(encoding, text, rating))
    # Misplaced punctuation costs like bad characters; it can only lower a
    # rating, so candidates far behind the best are left as they are.
    for i, cand in enumerate(rated):
        if cand.rating.quality > best - PUNCTUATION_REACH and cand.text:
            wrong = misplaced(cand.text)
            if wrong:
                quality = cand.rating.quality - MISPLACED * wrong / len(cand.text)
                rated[i] = cand._replace(rating=cand.rating._replace(quality=quality))
    rated.sort(key=lambda c: -c.rating.quality)   # stable: ties keep preference order
    return rated


def verdict(ranked: list[Candidate]) -> Detection:
    if not ranked:
        return Detection(None, None, 0.0)
    top = ranked[0].rating
    if top.quality < MIN_QUALITY or top.bad > MAX_BAD:
        return Detection(None, None, 0.0)
    weights = [math.exp((c.rating.quality - top.quality) / TEMPERATURE) for c in ranked[:8]]
    total = sum(weights)
    scale = min(1.0, top.quality / 0.6)
    shown = [Detection(c.encoding, c.rating.model.language if c.rating.model else None,
                       round(scale * w / total, 4))
             for c, w in zip(ranked[:5], weights)]
    return Detection(shown[0].encoding, shown[0].language, shown[0].confidence,
                     alternatives=tuple(shown[1:]))


class Scan(NamedTuple):
    """Byte statistics of all the data that was read, of which `sample` (the
    part that is decoded and rated) is the start."""
    histogram: list[int]
    utf8_valid: bool            # well-formed, but for a character cut at the end
    length: int


def scan_sample(sample: bytes) -> Scan:
    valid, _prefix = sc.utf8_check(sample)
    if not valid:
        valid = decode_prefix(sample, "utf-8") is not None
    return Scan(sc.byte_histogram(sample), valid, len(sample))


def analyse(sample: bytes, scan: Optional[Scan] = None) -> Detection:
    """The verdict on `sample`, the start of data whose statistics are
    `scan` (by default the sample is all of it)."""
    if not sample:
        return Detection("utf-8", None, 1.0)
    if scan is None:
        scan = scan_sample(sample)

    for bom, name in BOMS:
        if sample.startswith(bom):
            text = decode_prefix(sample, name)
            if text is not None:
                return known(name, text, 1.0, bom=True)

    histogram = scan.histogram
    nul = histogram[0]
    wide = wide_candidates(sample, nul)
    if nul:
        candidates = []
        for name in wide:
            text = decode_prefix(sample, name)
            if text is not None:
                candidates.append((name, text, text_models(text)))
        if candidates or nul * 100 > scan.length:
            return verdict(rank(candidates))

    high = scan.length - sum(histogram[:128])
    controls = sum(map(histogram.__getitem__, CONTROL_BYTES))
    if high == 0:
        if b"\x1b$" in sample or b"\x1b(" in sample:
            for codec in _codecs.ISO2022:
                text = decode_prefix(sample, codec.name)
                if text is not None:
                    return known(codec.name, text, 0.95)
        if (controls + nul) * 20 > scan.length:
            return Detection(None, None, 0.0)
        return known("ascii", sample.decode("ascii"), 1.0)

    if scan.utf8_valid:
        text = decode_prefix(sample, "utf-8")
        assert text is not None
        return known("utf-8", text, 0.99)

    candidates = []
    for text, members in legacy_groups(sample, histogram).items():
        candidates.append((members[0].name, text, group_models(members)))
    if sc.utf8_continuation_score(sample) >= 0.9:
        # Mostly UTF-8 with a few stray bytes: a candidate like the others,
        # its U+FFFD characters counted as bad.
        text = sample.decode("utf-8", errors="replace")
        candidates.append(("utf-8", text, text_models(text)))
    for name in wide:
        text = decode_prefix(sample, name)
        if text is not None:
            candidates.append((name, text, text_models(text)))
    if len(sample) >= 4 and not wide:
        for name in ("utf-16-le", "utf-16-be"):
            text = decode_prefix(sample, name)
            if text is not None and not (set(text) & ASCII):
                candidates.append((name, text, text_models(text)))
    return verdict(rank(candidates))
