"""The Python reference of the decision that sable._engine makes, as sable
made it in Python before the engine: which codec decodes a sample to text,
and in which language. The differential tests hold the engine to it.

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
import operator
import re
import unicodedata
from collections import Counter
from itertools import accumulate, compress, count, islice
from operator import itemgetter
from typing import TYPE_CHECKING, Iterable, NamedTuple, Optional, Sequence

import _sable_core as sc

import reference_codecs as _codecs
from reference_models import Model, classify, index, models
from sable import Detection

if TYPE_CHECKING:
    from sable._hints import Hints

# detect() rates at most this much of its input.
SAMPLE_BYTES = 64 * 1024

# Each mark with the codec that removes it and the codec of its byte order.
BOMS = (
    (codecs.BOM_UTF32_LE, "utf-32", "utf-32-le"),
    (codecs.BOM_UTF32_BE, "utf-32", "utf-32-be"),
    (codecs.BOM_UTF8, "utf-8-sig", "utf-8"),
    (codecs.BOM_UTF16_LE, "utf-16", "utf-16-le"),
    (codecs.BOM_UTF16_BE, "utf-16", "utf-16-be"),
)
LAYOUTS = {32: "utf-32-be", -32: "utf-32-le", 16: "utf-16-be", -16: "utf-16-le"}

# C0 controls that no text holds (tab, line feed, form feed, carriage
# return and escape are text).
CONTROL_BYTES = tuple(b for b in range(32) if b not in (9, 10, 12, 13, 27)) + (127,)
ASCII = frozenset(chr(i) for i in range(128))

# Data whose best candidate has more than MAX_BAD of bad characters, or a
# quality below NO_TEXT_QUALITY, is no text: a text that the models rate
# poorly (made-up words, many symbols) is still text when it decodes
# cleanly. A model that rates a text below MIN_QUALITY names no language.
MIN_QUALITY = 0.05
NO_TEXT_QUALITY = -0.5
MAX_BAD = 0.1
# The cost of a misplaced punctuation mark, as a share of the text; past a
# share of MISPLACED_CAP the count stops: the text is ruled out already.
# The share is that of the first MISPLACED_CHARS characters, which tell as
# much as the whole and bound the cost of a long text.
MISPLACED = 15.0
MISPLACED_CAP = 0.05
MISPLACED_CHARS = 4096
# Legacy candidates are rated first on an excerpt of this many bytes, with
# the FIRST_MODELS models that fit them best; the CHECKED best are checked
# for misplaced punctuation, and the LEADERS best of those, if within
# LEADER_REACH of the best, rated again on the whole sample.
EXCERPT_BYTES = 1024
FIRST_MODELS = 2
CHECKED = 4
LEADERS = 3
RETRY_QUALITY = 0.5
LEADER_REACH = 0.3
# A candidate rated HOPELESS below the best of its round already is not
# looked at for misplaced punctuation, which only lowers a rating: it can
# take neither the lead nor a share of the confidence (e^(-0.45 / 0.03) is
# 3e-7).
HOPELESS = 0.45
# A text's first RATED_CHARS characters stand for all of it: they rate it
# as well, and bound what a long sample costs.
RATED_CHARS = 16384
# The language of a text is judged on its first LANGUAGE_CHARS characters,
# among the models that hold most of its non-ASCII letters (those of its
# first LETTER_PROBES characters, for text mostly in another script).
LANGUAGE_CHARS = 1000
LANGUAGE_HEAD = 300
LANGUAGE_FINALISTS = 3
LETTER_PROBES = 48
# text_models remembers at most this many choices.
CHOICES_KEPT = 4096
ASCII_RUNS = re.compile("[\x00-\x7f]+")
# text_models' key for text with no letter beyond ASCII: any Latin model.
ASCII_ONLY: tuple[tuple[tuple[int, int], ...], bool] = ((), True)
FIRST_NOT_ASCII = re.compile("[^\x00-\x7f]")
# Softmax temperature turning quality differences into confidences.
TEMPERATURE = 0.03
# Random bytes decode to random letters, which a model of a small alphabet
# rates about as well as some real text. What tells them apart is order:
# the letters of the winner's first SHUFFLE_CHARS characters, in order and
# read SHUFFLE_STEP apart (all at 0, 7, 14..., then at 1, 8, 15...). Real
# text loses at least 0.046 of its quality so (Hebrew the least); random
# letters, whose order means nothing, lose less than 0.03 from
# SHUFFLE_MIN_LETTERS letters on, and so less than SHUFFLE_LOSS is no text.
# Only legacy codecs are tested: they decode any bytes, where the Unicode
# forms' own rules rule random bytes out (and a UTF-16 text of ASCII with
# two Chinese characters, rated by the Chinese model, loses little).
# Random letters rate at most 0.75 (Hebrew's, with a fifth of spaces; random
# high bytes about 0.69): a rating of ORDERED_QUALITY or more is text
# without the test (nine real texts in ten).
ORDERED_QUALITY = 0.8
SHUFFLE_CHARS = 2000
SHUFFLE_MIN_LETTERS = 800
SHUFFLE_STEP = 7
SHUFFLE_LOSS = 0.03
# The best ORDER_CHECKED candidates are tested, best first, and those that
# read as random letters give way to the next; when all of them do, the
# data is no text.
ORDER_CHECKED = 3


class Rated(NamedTuple):
    quality: float
    bad: float
    model: Optional[Model]


class Candidate(NamedTuple):
    encoding: str                   # the first codec of the group
    text: str
    rating: Rated
    models: Sequence[Model]         # the models of the languages it may be in


# Past this many bytes, decode_prefix() decodes in one pass; on fewer, a
# decoding (and a second one on a cut) costs less than making a decoder.
ONE_PASS_BYTES = 4096


def decode_prefix(data: bytes, encoding: str, errors: str = "strict") -> Optional[str]:
    """The text of `data`, or None when it does not decode. A character cut
    by the end of the data is left out, not held against the codec."""
    if errors == "strict" and len(data) > ONE_PASS_BYTES:
        # One pass: an incremental decoder keeps a cut character back and
        # raises on any other fault, as a decoding and a second try on a
        # cut do.
        try:
            return codecs.getincrementaldecoder(encoding)().decode(data, final=False)
        except UnicodeError:     # ISO-2022's decoders before 3.13: "pending buffer overflow"
            return None
    try:
        return data.decode(encoding, errors)
    except UnicodeDecodeError as error:
        if error.end < len(data) - 3:
            return None          # not a character cut at the end
    decoder = codecs.getincrementaldecoder(encoding)(errors)
    try:
        return decoder.decode(data, final=False)
    except UnicodeError:
        return None


class Memo:
    """What one detect() call has found out about its texts: a text is often
    looked at in the same way at more than one stage."""
    __slots__ = ("ratings", "misplaced", "preferred")

    def __init__(self, hints: Optional[Hints] = None) -> None:
        self.ratings: dict[tuple[str, str], tuple[float, float]] = {}   # (model id, text)
        self.misplaced: dict[str, int] = {}
        # The languages to prefer: the models of others rate PREFERRED_REACH lower.
        self.preferred = hints.languages if hints is not None else None


def quality(model: Model, text: str, minimum: float, memo: Optional[Memo]) -> Optional[tuple[float, float]]:
    """model.ngram.quality(text, text, classify, minimum), or the rating
    that `memo` holds. Like the core, which gives up early only when the
    bad and symbol shares rule `minimum` out, a rating held is returned even
    below `minimum`: whether a candidate keeps its place does not depend on
    whether its text was rated before."""
    if memo is None:
        return model.ngram.quality(text, text, classify, minimum)
    preferred = memo.preferred
    docked = preferred is not None and model.language not in preferred
    if docked:
        minimum += PREFERRED_REACH
    key = (model.id, text)
    result = memo.ratings.get(key)
    if result is None:
        result = model.ngram.quality(text, text, classify, minimum)
        if result is not None:
            memo.ratings[key] = result
    if docked and result is not None:
        return result[0] - PREFERRED_REACH, result[1]
    return result


def rate(text: str, candidates: Iterable[Model], best: float, memo: Optional[Memo] = None) -> Rated:
    """The best quality of `text` over `candidates`; candidates that cannot
    beat `best` stop early."""
    top = Rated(-math.inf, 1.0, None)
    for model in candidates:
        result = quality(model, text, max(best, top.quality), memo)
        if result is not None and result[0] > top.quality:
            top = Rated(result[0], result[1], model)
    return top


def text_models(text: str) -> Sequence[Model]:
    """The models whose letters hold at least half as many of the text's
    distinct non-ASCII letters as the best-placed one does, judged on its
    head; and every Latin model for text with few non-ASCII letters."""
    table = index()
    head = text[:LANGUAGE_HEAD * 2]
    if head.isascii():
        chosen = table.chosen.get(ASCII_ONLY)
        if chosen is None:
            chosen = table.chosen[ASCII_ONLY] = choose_models(*ASCII_ONLY)
        return chosen
    extra = len(head.encode("utf-8")) - len(head)     # at least one a non-ASCII character
    probes: Iterable[str] = ()
    if extra >= len(head) // 2:
        # Mostly non-ASCII: the characters from the first of them on hold
        # enough of them (each one above U+00FF costs a string object).
        first = FIRST_NOT_ASCII.search(head)
        start = first.start() if first else 0
        probes = set(head[start:start + LETTER_PROBES]) - ASCII
    elif extra:
        probes = set(ASCII_RUNS.sub("", head))
    counts = Counter(filter(None, map(table.masks.get, probes)))   # masks are never 0
    # Latin text with few non-ASCII letters (a foreign name, a sign) may be
    # in any Latin language: those letters tell nothing.
    key = (tuple(sorted(counts.items())), extra < len(head) // 100)
    chosen = table.chosen.get(key)
    if chosen is None:
        chosen = choose_models(*key)
        if len(table.chosen) >= CHOICES_KEPT:
            table.chosen.clear()
        table.chosen[key] = chosen
    return chosen


def choose_models(counts: tuple[tuple[int, int], ...], few: bool) -> tuple[Model, ...]:
    """text_models for the distinct letters of a text, given as the masks of
    the models that hold them with how many letters have each mask."""
    order = index().order
    votes = [sum(n for mask, n in counts if mask >> i & 1) for i in range(len(order))]
    top = max(votes)
    chosen = [top > 0 and 2 * n >= top for n in votes]
    if few or not top:
        chosen = [c or m.script == "latin" for c, m in zip(chosen, order)]
    # Those that hold most of the letters first: language_of breaks ties
    # between them in this order.
    return tuple(order[i] for i in sorted(range(len(order)), key=lambda i: -votes[i])
                 if chosen[i])


def shortlist(prop: Proposal, keep: int) -> Sequence[Model]:
    """The `keep` models of the proposal whose letters hold most of its
    non-ASCII characters (earlier models first on a tie)."""
    if prop.first_models is not None:
        return prop.first_models
    candidates = prop.models
    if len(candidates) <= keep:
        return candidates
    chars = set(prop.excerpt) - ASCII
    if not chars:
        return candidates[:keep]
    counts = [len(chars & m.letters) for m in candidates]
    order = sorted(range(len(candidates)), key=lambda i: (-counts[i], i))
    return [candidates[i] for i in order[:keep]]


def first_raters(prop: Proposal, memo: Memo) -> Sequence[Model]:
    """The models that rate a proposal's excerpt: its shortlist, and its
    models of the preferred languages."""
    chosen = shortlist(prop, FIRST_MODELS)
    if memo.preferred is None:
        return chosen
    extra = [model for model in prop.models
             if model.language in memo.preferred and model not in chosen]
    return list(chosen) + extra if extra else chosen


def language_of(text: str, candidates: Optional[Sequence[Model]] = None,
                memo: Optional[Memo] = None) -> Optional[Rated]:
    """The rating of `text` by the model under which it is likeliest, among
    `candidates` (by default the models that its letters point to); None
    when none rates it as text."""
    excerpt = text[:LANGUAGE_CHARS]
    if excerpt.isspace() or not excerpt:
        return None
    if candidates is None:
        candidates = text_models(excerpt)
    if len(candidates) > LANGUAGE_FINALISTS and len(excerpt) > LANGUAGE_HEAD:
        # Many candidates: the likeliest few on the head of the text, then
        # those on the whole excerpt.
        head = excerpt[:LANGUAGE_HEAD]
        scores = [-likeliest(head, (m,), memo)[0] for m in candidates]
        ranked = sorted(range(len(candidates)), key=scores.__getitem__)   # stable: ties keep their order
        candidates = [candidates[i] for i in ranked[:LANGUAGE_FINALISTS]]
    return likeliest(excerpt, candidates, memo)[1]


def likeliest(text: str, candidates: Iterable[Model],
              memo: Optional[Memo] = None) -> tuple[float, Optional[Rated]]:
    """The largest mean log probability of `text` under `candidates`, and
    the rating by its model; models that cannot rate it as text are left
    out."""
    best, rated = -math.inf, None
    for model in candidates:
        # The quality that matches a log probability of `best` under this
        # model, and below the log probability that a quality stands for.
        typical, spread = model.typical, model.spread
        minimum = 0.75 * ((best - typical) / spread + 1.0)
        if minimum < MIN_QUALITY:
            minimum = MIN_QUALITY
        if memo is None:
            result = model.ngram.quality(text, text, classify, minimum)
        else:
            result = quality(model, text, minimum, memo)
        if result is not None and result[0] >= minimum:
            best = (result[0] / 0.75 - 1.0) * spread + typical
            rated = Rated(result[0], result[1], model)
    return best, rated


def known(encoding: str, text: str, confidence: float, bom: bool = False,
          hints: Optional[Hints] = None) -> Detection:
    rated = language_of(text, memo=preferring(hints))
    return Detection(encoding, rated.model.language if rated and rated.model else None,
                     confidence, bom)


def wide_candidates(sample: bytes, nul: int) -> dict[str, bool]:
    """UTF-16 and UTF-32 forms that the NUL bytes point to, each with
    whether it is only a guess (see Proposal.speculative)."""
    names: dict[str, bool] = {}
    layout = LAYOUTS.get(sc.detect_null_pattern(sample))
    if layout:
        names[layout] = False
    if len(sample) >= 8:
        # Every UTF-32 code unit has a zero top byte and a second byte of
        # at most 0x10, whatever the script: the core's NUL layout sees only
        # text below U+0100.
        top_le, second_le = sample[3::4], sample[2::4]
        if top_le.count(0) == len(top_le) and max(second_le) <= 0x10:
            names["utf-32-le"] = False
        top_be, second_be = sample[0::4], sample[1::4]
        if top_be.count(0) == len(top_be) and max(second_be) <= 0x10:
            names["utf-32-be"] = False
    if nul:
        # UTF-16 of a script above U+00FF has few NUL bytes (its spaces,
        # digits and punctuation, and characters U+xx00), too few for a NUL
        # layout: both byte orders are tried, and the models decide.
        for name in ("utf-16-le", "utf-16-be"):
            names.setdefault(name, True)
    return names


class Group(NamedTuple):
    members: tuple[_codecs.Codec, ...]  # in order of preference
    text: Optional[str]                 # None: a single-byte codec, decoded on demand
    models: tuple[Model, ...]           # the models of the languages its codecs serve
    # Single-byte: the FIRST_MODELS of them that hold most of the letters
    # that its high bytes present stand for.
    first_models: Optional[tuple[Model, ...]]
    marks: bool                         # a high byte present is a mark misplaced() counts


class SingleByte(NamedTuple):
    groups: tuple[Group, ...]
    ruled_out: tuple[_codecs.Codec, ...]  # by a control or undefined byte


# Single-byte groups by the high bytes present and latin_words(); at most
# GROUPINGS_KEPT are kept.
_single_byte: dict[tuple[int, bool], SingleByte] = {}
GROUPINGS_KEPT = 4096


def single_byte_groups(present: int, latin: bool) -> SingleByte:
    """The single-byte codecs that can hold a sample whose high bytes are
    those set in `present`, grouped by the characters they make of them."""
    key = (present, latin)
    found = _single_byte.get(key)
    if found is not None:
        return found
    tables = _codecs.byte_tables()
    highs = [b for b in range(128, 256) if present >> b & 1]
    getter = itemgetter(*highs)
    by_key: dict[tuple[str, ...], list[_codecs.Codec]] = {}
    ruled_out = []
    for codec in _codecs.SINGLE_BYTE:
        if not tables.impossible[codec.name].isdisjoint(highs):
            ruled_out.append(codec)
            continue
        if latin and codec.name in _codecs.NON_LATIN:
            continue
        chars = getter(tables.chars[codec.name])
        by_key.setdefault(chars if isinstance(chars, tuple) else (chars,), []).append(codec)
    groups = []
    marks = punctuation().pattern
    for chars, members in by_key.items():
        groups.append(Group(tuple(members), None, group_models(members),
                            first_models(members, present),
                            marks.search("".join(chars)) is not None))
    found = SingleByte(tuple(groups), tuple(ruled_out))
    if len(_single_byte) >= GROUPINGS_KEPT:
        _single_byte.clear()
    _single_byte[key] = found
    return found


def first_models(members: Sequence[_codecs.Codec], present: int) -> tuple[Model, ...]:
    """The FIRST_MODELS models of a single-byte group whose letters hold most
    of the characters of the high bytes `present`."""
    candidates = group_models(members)
    counts = [bin(letter_mask(members[0].name, m) & present).count("1") for m in candidates]
    order = sorted(range(len(candidates)), key=lambda i: (-counts[i], i))
    return tuple(candidates[i] for i in order[:FIRST_MODELS])


def legacy_groups(sample: bytes, histogram: list[int],
                  allowed: Optional[frozenset[str]] = None) -> list[Group]:
    """The legacy codecs that decode the sample, grouped by the text they
    give, of those `allowed` (None: all). Single-byte codecs are grouped by
    the characters of the high bytes present, before anything is decoded;
    multi-byte codecs by their decoding."""
    present = sum(1 << b for b in range(128, 256) if histogram[b])
    single = single_byte_groups(present, latin_words(sample))
    groups = list(single.groups)
    ruled_out: Sequence[_codecs.Codec] = single.ruled_out
    if allowed is not None:
        groups = [group for group in map(lambda g: allowed_group(g, allowed, present), groups)
                  if group is not None]
        # Codecs the bytes rule out, or whose script the words do not fit,
        # are still better than no answer among those allowed.
        taken = {codec.name for group in groups for codec in group.members}
        ruled_out = [codec for codec in _codecs.LEGACY + _codecs.ISO2022
                     if codec.name in allowed and codec.name not in taken]
    texts: dict[str, list[_codecs.Codec]] = {}
    for codec in _codecs.MULTI_BYTE:
        if allowed is None or codec.name in allowed:
            text = decode_prefix(sample, codec.name)
            if text is not None:
                texts.setdefault(text, []).append(codec)
    if not groups and not texts:
        # Only codecs with controls or undefined bytes are left: the
        # quality's bad share decides whether this is text at all.
        for codec in ruled_out:
            texts.setdefault(sample.decode(codec.name, errors="replace"), []).append(codec)
    for text, members in texts.items():
        groups.append(Group(tuple(members), text, group_models(members), None, True))
    return groups


def allowed_group(group: Group, allowed: frozenset[str], present: int) -> Optional[Group]:
    """The single-byte `group` with only its `allowed` members, or None
    when it has none."""
    members = tuple(codec for codec in group.members if codec.name in allowed)
    if not members:
        return None
    if members == group.members:
        return group
    return Group(members, None, group_models(members), first_models(members, present),
                 group.marks)


# Byte classes for latin_words: ASCII letters "a", high bytes "h", others ".".
CLASSES = bytes(ord("a") if chr(b).isascii() and chr(b).isalpha() else
                ord("h") if b >= 0x80 else ord(".") for b in range(256))


def latin_words(sample: bytes) -> bool:
    """Whether most high bytes of the sample touch an ASCII letter, as the
    accented letters of Latin-script words do; in Cyrillic, Greek, Hebrew,
    Arabic or Thai text they touch each other."""
    classes = sample.translate(CLASSES)
    high = classes.count(b"h")
    touching = classes.count(b"ah") + classes.count(b"ha")
    return high > 0 and touching >= high


_letter_masks: dict[tuple[str, str], int] = {}


def letter_mask(codec: str, model: Model) -> int:
    """Bit b set for each high byte b that `codec` decodes to a letter of
    `model`."""
    key = (codec, model.id)
    mask = _letter_masks.get(key)
    if mask is None:
        table = _codecs.byte_tables().chars[codec]
        mask = sum(1 << b for b in range(128, 256) if table[b] in model.letters)
        _letter_masks[key] = mask
    return mask


_group_models: dict[tuple[str, ...], tuple[Model, ...]] = {}


def group_models(members: Sequence[_codecs.Codec]) -> tuple[Model, ...]:
    key = tuple(codec.name for codec in members)
    found = _group_models.get(key)
    if found is None:
        table = models()
        ids = dict.fromkeys(model_id for codec in members for model_id in codec.models)
        found = _group_models[key] = tuple(table[model_id] for model_id in ids)
    return found


class Punctuation(NamedTuple):
    """Non-ASCII punctuation, symbols, numbers (¼, ²) and modifier letters
    (ˆ, ˜) that real text does not put where a wrong codec puts them: inside
    a word, or glued to one side of it."""
    pattern: re.Pattern[str]    # every such character
    joiners: frozenset[str]     # fine between two letters
    not_final: frozenset[str]   # wrong right after a letter
    not_initial: frozenset[str] # wrong right before a letter


_punctuation: Optional[Punctuation] = None


def punctuation() -> Punctuation:
    global _punctuation
    if _punctuation is None:
        chars: set[str] = set()
        for table in _codecs.byte_tables().chars.values():
            chars.update(ch for ch in table[128:]
                         if unicodedata.category(ch)[0] in "PS"
                         or unicodedata.category(ch) in ("No", "Lm"))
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


def mark_cap(length: int) -> int:
    """How many marks of a text of `length` characters misplaced() looks at:
    past a share of MISPLACED_CAP the cost already rules the text out."""
    return max(1, int(length * MISPLACED_CAP))


def marks_in(text: str) -> list[int]:
    """Where the first marks of `text` are, as many as misplaced() takes."""
    return [match.start() for match in
            islice(punctuation().pattern.finditer(text), mark_cap(len(text)) + 1)]


class ByteFlags(NamedTuple):
    """What misplaced() asks of each byte's character in a single-byte codec."""
    marks: bytes    # "M" for a mark, "." for anything else
    flags: bytes    # the bits below


