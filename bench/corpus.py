"""The labelled text corpus of the accuracy benchmark: real prose nobody on the
project wrote, per language, built from Debian packages and CPython's own codec
test files, cleaned of markup and cached outside the source tree.

    python bench/corpus.py              # build (or reuse) the cache, print a summary
    python bench/corpus.py --rebuild    # fetch and clean everything again

The packages are fetched with `apt-get download` (never installed) and read
straight from their data archives. Nothing here may be used to train a model:
`tools/` must never read the cache.
"""

from __future__ import annotations

import argparse
import gzip
import html.parser
import io
import itertools
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import unicodedata
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable, Iterator

# Bump whenever cleaning or the source list changes, so caches are rebuilt.
CORPUS_VERSION = 11

# Each source contributes at most this much cleaned text to a language; the
# benchmark draws a few hundred samples per language from it.
MAX_CHARS_PER_SOURCE = 400_000
# A paragraph shorter than this is a heading, a label or a fragment.
MIN_PARAGRAPH_CHARS = 24

# Corpus language -> ISO 639-1 code of the answer a detector should give.
ISO639 = {
    "pt_BR": "pt", "pt_PT": "pt", "zh_CN": "zh", "zh_TW": "zh",
}


def iso639(language: str) -> str:
    return ISO639.get(language, language)


@dataclass(frozen=True)
class Source:
    """Where one package keeps the text of each language it carries."""

    package: str
    kind: str                      # man | html | fortune | mo
    paths: tuple[tuple[str, str], ...]  # (language, path prefix in the package)
    licence: str
    suffix: str = ""               # only files whose names end so


def _man(package: str, language: str, directory: str, licence: str) -> Source:
    return Source(package, "man", ((language, f"usr/share/man/{directory}/"),), licence)


L10N = "GPL-3+ (translations, manpages-l10n); the translated pages keep their originals' free licences"
SOURCES: tuple[Source, ...] = (
    Source("manpages", "man",
           tuple(("en", f"usr/share/man/man{n}/") for n in range(1, 9)),
           "the man-pages project's free licences (GPL-2+, BSD, MIT, verbatim)"),
    *(_man(f"manpages-{p}", lang, d, L10N) for p, lang, d in (
        ("cs", "cs", "cs"), ("da", "da", "da"), ("de", "de", "de"),
        ("el", "el", "el"), ("es", "es", "es"), ("fi", "fi", "fi"),
        ("fr", "fr", "fr"), ("hu", "hu", "hu"), ("id", "id", "id"),
        ("it", "it", "it"), ("mk", "mk", "mk"), ("nb", "nb", "nb"),
        ("nl", "nl", "nl"), ("pl", "pl", "pl"), ("pt-br", "pt_BR", "pt_BR"),
        ("ro", "ro", "ro"), ("ru", "ru", "ru"), ("sr", "sr", "sr"),
        ("sv", "sv", "sv"), ("uk", "uk", "uk"), ("vi", "vi", "vi"),
    )),
    _man("manpages-ja", "ja", "ja", "the originals' licences (JM Project)"),
    _man("manpages-tr", "tr", "tr", "the originals' licences"),
    Source("manpages-zh", "man",
           (("zh_CN", "usr/share/man/zh_CN/"), ("zh_TW", "usr/share/man/zh_TW/")),
           "GFDL-1.2+, GPL-2+, BSD-2-Clause, CC0-1.0 (per page)"),
    # User-interface strings of LibreOffice (its catalogues are evaluation text;
    # every other package's catalogues, documentation packages and fortunes are
    # kept for independent evaluation and stay out of this corpus).
    *(Source(f"libreoffice-l10n-{p}", "mo",
             ((lang, f"usr/lib/libreoffice/program/resource/{d}/LC_MESSAGES/"),),
             "MPL-2.0")
      for p, lang, d in (
          ("he", "he", "he"), ("th", "th", "th"), ("lt", "lt", "lt"), ("lv", "lv", "lv"),
          ("be", "be", "be"), ("et", "et", "et"), ("is", "is", "is"), ("bg", "bg", "bg"),
          ("sk", "sk", "sk"), ("sl", "sl", "sl"), ("hr", "hr", "hr"), ("mk", "mk", "mk"),
          ("ro", "ro", "ro"), ("sr", "sr", "sr"), ("ar", "ar", "ar"), ("fa", "fa", "fa"),
          ("ko", "ko", "ko"), ("ca", "ca", "ca"), ("pt", "pt_PT", "pt"), ("el", "el", "el"),
          ("id", "id", "id"))),
    # The classes of text of their own (keys with "@", outside the languages'
    # text): classical and literary Chinese from zhlipsum's texts (the Shiji's
    # annals of Xiang Yu and the Classic of Mountains and Seas; Lu Xun's
    # "New Year's Sacrifice"), and the Quran with its short vowels as the
    # LaTeX quran package carries the Tanzil "simple" text.
    Source("texlive-lang-chinese", "zhlipsum",
           (("zh@classical", "usr/share/texlive/texmf-dist/tex/latex/zhlipsum/zhlipsum-utf8.def"),),
           "LPPL-1.3c (zhlipsum, Xiangdong Zeng); the texts themselves are in the public domain"),
    Source("texlive-lang-arabic", "quran",
           (("ar@vowelled",
             "usr/share/texlive/texmf-dist/tex/latex/quran/qurantext-simple.def"),),
           "LPPL-1.3c (quran package, Seiied-Mohammad-Javad Razavian); text of the Tanzil project"),
)

