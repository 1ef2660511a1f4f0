"""Samples of the accuracy benchmark: stretches of the corpus of about 30, 300
and 3,000 bytes, each encoded in a codec its language is really written in.

Everything is deterministic: a sample's place in its language's text comes
from a random generator seeded with (seed, language, codec, size, index).
"""

from __future__ import annotations

import codecs
import itertools
import random
import re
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
    kind: str = "prose"  # the corpus's running text, or one of CLASSES

    @property
    def name(self) -> str:
        head = "" if self.kind == "prose" else f"{self.kind}:"
        return f"{head}{self.language}/{self.label}/{self.size}/{self.index}"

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


def _sample(language: str, label: str, size: str, index: int, data: bytes, text: str,
            kind: str = "prose") -> Sample:
    return Sample(language, label, size, index, data, text, indistinguishable(label, data, text),
                  kind)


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
          encode: Callable[[str], bytes],
          keep: Callable[[str], bool] | None = None) -> tuple[str, bytes] | None:
    """A stretch of `text` of about `size` bytes encoded (one that `keep`
    accepts, where given)."""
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
        if cut is not None and len(cut[1]) >= 0.8 * size and cut[0].strip() \
                and (keep is None or keep(cut[0])):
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


# ---------------------------------------------------------------- the classes

# Kinds of text that the running text of the corpus seldom has, each a cell
# of its own at each size: (languages' or class texts' keys, codecs).
CLASSES: dict[str, str] = {
    "cjk-tables": "CJK words and lines of the corpus laid out as box-drawn tables, lists "
                  "and code comments, in GBK, GB18030, Big5 and UTF-16LE without a BOM",
    "zh-classical": "classical Chinese (Shiji, Shanhaijing) in GBK and GB18030",
    "zh-literary": "literary Chinese (Lu Xun) in GBK",
    "ar-vowelled": "Arabic with its short vowels (the Quran's text) in windows-1256",
    "ja-kana": "the kana runs of the Japanese text, kana only, in Shift_JIS",
    "ja-hiragana": "the same, of hiragana alone, in Shift_JIS",
    "western-pairs": "Czech, Portuguese and German with a letter outside ASCII, in "
                     "Mac Roman, ISO-8859-2, windows-1250 and windows-1252",
    "mixed": "running text with a foreign word every 12-25 words (names and nouns "
             "of another language), for the language figure, in UTF-8",
    "tiny": "words and short phrases of 5-20 bytes with a letter outside ASCII, in "
            "each language's codecs and UTF-8",
}

_CLASS_CODECS = {
    "cjk-tables": {"zh_CN": ("gbk", "gb18030", "utf-16-le"), "zh_TW": ("big5", "utf-16-le")},
    "zh-classical": {"zh@classical": ("gbk", "gb18030")},
    "zh-literary": {"zh@literary": ("gbk",)},
    "ar-vowelled": {"ar@vowelled": ("cp1256",)},
    "ja-kana": {"ja": ("shift_jis",)},
    "ja-hiragana": {"ja": ("shift_jis",)},
    "western-pairs": {"cs": ("iso8859-2", "cp1250"), "de": ("cp1252", "mac-roman", "iso8859-2"),
                      "pt_BR": ("cp1252", "mac-roman"), "pt_PT": ("cp1252", "mac-roman")},
}

_BOX = "─│┌┐└┘├┤┬┴┼"
_BULLETS = ("●", "○", "■", "□", "◆", "★", "※", "→", "·")
_NUMBERS = ("①", "②", "③", "④", "⑤", "⑴", "⑵", "⑶", "(1)", "(2)", "1.", "2.")
_BRACKETS = (("【", "】"), ("《", "》"), ("「", "」"), ("〔", "〕"), ("[", "]"))
_CODE = ("int count = 0;", "return -1;", "if (fd < 0) {", "}", "buf[i] = 0;",
         "for (i = 0; i < n; i++)", "x = y * 2", "def main():", "print(result)",
         "set -e", "export LANG=C", "ret = open(path, O_RDONLY);")
_COMMENTS = ("// ", "/* ", "# ", "-- ", "; ")
_PUNCT = re.compile(r"[\s，。；：、！？（）()「」『』《》,.;:!?\"'“”‘’\[\]{}<>/|=*#]+")


