"""The README's and the documentation's examples run, so they cannot go stale:
`python` blocks as doctests (a page's blocks as one session, in order),
`console` blocks as shell commands whose output must be what they show, the
`text` block of examples/report.py against what the program prints; and the
names that the other commands give (CMake options, files, benchmark flags)
must exist."""

import doctest
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import _sable_core
import sable

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
DOCS = ROOT / "docs"
PAGES = [README, *sorted(DOCS.glob("*.md"))]
# A block may be preceded by `<!-- doctest: needs pandas, httpx -->`: it runs
# only where those modules are installed (so it must not leave names that
# later blocks use).
FENCE = re.compile(r"^(?:<!-- doctest: needs ([\w., ]+) -->\n)?```(\w*)\n(.*?)^```$", re.M | re.S)


def page_id(page):
    return str(page.relative_to(ROOT))


def fenced(page, language):
    """(line before the block, its text, the modules it needs) of each block."""
    text = page.read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start(3)), m.group(3),
             [name.strip() for name in (m.group(1) or "").split(",") if name.strip()])
            for m in FENCE.finditer(text) if m.group(2) == language]


def code_blocks(page, language):
    return [(lineno, block) for lineno, block, _needs in fenced(page, language)]


def every_block(language):
    return [(page, lineno, block) for page in PAGES for lineno, block in code_blocks(page, language)]


def test_readme_starts_with_a_venv_and_the_two_commands():
    lines = README.read_text(encoding="utf-8").splitlines()
    assert lines[:5] == [
        "```sh",
        "python3 -m venv .venv && . .venv/bin/activate",
        "pip install --require-virtualenv . && sable examples/samples/*",
        "pip install --require-virtualenv -r tests/requirements.txt && python -m pytest tests",
        "```",
    ]


@pytest.mark.skipif(not DOCS.is_dir(), reason="no docs/ beside the tests")
def test_the_documentation_pages_are_there():
    assert {"index.md", "core.md", "contributing.md"} <= {page.name for page in PAGES}
    assert "docs/" in (ROOT / "CONTRIBUTING.md").read_text(encoding="utf-8")


def test_every_python_block_is_a_doctest():
    blocks = every_block("python")
    assert blocks
    for page, lineno, block in blocks:
        assert block.lstrip().startswith(">>> "), f"{page_id(page)} line {lineno + 1}: not a doctest"


def test_the_examples_cover_every_public_name():
    code = {page.name: "\n".join(block for _lineno, block in code_blocks(page, "python"))
            for page in PAGES}
    everything = "\n".join(code.values())
    for name in _sable_core.__all__:
        assert re.search(rf"\b{name}\(", everything), name
    for method in ("score", "quality"):
        assert re.search(rf"\.{method}\(", everything), method
    for name in ("detect", "detect_file", "detect_files", "decode"):
        assert re.search(rf"\bsable\.{name}\(", code["README.md"]), name
    # The API's reference page shows every name that sable exports.
    if "api.md" in code:
        for name in sable.__all__:
            assert re.search(rf"\bsable\.{name}\b", code["api.md"]) or not callable(getattr(sable, name)), name


@pytest.mark.parametrize("page", [page for page in PAGES if code_blocks(page, "python")], ids=page_id)
def test_python_blocks_run_as_one_session(page):
    globs = {}
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for lineno, block, needs in fenced(page, "python"):
        if not all(importlib.util.find_spec(name) for name in needs):
            continue
        test = parser.get_doctest(block, globs, f"{page_id(page)}:{lineno + 1}", str(page), lineno)
        runner.run(test, clear_globs=False)
        globs = test.globs          # DocTest copies its globals: carry them on
    failed, attempted = runner.summarize(verbose=False)
    assert attempted > 0
    if failed:
        pytest.fail(f"{failed} of {attempted} examples of {page_id(page)} failed (output above)")


def report_blocks():
    return [(page, lineno, block) for page, lineno, block in every_block("text")
            if block.startswith("== ")]


def test_there_is_a_report_sample():
    assert report_blocks()


@pytest.mark.parametrize("page, lineno, shown", report_blocks(),
                         ids=[f"{page_id(p)}:{n + 1}" for p, n, _b in report_blocks()])