CJK_CODEC_LANGUAGE = {
    "big5": "zh_TW", "gb2312": "zh_CN", "gbk": "zh_CN", "gb18030": "zh_CN",
    "euc_jp": "ja", "shift_jis": "ja", "iso2022_jp": "ja",
    "euc_kr": "ko", "cp949": "ko",
}


# ---------------------------------------------------------------- cleaning

# Common English words that are not words of any other corpus language.
_EN_MARKERS = frozenset(
    "the and with that this which from you are when will should been have has not "
    "can these those into only than such its there their because would could they "
    "them what who how about after before where then also some any more other each "
    "many much very just but were she his him our your must does did being while "
    "through between without within however using used".split())
_WORD = re.compile(r"[^\W\d_]+")


# Languages whose sentences seldom go without a non-ASCII letter; there, an
# all-ASCII paragraph with any of a wider set of English words is English.
DIACRITIC_HEAVY = frozenset("cs et fi hr hu is lt lv pl ro sk sl tr vi".split())
_EN_WIDER = _EN_MARKERS | frozenset(
    "print remove same name names output input file files check show display read write "
    "default given use or an if it".split())


def looks_english(paragraph: str, language: str) -> bool:
    """An untranslated paragraph left in a translation (partial translations
    keep the original's English): dense in common English words, or all
    ASCII with one of them in a language that has non-ASCII letters."""
    words = _WORD.findall(paragraph.lower())
    hits = sum(w in _EN_MARKERS for w in words)
    if hits >= 2 and hits >= 0.08 * len(words):
        return True
    if language in ("en", "id") or not paragraph.isascii():
        return False
    if language in DIACRITIC_HEAVY:
        return any(w in _EN_WIDER for w in words)
    return hits >= 1


_NUMBERED = re.compile(r"^\s*(?:[A-Z]\.)?(?:\d+\.)+\d*\s|^\S*\d\S*\s*\u00b7")
# Languages written in Latin letters; in any other, a paragraph mostly in
# ASCII letters is an untranslated one.
LATIN = frozenset("ca cs da de en es et fi fr hr hu id is it lt lv nb nl pl pt_BR pt_PT ro sk "
                  "sl sv tr vi".split())


