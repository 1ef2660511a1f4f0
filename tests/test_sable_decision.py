"""The decision's hints (encodings= "only these", languages= "prefer these"):
how their names are checked, and what they change in the answer."""

from __future__ import annotations

import random

import pytest

import sable
from sable._hints import Hints, make_hints


@pytest.mark.parametrize("encodings, languages, expected", [
    (None, None, None),
    (["latin-1"], None, Hints(frozenset({"iso8859-1"}), None)),
    # Aliases become sable's names, once each; a generator is an iterable.
    ((n for n in ["Shift_JIS", "SJIS", "cp1252"]), None,
     Hints(frozenset({"shift_jis", "cp1252"}), None)),
    (["UTF8", "utf_16", "utf-16le", "U32", "us-ascii", "utf-8-sig"], None,
     Hints(frozenset({"utf-8", "utf-16", "utf-16-le", "utf-32", "ascii", "utf-8-sig"}), None)),
    (["ISO-2022-JP", "euc-kr"], None, Hints(frozenset({"iso2022_jp", "euc_kr"}), None)),
    (None, ["pl", "PL", "zh"], Hints(None, frozenset({"pl", "zh"}))),
    ({"koi8-r"}, ("ru",), Hints(frozenset({"koi8-r"}), frozenset({"ru"}))),
])
def test_make_hints(encodings, languages, expected):
    assert make_hints(encodings, languages) == expected


@pytest.mark.parametrize("encodings, languages, error, message", [
    (["latin-1", "x"], None, ValueError, "unknown encoding: 'x'"),
    (["no-such-codec"], None, ValueError, "unknown encoding: 'no-such-codec'"),
    # Codecs Python has that sable never answers.
    (["big5hkscs"], None, ValueError, "sable does not detect the encoding 'big5hkscs'"),
    (["rot13"], None, ValueError, "sable does not detect the encoding 'rot13'"),
    (["koi8_t"], None, ValueError, "sable does not detect the encoding 'koi8_t'"),
    ([], None, ValueError, "encodings must name at least one encoding; use None for no hint"),
    (None, ["pl", "xx"], ValueError, "unknown language: 'xx'"),
    (None, ["zh-hans"], ValueError, "unknown language: 'zh-hans'"),
    (None, (), ValueError, "languages must name at least one language; use None for no hint"),
    # A str is not a list of names.
    ("latin-1", None, TypeError, "encodings must be an iterable of names, not str"),
    (b"cp1252", None, TypeError, "encodings must be an iterable of names, not bytes"),
    (None, "pl", TypeError, "languages must be an iterable of names, not str"),
    (12, None, TypeError, "encodings must be an iterable of names, not int"),
    ([b"cp1252"], None, TypeError, "encodings must hold names (str), not bytes"),
    (None, ["pl", None], TypeError, "languages must hold names (str), not NoneType"),
])
def test_make_hints_refuses(encodings, languages, error, message):
    with pytest.raises(error) as info:
        make_hints(encodings, languages)
    assert str(info.value) == message
    assert type(info.value) is error


def test_hints_are_frozen():
    hints = make_hints(["cp1252"], ["fr"])
    with pytest.raises(AttributeError):
        hints.encodings = None  # type: ignore[misc]
    assert hash(hints) == hash(make_hints(["windows-1252"], ["FR"]))


# ---------------------------------------------------------------- the decision

from hypothesis import given, strategies as st  # noqa: E402

from reference_decision import Scan, analyse  # noqa: E402  (the Python reference)
from sable._hints import DETECTED  # noqa: E402


def detect(data, encodings=None, languages=None):
    return analyse(data, hints=make_hints(encodings, languages))


GERMAN = "Habe nun, ach! Philosophie, Juristerei und Medizin, mit heißem Bemühn."
FRENCH = "Les élèves ont dû répéter la leçon après la fête de Noël."
# Any language (mojibake reads as some language or none).
ANY = type("Any", (), {"__eq__": lambda self, other: True, "__repr__": lambda self: "ANY"})()
BOM_FRENCH = b"\xef\xbb\xbf" + FRENCH.encode("utf-8")


