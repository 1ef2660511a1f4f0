#!/usr/bin/env bash
# The thread tests against the module built with ThreadSanitizer (gcc).
#
# gcc's libtsan is preloaded into the venv's real python binary. The
# interpreter itself is not instrumented, but TSan intercepts its pthread
# mutex and condition-variable calls, so the interpreter lock still orders the
# module's memory accesses; what TSan then sees is the module's own code:
# score and quality running on one model, lock released, in many threads.
# Reports go to files; any report (one that no suppression in tsan.supp,
# which names interpreter functions only, removes) fails the run.
#
# Usage: .ci/robustness/tsan.sh [extra pytest arguments]
set -euo pipefail
ROBUST_NAME=tsan
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

WORK="$ROBUST_WORK/tsan"
LOGS="$WORK/reports"
mkdir -p "$WORK"
rm -rf "$LOGS"
mkdir -p "$LOGS"

TESTS=(tests/test_model_threads.py)

make_venv "$WORK/venv"
build_module "$WORK/venv" "$WORK/build" -Ccmake.define.SABLE_SANITIZE=thread -Cinstall.strip=false -Ccmake.build-type=RelWithDebInfo

PY="$(real_python "$WORK/venv")"
LIBTSAN="$(g++ -print-file-name=libtsan.so)"
[[ -e "$LIBTSAN" ]] || { say "sanitizer runtime not found: $LIBTSAN"; exit 2; }
SO="$("$WORK/venv/bin/python" -c 'import importlib.util as u; print(u.find_spec("_sable_core").origin)')"
if ! readelf -d "$SO" | grep -q 'libtsan'; then
    say "$SO is not linked against libtsan: SABLE_SANITIZE did not reach the build"
    exit 2
fi

export PYTHONMALLOC=malloc
export TSAN_OPTIONS="log_path=$LOGS/tsan:suppressions=$ROOT/.ci/robustness/tsan.supp:halt_on_error=0:second_deadlock_stack=1:history_size=4:report_signal_unsafe=0"
export HYPOTHESIS_PROFILE="${HYPOTHESIS_PROFILE_SANITIZER:-sanitizer}"
export PYTHONPATH="$ROOT/.ci/robustness${PYTHONPATH:+:$PYTHONPATH}"

say "running ${TESTS[*]}"
cd "$ROOT"
rc=0
timeout --signal=INT "${TSAN_TIMEOUT:-900}" \
    env LD_PRELOAD="$LIBTSAN" "$PY" -m pytest "${TESTS[@]}" -q -p no:cacheprovider -p sanitizer_profile "$@" || rc=$?

if ! show_reports "$LOGS" 'tsan*'; then
    if grep -q '_sable_core' "$LOGS"/tsan* 2>/dev/null; then
        say "FAILED: ThreadSanitizer reports involving _sable_core frames"
    else
        say "FAILED: ThreadSanitizer reports (no _sable_core frame; if interpreter-internal, suppress by a libpython function in tsan.supp)"
    fi
    exit 1
fi
if (( rc != 0 )); then
    say "FAILED: the thread tests exited with $rc under TSan"
    exit 1
fi
say "no ThreadSanitizer report"