def is_prose(paragraph: str, language: str) -> bool:
    """Mostly letters and spaces, rather than code, options, paths or
    numbered headings, and in the language's own script."""
    if len(paragraph) < MIN_PARAGRAPH_CHARS or _NUMBERED.match(paragraph):
        return False
    visible = [c for c in paragraph if not c.isspace()]
    letters = [c for c in visible if c.isalpha()]
    if len(letters) < 0.75 * len(visible):
        return False
    if language not in LATIN:
        return sum(c >= "\u0080" for c in letters) >= 0.5 * len(letters)
    return language == "en" or not looks_english(paragraph, language)


def _wide(c: str) -> bool:
    return unicodedata.east_asian_width(c) in "WF"


def join_lines(lines: Iterable[str]) -> str:
    """Join wrapped lines into one paragraph; CJK lines join without a space."""
    out = ""
    for line in lines:
        line = " ".join(line.split())
        if not line:
            continue
        if out and not (_wide(out[-1]) and _wide(line[0])):
            out += " "
        out += line
    return out


def tidy(text: str) -> str:
    """NFC, no BOM or stray controls."""
    text = unicodedata.normalize("NFC", text)
    return "".join(c for c in text
                   if c in "\n\t" or not (unicodedata.category(c) in ("Cc", "Cs", "Co")
                                          or c == "\ufeff"))


# groff named characters that occur in prose; the rest print nothing.
_GLYPHS = {
    "aq": "'", "dq": '"', "lq": "\u201c", "rq": "\u201d", "oq": "\u2018",
    "cq": "\u2019", "em": "\u2014", "en": "\u2013", "hy": "-", "bu": "\u2022",
    "co": "\u00a9", "rg": "\u00ae", "tm": "\u2122", "mu": "\u00d7", "di": "\u00f7",
    "<=": "\u2264", ">=": "\u2265", "!=": "\u2260", "->": "\u2192", "<-": "\u2190",
    "ti": "~", "ha": "^", "ga": "`", "sl": "/", "rs": "\\", "ba": "|", "bv": "|",
    "de": "\u00b0", "Fo": "\u00ab", "Fc": "\u00bb", "fo": "\u2039", "fc": "\u203a",
    "Eu": "\u20ac", "eu": "\u20ac", "ss": "\u00df", "pl": "+", "mi": "\u2212",
    "eq": "=", "sc": "\u00a7", "ps": "\u00b6", "aa": "\u00b4", "ct": "\u00a2",
    "R": "\u00ae", "Tm": "\u2122",
}
_ESCAPE = re.compile(
    r"""\\(?:
        f(?:\[[^\]]*\]|\(..|.)          # font
      | s[-+]?(?:\[[^\]]*\]|\(..|\d\d?|'[^']*')  # size
      | [*](?:\[(?P<s1>[^\]]*)\]|\((?P<s2>..)|(?P<s3>.))  # string
      | \[u(?P<u>[0-9A-Fa-f]{4,6})\]    # Unicode character
      | \[(?P<g1>[^\]]*)\]|\((?P<g2>..) # named character
      | [hvwoXZDlLNbxSR]'[^']*'         # motions and drawing
      | [nmMgkFV](?:\[[^\]]*\]|\(..|.)  # registers, colours
      | [$]\d
      | (?P<c>.)
    )""", re.VERBOSE)
# groff's accented letters: \['e] is é, \(:u is ü, ...
_ACCENTS = {"'": "\u0301", "`": "\u0300", "^": "\u0302", ":": "\u0308", "~": "\u0303",
            ",": "\u0327", "v": "\u030c", "o": "\u030a"}
_SIMPLE = {"-": "-", "e": "\\", "\\": "\\", " ": " ", "~": " ", "0": " ", "t": " ",
           "'": "\u00b4", "`": "`", ".": ".", '"': ""}


def _unescape(match: re.Match) -> str:
    if match.group("u"):
        return chr(int(match.group("u"), 16))
    name = match.group("g1") or match.group("g2") or match.group("s1") or match.group("s2") \
        or match.group("s3")
    if name is not None:
        if name in _GLYPHS:
            return _GLYPHS[name]
        if len(name) == 2 and name[0] in _ACCENTS and name[1].isalpha():
            return unicodedata.normalize("NFC", name[1] + _ACCENTS[name[0]])
        return ""
    c = match.group("c")
    if c is not None:
        return _SIMPLE.get(c, "")
    return ""


