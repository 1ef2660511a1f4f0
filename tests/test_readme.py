"""The README's examples run as doctests, so they cannot go stale."""

import doctest
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import _sable_core
import sable

README = Path(__file__).resolve().parent.parent / "README.md"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)


def code_blocks(language):
    text = README.read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start(2)), m.group(2))
            for m in FENCE.finditer(text) if m.group(1) == language]


def test_readme_starts_with_a_venv_and_the_two_commands():
    lines = README.read_text(encoding="utf-8").splitlines()
    assert lines[:5] == [
        "```sh",
        "python3 -m venv .venv && . .venv/bin/activate",
        "pip install --require-virtualenv . && sable examples/samples/*",
        "pip install --require-virtualenv -r tests/requirements.txt && python -m pytest tests",
        "```",
    ]


def test_every_python_block_is_a_doctest():
    blocks = code_blocks("python")
    assert blocks
    for lineno, block in blocks:
        assert block.lstrip().startswith(">>> "), f"README.md line {lineno + 1}: not a doctest"


def test_tour_covers_every_public_name():
    code = "\n".join(block for _lineno, block in code_blocks("python"))
    for name in _sable_core.__all__:
        assert re.search(rf"\b{name}\(", code), name
    for method in ("score", "quality"):
        assert re.search(rf"\.{method}\(", code), method
    for name in ("detect", "detect_file", "detect_files", "decode"):
        assert re.search(rf"\bsable\.{name}\(", code), name


def test_python_blocks_run_as_one_session():
    globs = {}
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for lineno, block in code_blocks("python"):
        test = parser.get_doctest(block, globs, f"README.md:{lineno + 1}", str(README), lineno)
        runner.run(test, clear_globs=False)
        globs = test.globs          # DocTest copies its globals: carry them on
    failed, attempted = runner.summarize(verbose=False)
    assert attempted > 0
    if failed:
        pytest.fail(f"{failed} of {attempted} README examples failed (output above)")


def test_sample_output_is_what_the_program_prints():
    [(_lineno, shown)] = code_blocks("text")
    path = shown[len("== "):shown.index(":")]
    proc = subprocess.run([sys.executable, "examples/report.py", path], cwd=README.parent,
                          capture_output=True, text=True, encoding="utf-8",
                          env=dict(os.environ, PYTHONIOENCODING="utf-8"), timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == shown.strip()


def test_console_block_is_what_sable_prints():
    [(_lineno, shown)] = code_blocks("console")
    command, *expected = shown.strip().splitlines()
    assert command == "$ sable examples/samples/*"
    samples = sorted(str(p.relative_to(README.parent))
                     for p in (README.parent / "examples" / "samples").iterdir())
    proc = subprocess.run([sys.executable, "-m", "sable", *samples], cwd=README.parent,
                          capture_output=True, text=True, encoding="utf-8",
                          env=dict(os.environ, PYTHONIOENCODING="utf-8"), timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == expected


ROOT = README.parent


@pytest.mark.skipif(not (ROOT / ".git").exists(),
                    reason="an sdist leaves out some of what the README points at (.ci/run, fuzz/corpus)")
def test_what_the_commands_name_exists():
    """The contributors' commands name CMake options, files and benchmark
    flags: each must still exist under that name."""
    text = README.read_text(encoding="utf-8")
    cmake = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    options = set(re.findall(r"(?:-D|cmake\.define\.)(SABLE_\w+)=", text))
    assert {"SABLE_BUILD_CPP_TESTS", "SABLE_SCALAR_ONLY", "SABLE_SANITIZE"} <= options
    for option in options:
        assert re.search(rf"^(option|set)\({option}\b", cmake, re.M), option
    paths = set(re.findall(r"(?<![\w/.<$-])((?:\.ci|bench|tests|fuzz|tools|examples|sable|src)/[\w/.-]*\w)",
                           text))
    assert not [path for path in paths if not (ROOT / path).exists()]
    # The benchmark's options as its parser declares them (read, not run: its
    # imports are heavy, and the sanitizer runs would see them at exit).
    declared = set(re.findall(r"add_argument\(\"(--[\w-]+)\"",
                              (ROOT / "bench" / "run.py").read_text(encoding="utf-8")))
    flags = {flag for line in re.findall(r"bench/run\.py((?: --[\w-]+)+)", text)
             for flag in line.split()}
    assert flags and not flags - declared
