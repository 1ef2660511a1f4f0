"""Samples of the accuracy benchmark: stretches of the corpus of about 30, 300
and 3,000 bytes, each encoded in a codec its language is really written in.

Everything is deterministic: a sample's place in its language's text comes
from a random generator seeded with (seed, language, codec, size, index).
"""

from __future__ import annotations

import codecs
import itertools
import random
import unicodedata
from dataclasses import dataclass
from typing import Callable

from corpus import Corpus, iso639

SIZES = (30, 300, 3000)

# The Unicode forms every language is tried in: label -> encoder. The "+bom"
# forms put the byte-order mark before BOM-less UTF-16/32, as `utf-16` and
# `utf-32` read it in either order; a decoder that keeps U+FEFF is wrong.
_BOM16 = {"le": b"\xff\xfe", "be": b"\xfe\xff"}
_BOM32 = {"le": b"\xff\xfe\x00\x00", "be": b"\x00\x00\xfe\xff"}


def _utf(name: str, bom: bytes = b"") -> Callable[[str], bytes]:
    return lambda text: bom + text.encode(name)


UNICODE_FORMS: dict[str, Callable[[str], bytes]] = {
    "utf-8": _utf("utf-8"),
    "utf-8-sig": _utf("utf-8-sig"),
    **{f"utf-{n}-{e}": _utf(f"utf-{n}-{e}") for n in (16, 32) for e in ("le", "be")},
    **{f"utf-16-{e}+bom": _utf(f"utf-16-{e}", _BOM16[e]) for e in ("le", "be")},
    **{f"utf-32-{e}+bom": _utf(f"utf-32-{e}", _BOM32[e]) for e in ("le", "be")},
}

# Legacy codecs by family (Python's canonical names).
FAMILIES: dict[str, tuple[str, ...]] = {
    "ascii": ("ascii",),
    "western": ("cp1252", "iso8859-1", "iso8859-15", "cp850", "cp437", "mac-roman"),
    "central": ("cp1250", "iso8859-2"),
    "baltic": ("cp1257", "iso8859-4", "iso8859-13"),
    "turkish": ("cp1254", "iso8859-9"),
    "vietnamese": ("cp1258",),
    "greek": ("cp1253", "iso8859-7"),
    "cyrillic": ("cp1251", "koi8-r", "koi8-u", "cp866", "iso8859-5", "mac-cyrillic"),
    "hebrew": ("cp1255", "iso8859-8"),
    "arabic": ("cp1256", "iso8859-6"),
    "thai": ("tis-620", "cp874"),
    "japanese": ("shift_jis", "cp932", "euc_jp", "iso2022_jp"),
    "chinese": ("gb2312", "gbk", "gb18030", "big5"),
    "korean": ("euc_kr", "cp949"),
}


def family(label: str) -> str:
    if label.startswith("utf-8"):
        return "utf-8"
    if label.startswith("utf-"):
        return "utf-16/32"
    return next(f for f, members in FAMILIES.items() if label in members)


# Decoders of every listed codec, for the "indistinguishable" figure.
LISTED_DECODERS = ("utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32",
                   "utf-32-le", "utf-32-be", *(c for cs in FAMILIES.values() for c in cs))


# Decoders that give the same text as another on data without a BOM (`utf-16`
# and `utf-32` read little-endian then, on the machines this runs on): naming
# one for the other is no confusion between codecs.
SAME_WITHOUT_BOM = {"utf-8": "utf-8-sig", "utf-16-le": "utf-16", "utf-32-le": "utf-32"}


def true_decoder(label: str) -> str:
    """The codec that turns a sample of this label back into its text."""
    if label.endswith("+bom"):
        return label[:6]
    return label