def _args(rest: str) -> list[str]:
    out, i = [], 0
    while i < len(rest):
        if rest[i].isspace():
            i += 1
        elif rest[i] == '"':
            j = rest.find('"', i + 1)
            j = len(rest) if j < 0 else j
            out.append(rest[i + 1:j])
            i = j + 1
        else:
            j = i
            while j < len(rest) and not rest[j].isspace():
                j += 1
            out.append(rest[i:j])
            i = j
    return out


_FONT_MACROS = {"B", "I", "SM", "SB"}
_ALTERNATING = {"BI", "BR", "IB", "IR", "RB", "RI"}
_BREAKS = {"PP", "LP", "P", "SH", "SS", "TP", "IP", "HP", "sp", "RS", "RE", "TH",
           "in", "ti", "bp", "Sh", "Pp", "Bl", "El", "It", "Ss"}
_SKIP_REGIONS = {"TS": "TE", "EX": "EE", "nf": "fi", "EQ": "EN", "de": "..", "ig": "..",
                 "am": "..", "PS": "PE", "Bd": "Ed"}
_SKIP_SECTIONS = re.compile(r"^(SYNOPSIS|SYNOPSE|SINOPSIS|ÜBERSICHT|SKŁADNIA|ОБЗОР|"
                            r"書式|概要|SEE ALSO|COLOPHON|AUTHORS?|COPYRIGHT)$", re.I)


def man_paragraphs(source: str) -> list[str]:
    """Running text of a manual page's groff source, one string a paragraph."""
    paragraphs: list[str] = []
    lines: list[str] = []
    skip_until = None
    skip_section = False
    tag_next = False

    def flush() -> None:
        if lines:
            paragraphs.append(join_lines(lines))
            lines.clear()

    raw = source.replace("\\\n", "").splitlines()
    for line in raw:
        if skip_until is not None:
            if line.startswith("." + skip_until) or (skip_until == ".." and line.strip() == ".."):
                skip_until = None
            continue
        line = re.sub(r'\\".*$|\\#.*$', "", line)
        if line.startswith((".", "'")):
            parts = line[1:].strip().split(None, 1)
            if not parts:
                continue
            macro, rest = parts[0], (parts[1] if len(parts) > 1 else "")
            if macro in _SKIP_REGIONS:
                flush()
                skip_until = _SKIP_REGIONS[macro]
                continue
            if macro in ("SH", "SS", "Sh", "Ss"):
                flush()
                title = " ".join(_args(_ESCAPE.sub(_unescape, rest)))
                skip_section = bool(_SKIP_SECTIONS.match(title.strip()))
                continue
            if macro in _BREAKS:
                flush()
                tag_next = macro == "TP"
                continue
            if skip_section:
                continue
            if macro in _FONT_MACROS:
                text = " ".join(_args(rest))
            elif macro in _ALTERNATING:
                text = "".join(_args(rest))
            elif macro in ("UR", "MT"):
                continue
            else:
                continue
            text = _ESCAPE.sub(_unescape, text)
        else:
            if skip_section:
                continue
            text = _ESCAPE.sub(_unescape, line)
        if tag_next:
            # A .TP tag (usually an option) stands apart from the text it introduces.
            tag_next = False
            continue
        if not text.strip():
            flush()
            continue
        lines.append(text)
    flush()
    return paragraphs


