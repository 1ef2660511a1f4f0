"""Declared charsets: each form of declaration found in its place and
followed when the bytes bear it out, overruled (and said so) when they
contradict it; ignored anywhere else. The labels against the WHATWG table as
the webencodings package carries it, and a coding line's against Python's
own codecs. Public API only."""

from __future__ import annotations

import codecs
import encodings.aliases
import json
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

import sable

ROOT = Path(__file__).resolve().parent.parent

RU = "Купить билет"                      # read as Slovak windows-1250 undeclared
RU_LONG = "Все счастливые семьи похожи друг на друга, каждая несчастливая семья несчастлива по-своему."
CS = "Příliš žluťoučký kůň úpěl ďábelské ódy"
# LibreOffice's Belarusian interface strings: in Mac Cyrillic they differ
# from windows-1251 in capitals and in ў, not in most small letters.
BE = ("трэба ўважліва праверыць сертыфікат гэтай пляцоўкі. Ці жадаеце прыняць гэты сертыфікат, "
      "каб атаясамліваць сеціўную пляцоўку ?\nУвядзіце імя карыстальніка і пароль для: “%2” на %1\n"
      "Увядзіце імя карыстальніка і пароль для: %1\nДаныя ўваходу як у сістэме\n"
      "Няправільнае імя карыстальніка і пароль для: “%2” н")


def html(label: str, body: str, codec: str) -> bytes:
    return f'<html><head><meta charset="{label}"></head><body>{body}</body></html>'.encode(codec)


SAME = object()  # the answer the data gets with its would-be declaration misspelt

CASES = [
    # (id, data, encoding, declared, overruled)
    ("meta, followed where the bytes alone mislead", html("windows-1251", RU, "cp1251"), "cp1251", "cp1251", False),
    ("http-equiv, unquoted, any case, after a comment and tags",
     (f"<!-- <meta charset=koi8-r> --><HTML><Head><title x='<meta charset=cp1250>'>t</title>"
      f"<META HTTP-EQUIV=Content-Type CONTENT='text/html; CharSet=Windows-1251'></head>{RU}").encode("cp1251"),
     "cp1251", "cp1251", False),
    ("content without http-equiv is no declaration",
     f'<meta content="text/html; charset=koi8-r"><p>{RU_LONG}'.encode("cp1251"), "cp1251", None, False),
    ("XML after a UTF-8 mark", codecs.BOM_UTF8 + f'<?xml version="1.0" encoding="UTF-8"?><a>{RU}</a>'.encode(),
     "utf-8-sig", "utf-8", False),
    ("XML latin1 is windows-1252", "<?xml version='1.0' encoding='latin1'?><a>Grüße, café</a>".encode("cp1252"),
     "cp1252", "cp1252", False),
    ("coding line: latin-1 is ISO-8859-1 to Python",
     "# -*- coding: latin-1 -*-\nname = 'Grüße aus Köln'\n".encode("latin-1"), "iso8859-1", "iso8859-1", False),
    ("coding line on the second line, after a shebang",
     f"#!/usr/bin/env python\n# vim: set fileencoding=koi8-r :\nx = '{RU}'\n".encode("koi8-r"),
     "koi8-r", "koi8-r", False),
    ("CSS", f'@charset "windows-1251";\na::before {{ content: "{RU}" }}'.encode("cp1251"), "cp1251", "cp1251", False),
    ("MIME header", f'From: a@b.org\r\nContent-Type: text/plain;\r\n charset="KOI8-R"\r\n\r\n{RU}'.encode("koi8-r"),
     "koi8-r", "koi8-r", False),
    ("plain ASCII takes the declared codec", b"<meta charset=ascii><p>plain text", "cp1252", "cp1252", False),
    # overruled
    ("valid UTF-8 declared windows-1252", html("windows-1252", "Grüße aus Köln", "utf-8"), "utf-8", "cp1252", True),
    ("windows-1252 declared UTF-8", html("utf-8", "Grüße aus Köln, schönes Wetter", "cp1252"), "cp1252",
     "utf-8", True),
    ("a UTF-8 mark against the label", codecs.BOM_UTF8 + html("windows-1251", RU, "utf-8"), "utf-8-sig",
     "cp1251", True),
    ("C1 controls in the declared codec", html("iso-8859-2", CS, "cp1250"), "cp1250", "iso8859-2", True),
    ("a reading far worse than another", html("koi8-r", RU_LONG, "cp1251"), "cp1251", "koi8-r", True),
    ("a wrong label after a page's head of markup",
     ('<html>\n<head>\n<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">'
      f"\n</head>\n<body><p>{BE}</p></body>\n</html>\n").encode("mac-cyrillic"), "mac-cyrillic", "cp1251", True),
    ("UTF-16 declared in bytes that are not", f'<?xml version="1.0" encoding="utf-16"?><a>{RU_LONG}</a>'.encode("cp1251"),
     "cp1251", "utf-16-le", True),
    ("ISO-2022 escapes against the label", b"<meta charset=shift_jis>" + "日本語のテキスト".encode("iso2022_jp"),
     "iso2022_jp", "cp932", True),
    ("no text at all", b"<meta charset=windows-1252>" + bytes(range(1, 32)) * 8, None, "cp1252", True),
    ("a label of no encoding", html("x-no-such", "Grüße aus Köln", "cp1252"), "cp1252", "x-no-such", True),
    ("a WHATWG encoding sable does not detect", html("ISO-8859-3", "Grüße aus Köln", "cp1252"), "cp1252",
     "iso-8859-3", True),
    ("a Python codec sable does not detect", b"# coding: utf-7\nx = 1\n", "ascii", "utf-7", True),
    # not declarations
    ("a meta past the first 1,024 bytes", b"<p>" + b"some plain words " * 65 + html("koi8-r", RU_LONG, "cp1251"), SAME, None,
     False),
    ("an XML declaration not at the start", f' <?xml version="1.0" encoding="koi8-r"?><a>{RU_LONG}</a>'.encode("cp1251"),
     SAME, None, False),
    ("a coding line on the third line", f"#\n#\n# coding: koi8-r\n{RU_LONG}\n".encode("cp1251"), SAME, None,
     False),
    ("a coding line after a line of code", f"x = 1\n# coding: koi8-r\n{RU_LONG}\n".encode("cp1251"), SAME,
     None, False),
    ("a Content-Type after the header block",
     f"Subject: hi\n\nContent-Type: text/plain; charset=koi8-r\n\n{RU_LONG}".encode("cp1251"), SAME, None, False),
    ("prose that is no header block", f"Note: Content-Type: x; charset=koi8-r\n{RU_LONG}".encode("cp1251"), SAME,
     None, False),
]


