"""The engine's decoders (sable._engine.decode) against Python's own codecs:
every byte of every single-byte codec, every two-byte sequence of every
multi-byte codec, GB18030's four-byte and EUC-JP's three-byte sequences,
EUC-KR's make-up sequences, ISO-2022's escapes, the Unicode forms, real text
cut at every length, and random bytes. A table that drifted from Python's
codec, or a decoder that stops, resumes or replaces elsewhere than Python's,
fails here."""

from __future__ import annotations

import codecs
import random
import re
import subprocess
import sys
import sysconfig
from pathlib import Path
from typing import Optional, Tuple

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

_engine = pytest.importorskip("sable._engine")

ROOT = Path(__file__).resolve().parent.parent
SINGLE_BYTE = (
    "cp1252", "iso8859-1", "iso8859-15", "cp1250", "iso8859-2", "cp1251", "koi8-r", "koi8-u",
    "iso8859-5", "cp866", "mac-cyrillic", "cp1253", "iso8859-7", "cp1254", "iso8859-9", "cp1257",
    "iso8859-13", "iso8859-4", "cp1255", "iso8859-8", "cp1256", "iso8859-6", "cp874", "tis-620",
    "cp1258", "cp850", "cp437", "mac-roman")
DOUBLE_BYTE = ("gb18030", "gbk", "gb2312", "big5", "cp950", "cp932", "shift_jis", "euc_jp",
               "cp949", "euc_kr")
ISO2022 = ("iso2022_jp", "iso2022_kr")
UNICODE = ("ascii", "utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32",
           "utf-32-le", "utf-32-be")
ALL = SINGLE_BYTE + DOUBLE_BYTE + ISO2022 + UNICODE
# Python's incremental CJK decoders keep at most this many bytes pending.
MAX_PENDING = 8

Outcome = Tuple[Optional[str], str, Optional[int], Optional[int]]


def python_decode(codec: str, data: bytes, errors: str) -> Outcome:
    """What Python makes of `data`, in the engine's terms: (text, "ok", ...),
    (None, "invalid", start, end) of bytes.decode's error, or (text, "cut",
    None, None) when only a character cut by the end fails and an
    incremental decoder given final=False returns the text before it (what
    sable's decision falls back on); (None, "overflow", None, None) when that
    decoder refuses a cut tail longer than it keeps pending."""
    if errors == "replace":
        return data.decode(codec, "replace"), "ok", None, None
    try:
        return data.decode(codec), "ok", None, None
    except UnicodeDecodeError as error:
        start, end = error.start, error.end
    if codec == "utf-8-sig" and data.startswith(codecs.BOM_UTF8):
        start, end = start + 3, end + 3      # Python counts from after the BOM
    try:
        text = codecs.getincrementaldecoder(codec)().decode(data, final=False)
    except UnicodeError as error:       # before 3.12 or 3.13, some are no UnicodeDecodeError
        if "pending buffer overflow" in str(error):
            return None, "overflow", None, None
        return None, "invalid", start, end
    return text, "cut", None, None


def check(codec: str, data: bytes, errors: str = "strict") -> None:
    text, status, position, end = _engine.decode(codec, data, errors)
    want_text, want_status, want_position, want_end = python_decode(codec, data, errors)
    where = f"{codec} {errors} {data.hex()}"
    if want_status == "ok":
        assert (text, status) == (want_text, "ok"), where
    elif want_status == "cut":
        assert (text, status) == (want_text, "cut"), where
    elif want_status == "overflow":
        assert status == "cut" and len(data) - position > MAX_PENDING, where
    else:
        assert (status, position, end) == ("invalid", want_position, want_end), where
        # The text before the error is what Python decodes of the bytes before it.
        head = data[3:position] if codec == "utf-8-sig" and data.startswith(codecs.BOM_UTF8) else data[:position]
        assert text == head.decode(codec), where


# ---- the tables ---------------------------------------------------------------

