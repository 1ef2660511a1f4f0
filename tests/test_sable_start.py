"""What `import sable` costs (the modules it brings in, seen from a child
interpreter), and Detection as users rely on it: construction, repr,
equality, immutability, pickling, copying, type hints."""

from __future__ import annotations

import copy
import json
import os
import pickle
import subprocess
import sys
import tempfile
import textwrap
import typing
from pathlib import Path

import pytest

import sable
from sable import Detection

SOURCE = str(Path(sable.__file__).resolve().parent.parent)

# What a first detect() needs none of: each costs milliseconds of start.
NOT_AT_START = ["dataclasses", "inspect", "ast", "typing", "re", "enum", "threading",
                "selectors", "subprocess", "pickle", "signal", "multiprocessing",
                "concurrent.futures", "importlib.metadata", "importlib.resources", "json",
                "argparse", "tempfile", "base64"]
if sys.version_info < (3, 10):
    # No `X | None` there: Detection's annotations are typing's Optional.
    NOT_AT_START = [name for name in NOT_AT_START if name not in ("typing", "re", "enum")]


def imported_by(code: str, *args: str) -> set[str]:
    """The modules that running `code` in a fresh interpreter adds to those
    its start imports (it runs as a file, so that it may use sys.argv)."""
    script = textwrap.dedent("""\
        import sys
        before = set(sys.modules)
        try:
            exec(compile(CODE, "<code>", "exec"), {"__name__": "__main__"})
        except SystemExit as end:
            assert not end.code, end.code
        sys.stdout.flush()
        sys.stderr.write("\\n" + " ".join(sorted(set(sys.modules) - before)) + "\\n")
        """).replace("CODE", repr(textwrap.dedent(code)))
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(
        filter(None, [SOURCE, os.environ.get("PYTHONPATH")]))}
    with tempfile.TemporaryDirectory() as folder:     # nothing to import there
        done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True,
                              timeout=120, env=env, cwd=folder)
    assert done.returncode == 0, done.stderr.decode()
    return set(done.stderr.decode().splitlines()[-1].split())


@pytest.mark.parametrize("code", [
    "import sable; sable.detect(b'x')",
    "import sable; sable.detect('Grüße aus Köln, schöne Grüße'.encode('cp1252'))",
    "import io, sable; sable.detect_stream(io.BytesIO(b'caf\\xe9'));"
    "sable.detect_encoding(bytearray(b'caf\\xe9'))",
    "import sable, sys; sable.detect_file(sys.executable, max_bytes=100)",
    "import sable; sable.detect(b'caf\\xe9', encodings=['latin-1', 'cp1252'], languages=['fr'])",
])
def test_a_first_detect_imports_nothing_it_does_not_need(code):
    modules = imported_by(code)
    assert "sable._engine" in modules
    assert sorted(modules & set(NOT_AT_START)) == []


def test_what_is_left_out_comes_with_its_use():
    # The check above can fail: these bring in the modules they need.
    modules = imported_by("import sable; sable.Detector();"
                          "list(sable.detect_many([b'x'], threads=2))")
    assert {"threading", "concurrent.futures"} <= modules


def test_the_command_on_a_file_imports_no_option_parser_or_workers(tmp_path):
    path = tmp_path / "small.txt"
    path.write_bytes("Longtemps, je me suis couché de bonne heure.\n".encode("cp1252"))
    modules = imported_by("import sys; sys.argv[1:] = [sys.argv[-1]]; import sable.__main__",
                          str(path))
    assert "sable._cli" in modules
    assert sorted(modules & set(NOT_AT_START)) == []
    # With an option, the parser is there.
    modules = imported_by("import sys; sys.argv[1:] = ['--json', sys.argv[-1]];"
                          "import sable.__main__", str(path))
    assert {"argparse", "json"} <= modules


# ---------------------------------------------------------------------------
# Detection

ALTERNATIVE = Detection("cp850", "fr", 0.25)
FULL = Detection("cp1252", "de", 0.5, True, (ALTERNATIVE,), True)
FIELDS = ("encoding", "language", "confidence", "bom", "alternatives", "truncated",
          "language_confidence", "declared", "overruled")


