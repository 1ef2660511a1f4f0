"""A model and its class belong to one interpreter: a second interpreter in the
same process cannot import the module."""

import pytest

import _sable_core

_testcapi = pytest.importorskip("_testcapi")

SUBINTERPRETER_CODE = """
try:
    import _sable_core
except ImportError as error:
    outcome = "ImportError: " + str(error)
except BaseException as error:
    outcome = "unexpected " + type(error).__name__ + ": " + str(error)
else:
    outcome = "imported"
with open({path!r}, "w") as out:
    out.write(outcome)
"""


def test_second_interpreter_is_refused(tmp_path):
    out = tmp_path / "outcome.txt"
    assert _testcapi.run_in_subinterp(SUBINTERPRETER_CODE.format(path=str(out))) == 0
    assert out.read_text() == (
        "ImportError: _sable_core cannot be loaded in more than one interpreter per process"
    )
    # The first interpreter's module and class are unaffected.
    model = _sable_core.NgramModel("ab", [("ab", 2.0)])
    assert model.score("ab", 0, 0) == 1.75