def test_generated_tables_reproduce() -> None:
    """Re-running the generator gives the committed file, byte for byte."""
    result = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_codec_tables.py"), "--check"],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("codec", ALL)
def test_every_byte(codec: str) -> None:
    for errors in ("strict", "replace"):
        for b in range(256):
            check(codec, bytes([b]), errors)
    whole = bytes(range(256))
    for errors in ("strict", "replace"):
        check(codec, whole, errors)
        check(codec, whole[::-1], errors)


@pytest.mark.parametrize("codec", DOUBLE_BYTE + ("utf-8", "utf-16-le", "utf-16-be"))
def test_every_two_byte_sequence(codec: str) -> None:
    for lead in range(0x80, 0x100) if codec in DOUBLE_BYTE else range(0x100):
        for trail in range(0x100):
            data = bytes([lead, trail])
            check(codec, data)
            check(codec, data, "replace")


@pytest.mark.parametrize("codec, prefix", [
    ("iso2022_jp", b"\x1b$B"), ("iso2022_jp", b"\x1b$@"), ("iso2022_jp", b"\x1b(J"),
    ("iso2022_kr", b"\x1b$)C\x0e"),
])
def test_every_iso2022_pair(codec: str, prefix: bytes) -> None:
    """Every pair after each charset's designation; a first byte above 0x7F
    is an error whatever follows, so a few second bytes stand for the rest."""
    for a in range(0x100):
        for b in range(0x100) if a < 0x80 else (0x00, 0x21, 0x7F, 0x80, 0xA1, 0xFF):
            data = prefix + bytes([a, b])
            check(codec, data)
            check(codec, data, "replace")


def test_gb18030_four_byte_sequences() -> None:
    # Every sequence below U+10000 and the invalid leads after them.
    for b1 in range(0x80, 0x90):
        for b2 in range(0x30, 0x3A):
            for b3 in range(0x81, 0xFF):
                for b4 in range(0x30, 0x3A):
                    check("gb18030", bytes([b1, b2, b3, b4]))
    # A sample of U+10000 and above, to the end of the range and past it.
    rng = random.Random(18030)
    for b1 in range(0x90, 0x100):
        for _ in range(40):
            data = bytes([b1, rng.randrange(0x30, 0x3A), rng.randrange(0x80, 0x100),
                          rng.randrange(0x2F, 0x3B)])
            check("gb18030", data)
            check("gb18030", data, "replace")
    for data in (b"\x90\x30\x81\x30", b"\xe3\x32\x9a\x35", b"\xe3\x32\x9a\x36", b"\x84\x31\xa4\x39",
                 b"\x84\x31\xa5\x30", b"\x81\x30\x81", b"\x81\x30", b"\x80\x30\x81\x30",
                 b"\xff\x39\xfe\x39", b"\x81\x30\xff\x30", b"\x81\x30\x81\x3a"):
        check("gb18030", data)
        check("gb18030", data, "replace")


def test_euc_jp_three_byte_sequences() -> None:
    for b2 in range(0x100):
        for b3 in range(0x100):
            check("euc_jp", bytes([0x8F, b2, b3]))
    for data in (b"\x8f", b"\x8f\xb0", b"\x8f\x41\x41", b"a\x8f\xb0\xa1b"):
        check("euc_jp", data)
        check("euc_jp", data, "replace")


def test_euc_kr_make_up_sequences() -> None:
    """KS X 1001's eight-byte spelling of a syllable: A4D4 then its initial,
    medial and final letters, each after A4."""
    letters = range(0xA0, 0xD6)
    for x in letters:
        for y in letters:
            check("euc_kr", bytes([0xA4, 0xD4, 0xA4, x, 0xA4, y, 0xA4, 0xD4]))
    for z in range(0x100):
        check("euc_kr", bytes([0xA4, 0xD4, 0xA4, 0xA1, 0xA4, 0xBF, 0xA4, z]))
    for data in (b"\xa4\xd4", b"\xa4\xd4\xa4\xa1\xa4\xbf\xa4", b"\xa4\xd4abcdef",
                 b"\xa4\xd4\xa4\xa1\xa5\xbf\xa4\xd4", b"\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xd4\xa4\xd4"):
        check("euc_kr", data)
        check("euc_kr", data, "replace")
        check("cp949", data)