_WEST = ("cp1252", "iso8859-1", "iso8859-15", "cp850", "mac-roman")
_DOS_WEST = _WEST + ("cp437",)
# The legacy codecs each language's text is found in, besides the Unicode forms.
LANGUAGE_CODECS: dict[str, tuple[str, ...]] = {
    "en": ("ascii",) + _DOS_WEST,
    "de": _DOS_WEST, "fr": _DOS_WEST, "es": _DOS_WEST, "it": _DOS_WEST,
    "nl": _DOS_WEST, "da": _DOS_WEST, "sv": _DOS_WEST, "nb": _DOS_WEST, "fi": _DOS_WEST,
    "pt_BR": _WEST, "pt_PT": _WEST, "ca": _WEST, "is": ("cp1252", "iso8859-1", "cp850", "mac-roman"),
    "id": ("ascii", "cp1252", "iso8859-1"),
    "cs": ("cp1250", "iso8859-2"), "pl": ("cp1250", "iso8859-2"),
    "hu": ("cp1250", "iso8859-2"), "sk": ("cp1250", "iso8859-2"),
    "sl": ("cp1250", "iso8859-2"), "hr": ("cp1250", "iso8859-2"),
    "ro": ("cp1250", "iso8859-2"),
    "lt": ("cp1257", "iso8859-13", "iso8859-4"),
    "lv": ("cp1257", "iso8859-13", "iso8859-4"),
    "et": ("cp1257", "iso8859-13", "iso8859-4", "iso8859-15", "cp1252"),
    "tr": ("cp1254", "iso8859-9"),
    "vi": ("cp1258",),
    "el": ("cp1253", "iso8859-7"),
    "ru": ("cp1251", "koi8-r", "iso8859-5", "cp866", "mac-cyrillic"),
    "uk": ("cp1251", "koi8-u", "iso8859-5", "mac-cyrillic"),
    "bg": ("cp1251", "iso8859-5", "cp866", "mac-cyrillic"),
    "be": ("cp1251", "iso8859-5", "mac-cyrillic"),
    "sr": ("cp1251", "iso8859-5", "mac-cyrillic"),
    "mk": ("cp1251", "iso8859-5", "mac-cyrillic"),
    "he": ("cp1255", "iso8859-8"),
    "ar": ("cp1256", "iso8859-6"),
    "fa": ("cp1256",),
    "th": ("tis-620", "cp874"),
    "ja": ("shift_jis", "cp932", "euc_jp", "iso2022_jp"),
    "zh_CN": ("gb2312", "gbk", "gb18030"),
    "zh_TW": ("big5",),
    "ko": ("euc_kr", "cp949"),
}

# What a text written in a legacy codec has where the Unicode text has a
# character the codec lacks: plain quotes and dashes, cedilla for Romanian's
# comma below, Arabic yeh for Persian's.
_FALLBACK = {
    "\u2018": "'", "\u2019": "'", "\u201a": "'", "\u201b": "'",
    "\u201c": '"', "\u201d": '"', "\u201e": '"', "\u00ab": '"', "\u00bb": '"',
    "\u2039": "'", "\u203a": "'", "\u2013": "-", "\u2014": "-", "\u2212": "-",
    "\u2010": "-", "\u2011": "-", "\u2026": "...", "\u2022": "*", "\u00a0": " ",
    "\u202f": " ", "\u2009": " ", "\u200b": "",
    "\u0219": "\u015f", "\u0218": "\u015e", "\u021b": "\u0163", "\u021a": "\u0162",
    "\u06cc": "\u064a",
}


class LegacyForm(dict):
    """Translation table to the text as it stands in a file of one legacy
    codec: characters the codec lacks replaced as above; for windows-1258,
    Vietnamese letters split into a base letter the codec has and a combining
    tone mark. A character with no such form becomes NUL (which the cleaned
    corpus never holds), and the sample is drawn elsewhere."""

    def __init__(self, codec: str) -> None:
        super().__init__()
        self.codec = codec

    def can(self, c: str) -> bool:
        try:
            c.encode(self.codec)
            return True
        except UnicodeEncodeError:
            return False

    def __missing__(self, code: int) -> str:
        self[code] = form = self._form(chr(code))
        return form

    def _form(self, c: str) -> str:
        if self.can(c):
            return c
        sub = _FALLBACK.get(c)
        if sub is not None and self.can(sub):
            return sub
        decomposed = unicodedata.normalize("NFD", c)
        base, marks = decomposed[0], decomposed[1:]
        # Keep as much of the letter precomposed as the codec holds.
        for keep in range(len(marks), -1, -1):
            for chosen in itertools.combinations(range(len(marks)), keep):
                head = unicodedata.normalize("NFC", base + "".join(marks[i] for i in chosen))
                rest = "".join(m for i, m in enumerate(marks) if i not in chosen)
                if len(head) == 1 and self.can(head + rest):
                    return head + rest
        return "\0"


@dataclass(frozen=True)
class Sample:
    language: str   # corpus language (pt_BR, zh_TW, ...)
    label: str      # the codec it is encoded in (a Unicode form or a legacy codec)
    size: str       # "30", "300", "3000", or "file" for CPython's test files
    index: int
    data: bytes
    text: str
    alike: tuple[str, ...] = ()  # other listed codecs that decode it to the same text

    @property
    def name(self) -> str:
        return f"{self.language}/{self.label}/{self.size}/{self.index}"

    @property
    def family(self) -> str:
        return family(self.label)

    @property
    def iso(self) -> str:
        return iso639(self.language)