def test_sample_output_is_what_the_program_prints(page, lineno, shown):
    path = shown[len("== "):shown.index(":")]
    proc = subprocess.run([sys.executable, "examples/report.py", path], cwd=ROOT,
                          capture_output=True, text=True, encoding="utf-8",
                          env=dict(os.environ, PYTHONIOENCODING="utf-8"), timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == shown.strip()


# A console block's commands run in bash from the repository's root, where
# `sable` and `python` are this interpreter (`python -m sable` finds the
# package of the source tree, as the tests do); globs sort as in the C locale.
# A preloaded sanitizer runtime (.ci/robustness/asan.sh) is given to the
# interpreter only, not to the shell and the other tools, whose leaks at exit
# are none of this project's.
SHELL_PRELUDE = """
sable() { LD_PRELOAD="$SABLE_TEST_PRELOAD" "$SABLE_TEST_PYTHON" -m sable "$@"; }
python() { LD_PRELOAD="$SABLE_TEST_PRELOAD" "$SABLE_TEST_PYTHON" "$@"; }
export -f sable python
"""


def console_commands():
    """(page, line, command, expected output) for each `$ ` line of a console block."""
    found = []
    for page, lineno, block in every_block("console"):
        command = None
        for offset, line in enumerate(block.splitlines()):
            if line.startswith("$ "):
                if command is not None:
                    found.append((page, start, command, expected))
                command, expected, start = line[2:], [], lineno + offset + 1
            else:
                assert command is not None, f"{page_id(page)} line {lineno + offset + 1}: output before a command"
                expected.append(line)
        if command is not None:
            found.append((page, start, command, expected))
    return found


def test_there_are_console_examples():
    assert any(command.startswith("sable ") for _page, _line, command, _out in console_commands())


@pytest.mark.parametrize("page, line, command, expected", console_commands(),
                         ids=[f"{page_id(p)}:{n}" for p, n, _c, _e in console_commands()])
def test_console_command_prints_what_is_shown(page, line, command, expected, tmp_path):
    # mktemp -d makes its folders under the test's own.
    env = dict(os.environ, PYTHONIOENCODING="utf-8", LC_ALL="C", SABLE_TEST_PYTHON=sys.executable,
               SABLE_TEST_PRELOAD=os.environ.get("LD_PRELOAD", ""), TMPDIR=str(tmp_path))
    env.pop("LD_PRELOAD", None)
    proc = subprocess.run(["bash", "-c", SHELL_PRELUDE + command], cwd=ROOT, env=env,
                          capture_output=True, text=True, encoding="utf-8", errors="replace",
                          timeout=300)
    assert "Traceback" not in proc.stderr, proc.stderr
    assert proc.stdout.splitlines() == expected, f"{page_id(page)} line {line}: $ {command}"


@pytest.mark.skipif(not (ROOT / ".git").exists(),
                    reason="an sdist leaves out some of what the pages point at (.ci/run, fuzz/corpus)")
def test_what_the_commands_name_exists():
    """The commands name CMake options, files and benchmark flags: each must
    still exist under that name."""
    text = "\n".join(page.read_text(encoding="utf-8") for page in [*PAGES, ROOT / "CONTRIBUTING.md"])
    cmake = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    options = set(re.findall(r"(?:-D|cmake\.define\.)(SABLE_\w+)=", text))
    assert {"SABLE_BUILD_CPP_TESTS", "SABLE_SCALAR_ONLY", "SABLE_SANITIZE"} <= options
    for option in options:
        assert re.search(rf"^(option|set)\({option}\b", cmake, re.M), option
    paths = set(re.findall(r"(?<![\w/.<$-])((?:\.ci|bench|tests|fuzz|tools|examples|sable|src|docs)/[\w/.-]*\w)",
                           text))
    assert not [path for path in paths if not (ROOT / path).exists()]
    # Each benchmark's options as its parser declares them (read, not run:
    # their imports are heavy, and the sanitizer runs would see them at exit).
    used = re.findall(r"bench/(\w+)\.py((?: [\w-]+)*(?: --[\w-]+(?: [\w.,-]+)?)*)", text)
    assert {"run", "accuracy", "sable_bench"} <= {script for script, _args in used}
    for script, args in used:
        declared = set(re.findall(r"add_argument\(\"(--[\w-]+)\"",
                                  (ROOT / "bench" / f"{script}.py").read_text(encoding="utf-8")))
        flags = set(re.findall(r"--[\w-]+", args))
        assert not flags - declared, (script, flags - declared)