# ---- named cases ----------------------------------------------------------------

@pytest.mark.parametrize("codec, data", [
    # ISO-2022-JP: designations, a revision prefix, an escape of no charset,
    # an escape that is not ISO-2022's (passed through to its final byte),
    # escapes cut by the end, 8-bit bytes, controls inside a double-byte charset.
    ("iso2022_jp", b"\x1b$B\x30\x21\x1b(B abc"),
    ("iso2022_jp", b"\x1b$@\x30\x21\x1b(J\\~"),
    ("iso2022_jp", b"\x1b&@\x1b$B\x30\x21"),
    ("iso2022_jp", b"\x1b&@\x1b$A\x30\x21"),
    ("iso2022_jp", b"\x1b$A\x30\x21"),
    ("iso2022_jp", b"\x1b(I\x31"),
    ("iso2022_jp", b"\x1b$(D\x30\x21"),
    ("iso2022_jp", b"\x1bx\xffA\xff"),
    ("iso2022_jp", b"\x1b"), ("iso2022_jp", b"\x1b$"), ("iso2022_jp", b"\x1b$("),
    ("iso2022_jp", b"\x1b$B\x30"),
    ("iso2022_jp", b"\x1b$0123456789abcde"),
    ("iso2022_jp", b"\x1b$0123456789abcdef"),
    ("iso2022_jp", b"ab\x1b$0123"),
    ("iso2022_jp", b"ab\x1b$0123456789"),      # cut, but more than Python's decoder keeps pending
    ("iso2022_jp", b"\x1b$B\x30\x21\n\x30\x21\r\x30\x21"),
    ("iso2022_jp", b"\x1b$B \x21"),
    ("iso2022_jp", b"\x1b$B\x30\x21\x0e\x30\x21\x0f"),
    ("iso2022_jp", b"\x1b$)B\x30\x21"),
    ("iso2022_jp", b"\x1b$(B\x30\x21\x1b$(@\x30\x21"),
    ("iso2022_jp", b"\x1b.A"),
    ("iso2022_jp", b"\x1b(B\x80"),
    # ISO-2022-KR: shifts into the designated charset and out, a line feed
    # ending the shift, shifting with nothing designated.
    ("iso2022_kr", b"\x1b$)C\x0e\x30\x21\x0f abc"),
    ("iso2022_kr", b"\x1b$)C\x0e\x30\x21\n\x30\x21"),
    ("iso2022_kr", b"\x0e\x30\x21\x0f"),
    ("iso2022_kr", b"\x1b$(C\x30\x21\x0e\x30\x21"),
    ("iso2022_kr", b"\x1b$)A\x0e\x30\x21"),
    ("iso2022_kr", b"\x1b&@\x1b$)C"),
    ("iso2022_kr", b"\x1b$)C\x0e\x30"),
    ("iso2022_kr", b"\x1b$)C\x0e\x24\x54"),
    # UTF-8: overlong forms, surrogates, beyond U+10FFFF, sequences cut by
    # the end (a surrogate's start among them), stray continuations.
    ("utf-8", b"\xc0\x80"), ("utf-8", b"\xe0\x80\x80"), ("utf-8", b"\xf0\x80\x80\x80"),
    ("utf-8", b"\xed\xa0\x80"), ("utf-8", b"\xed\xbf\xbf"), ("utf-8", b"\xf4\x90\x80\x80"),
    ("utf-8", b"ab\xed\xa0"), ("utf-8", b"ab\xed\x9f"), ("utf-8", b"ab\xf0\x9f\x98"),
    ("utf-8", b"ab\xf0\x9f\x41"), ("utf-8", b"ab\xe2\x82"), ("utf-8", b"\x80\xbf"),
    ("utf-8", "caf\u00e9 \u20ac \U0001f600".encode()),
    ("utf-8-sig", b"\xef\xbb\xbfab\xff"), ("utf-8-sig", b"\xef\xbb"), ("utf-8-sig", b"\xef\xbb\xbf\xef\xbb\xbf"),
    # UTF-16 and UTF-32: surrogates alone or reversed, a pair cut by the
    # end, odd lengths, code points out of range, byte order marks.
    ("utf-16-le", b"\x00\xd8\x00\xdc"), ("utf-16-le", b"\x00\xdc\x00\xd8"),
    ("utf-16-le", b"\x00\xd8A\x00"), ("utf-16-le", b"a\x00\x00\xd8"), ("utf-16-le", b"a\x00\x00\xd8\x00"),
    ("utf-16-le", b"a\x00b"), ("utf-16-be", b"\xd8\x3d\xde\x00"),
    ("utf-16", b"\xff\xfea\x00"), ("utf-16", b"\xfe\xff\x00a"), ("utf-16", b"\xff\xfea\x00\x00"),
    ("utf-16", b"\xfe\xff\x00a\xd8"),
    ("utf-32-le", b"\x00\xd8\x00\x00"), ("utf-32-le", b"\x00\x00\x11\x00"), ("utf-32-le", b"a\x00\x00\x00b"),
    ("utf-32-be", b"\x00\x01\xf6\x00"), ("utf-32", b"\xff\xfe\x00\x00a\x00\x00\x00"),
    ("utf-32", b"\x00\x00\xfe\xff\x00\x00\x00a\x00"), ("utf-32", b"\xff\xfe"),
    ("ascii", b"abc\x80def\xff"),
])
def test_named_cases(codec: str, data: bytes) -> None:
    check(codec, data)
    check(codec, data, "replace")