@pytest.mark.parametrize("data, encoding, declared, overruled", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_declarations(data, encoding, declared, overruled):
    found = sable.detect(data)
    if encoding is SAME:
        # Not a declaration: the answer is the one with the word misspelt.
        plain = sable.detect(data.replace(b"charset", b"charsat").replace(b"coding", b"codinq"))
        assert (found.encoding, found.language) == (plain.encoding, plain.language)
        encoding = found.encoding
    assert (found.encoding, found.declared, found.overruled) == (encoding, declared, overruled)
    if declared is not None and not overruled:
        assert found.confidence >= 0.9
        assert all(a.encoding != found.encoding for a in found.alternatives)
    # In pieces, a byte at a time, the same answer.
    detector = sable.Detector()
    for i in range(len(data)):
        detector.feed(data[i:i + 1])
    assert detector.close() == found


def test_the_declared_reading_rates_its_language():
    found = sable.detect(html("windows-1251", RU_LONG, "cp1251"))
    assert (found.encoding, found.language) == ("cp1251", "ru")


def test_hints_bound_the_answer():
    data = html("windows-1251", RU_LONG, "cp1251")
    found = sable.detect(data, encodings=["koi8-r", "cp866"])
    assert found.encoding in ("koi8-r", "cp866")
    assert (found.declared, found.overruled) == ("cp1251", True)
    assert sable.detect(data, encodings=["cp1251", "koi8-r"]).overruled is False


# What sable answers for each WHATWG encoding that it detects.
WHATWG = {
    "utf-8": "utf-8", "ibm866": "cp866", "iso-8859-2": "iso8859-2", "iso-8859-4": "iso8859-4",
    "iso-8859-5": "iso8859-5", "iso-8859-6": "iso8859-6", "iso-8859-7": "iso8859-7", "iso-8859-8": "iso8859-8",
    "iso-8859-8-i": "iso8859-8", "iso-8859-13": "iso8859-13", "iso-8859-15": "iso8859-15", "koi8-r": "koi8-r",
    "koi8-u": "koi8-u", "macintosh": "mac-roman", "windows-874": "cp874", "windows-1250": "cp1250",
    "windows-1251": "cp1251", "windows-1252": "cp1252", "windows-1253": "cp1253", "windows-1254": "cp1254",
    "windows-1255": "cp1255", "windows-1256": "cp1256", "windows-1257": "cp1257", "windows-1258": "cp1258",
    "x-mac-cyrillic": "mac-cyrillic", "gbk": "gb18030", "gb18030": "gb18030", "big5": "big5", "euc-jp": "euc_jp",
    "iso-2022-jp": "iso2022_jp", "shift_jis": "cp932", "euc-kr": "cp949",
    # a <meta> readable as ASCII is in no UTF-16; x-user-defined is windows-1252 there
    "utf-16le": "utf-8", "utf-16be": "utf-8", "x-user-defined": "cp1252",
}


def test_every_whatwg_label():
    labels = pytest.importorskip("webencodings.labels").LABELS
    for label, name in labels.items():
        spelt = f" {label.upper()}\t"        # white space and case do not matter
        found = sable.detect(f'<meta charset="{spelt}"><p>plain'.encode())
        assert (found.declared, found.overruled) == (WHATWG.get(name, label), name not in WHATWG), label
        if name in WHATWG:
            assert found.encoding == WHATWG[name]


@pytest.mark.parametrize("label, codec", [
    ("latin1", "cp1252"), ("ascii", "cp1252"), ("x-sjis", "cp932"), ("gb2312", "gb18030"),
    ("ks_c_5601-1987", "cp949"), ("utf8", "utf-8"), ("tis-620", "cp874"), ("ISO-8859-9", "cp1254"),
])
def test_whatwg_aliases(label, codec):
    assert sable.detect(f"<meta charset={label}>".encode()).declared == codec


def _detected(name: str) -> bool:
    try:
        sable.detect(b"", encodings=[name])
    except ValueError:
        return False
    return True


def test_every_python_alias_means_what_pythons_codecs_say():
    names = set(encodings.aliases.aliases) | set(encodings.aliases.aliases.values())
    for name in sorted(names):
        for spelt in (name, name.upper().replace("_", "-")):
            try:
                expected = codecs.lookup(spelt).name
            except LookupError:
                expected = None
            if expected is None or not _detected(expected):
                expected = spelt.lower()
            found = sable.detect(f"# -*- coding: {spelt} -*-\n".encode())
            assert found.declared == expected, spelt


def test_python_tokenizer_names():
    for label, codec in (("utf-8-unix", "utf-8"), ("iso-latin-1", "iso8859-1"), ("Latin-1-dos", "iso8859-1")):
        assert sable.detect(f"# coding={label}\n".encode()).declared == codec


def test_to_dict_and_the_command_carry_the_fields(tmp_path):
    data = html("koi8-r", RU_LONG, "cp1251")
    assert {k: sable.detect(data).to_dict()[k] for k in ("declared", "overruled")} == \
        {"declared": "koi8-r", "overruled": True}
    path = tmp_path / "page.html"
    path.write_bytes(data)
    proc = subprocess.run([sys.executable, "-m", "sable", "--json", str(path)], capture_output=True, text=True,
                          timeout=120, cwd=ROOT)
    assert proc.returncode == 0, proc.stderr
    entry = json.loads(proc.stdout)["files"][0]
    assert (entry["encoding"], entry["declared"], entry["overruled"]) == ("cp1251", "koi8-r", True)


def test_a_label_that_is_no_utf8():
    found = sable.detect(b'<meta charset="\xffbad"><p>plain')
    assert (found.declared, found.overruled) == ("\ufffdbad", True)


def test_generated_labels_reproduce():
    """tools/gen_labels.py writes the committed table (with the newest
    interpreter's aliases: 3.13 added windows_31j)."""
    pytest.importorskip("webencodings")
    if sys.version_info < (3, 13):
        pytest.skip("the table holds Python 3.13's aliases")
    result = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_labels.py"), "--check"],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr


FRAGMENTS = (b"<meta", b" charset=", b"charset", b'"', b"'", b"=", b">", b"<!--", b"-->", b"<?xml ", b"encoding=",
             b"?>", b"@charset \"", b"\";", b"Content-Type: text/plain; charset=", b"\r\n", b"\n", b"\n\n", b"# ",
             b"-*- coding: ", b"http-equiv=content-type content=", b"koi8-r", b"utf-16", b"latin1", b"\xef\xbb\xbf",
             b"\xff", b"\x00", b"\xe9", b"<p ", b"/", b" ")


@settings(max_examples=300, deadline=None)
@given(st.lists(st.one_of(st.sampled_from(FRAGMENTS), st.binary(max_size=8)), max_size=40))
def test_scraps_of_declarations(parts):
    data = b"".join(parts)
    found = sable.detect(data)
    assert found.declared is None or isinstance(found.declared, str)
    assert found.overruled is False or found.declared is not None
    detector = sable.Detector()
    for part in parts:
        detector.feed(part)
    assert detector.close() == found
