"""Only the main interpreter imports the module: a sub-interpreter's import
fails with ImportError, before or after the main interpreter's, and leaves the
main interpreter free to import and use it.

Which interpreter imports first is decided once per process, so each scenario
runs in a child interpreter of its own.
"""

import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("_testcapi")

REFUSED = "ImportError: _sable_core can only be imported in the main interpreter"

# Runs `code` in a new sub-interpreter of each kind the version offers and
# prints one line per run: the kind, then the outcome of its import.
CHILD = '''
import os, sys, tempfile, _testcapi

SUB = """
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

def run_in(kind):
    fd, path = tempfile.mkstemp()
    os.close(fd)
    code = SUB.format(path=path)
    if kind == "testcapi":
        assert _testcapi.run_in_subinterp(code) == 0
    elif sys.version_info >= (3, 13):
        import _interpreters
        interp = _interpreters.create(kind)
        assert _interpreters.exec(interp, code) is None
        _interpreters.destroy(interp)
    else:
        import _xxsubinterpreters
        interp = _xxsubinterpreters.create(isolated=kind == "isolated")
        _xxsubinterpreters.run_string(interp, code)
        _xxsubinterpreters.destroy(interp)
    with open(path) as f:
        outcome = f.read()
    os.remove(path)
    print(kind, outcome, sep=": ", flush=True)

def use_main():
    import _sable_core
    model = _sable_core.NgramModel("ab", [("ab", 2.0)])
    assert model.score("ab", 0, 0) == 1.75
    assert model.quality("ab", "ab", lambda chars: [(True, False, False)] * len(chars)) == (1.75, 0.0)
    print("main: works", flush=True)

KINDS = ["testcapi"] + (["isolated", "legacy"] if sys.version_info >= (3, 12) else [])
'''


def run_child(body):
    proc = subprocess.run([sys.executable, "-c", CHILD + textwrap.dedent(body)],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, f"child exited with {proc.returncode}\n{proc.stderr[-4000:]}"
    return proc.stdout.splitlines()


def expected_refusals():
    lines = [f"testcapi: {REFUSED}"]
    if sys.version_info >= (3, 12):
        # An interpreter with its own GIL refuses the module itself: it
        # declares no support for one.
        lines += ["isolated: ImportError: module _sable_core does not support loading in subinterpreters",
                  f"legacy: {REFUSED}"]
    return lines


def test_sub_interpreter_importing_first_leaves_the_main_one_free():
    lines = run_child("""
        for kind in KINDS:
            run_in(kind)
        use_main()
        for kind in KINDS:
            run_in(kind)
        use_main()
        """)
    assert lines == expected_refusals() + ["main: works"] + expected_refusals() + ["main: works"]


def test_sub_interpreter_importing_after_the_main_one_is_refused():
    lines = run_child("""
        use_main()
        for kind in KINDS:
            run_in(kind)
        use_main()
        """)
    assert lines == ["main: works"] + expected_refusals() + ["main: works"]