class _HTMLText(html.parser.HTMLParser):
    """Paragraph text of an HTML page: <p>, <li>, <dd> and DocBook's
    <div class="para">; code blocks, scripts, page headers and navigation
    dropped."""

    BLOCKS = {"p", "li", "dd", "div", "td", "blockquote", "h1", "h2", "h3", "h4", "dt"}
    SKIP_TAGS = {"pre", "script", "style", "head", "header", "nav", "aside", "button"}
    SKIP_CLASSES = re.compile(r"\b(docnav|navheader|navfooter|toc|index|contents|breadcrumb)")
    VOID = {"br", "img", "meta", "link", "input", "hr", "area", "base", "col", "wbr", "source"}

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.paragraphs: list[str] = []
        self.current: list[str] = []
        self.stack: list[tuple[str, bool]] = []   # (tag, whether it starts a skipped part)
        self.skipping = 0

    def handle_starttag(self, tag, attrs):
        if tag in self.VOID:
            if tag == "br":
                self.current.append(" ")
            return
        skip = tag in self.SKIP_TAGS or bool(self.SKIP_CLASSES.search(dict(attrs).get("class") or ""))
        if tag in self.BLOCKS or skip:
            self.flush()
        self.stack.append((tag, skip))
        self.skipping += skip

    def handle_endtag(self, tag):
        if not any(t == tag for t, _s in self.stack):
            return  # a stray end tag
        while self.stack:
            t, skip = self.stack.pop()
            self.skipping -= skip
            if t == tag:
                break
        if tag in self.BLOCKS or tag in self.SKIP_TAGS:
            self.flush()

    def handle_data(self, data):
        if not self.skipping:
            self.current.append(data)

    def flush(self) -> None:
        if self.current:
            text = join_lines("".join(self.current).splitlines())
            if text:
                self.paragraphs.append(text)
            self.current = []


def html_paragraphs(source: str) -> list[str]:
    parser = _HTMLText()
    parser.feed(source)
    parser.close()
    parser.flush()
    return parser.paragraphs


def fortune_paragraphs(source: str) -> list[str]:
    out = []
    for cookie in re.split(r"^%\s*$", source, flags=re.M):
        lines = [ln for ln in cookie.splitlines() if not re.match(r"^\s*--\s", ln)]
        text = join_lines(lines)
        if text:
            out.append(text)
    return out


_FORMAT = re.compile(r"%(?:\d+\$)?[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcsp%]"
                     r"|\$\([^)]*\)|\{[^}]*\}|<[^>]+>|%[A-Z][A-Z0-9_]+%?|\$[0-9A-Z_]+")


def mo_strings(data: bytes) -> list[str]:
    """Translated strings of a gettext catalogue, made into plain sentences."""
    if len(data) < 20:
        return []
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic == 0x950412DE else ">"
    count, _originals, translations = struct.unpack(order + "III", data[8:20])
    out = []
    for i in range(count):
        length, offset = struct.unpack(order + "II", data[translations + 8 * i:translations + 8 * i + 8])
        for text in data[offset:offset + length].decode("utf-8", "replace").split("\0"):
            text = _FORMAT.sub("", text).replace("~", "").replace("_", "")
            text = join_lines(text.splitlines())
            if len(text.split()) >= 4 or (len(text) >= 20 and " " not in text):
                out.append(text)
    return out


# ---------------------------------------------------------------- package reading

def read_deb(path: Path, prefixes: tuple[str, ...]) -> Iterator[tuple[str, bytes]]:
    """Regular files under the given prefixes in a .deb's data archive,
    read without unpacking it (a .deb is an ar archive holding data.tar.*)."""
    with open(path, "rb") as f:
        if f.read(8) != b"!<arch>\n":
            raise ValueError(f"{path}: not a Debian package")
        while True:
            header = f.read(60)
            if len(header) < 60:
                return
            name = header[:16].decode().strip().rstrip("/")
            size = int(header[48:58])
            body = f.read(size)
            if size % 2:
                f.read(1)
            if name.startswith("data.tar"):
                break
    with tarfile.open(fileobj=io.BytesIO(body), mode="r:*") as tar:
        for member in tar:
            name = member.name[2:] if member.name.startswith("./") else member.name
            if member.isfile() and name.startswith(prefixes):
                yield name, tar.extractfile(member).read()


