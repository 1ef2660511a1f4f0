# Shared by the robustness scripts (sourced, not run).
#
#   ROBUST_WORK    scratch root (default /tmp/sable-robustness); each script
#                  keeps its venv, build tree and logs in a directory below it
#   ROBUST_PYTHON  base interpreter (default pyenv's newest CPython 3.11.x)

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ROBUST_WORK="${ROBUST_WORK:-/tmp/sable-robustness}"
# pyenv_python MINOR: the newest pyenv interpreter of that minor version.
pyenv_python() {
    local root version
    root="$(pyenv root 2>/dev/null || echo /root/.pyenv)"
    version="$(ls "$root/versions" 2>/dev/null | grep -E "^${1//./\\.}\.[0-9]+$" | sort -V | tail -n 1)"
    [[ -n "$version" ]] || { echo "no CPython $1 under $root/versions" >&2; return 1; }
    echo "$root/versions/$version/bin/python"
}
ROBUST_PYTHON="${ROBUST_PYTHON:-$(pyenv_python 3.11)}"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

say() { printf '[%s] %s\n' "${ROBUST_NAME:-robustness}" "$*"; }

# make_venv DIR: a venv of ROBUST_PYTHON with the test requirements.
make_venv() {
    local dir="$1"
    if [[ ! -x "$dir/bin/python" ]]; then
        "$ROBUST_PYTHON" -m venv "$dir"
    fi
    "$dir/bin/python" -m pip install -q -r "$ROOT/tests/requirements.txt" >"$dir.pip.log" 2>&1 \
        || { say "installing the test requirements failed:"; tail -20 "$dir.pip.log"; return 1; }
}

# build_module VENV BUILD_DIR [extra pip -C options...]: installs the module
# from the work tree into VENV, keeping CMake's tree in BUILD_DIR.
build_module() {
    local venv="$1" build="$2"
    shift 2
    local logf="$build.log"
    say "building the module ($*)"
    if ! "$venv/bin/python" -m pip install -q --force-reinstall --no-deps \
            -Cbuild-dir="$build" "$@" "$ROOT" >"$logf" 2>&1; then
        say "module build failed; last lines of $logf:"
        tail -40 "$logf"
        return 1
    fi
}

# real_python VENV: the interpreter binary behind the venv's python (an ELF
# executable, not a shell wrapper), so that LD_PRELOAD reaches it. The venv's
# own path is kept: run through it the interpreter finds the venv.
real_python() {
    local py="$1/bin/python" target
    target="$(readlink -f "$py")"
    if ! head -c 4 "$target" | grep -q 'ELF'; then
        say "$py does not lead to an ELF binary ($target)"
        return 1
    fi
    echo "$py"
}

# sanitizer_pytest_args: pytest options shared by the sanitizer runs: the
# plugin that registers the "sanitizer" hypothesis profile, and the tests
# listed in sanitizer-deselect.txt that exist.
sanitizer_pytest_args() {
    local id
    printf '%s\n' -p sanitizer_profile
    while read -r id; do
        [[ -z "$id" || "$id" == \#* ]] && continue
        [[ -e "$ROOT/${id%%::*}" ]] && printf '%s\n' "--deselect=$id"
    done < "$ROOT/.ci/robustness/sanitizer-deselect.txt"
}

# show_reports DIR PATTERN: prints every report file; returns 1 if any exists.
show_reports() {
    local dir="$1" pattern="$2" f found=0
    for f in "$dir"/$pattern; do
        [[ -s "$f" ]] || continue
        found=1
        say "---- report $f ----"
        cat "$f"
    done
    return $(( found ))
}