def cjk_files() -> list:
    folder = Path(sysconfig.get_paths()["stdlib"]) / "test" / "cjkencodings"
    found = []
    for codec in DOUBLE_BYTE + ISO2022:
        path = folder / f"{codec}.txt"
        if path.exists():
            found.append(pytest.param(codec, path, id=codec))
    return found or [pytest.param(None, None, marks=pytest.mark.skip(
        reason="this interpreter has no test/cjkencodings"))]


@pytest.mark.parametrize("codec, path", cjk_files())
def test_real_text_cut_at_every_length(codec: str, path: Path) -> None:
    """CPython's own CJK test texts, whole, cut at every length, and with
    bytes changed here and there."""
    data = path.read_bytes()
    assert _engine.decode(codec, data)[:2] == (data.decode(codec), "ok")
    for end in range(len(data) + 1):
        check(codec, data[:end])
        check(codec, data[:end], "replace")
    rng = random.Random(len(data))
    for _ in range(300):
        changed = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            changed[rng.randrange(len(changed))] = rng.randrange(256)
        check(codec, bytes(changed))
        check(codec, bytes(changed), "replace")


@pytest.mark.parametrize("codec", SINGLE_BYTE + DOUBLE_BYTE + UNICODE)
def test_real_text_in_each_codec(codec: str) -> None:
    """Text of the codec's own repertoire, encoded by Python, decodes back;
    cut anywhere it decodes as Python's decoders do."""
    repertoire = bytes(range(256)).decode(codec, "replace") if codec in SINGLE_BYTE else None
    samples = ["Fête de la musique, à l'été: naïve façade. Größe, Straße. Ελληνικά. Русский текст.",
               "日本語の文章です。カタカナ、ひらがな、漢字。", "中文的句子，简体字和繁體字。",
               "한국어 문장입니다. 가나다라.", "ภาษาไทย", "Tiếng Việt có dấu", "€ ‰ † ‡ • — ™ \U0001f600"]
    for sample in samples:
        if repertoire is not None:
            sample = "".join(ch for ch in sample if ch in repertoire)
        data = sample.encode(codec, "ignore")
        for end in range(len(data) + 1):
            check(codec, data[:end])