LETTER, ELL, BETWEEN_WRONG, MIDDLE_DOT, NOT_FINAL, NOT_INITIAL = (1 << i for i in range(6))
_byte_flags: dict[str, ByteFlags] = {}
# misplaced_bytes() counts on the bytes at once from this many marks on;
# fewer are looked at one by one.
FEW_MARKS = 32


def byte_flags(codec: str) -> ByteFlags:
    found = _byte_flags.get(codec)
    if found is None:
        marks = punctuation()
        mark_bytes = bytearray()
        flags = bytearray()
        for ch in _codecs.byte_tables().chars[codec]:
            mark = marks.pattern.match(ch) is not None
            mark_bytes.append(ord("M") if mark else ord("."))
            flags.append(LETTER * ch.isalpha() | ELL * (ch in "lL")
                         | BETWEEN_WRONG * (mark and ch != "·" and ch not in marks.joiners)
                         | MIDDLE_DOT * (ch == "·")
                         | NOT_FINAL * (mark and ch in marks.not_final)
                         | NOT_INITIAL * (mark and ch in marks.not_initial))
        found = _byte_flags[codec] = ByteFlags(bytes(mark_bytes), bytes(flags))
    return found


def marks_in_bytes(raw: bytes, codec: str) -> list[int]:
    """marks_in() of the text that single-byte `codec` makes of `raw`,
    found among the bytes: split at one byte, not searched for a set of
    characters, and no match object made for each."""
    pieces = raw.translate(byte_flags(codec).marks).split(b"M", mark_cap(len(raw)) + 1)
    # The i-th mark follows the first i + 1 pieces and the i marks between them.
    return list(map(operator.add, accumulate(map(len, pieces[:-1])), count()))