def read_tree(root: Path, prefixes: tuple[str, ...],
              limit: int | None = None) -> Iterator[tuple[str, bytes]]:
    """The same files from an installed tree (for the smoke run), at most
    `limit` of them under each prefix."""
    for prefix in prefixes:
        base = root / prefix
        if not base.is_dir():
            continue
        paths = (p for p in sorted(base.rglob("*")) if p.is_file() and not p.is_symlink())
        for path in itertools.islice(paths, limit):
            yield str(path.relative_to(root)), path.read_bytes()


def _decode(name: str, data: bytes) -> str | None:
    if name.endswith(".gz"):
        data = gzip.decompress(data)
    elif name.endswith((".bz2", ".xz", ".zst")):
        return None
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def paragraphs_of(kind: str, name: str, data: bytes) -> list[str]:
    if kind == "mo":
        return mo_strings(data) if name.endswith(".mo") else []
    if kind == "fortune" and name.endswith((".dat", ".u8")):
        return []
    if kind == "html" and not name.endswith((".html", ".htm")):
        return []
    text = _decode(name, data)
    if text is None:
        return []
    if kind == "man":
        if text.lstrip().startswith(".so "):
            return []  # a redirect to another page
        return man_paragraphs(text)
    if kind == "html":
        return html_paragraphs(text)
    return fortune_paragraphs(text)


_ZHLIPSUM_CLASSES = {"nanshanjing": "zh@classical", "xiangyu": "zh@classical",
                     "zhufu": "zh@literary"}


def zhlipsum_paragraphs(source: str) -> dict[str, list[str]]:
    """The paragraphs of zhlipsum's real texts by class; its "simp" and
    "trad" texts are random characters and stay out."""
    out: dict[str, list[str]] = {}
    parts = re.split(r"^\+newzhlipsum < (\w+) >\s*$", source, flags=re.M)
    for name, body in zip(parts[1::2], parts[2::2]):
        if name in _ZHLIPSUM_CLASSES:
            out.setdefault(_ZHLIPSUM_CLASSES[name], []).extend(
                re.findall(r"^\s*<([^<>]*)>,?\s*$", body, flags=re.M))
    return out


# What a windows-1256 file of the Quran's text cannot hold (superscript alef,
# the small high signs of recitation, the verse end's ornate brackets) goes.
_QURAN_DROP = re.compile("[\u0670\u06d6-\u06ed\ufd3e\ufd3f\u0660-\u0669]")


def quran_paragraphs(source: str, verses: int = 6) -> list[str]:
    """The verses, `verses` to a paragraph, without their numbers."""
    found = re.findall(r"^\\qt@newcmd\\qurantext@\w+\{(.*)\}\s*$", source, flags=re.M)
    found = [" ".join(_QURAN_DROP.sub("", re.sub(r"\\qt@no\{[^}]*\}|\\[A-Za-z@]+", "", v)).split())
             for v in found]
    return [" ".join(found[i:i + verses]) for i in range(0, len(found), verses)]


def clean_source(source: Source, files: Iterable[tuple[str, bytes]]) -> dict[str, list[str]]:
    """language -> distinct prose paragraphs, in file order. English comes
    first, so that a translation's paragraphs left in the English of the same
    package are dropped as repeats."""
    out: dict[str, list[str]] = {}
    seen: set[str] = set()
    tagged = []
    for name, data in files:
        language = next((lang for lang, prefix in source.paths if name.startswith(prefix)), None)
        if language is not None and name.endswith(source.suffix):
            tagged.append((language != "en", name, language, data))
    for _later, name, language, data in sorted(tagged):
        if source.kind in ("zhlipsum", "quran"):
            text = _decode(name, data) or ""
            found = (zhlipsum_paragraphs(text) if source.kind == "zhlipsum"
                     else {language: quran_paragraphs(text)})
            for key, paragraphs in found.items():
                out.setdefault(key, []).extend(p for p in map(tidy, paragraphs) if p)
            continue
        kept = out.setdefault(language, [])
        for paragraph in paragraphs_of(source.kind, name, data):
            paragraph = tidy(paragraph)
            if paragraph in seen or not is_prose(paragraph, language):
                continue
            seen.add(paragraph)
            kept.append(paragraph)
    return out


