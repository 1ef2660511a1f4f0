"""Priors on tiny samples, the confidence rule, language_confidence and German ß,
through the public API."""

from __future__ import annotations

import json
import subprocess
import sys

import pytest

import sable


def decodes_to(data: bytes, encoding, text: str) -> bool:
    try:
        return encoding is not None and data.decode(encoding) == text
    except (LookupError, UnicodeDecodeError):
        return False


# (text, codec it is written in, the languages that are right)
TINY = [
    pytest.param("€100", "cp1252", None, id="euro-price"),
    pytest.param("está", "cp1252", {"es", "pt"}, id="esta"),
    pytest.param("Москва", "cp1251", {"ru"}, id="moskva"),
    pytest.param("Zürich", "cp1252", {"de"}, id="zurich"),
    pytest.param("Die Straße ist lang", "cp1252", {"de"}, id="strasse-cp1252"),
    pytest.param("Die Straße ist lang", "utf-8", {"de"}, id="strasse-utf8"),
    pytest.param("Москва", "utf-8", {"ru"}, id="moskva-utf8"),
]


@pytest.mark.parametrize("text, codec, languages", TINY)
def test_tiny_samples_go_to_the_commoner_reading(text, codec, languages):
    data = text.encode(codec)
    d = sable.detect(data)
    assert decodes_to(data, d.encoding, text), d
    if languages is not None:
        assert d.language in languages, d
    # More than one reading is possible: never certain.
    assert 0.0 < d.confidence < 1.0, d
    assert 0.0 < d.language_confidence < 1.0, d


@pytest.mark.parametrize("data, encoding, bom", [
    (b"hello", "ascii", False),
    (b"x", "ascii", False),
    (b"\xef\xbb\xbfcaf\xc3\xa9", "utf-8-sig", True),
    (b"\xff\xfeh\x00i\x00", "utf-16", True),
])
def test_only_one_reading_is_certain(data, encoding, bom):
    d = sable.detect(data)
    assert (d.encoding, d.bom, d.confidence) == (encoding, bom, 1.0)


@pytest.mark.parametrize("data", [b"\xe9t\xe9", b"na\xefve", b"\xd0\xb4\xd0\xb0", b"\xc4\x85",
                                  "€".encode("utf-8"), b"\x93ok\x94"])
def test_a_few_bytes_are_never_certain(data):
    d = sable.detect(data)
    assert d.encoding is not None
    assert d.confidence < 1.0
    for alternative in d.alternatives:
        assert 0.0 <= alternative.confidence <= d.confidence
    assert d.confidence + sum(a.confidence for a in d.alternatives) <= 1.0 + 1e-3


def test_language_confidence_is_a_field_of_the_answer():
    text = "Der schnelle braune Fuchs springt über den faulen Hund, und alle schauen zu."
    d = sable.detect(text.encode("cp1252"))
    assert isinstance(d.language_confidence, float)
    assert 0.0 < d.language_confidence <= 1.0
    assert d.to_dict()["language_confidence"] == d.language_confidence
    # A default, so that a Detection made by hand needs none.
    assert sable.Detection("utf-8", None, 0.5).language_confidence == 0.0


def test_no_language_no_language_confidence():
    d = sable.detect(bytes(range(256)) * 4)
    assert d.encoding is None and d.language is None
    assert d.language_confidence == 0.0


def test_more_text_more_confidence():
    sentence = "Москва — столица России, крупнейший по численности населения город страны. "
    short = sable.detect(sentence[:8].encode("cp1251"))
    long = sable.detect((sentence * 20).encode("cp1251"))
    assert long.encoding == "cp1251" and long.language == "ru"
    assert short.confidence < long.confidence
    assert short.language_confidence < long.language_confidence


@pytest.mark.parametrize("word", ["Straße", "größer", "Fußball", "schließlich", "heißt"])
def test_german_sharp_s(word):
    text = f"Das Wort {word} kommt in diesem Satz vor."
    for codec in ("utf-8", "cp1252", "iso8859-1"):
        d = sable.detect(text.encode(codec))
        assert d.language == "de", (codec, d)


def test_cli_json_has_language_confidence(tmp_path):
    path = tmp_path / "german.txt"
    path.write_bytes("Die Straße ist lang und die Häuser sind groß.".encode("cp1252"))
    out = subprocess.run([sys.executable, "-m", "sable", "--json", str(path)],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    entry = json.loads(out)["files"][0]
    assert entry["language"] == "de"
    assert 0.0 < entry["language_confidence"] <= 1.0


@pytest.mark.parametrize("text, language", [
    ("Der Komponist Antonín Dvořák und Bedřich Smetana lebten in Prag, aber die Musik "
     "ist hier in Deutschland sehr beliebt und wird oft gespielt.", "de"),
    ("Il presidente François Hollande e la cancelliera Angela Merkel si sono incontrati "
     "a Parigi per discutere della crisi economica europea.", "it"),
    ("Antonín Dvořák složil Novosvětskou symfonii v Americe a vrátil se do Čech.", "cs"),
])
def test_mixed_text_is_the_language_of_most_letters(text, language):
    assert sable.detect(text.encode("utf-8")).language == language
