#!/usr/bin/env bash
# The whole test suite against the module built with AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc), leak checking included.
#
# The interpreter is not instrumented: the gcc sanitizer runtimes are preloaded
# into the venv's real python binary. PYTHONMALLOC=malloc routes the
# interpreter's object allocations through malloc, so that ASan sees overruns
# of Python objects and LeakSanitizer sees leaked references' objects.
# Reports go to files; any report file fails the run, as does a failing test.
#
# Usage: .ci/robustness/asan.sh [extra pytest arguments]
set -euo pipefail
ROBUST_NAME=asan
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

WORK="$ROBUST_WORK/asan"
LOGS="$WORK/reports"
mkdir -p "$WORK"
rm -rf "$LOGS"
mkdir -p "$LOGS"

make_venv "$WORK/venv"
build_module "$WORK/venv" "$WORK/build" -Ccmake.define.SABLE_SANITIZE=address,undefined -Cinstall.strip=false -Ccmake.build-type=RelWithDebInfo

PY="$(real_python "$WORK/venv")"
LIBASAN="$(g++ -print-file-name=libasan.so)"
LIBUBSAN="$(g++ -print-file-name=libubsan.so)"
for lib in "$LIBASAN" "$LIBUBSAN"; do
    [[ -e "$lib" ]] || { say "sanitizer runtime not found: $lib"; exit 2; }
done
SO="$("$WORK/venv/bin/python" -c 'import importlib.util as u; print(u.find_spec("_sable_core").origin)')"
if ! readelf -d "$SO" | grep -q 'libasan'; then
    say "$SO is not linked against libasan: SABLE_SANITIZE did not reach the build"
    exit 2
fi

PRELOAD="$LIBASAN:$LIBUBSAN"
export PYTHONMALLOC=malloc
# verify_asan_link_order=0: the interpreter itself is not linked against ASan.
export ASAN_OPTIONS="log_path=$LOGS/asan:detect_leaks=1:verify_asan_link_order=0:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:check_initialization_order=1:malloc_context_size=40${ASAN_OPTIONS_EXTRA:+:$ASAN_OPTIONS_EXTRA}"
export UBSAN_OPTIONS="log_path=$LOGS/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/.ci/robustness/lsan.supp:print_suppressions=0"
export HYPOTHESIS_PROFILE="${HYPOTHESIS_PROFILE_SANITIZER:-sanitizer}"
export PYTHONPATH="$ROOT/.ci/robustness${PYTHONPATH:+:$PYTHONPATH}"
mapfile -t EXTRA_ARGS < <(sanitizer_pytest_args)
export PYTHONFAULTHANDLER=1
# Leaks show in LSan here; the refcount checks of test_leaks need fewer calls.
export SABLE_LEAK_CALLS="${SABLE_LEAK_CALLS:-300}"

say "running the suite (hypothesis profile: $HYPOTHESIS_PROFILE)"
cd "$ROOT"
rc=0
# The suite holds some 2,200 tests and runs beside CI's other suites: about
# 35 to 45 minutes here under the sanitizers.
timeout --signal=INT "${ASAN_TIMEOUT:-3600}" \
    env LD_PRELOAD="$PRELOAD" "$PY" -m pytest tests -q -p no:cacheprovider --durations=15 \
    "${EXTRA_ARGS[@]}" "$@" || rc=$?

reports=0
show_reports "$LOGS" 'asan*' || reports=1
show_reports "$LOGS" 'ubsan*' || reports=1
if (( reports )); then
    say "FAILED: sanitizer reports above"
    exit 1
fi
if (( rc != 0 )); then
    say "FAILED: the test suite exited with $rc under ASan/UBSan"
    exit 1
fi
say "no ASan, UBSan or LSan report"