# ---- random bytes ---------------------------------------------------------------

# Bytes that mean something to one codec or another, more often than chance.
TELLING = [0x00, 0x0A, 0x0E, 0x0F, 0x1B, 0x24, 0x28, 0x29, 0x26, 0x40, 0x42, 0x43, 0x4A, 0x30,
           0x39, 0x21, 0x7E, 0x7F, 0x80, 0x81, 0x84, 0x85, 0x8E, 0x8F, 0x90, 0xA0, 0xA1, 0xA4,
           0xBF, 0xD4, 0xD8, 0xDC, 0xDF, 0xE0, 0xED, 0xEF, 0xBB, 0xF0, 0xF4, 0xF5, 0xFD, 0xFE, 0xFF]
byte_strings = st.lists(st.one_of(st.sampled_from(TELLING), st.integers(0, 255)), max_size=24).map(bytes)


@settings(max_examples=400, deadline=None)
@given(codec=st.sampled_from(DOUBLE_BYTE + ISO2022 + UNICODE), data=byte_strings)
def test_random_bytes(codec: str, data: bytes) -> None:
    check(codec, data)
    check(codec, data, "replace")


ISO2022_PIECES = [b"\x1b", b"$", b"(", b")", b"&", b"@", b"B", b"J", b"C", b"A", b"D", b"I", b".",
                  b"\x0e", b"\x0f", b"\n", b"\r", b" ", b"0", b"!", b"\x30\x21", b"\x7f", b"\x80",
                  b"x", b"\x1b$B", b"\x1b(B", b"\x1b(J", b"\x1b$)C", b"\x1b$(B", b"\x1b&@\x1b$B",
                  b"\x1b$@", b"\\", b"~", b"\x24\x54"]


@settings(max_examples=600, deadline=None)
@given(codec=st.sampled_from(ISO2022), pieces=st.lists(st.sampled_from(ISO2022_PIECES), max_size=16))
def test_random_iso2022_escapes(codec: str, pieces: list) -> None:
    data = b"".join(pieces)
    check(codec, data)
    check(codec, data, "replace")


# ---- the surface ----------------------------------------------------------------

def test_long_data_decodes_with_the_lock_released() -> None:
    data = "中文的句子，简体字。".encode("gbk") * 10000
    assert _engine.decode("gbk", data) == (data.decode("gbk"), "ok", len(data), 0)
    broken = data + b"\x81"
    assert _engine.decode("gbk", broken)[1:] == ("cut", len(data), len(broken))


@pytest.mark.parametrize("args, error, message", [
    (("latin_1", b""), ValueError, "codec: the engine has no codec 'latin_1'"),
    (("utf8", b""), ValueError, "codec: the engine has no codec 'utf8'"),
    (("\ud800", b""), ValueError, "codec: the engine has no codec '\\ud800'"),
    ((b"utf-8", b""), TypeError, "argument 'codec': 'bytes' object is not an instance of 'str'"),
    (("utf-8", bytearray(b"")), TypeError, "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    (("utf-8", "text"), TypeError, "argument 'data': 'str' object is not an instance of 'bytes'"),
    (("utf-8", b"", "ignore"), ValueError, "errors: must be 'strict' or 'replace', not 'ignore'"),
    (("utf-8", b"", 1), TypeError, "argument 'errors': 'int' object is not an instance of 'str'"),
    (("utf-8",), TypeError, "decode() missing 1 required positional argument: 'data'"),
])
def test_argument_errors(args: tuple, error: type, message: str) -> None:
    with pytest.raises(error) as raised:
        _engine.decode(*args)
    assert str(raised.value) == message


def test_keywords() -> None:
    assert _engine.decode(codec="cp1252", data=b"\x80\x81", errors="replace") == ("\u20ac\ufffd", "ok", 2, 0)
    assert _engine.decode("cp1252", b"a\x81b") == ("a", "invalid", 1, 2)