def decodes_to(data: bytes, encoding: str | None, text: str) -> bool:
    """Whether `encoding` decodes `data` strictly to exactly `text`."""
    if not encoding:
        return False
    try:
        return data.decode(encoding) == text
    except (LookupError, UnicodeDecodeError, TypeError, ValueError):
        return False


def indistinguishable(label: str, data: bytes, text: str) -> tuple[str, ...]:
    """The listed codecs, besides the sample's own, that decode it to its text."""
    own = codecs.lookup(true_decoder(label)).name
    same = {own, SAME_WITHOUT_BOM.get(own)}
    return tuple(c for c in LISTED_DECODERS if c not in same and decodes_to(data, c, text))


def _sample(language: str, label: str, size: str, index: int, data: bytes, text: str) -> Sample:
    return Sample(language, label, size, index, data, text, indistinguishable(label, data, text))


def _cut(text: str, encode: Callable[[str], bytes], size: int) -> tuple[str, bytes] | None:
    """The longest prefix of `text` whose encoding fits in `size` bytes."""
    lo, hi = 0, min(len(text), size)
    best: tuple[str, bytes] | None = None
    while lo <= hi:
        mid = (lo + hi) // 2
        data = encode(text[:mid])
        if len(data) <= size:
            best = (text[:mid], data)
            lo = mid + 1
        else:
            hi = mid - 1
    return best


def _draw(text: str, size: int, rng: random.Random, legacy: LegacyForm | None,
          encode: Callable[[str], bytes]) -> tuple[str, bytes] | None:
    for _attempt in range(40):
        start = rng.randrange(max(1, len(text) - size))
        # Start at the beginning of a word or line where there is one near.
        for j in range(start, min(start + 40, len(text))):
            if text[j - 1].isspace() and not text[j].isspace():
                start = j
                break
        window = text[start:start + size + size // 4]
        if legacy is not None:
            window = window.translate(legacy).partition("\0")[0]
        cut = _cut(window, encode, size)
        if cut is not None and len(cut[1]) >= 0.8 * size and cut[0].strip():
            return cut
    return None


def _encoder(codec: str) -> Callable[[str], bytes]:
    encode = codecs.getencoder(codec)
    return lambda text: encode(text)[0]


SPLITS = ("all", "tune", "held-out")
_BLOCK = 40  # paragraphs


def split_text(text: str, split: str) -> str:
    """The whole text, or one of two disjoint halves of it: alternate blocks
    of paragraphs, so that each half has some of every source."""
    if split == "all":
        return text
    lines = text.split("\n")
    half = SPLITS.index(split) - 1
    return "\n".join(line for i, line in enumerate(lines) if (i // _BLOCK) % 2 == half)


def make_samples(corpus: Corpus, *, sizes: tuple[int, ...] = SIZES, cap: int = 8,
                 family_minimum: int = 0, codec_minimum: int = 0,
                 languages: set[str] | None = None, labels: set[str] | None = None,
                 seed: int = 0, split: str = "all", files: bool = True) -> list[Sample]:
    """`cap` samples per (language, codec, size), in a fixed order; more in a
    codec or codec family that the corpus's languages are found in so seldom
    that it would have fewer than `codec_minimum` or `family_minimum`
    samples of a size. The filters pick from the same samples as a run
    without them; `split` draws from all of each language's text or from
    one half of it."""
    pairs = [(language, label) for language in sorted(corpus.texts)
             for label in (*UNICODE_FORMS, *LANGUAGE_CODECS.get(language, ()))]
    in_family: dict[str, int] = {}
    in_codec: dict[str, int] = {}
    for _language, label in pairs:
        in_family[family(label)] = in_family.get(family(label), 0) + 1
        in_codec[label] = in_codec.get(label, 0) + 1
    out: list[Sample] = []
    for language, label in pairs:
        if languages and language not in languages and iso639(language) not in languages:
            continue
        if labels and label not in labels:
            continue
        text = split_text(corpus.texts[language], split)
        if label in UNICODE_FORMS:
            form, encode = None, UNICODE_FORMS[label]
        else:
            form, encode = LegacyForm(label), _encoder(label)
        count = max(cap, -(-family_minimum // in_family[family(label)]),
                    -(-codec_minimum // in_codec[label]))
        for size in sizes:
            for index in range(count):
                rng = random.Random(f"{seed}:{language}:{label}:{size}:{index}")
                got = _draw(text, size, rng, form, encode)
                if got is not None:
                    out.append(_sample(language, label, str(size), index, got[1], got[0]))
    if files:
        for codec, language, data, text in corpus.files:
            if (languages and language not in languages and iso639(language) not in languages) \
                    or (labels and codec not in labels):
                continue
            out.append(_sample(language, codec, "file", 0, data, text))
    return out