@pytest.mark.parametrize("data, encodings, languages, plain, hinted", [
    # Mickiewicz's "twą" in windows-1250 reads as "tw¹" in windows-1252,
    # English to the models; said to be Polish, it is Polish.
    ("twą".encode("cp1250"), None, ["pl"], ("cp1252", "en"), ("cp1250", "pl")),
    # Latin-1 French: windows-1252 first, ISO-8859-15 when only it is allowed.
    (FRENCH.encode("latin-1"), ["iso8859-15"], None, ("cp1252", "fr"), ("iso8859-15", "fr")),
    # The sign ¤ is € in ISO-8859-15: the hint is the only evidence.
    ("Prix : 10 ¤ le kilo, à côté du marché.".encode("latin-1"), ["latin9"], None,
     ("cp1252", "fr"), ("iso8859-15", "fr")),
    # UTF-8 when only legacy codecs are allowed: one of them.
    (GERMAN.encode("utf-8"), ["cp1252"], None, ("utf-8", "de"), ("cp1252", ANY)),
    # ASCII: the first allowed codec that decodes it to the same text.
    (b"It is a truth universally acknowledged.", ["shift_jis", "cp1252"], None,
     ("ascii", "en"), ("cp1252", "en")),
    (b"It is a truth universally acknowledged.", ["euc-jp"], None, ("ascii", "en"), ("euc_jp", "en")),
    (b"It is a truth universally acknowledged.", ["utf8"], None, ("ascii", "en"), ("utf-8", "en")),
    # A byte order mark: its codec when a sibling is allowed, else the
    # allowed ones read the bytes as they are.
    (BOM_FRENCH, ["utf-8"], None, ("utf-8-sig", "fr"), ("utf-8-sig", "fr")),
    (BOM_FRENCH, ["cp1252"], None, ("utf-8-sig", "fr"), ("cp1252", ANY)),
    (("\ufeff" + FRENCH).encode("utf-16-le"), ["utf-16-le"], None, ("utf-16", "fr"), ("utf-16", "fr")),
    (("\ufeff" + FRENCH).encode("utf-16-le"), ["utf-16-be"], None, ("utf-16", "fr"), (None, None)),
    (b"", ["koi8-r"], None, ("utf-8", None), ("koi8-r", None)),
])
def test_hints_change_the_answer(data, encodings, languages, plain, hinted):
    found = detect(data)
    assert (found.encoding, found.language) == plain
    found = detect(data, encodings, languages)
    assert (found.encoding, found.language) == hinted
    if found.encoding is not None:
        data.decode(found.encoding)     # strictly


# A Unicode form allows its other names (the byte order's forms allow the
# one that a byte order mark of their order names).
SIBLINGS = {"utf-8": {"utf-8-sig"}, "utf-8-sig": {"utf-8"},
            "utf-16": {"utf-16-le", "utf-16-be"}, "utf-32": {"utf-32-le", "utf-32-be"},
            "utf-16-le": {"utf-16"}, "utf-16-be": {"utf-16"},
            "utf-32-le": {"utf-32"}, "utf-32-be": {"utf-32"}}
TEXTS = [GERMAN, FRENCH, "Все счастливые семьи похожи друг на друга.", "吾輩は猫である。名前はまだ無い。"]


@st.composite
def encoded(draw):
    """Real text in a codec that holds it, random bytes, or a mix of both."""
    kind = draw(st.sampled_from(["text", "bytes", "mixed"]))
    if kind == "bytes":
        return draw(st.binary(max_size=300))
    text = draw(st.sampled_from(TEXTS))
    codec = draw(st.sampled_from(sorted(DETECTED)))
    try:
        data = text.encode(codec)
    except UnicodeEncodeError:
        data = text.encode("utf-8")
    if kind == "mixed":
        cut = draw(st.integers(0, len(data)))
        data = data[:cut] + draw(st.binary(max_size=20)) + data[cut:]
    return data


@given(encoded(), st.frozensets(st.sampled_from(sorted(DETECTED)), min_size=1, max_size=4),
       st.none() | st.frozensets(st.sampled_from(["pl", "fr", "ja", "ru", "de", "zh"]),
                                 min_size=1, max_size=2))