@pytest.mark.parametrize("made, expected", [
    (Detection("utf-8", None, 1.0), ("utf-8", None, 1.0, False, (), False, 0.0, None, False)),
    (Detection(encoding="utf-8", language=None, confidence=1.0),
     ("utf-8", None, 1.0, False, (), False, 0.0, None, False)),
    (Detection(None, None, 0.0, truncated=True), (None, None, 0.0, False, (), True, 0.0, None, False)),
    (Detection("cp1252", "de", 0.5, True, (ALTERNATIVE,), True, 0.25, "cp1251", True),
     ("cp1252", "de", 0.5, True, (ALTERNATIVE,), True, 0.25, "cp1251", True)),
])
def test_construction(made, expected):
    assert tuple(getattr(made, name) for name in FIELDS) == expected
    assert Detection.__match_args__ == FIELDS


@pytest.mark.parametrize("call, message", [
    (lambda: Detection("utf-8", None), "missing 1 required positional argument: 'confidence'"),
    (lambda: Detection("utf-8", None, 1.0, False, (), False, 0.0, None, False, 1),
     "takes from 4 to 10 positional"),
    (lambda: Detection("utf-8", None, 1.0, colour=1), "unexpected keyword argument 'colour'"),
    (lambda: Detection("utf-8", None, 1.0, encoding="x"), "multiple values for argument 'encoding'"),
    (lambda: FULL.__replace__(colour=1), "unexpected keyword argument 'colour'"),
])
def test_construction_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_repr_is_the_fields_in_order():
    assert repr(FULL) == (
        "Detection(encoding='cp1252', language='de', confidence=0.5, bom=True, "
        "alternatives=(Detection(encoding='cp850', language='fr', confidence=0.25, bom=False, "
        "alternatives=(), truncated=False, language_confidence=0.0, declared=None, overruled=False),), "
        "truncated=True, language_confidence=0.0, declared=None, overruled=False)")


class Sub(Detection):
    pass


@pytest.mark.parametrize("other, equal", [
    (Detection("cp1252", "de", 0.5, True, (Detection("cp850", "fr", 0.25),), True), True),
    (Detection("cp1252", "de", 0.5, True, (), True), False),
    (Detection("cp1252", "de", 0.5, True, (ALTERNATIVE,), False), False),
    (Detection("cp1252", "fr", 0.5, True, (ALTERNATIVE,), True), False),
    (Sub("cp1252", "de", 0.5, True, (ALTERNATIVE,), True), False),
    (("cp1252", "de", 0.5, True, (ALTERNATIVE,), True), False),
    (None, False),
])
def test_equality_and_hash_by_value(other, equal):
    assert (FULL == other) is equal and (FULL != other) is not equal
    if equal:
        assert hash(FULL) == hash(other)
    assert len({FULL, Detection("cp1252", "de", 0.5, True, (ALTERNATIVE,), True)}) == 1


@pytest.mark.parametrize("name", FIELDS + ("iana_name", "other", "_values"))
def test_immutable(name):
    with pytest.raises(AttributeError, match=f"cannot assign to field '{name}'"):
        setattr(FULL, name, 1)
    with pytest.raises(AttributeError):
        delattr(FULL, name)
    if name in FIELDS:
        with pytest.raises(AttributeError):
            object.__setattr__(FULL, name, 1)
    assert FULL == Detection("cp1252", "de", 0.5, True, (ALTERNATIVE,), True)
    assert not hasattr(FULL, "__dict__")


def test_a_subclass_may_hold_more_but_not_change_fields():
    sub = Sub("utf-8", None, 1.0)
    sub.note = "mine"
    with pytest.raises(AttributeError, match="cannot assign to field 'encoding'"):
        sub.encoding = "x"
    assert type(sub.__replace__(bom=True)) is Sub and pickle.loads(pickle.dumps(sub)) == sub


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickling(protocol):
    again = pickle.loads(pickle.dumps(FULL, protocol=protocol))
    assert again == FULL and type(again.alternatives[0]) is Detection
    assert repr(again) == repr(FULL)


