#!/usr/bin/env bash
# Coverage-guided differential fuzzing.
#
# Kernel targets (fuzz/*.cpp): libFuzzer harnesses over the pure C++ kernels,
# built with clang and -fsanitize=fuzzer,address,undefined. Each compares
# every implementation path that runs on this machine (each SIMD path, not
# only the one the CPU dispatches to) with the naive references of
# tests/reference (which the C++ tests use too) and traps on the first
# difference.
# Interpreter target (fuzz/fuzz_module.py): atheris drives every callable of
# the built module with random argument shapes and checks each outcome against
# the pure-Python oracles in tests/.
#
# For every target the script first replays fuzz/regressions/<target>/, then
# fuzzes for FUZZ_SECONDS (default 30) starting from fuzz/corpus/<target>/.
# New corpus entries go to a scratch directory, never into the tree. A crash or
# mismatch input is copied to fuzz/regressions/<target>/ (so that it is
# replayed from then on) and the script fails.
#
# Environment:
#   FUZZ_SECONDS    seconds per target (default 30)
#   FUZZ_TARGETS    space-separated subset of targets (default: all)
#   FUZZ_WORK       scratch directory (default $ROBUST_WORK/fuzz, ROBUST_WORK
#                   defaulting to /tmp/sable-robustness)
#   FUZZ_CXX        clang++ to build with (default: clang++-14, else clang++)
#   FUZZ_PYTHON     CPython for the interpreter target (default $ROBUST_PYTHON,
#                   else pyenv's newest 3.11.x)
#   FUZZ_SKIP_PY=1  skip the interpreter target
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
WORK="${FUZZ_WORK:-${ROBUST_WORK:-/tmp/sable-robustness}/fuzz}"
PYTHON_BASE="${FUZZ_PYTHON:-$ROBUST_PYTHON}"
KERNEL_TARGETS=(utf8_validate utf8_score byte_stats model_score model_quality engine_model_loader engine_codecs engine_detect)
PY_TARGET=module_api
ALL_TARGETS=("${KERNEL_TARGETS[@]}" "$PY_TARGET")
read -r -a TARGETS <<< "${FUZZ_TARGETS:-${ALL_TARGETS[*]}}"

log() { printf '[fuzz] %s\n' "$*"; }

find_clang() {
    if [[ -n "${FUZZ_CXX:-}" ]]; then echo "$FUZZ_CXX"; return; fi
    for c in clang++-14 clang++-15 clang++; do
        if command -v "$c" >/dev/null 2>&1; then echo "$c"; return; fi
    done
    return 1
}

CXX="$(find_clang || true)"
if [[ -z "$CXX" ]] && [[ "$(id -u)" == 0 ]] && command -v apt-get >/dev/null; then
    log "installing clang-14 and its fuzzer runtime"
    apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev >/dev/null
    CXX="$(find_clang)"
fi
[[ -n "$CXX" ]] || { log "no clang++ found"; exit 2; }

mkdir -p "$WORK"
BUILD="$WORK/build"
mkdir -p "$BUILD/obj"

wants() {
    local t
    for t in "${TARGETS[@]}"; do [[ "$t" == "$1" ]] && return 0; done
    return 1
}

# ---- build the kernel targets ------------------------------------------------
CXXFLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off
          -fsanitize=address,undefined -fno-sanitize-recover=undefined
          -I"$ROOT/src" -I"$ROOT/tests" -I"$ROOT/fuzz")