# ---------------------------------------------------------------- the cache

def default_cache() -> Path:
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return Path(base) / "sable-bench"


def apt_download(packages: list[str], debs: Path, log: Callable[[str], None]) -> list[str]:
    """Fetch the packages' .deb files into `debs` (not installing them);
    returns the packages that could not be had."""
    debs.mkdir(parents=True, exist_ok=True)
    wanted = [p for p in packages if not any(debs.glob(f"{p}_*.deb"))]
    if not wanted:
        return []

    def run(args: list[str]) -> bool:
        done = subprocess.run(["flock", "/tmp/apt.lock", "apt-get", *args], cwd=debs,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return done.returncode == 0

    log(f"apt-get download {len(wanted)} packages into {debs}")
    if run(["download", "-q", *wanted]):
        return []
    if os.geteuid() == 0:
        log("apt-get update")
        run(["update", "-qq"])
    missing = [p for p in wanted if not run(["download", "-q", p])]
    for p in missing:
        log(f"  could not fetch {p}")
    return missing


def _clean_deb(args: tuple[Source, str]) -> tuple[Source, dict[str, list[str]], str]:
    source, deb = args
    prefixes = tuple(prefix for _lang, prefix in source.paths)
    version = Path(deb).name.split("_")[1].replace("%3a", ":")
    return source, clean_source(source, read_deb(Path(deb), prefixes)), version


def cjk_test_files() -> list[Path]:
    """CPython's Lib/test/cjkencodings of every interpreter we can find."""
    roots = {Path(sys.base_prefix)}
    pyenv = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv")) / "versions"
    if pyenv.is_dir():
        roots.update(p for p in pyenv.iterdir() if p.is_dir())
    found: dict[str, Path] = {}
    for root in sorted(roots):
        for d in sorted(root.glob("lib/python3*/test/cjkencodings")):
            for path in sorted(d.glob("*.txt")):
                found.setdefault(path.name, path)
    return [found[name] for name in sorted(found)]


def cjk_files() -> list[tuple[str, str, bytes, str]]:
    """(codec, language, native bytes, text) for each listed codec's test file."""
    out = []
    files = {p.name: p for p in cjk_test_files()}
    for codec, language in sorted(CJK_CODEC_LANGUAGE.items()):
        native, twin = files.get(f"{codec}.txt"), files.get(f"{codec}-utf8.txt")
        if native and twin:
            data = native.read_bytes()
            text = twin.read_text("utf-8")
            if data.decode(codec) == text:
                out.append((codec, language, data, text))
    return out


@dataclass
class Corpus:
    texts: dict[str, str]                   # language -> text, paragraphs one a line
    files: list[tuple[str, str, bytes, str]]  # the CJK test files as they stand
    manifest: dict
    # Texts of a class of their own ("zh@classical", "ar@vowelled", ...),
    # language before the "@"; the samples of each language leave them out.
    classes: dict[str, str] = field(default_factory=dict)


def _corpus(texts: dict[str, str], manifest: dict) -> Corpus:
    return Corpus({k: v for k, v in texts.items() if "@" not in k}, cjk_files(), manifest,
                  {k: v for k, v in texts.items() if "@" in k})


def _assemble(per_source: list[tuple[str, dict[str, list[str]]]]) -> dict[str, list[tuple[str, str]]]:
    """language -> [(source, text)], each source capped."""
    out: dict[str, list[tuple[str, str]]] = {}
    for name, languages in per_source:
        for language, paragraphs in languages.items():
            text, total = [], 0
            for p in paragraphs:
                if total >= MAX_CHARS_PER_SOURCE:
                    break
                text.append(p)
                total += len(p) + 1
            if text:
                out.setdefault(language, []).append((name, "\n".join(text)))
    return out


def _write(cache: Path, per_language: dict[str, list[tuple[str, str]]], manifest: dict) -> Corpus:
    textdir = cache / f"text-v{CORPUS_VERSION}"
    textdir.mkdir(parents=True, exist_ok=True)
    texts = {}
    for language, parts in sorted(per_language.items()):
        text = "\n".join(t for _name, t in parts)
        texts[language] = text
        (textdir / f"{language}.txt").write_text(text, "utf-8")
        manifest["languages"][language] = {
            "chars": len(text), "sources": [name for name, _t in parts]}
    (textdir / "manifest.json").write_text(json.dumps(manifest, indent=1, sort_keys=True), "utf-8")
    return _corpus(texts, manifest)


def build(cache: Path, *, rebuild: bool = False, jobs: int = 4,
          log: Callable[[str], None] = lambda s: print(s, file=sys.stderr)) -> Corpus:
    """The corpus, from the cache when it is there, else fetched and cleaned."""
    textdir = cache / f"text-v{CORPUS_VERSION}"
    manifest_path = textdir / "manifest.json"
    if manifest_path.exists() and not rebuild:
        manifest = json.loads(manifest_path.read_text("utf-8"))
        texts = {lang: (textdir / f"{lang}.txt").read_text("utf-8") for lang in manifest["languages"]}
        return _corpus(texts, manifest)
    debs = cache / "debs"
    missing = apt_download(sorted({s.package for s in SOURCES}), debs, log)
    work = []
    for source in SOURCES:
        found = sorted(debs.glob(f"{source.package}_*.deb"))
        if found:
            work.append((source, str(found[-1])))
    log(f"cleaning {len(work)} packages")
    manifest: dict = {"version": CORPUS_VERSION, "packages": {}, "missing": missing, "languages": {}}
    per_source = []
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        for source, languages, version in pool.map(_clean_deb, work):
            manifest["packages"][source.package] = {
                "version": version, "licence": source.licence,
                "chars": {lang: sum(len(p) for p in ps) for lang, ps in languages.items()}}
            per_source.append((source.package, languages))
    return _write(cache, _assemble(per_source + _cjk_sources()), manifest)


def _cjk_sources() -> list[tuple[str, dict[str, list[str]]]]:
    return [(f"cpython:Lib/test/cjkencodings/{codec}-utf8.txt",
             {language: [p for p in (tidy(x) for x in text.splitlines()) if p]})
            for codec, language, _data, text in cjk_files()]


def build_smoke(languages: set[str], root: Path = Path("/"), files: int = 20) -> Corpus:
    """A small corpus from a few of the manual pages installed here, no apt."""
    per_source = []
    for source in SOURCES:
        paths = tuple((lang, prefix) for lang, prefix in source.paths if lang in languages)
        if source.kind != "man" or not paths:
            continue
        source = Source(source.package, source.kind, paths, source.licence)
        found = clean_source(source, read_tree(root, tuple(p for _l, p in paths), files))
        per_source.append((source.package + " (installed)", {k: v for k, v in found.items() if v}))
    per_source += [(name, langs) for name, langs in _cjk_sources() if languages & set(langs)]
    texts = {lang: "\n".join(t for _n, t in parts)
             for lang, parts in _assemble(per_source).items()}
    manifest = {"version": CORPUS_VERSION, "smoke": True,
                "languages": {k: {"chars": len(v)} for k, v in texts.items()}}
    return _corpus(texts, manifest)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", type=Path, default=default_cache())
    parser.add_argument("--rebuild", action="store_true")
    parser.add_argument("--show", metavar="LANG", help="print a stretch of one language's text")
    args = parser.parse_args(argv)
    corpus = build(args.cache, rebuild=args.rebuild)
    if args.show:
        print(corpus.texts[args.show][:3000])
        return 0
    for language, info in sorted(corpus.manifest["languages"].items()):
        print(f"{language:6} {info['chars']:>9,} chars  {', '.join(info.get('sources', []))}")
    if corpus.manifest.get("missing"):
        print("not fetched:", ", ".join(corpus.manifest["missing"]))
    print(f"CPython test files: {', '.join(c for c, *_ in corpus.files)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
