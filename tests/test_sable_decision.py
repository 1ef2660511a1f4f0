"""The decision's hints (encodings= "only these", languages= "prefer these"):
how their names are checked, and what they change in the answer."""

from __future__ import annotations

import pytest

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