# Written by sable 0.2, whose Detection was a dataclass, with protocols 2 and
# 4: Detection("cp1252", "de", 0.5, alternatives=(Detection("cp850", "fr", 0.25),)).
OLD_PICKLES = [
    b"\x80\x02csable\nDetection\nq\x00)\x81q\x01}q\x02(X\x08\x00\x00\x00encodingq\x03X\x06"
    b"\x00\x00\x00cp1252q\x04X\x08\x00\x00\x00languageq\x05X\x02\x00\x00\x00deq\x06X\n\x00"
    b"\x00\x00confidenceq\x07G?\xe0\x00\x00\x00\x00\x00\x00X\x03\x00\x00\x00bomq\x08\x89X"
    b"\x0c\x00\x00\x00alternativesq\th\x00)\x81q\n}q\x0b(h\x03X\x05\x00\x00\x00cp850q\x0ch"
    b"\x05X\x02\x00\x00\x00frq\rh\x07G?\xd0\x00\x00\x00\x00\x00\x00h\x08\x89h\t)X\t\x00\x00"
    b"\x00truncatedq\x0e\x89ub\x85q\x0fh\x0e\x89ub.",
    b"\x80\x04\x95\xad\x00\x00\x00\x00\x00\x00\x00\x8c\x05sable\x94\x8c\tDetection\x94\x93"
    b"\x94)\x81\x94}\x94(\x8c\x08encoding\x94\x8c\x06cp1252\x94\x8c\x08language\x94\x8c\x02"
    b"de\x94\x8c\nconfidence\x94G?\xe0\x00\x00\x00\x00\x00\x00\x8c\x03bom\x94\x89\x8c\x0c"
    b"alternatives\x94h\x02)\x81\x94}\x94(h\x05\x8c\x05cp850\x94h\x07\x8c\x02fr\x94h\tG?"
    b"\xd0\x00\x00\x00\x00\x00\x00h\n\x89h\x0b)\x8c\ttruncated\x94\x89ub\x85\x94h\x10\x89ub.",
]


@pytest.mark.parametrize("data", OLD_PICKLES)
def test_pickles_of_the_dataclass_load(data):
    again = pickle.loads(data)
    assert again == Detection("cp1252", "de", 0.5, alternatives=(ALTERNATIVE,))
    assert hash(again) == hash(Detection("cp1252", "de", 0.5, alternatives=(ALTERNATIVE,)))


def test_copies():
    for copied in (copy.copy(FULL), copy.deepcopy(FULL)):
        assert copied == FULL and type(copied) is Detection
    changed = FULL.__replace__(truncated=False, language=None)
    assert changed == Detection("cp1252", None, 0.5, True, (ALTERNATIVE,), False)
    assert FULL.truncated is True
    if sys.version_info >= (3, 13):
        assert copy.replace(FULL, bom=False) == FULL.__replace__(bom=False)


@pytest.mark.skipif(sys.version_info < (3, 10), reason="match statements are 3.10's")
def test_match_by_position_and_keyword():
    namespace = {"found": FULL}
    exec(textwrap.dedent("""\
        match found:
            case Detection(encoding, language, confidence, bom=True):
                seen = (encoding, language, confidence)
        """), {"Detection": Detection}, namespace)
    assert namespace["seen"] == ("cp1252", "de", 0.5)


def test_type_hints_and_module():
    assert typing.get_type_hints(Detection) == {
        "encoding": typing.Optional[str], "language": typing.Optional[str],
        "confidence": float, "bom": bool, "alternatives": tuple[Detection, ...],
        "truncated": bool, "language_confidence": float, "declared": typing.Optional[str],
        "overruled": bool}
    assert Detection.__module__ == "sable" and Detection.__qualname__ == "Detection"
    assert "not a dataclass" in Detection.__doc__


def test_to_dict():
    assert FULL.to_dict() == {
        "encoding": "cp1252", "iana_name": "windows-1252", "language": "de", "confidence": 0.5,
        "bom": True, "alternatives": [{"encoding": "cp850", "iana_name": "IBM850",
                                       "language": "fr", "confidence": 0.25, "bom": False,
                                       "alternatives": [], "truncated": False,
                                       "language_confidence": 0.0, "declared": None,
                                       "overruled": False}],
        "truncated": True, "language_confidence": 0.0, "declared": None, "overruled": False}
    assert json.loads(json.dumps(FULL.to_dict())) == FULL.to_dict()


def test_answers_are_detections_like_any_other():
    result = sable.detect("Ελλάδα".encode("cp1253"))   # short: it has alternatives
    assert type(result) is Detection and result.alternatives
    assert all(type(alternative) is Detection for alternative in result.alternatives)
    rebuilt = Detection(*(getattr(result, name) for name in FIELDS))
    assert rebuilt == result and hash(rebuilt) == hash(result) and repr(rebuilt) == repr(result)