def _width(text: str) -> int:
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def _phrases(text: str, low: int = 2, high: int = 10) -> list[str]:
    """Stretches of CJK text between punctuation, `low` to `high` characters."""
    out = []
    for part in _PUNCT.split(text):
        if low <= len(part) <= high and not part.isascii():
            out.append(part)
        elif len(part) > high and not part.isascii():
            out.append(part[:high])
    return out


def table_text(text: str, rng: random.Random, codec: str, blocks: int = 300) -> str:
    """Blocks of tables, lists and commented code made of the phrases and
    lines of `text`, with only the symbols that `codec` has."""
    can = LegacyForm(codec).can
    box = _BOX if all(can(c) for c in _BOX) else "-|+++++++++"
    bullets = [b for b in _BULLETS if can(b)]
    numbers = [n for n in _NUMBERS if can(n)]
    brackets = [b for b in _BRACKETS if can(b[0]) and can(b[1])]
    phrases = _phrases(text)
    lines = [ln for ln in text.split("\n") if len(ln) >= 8]
    h, v, tl, tr, bl, br, lt, rt, top, bot, cross = box
    out: list[str] = []
    for _ in range(blocks):
        kind = rng.randrange(3)
        if kind == 0:
            cols = rng.randint(2, 4)
            rows = [[rng.choice(phrases) for _c in range(cols)] for _r in range(rng.randint(2, 6))]
            widths = [max(_width(r[c]) for r in rows) + 2 for c in range(cols)]

            def rule(left: str, mid: str, right: str) -> str:
                return left + mid.join(h * w for w in widths) + right

            def row(cells: list[str]) -> str:
                return v + v.join(" " + c + " " * (w - _width(c) - 1)
                                  for c, w in zip(cells, widths)) + v

            out.append(rule(tl, top, tr))
            out.append(row(rows[0]))
            out.append(rule(lt, cross, rt))
            out.extend(row(r) for r in rows[1:])
            out.append(rule(bl, bot, br))
        elif kind == 1:
            opening, closing = rng.choice(brackets)
            out.append(opening + rng.choice(phrases) + closing)
            marks = rng.choice((bullets, numbers))
            for i in range(rng.randint(2, 6)):
                mark = marks[i % len(marks)] if marks is numbers else rng.choice(marks)
                out.append(f"{mark} {rng.choice(phrases)}")
        else:
            lead = rng.choice(_COMMENTS)
            for _i in range(rng.randint(2, 5)):
                code = rng.choice(_CODE)
                out.append(f"    {code:<28}{lead}{rng.choice(phrases)}")
            out.append(lead + rng.choice(lines)[:40])
        out.append("")
    return "\n".join(out)


_HAN = re.compile(r"[\u3400-\u9fff\uf900-\ufaff]")
# What a class's sample must hold: a Chinese character beside the table's
# lines (a 30-byte stretch of rules alone is no CJK text), a letter outside
# ASCII in the Western pairs (without one, every codec of the pair is right).
_KEEP: dict[str, Callable[[str], bool]] = {
    "cjk-tables": lambda text: _HAN.search(text) is not None,
    "western-pairs": lambda text: not text.isascii(),
}

_KANA = re.compile(r"[\u3041-\u309f\u30a0-\u30ff]{4,}")
_HIRAGANA = re.compile(r"[\u3041-\u309f]{4,}")


def kana_text(text: str, hiragana: bool = False) -> str:
    """The runs of four kana (or hiragana) or more of a Japanese text, kept
    in order, a line of them per line of the text, parted by the
    ideographic comma."""
    out = []
    for line in text.split("\n"):
        runs = (_HIRAGANA if hiragana else _KANA).findall(line)
        if len(runs) >= 2:
            out.append("、".join(runs) + "。")
    return "\n".join(out)


_CAPITALISED = re.compile(r"(?<=[^\W\d_] )[A-ZÀ-ÖØ-Þ][a-zß-öø-ÿ]{3,}\b")


def mixed_text(text: str, donor: str, rng: random.Random) -> str:
    """`text` with a capitalised word taken from inside a sentence of
    `donor` (names, and a German donor's nouns) after every 12-25 words or,
    in text with few spaces, every 30-60 characters."""
    foreign = _CAPITALISED.findall(donor[:200_000])
    if not foreign:
        return text
    if text.count(" ") * 20 >= len(text):
        words, out = text.split(" "), []
        next_at = rng.randint(12, 25)
        for i, w in enumerate(words):
            out.append(w)
            if i + 1 == next_at:
                out.append(rng.choice(foreign))
                next_at += rng.randint(12, 25)
        return " ".join(out)
    out, at = [], 0
    while at < len(text):
        step = rng.randint(30, 60)
        out.append(text[at:at + step])
        out.append(f" {rng.choice(foreign)} ")
        at += step
    return "".join(out)