def misplaced_bytes(raw: bytes, codec: str, text: str) -> int:
    """misplaced(text), `text` being what single-byte `codec` makes of
    `raw`. With many marks, every byte's flags go into one integer, a bit
    each at the bottom of its byte, and shifts by a byte give each mark its
    neighbours: the count is the bits set where a rule of misplaced() holds."""
    found = marks_in_bytes(raw, codec)
    if len(found) <= FEW_MARKS:
        return misplaced(text, found)
    cap = mark_cap(len(raw))
    more = len(found) > cap
    end = found[cap] if more else len(raw)      # the marks before `end` count
    flags = int.from_bytes(raw[:end + 1].translate(byte_flags(codec).flags), "little")
    ones = int.from_bytes(b"\x01" * (end + 2), "little")
    letter = flags & ones
    before, after = letter << 8, letter >> 8
    ell = flags >> 1 & ones
    marked = flags & ((1 << 8 * end) - 1)
    between = before & after
    wrong = (marked >> 2 & ones & between
             | marked >> 3 & ones & between & ~(ell << 8 & ell >> 8)
             | marked >> 4 & ones & before & ~after
             | marked >> 5 & ones & after & ~before)
    total = wrong.to_bytes(end + 2, "little").count(1)
    return max(total, cap // 2) if more else total


def misplaced(text: str, found: Optional[list[int]] = None) -> int:
    """How many punctuation marks and symbols of `text` sit where no text
    puts them (see Punctuation), given where its first marks are (by
    default found in it)."""
    marks = punctuation()
    # The first `cap` marks are looked at, and if there are more, the count
    # is at least half of them.
    cap = mark_cap(len(text))
    if found is None:
        found = marks_in(text)
    more = len(found) > cap
    if more:
        found = found[:cap]
    joiners, not_final, not_initial = marks.joiners, marks.not_final, marks.not_initial
    padded = " " + text + " "       # no letter before the first character or after the last
    count = 0
    for i in found:                 # text[i] is padded[i + 1]
        before = padded[i].isalpha()
        after = padded[i + 2].isalpha()
        if before:
            ch = text[i]
            if after:
                if ch == "·":       # Catalan writes l·l, and nothing else
                    count += padded[i] not in "lL" or padded[i + 2] not in "lL"
                else:
                    count += ch not in joiners
            else:
                count += ch in not_final
        elif after:
            count += text[i] in not_initial
    return max(count, cap // 2) if more else count


class Proposal(NamedTuple):
    encoding: str
    text: Optional[str]         # None: a single-byte codec's, decoded when needed
    models: Sequence[Model]
    excerpt: str                # the part of the text rated first
    # The models that rate the excerpt, when the proposal knows them.
    first_models: Optional[Sequence[Model]] = None
    # Whether the text may hold a punctuation mark that misplaced() counts.
    marks: bool = True
    # Only a guess from the byte layout (UTF-16 without NUL bytes): it must
    # read as text of some language, not merely decode.
    speculative: bool = False


def rank(proposals: list[Proposal], sample: bytes, memo: Memo) -> list[Candidate]:
    """Rate every proposal, best first. All are rated on their excerpts with
    the FIRST_MODELS models that fit their letters best; the best few lose
    the cost of their misplaced punctuation, and the leaders among them are
    rated again on their whole text (decoded from `sample` if need be) with
    the model that rated their excerpt best. The winner's language is
    decided later, over all its models."""
    first = []
    best = -math.inf
    for prop in proposals:
        rating = rate(scored_text(prop.encoding, prop.excerpt), first_raters(prop, memo), best, memo)
        if rating.model is not None:
            best = max(best, rating.quality)
            first.append((rating, prop))
    first.sort(key=lambda rp: -rp[0].quality)   # stable: ties keep preference order
    # Misplaced punctuation only lowers a rating: it is looked for in the
    # best few.
    checked = sorted(((penalised(rating, prop, prop.excerpt, memo), prop)
                      for rating, prop in first[:CHECKED]),
                     key=lambda rp: -rp[0].quality)
    best = checked[0][0].quality if checked else best
    leaders = [(rating, prop) for rating, prop in checked[:LEADERS]
               if rating.quality > best - LEADER_REACH]
    rated = rate_whole(leaders, sample, memo)
    if not rated or rated[0].rating.quality < RETRY_QUALITY:
        # No leader reads as good text: the excerpt misled; rate the rest too.
        done = {id(prop) for _rating, prop in leaders}
        rest = [(rating, prop) for rating, prop in first if id(prop) not in done]
        rated = sorted(rated + rate_whole(rest, sample, memo), key=lambda c: -c.rating.quality)
    return rated


def rate_whole(proposals: list[tuple[Rated, Proposal]], sample: bytes, memo: Memo) -> list[Candidate]:
    """Rate proposals on their whole text (its first RATED_CHARS characters)
    with the model that rated their excerpt best, best first."""
    rated = []
    best = -math.inf
    for first, prop in proposals:
        # A single-byte codec makes one character of each byte. The codec
        # holds every byte the statistics saw; "replace" only matters where
        # the sample's bytes are not those.
        text = (prop.text[:RATED_CHARS] if prop.text is not None
                else sample[:RATED_CHARS].decode(prop.encoding, "replace"))
        if first.model is None:      # rank passes only proposals that a model rated
            continue
        rating = rate(scored_text(prop.encoding, text), [first.model], best, memo)
        if rating.model is None or prop.speculative and rating.quality < MIN_QUALITY:
            continue
        if rating.quality > best - HOPELESS:
            rating = penalised(rating, prop, text, memo,
                               sample[:RATED_CHARS] if prop.text is None else None)
        best = max(best, rating.quality)
        rated.append(Candidate(prop.encoding, text, rating, prop.models))
    rated.sort(key=lambda c: -c.rating.quality)
    return rated


def penalised(rating: Rated, prop: Proposal, text: str, memo: Memo,
              raw: Optional[bytes] = None) -> Rated:
    """`rating` less the cost of the misplaced punctuation of `text`, the
    proposal's excerpt or its whole text; `raw`, when given, the bytes that
    the proposal's single-byte codec decodes to `text`."""
    if rating.model is None or not text or not prop.marks:
        return rating
    text = text[:MISPLACED_CHARS]
    wrong = memo.misplaced.get(text)
    if wrong is None:
        wrong = memo.misplaced[text] = (
            misplaced(text) if raw is None
            else misplaced_bytes(raw[:MISPLACED_CHARS], prop.encoding, text))
    if not wrong:
        return rating
    return rating._replace(quality=rating.quality - MISPLACED * wrong / len(text))


def scored_text(encoding: str, text: str) -> str:
    if encoding == "cp1258":
        # cp1258 writes Vietnamese tones as combining marks.
        return unicodedata.normalize("NFC", text)
    return text


def verdict(ranked: list[Candidate], memo: Memo) -> Detection:
    if not ranked:
        return Detection(None, None, 0.0)
    ranked = ordered_first(ranked)
    if not ranked:
        return Detection(None, None, 0.0)
    top = ranked[0].rating
    if top.quality < NO_TEXT_QUALITY or top.bad > MAX_BAD:
        return Detection(None, None, 0.0)
    weights = [math.exp((c.rating.quality - top.quality) / TEMPERATURE) for c in ranked[:8]]
    total = sum(weights)
    scale = max(0.0, min(1.0, top.quality / 0.6))
    shown = [Detection(c.encoding, c.rating.model.language if c.rating.model else None,
                       round(scale * w / total, 4))
             for c, w in zip(ranked[:5], weights)]
    # The language: the likeliest of all the winner's models.
    winner = ranked[0]
    rated = language_of(scored_text(winner.encoding, winner.text), winner.models, memo)
    if rated is not None and rated.model is not None:
        shown[0] = shown[0].__replace__(language=rated.model.language)
    return Detection(shown[0].encoding, shown[0].language, shown[0].confidence,
                     alternatives=tuple(shown[1:]))


# A hint of one Unicode form allows its other names: "utf-8" data that
# starts with a byte order mark is "utf-8-sig", and "utf-16" without one is
# "utf-16-le" or "utf-16-be".
SIBLINGS = {
    "utf-8": ("utf-8-sig",), "utf-8-sig": ("utf-8",),
    "utf-16": ("utf-16-le", "utf-16-be"), "utf-32": ("utf-32-le", "utf-32-be"),
}
WIDE = ("utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be")
# The names that pure ASCII data may be given, in order: every codec that
# decodes ASCII bytes to the same text.
ASCII_NAMES = (("ascii", "utf-8") + tuple(codec.name for codec in _codecs.LEGACY)
               + tuple(codec.name for codec in _codecs.ISO2022) + ("utf-8-sig",))
# And no data at all, in every codec.
EMPTY_NAMES = ("utf-8",) + ASCII_NAMES + ("utf-16", "utf-32") + WIDE
# With languages to prefer, the models of other languages rate a text
# PREFERRED_REACH lower; the preferred models of a candidate rate its
# excerpt beside the FIRST_MODELS that fit its letters best.
PREFERRED_REACH = 0.25


def allowed_names(hints: Optional[Hints]) -> Optional[frozenset[str]]:
    """The codecs the answer may be, or None for any."""
    if hints is None or hints.encodings is None:
        return None
    names = set(hints.encodings)
    for name in hints.encodings:
        names.update(SIBLINGS.get(name, ()))
    return frozenset(names)


def preferring(hints: Optional[Hints]) -> Optional[Memo]:
    """A memo that prefers the hinted languages, or None without any."""
    return Memo(hints) if hints is not None and hints.languages is not None else None


def ordered_first(ranked: list[Candidate]) -> list[Candidate]:
    """`ranked` without the candidates among its first ORDER_CHECKED whose
    text reads as random letters; none at all when all of those do."""
    dropped = 0
    while dropped < min(ORDER_CHECKED, len(ranked)) and disordered(ranked[dropped]):
        dropped += 1
    if dropped == ORDER_CHECKED or dropped == len(ranked):
        return []
    return ranked[dropped:]


def disordered(candidate: Candidate) -> bool:
    """Whether the candidate's text rates about as well with its characters
    out of order as in order: random letters, not text."""
    model = candidate.rating.model
    if (model is None or len(candidate.text) < SHUFFLE_MIN_LETTERS
            or candidate.rating.quality >= ORDERED_QUALITY or candidate.encoding.startswith("utf-")):
        return False
    # Letters only: digits, spaces and punctuation would move with them,
    # and a table with a few words would read as disordered as random.
    letters = "".join(filter(str.isalpha, scored_text(candidate.encoding,
                                                      candidate.text[:SHUFFLE_CHARS])))
    if len(letters) < SHUFFLE_MIN_LETTERS:
        return False
    mixed = "".join([letters[i::SHUFFLE_STEP] for i in range(SHUFFLE_STEP)])
    ordered = model.ngram.quality(letters, letters, classify, -math.inf)
    shuffled = model.ngram.quality(mixed, mixed, classify, -math.inf)
    if ordered is None or shuffled is None:
        return False
    return ordered[0] - shuffled[0] < SHUFFLE_LOSS


class Scan(NamedTuple):
    """Byte statistics of all the data that was read, of which `sample` (the
    part that is decoded and rated) is the start."""
    histogram: list[int]
    utf8_valid: bool            # well-formed, but for a character cut at the end
    length: int


def utf8_with_cut(data: bytes, cut: int) -> bool:
    """Whether `data`, whose first `cut` bytes are well-formed UTF-8, is
    UTF-8 with a character cut at its end: the tail must be the start of a
    sequence, and the rest must hold UTF-8 of its own (a lone lead byte at
    the end is no evidence: "café" in windows-1252 ends in one)."""
    return (not data[:cut].isascii()
            and decode_prefix(data[cut:], "utf-8") is not None)


def scan_sample(sample: bytes) -> Scan:
    valid, prefix = sc.utf8_check(sample)
    if not valid:
        cut = round(prefix * len(sample))
        valid = len(sample) - cut < 4 and utf8_with_cut(sample, cut)
    return Scan(sc.byte_histogram(sample), valid, len(sample))


def analyse(sample: bytes, scan: Optional[Scan] = None,
            hints: Optional[Hints] = None) -> Detection:
    """The verdict on `sample`, the start of data whose statistics are
    `scan` (by default the sample is all of it), within what `hints` allow."""
    allowed = allowed_names(hints)
    if not sample:
        return Detection(first_allowed(EMPTY_NAMES, allowed), None, 1.0)
    # Statistics taken apart from the sample may not be of its bytes (the
    # data changed between the two reads): where they contradict it, the
    # sample is judged on statistics of its own.
    own_scan = scan is None
    if scan is None:
        scan = scan_sample(sample)

    for bom, name, ordered in BOMS:
        if sample.startswith(bom) and (allowed is None or name in allowed or ordered in allowed):
            text = decode_prefix(sample, name)
            if text is not None:
                return known(name, text, 1.0, True, hints)

    histogram = scan.histogram
    nul = histogram[0]
    # UTF-16 of text below U+0100 and every UTF-32 have NUL bytes.
    wide = wide_candidates(sample, nul) if nul else {}
    if allowed is not None:
        wide = {name: guess for name, guess in wide.items() if name in allowed}
    if nul:
        layout = [name for name, speculative in wide.items() if not speculative]
        if len(layout) == 1:
            # The NUL bytes' layout is UTF-16 or UTF-32 of text below U+0100
            # in one byte order: the other order reads it as characters
            # U+xx00, no text. Decoding cleanly and reading as text settles it.
            text = decode_prefix(sample, layout[0])
            rated = language_of(text, memo=preferring(hints)) if text is not None else None
            if rated is not None and rated.model is not None and rated.bad <= MAX_BAD:
                confidence = max(0.0, min(1.0, rated.quality / 0.6))
                return Detection(layout[0], rated.model.language, round(confidence, 4))
        proposals = wide_proposals(sample, wide)
        if proposals or nul * 100 > scan.length:
            memo = Memo(hints)
            return verdict(rank(proposals, sample, memo), memo)

    high = sum(histogram[128:])
    controls = sum(map(histogram.__getitem__, CONTROL_BYTES))
    if high == 0 and not own_scan and not sample.isascii():
        return analyse(sample, None, hints)
    if high == 0:
        if b"\x1b$" in sample or b"\x1b(" in sample:
            for codec in _codecs.ISO2022:
                if allowed is None or codec.name in allowed:
                    text = decode_prefix(sample, codec.name)
                    if text is not None:
                        return known(codec.name, text, 0.95, hints=hints)
        if (controls + nul) * 20 > scan.length:
            return Detection(None, None, 0.0)
        plain = first_allowed(ASCII_NAMES, allowed)
        if plain is not None:
            return known(plain, sample.decode("ascii"), 1.0, hints=hints)
        # Only UTF-16 or UTF-32 is allowed: their code units may be
        # bytes below 0x80 (U+4E40 is 40 4E).
        memo = Memo(hints)
        return verdict(rank(wide_proposals(sample, dict.fromkeys(WIDE, True), allowed),
                            sample, memo), memo)

    if scan.utf8_valid and (allowed is None or "utf-8" in allowed):
        text = decode_prefix(sample, "utf-8")
        if text is not None:
            return known("utf-8", text, 0.99, hints=hints)
        if not own_scan:
            return analyse(sample, None, hints)

    excerpt = excerpt_of(sample, high)
    proposals = []
    for group in legacy_groups(sample, histogram, allowed):
        name = group.members[0].name
        short = decode_prefix(excerpt, name, "replace")
        if short is None:        # a stateful codec cut at a bad place
            short = (group.text or "")[:EXCERPT_BYTES]
        proposals.append(Proposal(name, group.text, group.models, short, group.first_models,
                                  group.marks))
    if (allowed is None or "utf-8" in allowed) and sc.utf8_continuation_score(sample) >= 0.9:
        # Mostly UTF-8 with a few stray bytes: a candidate like the others,
        # its U+FFFD characters counted as bad.
        proposals.append(replaced_utf8(sample))
    proposals += wide_proposals(sample, wide)
    if len(sample) >= 4 and not wide:
        # UTF-16 of text with no character below U+0100 has no NUL byte.
        # Its code units' high bytes are seldom 0x20 (U+20xx, punctuation),
        # while an 8-bit text has spaces at both parities.
        names = {name: True for name, highs in (("utf-16-le", sample[1::2]),
                                                 ("utf-16-be", sample[0::2]))
                 if highs.count(0x20) * 50 < len(highs)}
        proposals += wide_proposals(sample, names, allowed)
    if not proposals and allowed is not None:
        # Nothing allowed fits the bytes' layout: every allowed Unicode form
        # is tried, and the ratings say whether this is text at all.
        proposals = wide_proposals(sample, dict.fromkeys(WIDE, True), allowed)
        if "utf-8" in allowed:
            proposals.append(replaced_utf8(sample))
    memo = Memo(hints)
    return verdict(rank(proposals, sample, memo), memo)


def replaced_utf8(sample: bytes) -> Proposal:
    """UTF-8 as a candidate for a sample that does not decode: its U+FFFD
    characters count as bad."""
    text = sample.decode("utf-8", errors="replace")
    return Proposal("utf-8", text, text_models(text), text[:EXCERPT_BYTES])


def first_allowed(names: Sequence[str], allowed: Optional[frozenset[str]]) -> Optional[str]:
    """The first of `names` that is allowed."""
    if allowed is None:
        return names[0]
    return next((name for name in names if name in allowed), None)


def wide_proposals(sample: bytes, names: dict[str, bool],
                   allowed: Optional[frozenset[str]] = None) -> list[Proposal]:
    """Proposals for UTF-16 and UTF-32 forms, by name, each with whether it
    is speculative; of those `allowed` (None: all)."""
    proposals = []
    for name, speculative in names.items():
        if allowed is not None and name not in allowed:
            continue
        text = decode_prefix(sample, name)
        if text is not None:
            excerpt = text[:EXCERPT_BYTES // 2]
            proposals.append(Proposal(name, text, text_models(excerpt), excerpt,
                                      speculative=speculative))
    return proposals


def excerpt_of(sample: bytes, high: int) -> bytes:
    """The part of a legacy-encoded sample rated first: its words with a
    byte above 0x7F (the only bytes on which ASCII-compatible codecs
    differ) and their neighbours, up to EXCERPT_BYTES. Splitting at ASCII white space never cuts
    a character of these codecs."""
    if len(sample) <= EXCERPT_BYTES:
        return sample
    if high * 3 > len(sample):
        # Mostly high bytes: every word has some, and half as many tell
        # these codecs apart.
        size = EXCERPT_BYTES // 2
        cut = max(sample.rfind(b" ", 0, size), sample.rfind(b"\n", 0, size))
        return sample[:cut] if cut > 0 else sample[:size]
    # Each word with a high byte, with the words beside it: a word of one
    # letter (Italian "è") says little alone. A line feed counts as a space
    # (both are word breaks to the models).
    words = sample.translate(LINES_AS_SPACES).split(b" ")
    pieces = []
    size = 0
    last = -1                   # the last word taken
    for i in compress(count(), map(operator.not_, map(bytes.isascii, words))):
        if i <= last:
            continue
        last = i + 1
        piece = b" ".join(words[max(0, i - 1):last + 1])
        pieces.append(piece)
        size += len(piece) + 1
        if size >= EXCERPT_BYTES:
            break
    return b" ".join(pieces)


LINES_AS_SPACES = bytes.maketrans(b"\n", b" ")