def test_only_allowed_encodings_are_answered(data, allowed, languages):
    found = detect(data, allowed, languages)
    permitted = set(allowed).union(*(SIBLINGS.get(name, set()) for name in allowed))
    assert found.encoding is None or found.encoding in permitted
    assert all(alt.encoding in permitted for alt in found.alternatives)


@given(encoded())
def test_no_hint_is_no_change(data):
    assert analyse(data, hints=None) == analyse(data) == analyse(data, hints=make_hints(None, None))


@pytest.mark.parametrize("sample, scan", [
    # The statistics of other bytes than the sample's (the data changed
    # between the copy of the sample and the pass over all of it).
    (b"caf\xe9 cr\xe8me " * 10, Scan([100] * 128 + [0] * 128, True, 128 * 100)),
    (b"caf\xe9 cr\xe8me " * 10, Scan([1] * 256, True, 256)),
    (b"plain text " * 10, Scan([0] * 128 + [5] * 128, True, 640)),
    (b"\x81\x40\xff\xfe" * 30, Scan([0] * 0x20 + [9] * 0x60 + [1] * 128, False, 0x60 * 9 + 128)),
    ("Все счастливые".encode("utf-8") + b"\xff", Scan([0] * 256, True, 0)),
])
def test_inconsistent_statistics_do_not_raise(sample, scan):
    found = analyse(sample, scan)
    assert found.encoding is None or isinstance(found.encoding, str)


@given(st.binary(min_size=1, max_size=200), st.lists(st.integers(0, 3), min_size=256, max_size=256),
       st.booleans())
def test_any_statistics_give_an_answer(sample, histogram, utf8_valid):
    found = analyse(sample, Scan(histogram, utf8_valid, max(sum(histogram), len(sample))))
    assert 0.0 <= found.confidence <= 1.0


# ---------------------------------------------------------------- random data


def random_bytes(seed, size, low, spaces):
    rng = random.Random(seed)
    return bytes(0x20 if rng.random() < spaces else rng.randrange(low, 256) for _ in range(size))


@pytest.mark.parametrize("low, spaces", [(0xA0, 0.15), (0xA0, 0.0), (0x80, 0.0), (0xC0, 0.1)])
@pytest.mark.parametrize("size", [2000, 3000, 64 * 1024])
def test_random_high_bytes_are_no_text(low, spaces, size):
    # 0xC0-0xFF are all letters in windows-1251: random Cyrillic letters,
    # which the Russian model rates about as well as some real text.
    found = sable.detect(random_bytes(size * low, size, low, spaces))
    assert (found.encoding, found.confidence) == (None, 0.0)


# Text with few letters among digits and punctuation is still text: its
# letters are in order.
NAMES = ["Иван", "Пётр", "Мария", "Анна", "Ольга"]
LEDGER = "".join(f"{i};{NAMES[i * 7 % 5]};{i * 7919 % 100000}\n" for i in range(300))


@pytest.mark.parametrize("text, codec", [
    (LEDGER, "cp1251"), (LEDGER, "koi8-r"),
    ("".join(f"{i},{name},{i * 31 % 977}\n" for i, name in
             enumerate(["Léa", "Zoé", "Héloïse", "Jérôme", "Agnès"] * 60)), "cp1252"),
])
def test_sparse_letters_are_text(text, codec):
    assert sable.detect(text.encode(codec)).encoding == codec


# ---------------------------------------------------------------- misplaced punctuation

from sable import _codecs  # noqa: E402
from reference_decision import misplaced, misplaced_bytes  # noqa: E402

SINGLE_BYTE = [codec.name for codec in _codecs.SINGLE_BYTE]
# Letters, l and L, spaces, and the high bytes: marks, letters that are
# marks too (the caron of windows-1250), the middle dot of Catalan (0xB7).
PIECES = st.sampled_from([b"a", b"l", b"L", b" ", b"\xb7", b"\x92", b"\xa1", b"\xab"]) | st.binary(
    min_size=1, max_size=1)


@given(st.lists(PIECES, max_size=400).map(b"".join), st.sampled_from(SINGLE_BYTE))
def test_misplaced_on_the_bytes_is_misplaced_on_the_text(raw, codec):
    text = raw.decode(codec, errors="replace")
    assert misplaced_bytes(raw, codec, text) == misplaced(text)