def _donor(language: str, texts: dict[str, str]) -> str | None:
    """Another language of the corpus written in Latin letters."""
    from corpus import LATIN
    latin = sorted(lang for lang in texts if lang in LATIN)
    if language not in LATIN:
        return "en" if "en" in texts else None
    i = latin.index(language)
    return latin[(i + 1) % len(latin)] if len(latin) > 1 else None


def _tiny(text: str, rng: random.Random, form: LegacyForm | None,
          encode: Callable[[str], bytes]) -> tuple[str, bytes] | None:
    """One to three words (or two to eight characters of text without
    spaces) of 5-20 bytes encoded, with a letter outside ASCII."""
    for _attempt in range(60):
        start = rng.randrange(max(1, len(text) - 80))
        window = text[start:start + 80]
        if form is not None:
            window = window.translate(form).partition("\0")[0]
        words = [w.strip(".,;:!?()[]\"'«»") for w in window.split()[1:]]
        if len(words) >= 2:
            got = " ".join(words[:rng.randint(1, 3)])
        else:
            parts = [p for p in _PUNCT.split(window) if len(p) >= 2]
            got = parts[0][:rng.randint(2, 8)] if parts else ""
        if not got or got.isascii():
            continue
        data = encode(got)
        if 5 <= len(data) <= 20:
            return got, data
    return None


def make_class_samples(corpus: Corpus, *, sizes: tuple[int, ...] = SIZES, cap: int = 20,
                       seed: int = 0, split: str = "all",
                       classes: set[str] | None = None) -> list[Sample]:
    """`cap` samples per (class, text, codec, size) of each of CLASSES
    (filtered by `classes`); "tiny" has a size of its own."""
    out: list[Sample] = []
    texts = {**corpus.texts, **corpus.classes}

    def encoder_of(label: str) -> tuple[LegacyForm | None, Callable[[str], bytes]]:
        if label in UNICODE_FORMS:
            return None, UNICODE_FORMS[label]
        return LegacyForm(label), _encoder(label)

    def draw(kind: str, language: str, label: str, text: str,
             keep: Callable[[str], bool] | None = None, cap: int = cap) -> None:
        form, encode = encoder_of(label)
        for size in sizes:
            for index in range(cap):
                rng = random.Random(f"{seed}:{kind}:{language}:{label}:{size}:{index}")
                got = _draw(text, size, rng, form, encode, keep)
                if got is not None:
                    out.append(_sample(language.split("@")[0], label, str(size), index,
                                       got[1], got[0], kind))

    for kind in CLASSES:
        if classes and kind not in classes:
            continue
        if kind in _CLASS_CODECS:
            for key, labels in _CLASS_CODECS[kind].items():
                if key not in texts:
                    continue
                base = split_text(texts[key], split)
                language = "zh_CN" if key.startswith("zh@") else key.split("@")[0]
                for label in labels:
                    if kind == "cjk-tables":
                        rng = random.Random(f"{seed}:tables:{key}:{label}")
                        text = table_text(base, rng, "big5" if key == "zh_TW" else "gbk")
                    elif kind in ("ja-kana", "ja-hiragana"):
                        text = kana_text(base, hiragana=kind == "ja-hiragana")
                    else:
                        text = base
                    draw(kind, language, label, text, _KEEP.get(kind))
        elif kind == "mixed":
            for language in sorted(corpus.texts):
                donor = _donor(language, corpus.texts)
                if donor is None:
                    continue
                rng = random.Random(f"{seed}:mixed:{language}")
                text = mixed_text(split_text(corpus.texts[language], split),
                                  corpus.texts[donor], rng)
                draw(kind, language, "utf-8", text, cap=max(1, cap // 2))
        elif kind == "tiny":
            for language in sorted(corpus.texts):
                text = split_text(corpus.texts[language], split)
                for label in ("utf-8", *LANGUAGE_CODECS.get(language, ())):
                    if label == "ascii":
                        continue
                    form, encode = encoder_of(label)
                    for index in range(max(1, cap * 3 // 10)):
                        rng = random.Random(f"{seed}:tiny:{language}:{label}:{index}")
                        got = _tiny(text, rng, form, encode)
                        if got is not None:
                            out.append(_sample(language, label, "tiny", index, got[1], got[0],
                                               kind))
    return out