need_kernels=0
for t in "${KERNEL_TARGETS[@]}"; do wants "$t" && need_kernels=1; done
if (( need_kernels )); then
    log "building kernels with $CXX"
    objs=()
    for src in "$ROOT"/src/{simd,utf8,bytes,language,engine}/*.cpp; do
        [[ -e "$src" ]] || continue
        obj="$BUILD/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
        "$CXX" "${CXXFLAGS[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
        objs+=("$obj")
    done
    for t in "${KERNEL_TARGETS[@]}"; do
        wants "$t" || continue
        "$CXX" "${CXXFLAGS[@]}" -fsanitize=fuzzer "$ROOT/fuzz/$t.cpp" "${objs[@]}" -o "$BUILD/$t"
    done
fi

# ---- the interpreter target's environment -----------------------------------
if wants "$PY_TARGET" && [[ "${FUZZ_SKIP_PY:-0}" != 1 ]]; then
    VENV="$WORK/venv"
    if [[ ! -x "$VENV/bin/python" ]]; then
        "$PYTHON_BASE" -m venv "$VENV"
    fi
    log "building the module into $VENV"
    "$VENV/bin/python" -m pip install -q --upgrade pip >/dev/null 2>&1 || true
    "$VENV/bin/python" -m pip install -q atheris numpy >"$WORK/pip.log" 2>&1 || { log "installing atheris failed"; tail -20 "$WORK/pip.log"; exit 1; }
    "$VENV/bin/python" -m pip install -q --force-reinstall --no-deps \
        -Cbuild-dir="$WORK/module-build" "$ROOT" >"$WORK/module-build.log" 2>&1 \
        || { log "module build failed, see $WORK/module-build.log"; tail -30 "$WORK/module-build.log"; exit 1; }
else
    TARGETS=("${TARGETS[@]/$PY_TARGET}")
fi

# ---- replay and fuzz ---------------------------------------------------------
# ASan: keep going across libFuzzer's own leak check and report leaks too.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
summary=()

run_target() {
    local t="$1"
    local -a cmd
    if [[ "$t" == "$PY_TARGET" ]]; then
        cmd=("$VENV/bin/python" "$ROOT/fuzz/fuzz_module.py")
    elif [[ "$t" == sable_api ]]; then
        cmd=("$VENV/bin/python" "$ROOT/fuzz/fuzz_sable.py")
    else
        cmd=("$BUILD/$t")
    fi
    local regress="$ROOT/fuzz/regressions/$t"
    local seeds="$ROOT/fuzz/corpus/$t"
    local scratch="$WORK/corpus/$t"
    local artifacts="$WORK/artifacts/$t/"
    local logf="$WORK/$t.log"
    rm -rf "$artifacts"
    mkdir -p "$scratch" "$artifacts"

    if compgen -G "$regress/*" >/dev/null; then
        log "$t: replaying $(ls "$regress" | wc -l) regression input(s)"
        if ! "${cmd[@]}" -runs=1 "$regress"/* >"$WORK/$t.replay.log" 2>&1; then
            log "$t: REGRESSION INPUT FAILS"
            tail -40 "$WORK/$t.replay.log"
            failed+=("$t (regression)")
            return
        fi
    fi

    local dirs=("$scratch")
    [[ -d "$seeds" ]] && dirs+=("$seeds")
    log "$t: fuzzing for ${FUZZ_SECONDS}s"
    local rc=0
    "${cmd[@]}" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=4096 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "${dirs[@]}" >"$logf" 2>&1 || rc=$?
    local execs
    execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logf" | grep -o '[0-9]*$' | tail -1 || true)"
    local cov
    cov="$(grep -oE 'cov: [0-9]+' "$logf" | tail -1 || true)"
    summary+=("$(printf '%-16s executions: %-10s %s rc=%s' "$t" "${execs:-?}" "${cov:-}" "$rc")")
    if (( rc != 0 )) || compgen -G "$artifacts*" >/dev/null; then
        log "$t: FAILED (rc=$rc)"
        grep -E -A12 '==MISMATCH==|ERROR: AddressSanitizer|runtime error|ERROR: libFuzzer|ERROR: LeakSanitizer|Traceback|AssertionError' "$logf" | head -80 || tail -60 "$logf"
        mkdir -p "$regress"
        local a
        for a in "$artifacts"*; do
            [[ -f "$a" ]] || continue
            cp "$a" "$regress/"
            log "$t: input saved as fuzz/regressions/$t/$(basename "$a")"
        done
        failed+=("$t")
    fi
}

for t in "${TARGETS[@]}"; do
    [[ -n "$t" ]] || continue
    run_target "$t"
done
# sable's library surface (fuzz/fuzz_sable.py), in the interpreter target's venv.
if [[ -n "${VENV:-}" ]]; then run_target sable_api; fi

log "executions per target (${FUZZ_SECONDS}s each):"
printf '  %s\n' "${summary[@]}"
if (( ${#failed[@]} )); then
    log "FAILED: ${failed[*]}"
    exit 1
fi
log "no crash, no mismatch"
