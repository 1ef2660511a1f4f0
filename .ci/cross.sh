#!/usr/bin/env bash
# Other architectures under user-mode emulation (qemu-user-static):
#   * the kernels and the C++ tests cross-built with Debian's g++ for aarch64,
#     where the NEON paths run, and for s390x, a big-endian machine that runs
#     the scalar paths;
#   * the modules (_sable_core and sable._engine) built for aarch64 and the Python test suite run
#     against an arm64 CPython from Debian's packages. Nothing of arm64 is
#     installed: the packages are unpacked into one folder, which qemu takes
#     as the root for the emulated programs' absolute paths.
#
#   .ci/cross.sh prepare WORK   apt-get what the checks need (root; the
#                               one step that changes the machine)
#   .ci/cross.sh test WORK      build and run everything under WORK
#
# .ci/run runs `prepare` in the foreground, so that no two apt-get runs
# overlap, and `test` in the background beside its other sections. `test`
# needs cmake >= 3.26, ninja and pip on PATH (.ci/run's build venv has them).
#   CROSS_HYPOTHESIS_PROFILE  profile of the emulated Python run (default
#                             emulated: the ci profile with fewer examples)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:?usage: cross.sh prepare|test WORK}"
WORK="${2:?usage: cross.sh prepare|test WORK}"
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
SYSROOT="$WORK/arm64-root"  # the unpacked arm64 packages
PY=3.11                     # the CPython of the Debian release (bookworm)

log() { printf '[cross] %s\n' "$*"; }
# Elapsed seconds of one step, for the log.
timed() {
    local start=$SECONDS
    "$@"
    log "$1 ${2:-}: $((SECONDS - start)) s"
}

# The arm64 packages of the interpreter, its standard library and headers,
# and the C libraries that they and the module load.
ARM64_PACKAGES=(
    "python$PY-minimal" "libpython$PY-minimal" "libpython$PY-stdlib" "libpython$PY-dev"
    libc6 libgcc-s1 libstdc++6 zlib1g libexpat1 libffi8 libssl3 libbz2-1.0 liblzma5
    libsqlite3-0 libuuid1 libcrypt1 libtinfo6 libncursesw6 libreadline8 libnsl2 libtirpc3
    libdb5.3 libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0 libcom-err2 libkeyutils1
)

prepare() {
    export DEBIAN_FRONTEND=noninteractive
    dpkg --add-architecture arm64
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends \
        g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user-static >/dev/null
    rm -rf "$WORK/debs" "$SYSROOT"
    mkdir -p "$WORK/debs" "$SYSROOT"
    (cd "$WORK/debs" && apt-get download -qq "${ARM64_PACKAGES[@]/%/:arm64}" 2>/dev/null)
    for deb in "$WORK"/debs/*.deb; do dpkg -x "$deb" "$SYSROOT"; done
    log "arm64 root: $(ls "$WORK"/debs | wc -l) packages unpacked"
}

# cpp_tests ARCH: the kernels and tests/cpp for ARCH, run through qemu with
# the cross toolchain's own libraries.
cpp_tests() {
    local arch="$1" build="$WORK/cpp-$1"
    cmake -S "$ROOT" -B "$build" -G Ninja -DSABLE_BUILD_CPP_TESTS=ON \
        -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$arch" \
        -DCMAKE_CXX_COMPILER="$arch-linux-gnu-g++" \
        "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-$arch-static;-L;/usr/$arch-linux-gnu" >/dev/null
    cmake --build "$build"
    ctest --test-dir "$build" --output-on-failure
    # The paths the tests ran: NEON on aarch64, the scalar ones on s390x.
    qemu-"$arch"-static -L "/usr/$arch-linux-gnu" "$build/tests/cpp/test_utf8" | grep 'paths'
}

# The module for aarch64, against the arm64 headers; the interpreter that
# CMake finds is the host's, which only the ABI tag is taken from.
arm64_module() {
    local build="$WORK/module-arm64"
    cmake -S "$ROOT" -B "$build" -G Ninja -DSABLE_BUILD_MODULE=ON \
        -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
        -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ \
        -DPython_INCLUDE_DIR="$SYSROOT/usr/include/python$PY" \
        "-DCMAKE_CXX_FLAGS=-idirafter $SYSROOT/usr/include" >/dev/null
    cmake --build "$build"
    # The module and the sable package side by side, as an install puts them
    # (child interpreters that the suite starts, examples/report.py among
    # them, find sable there, not through the working directory).
    rm -rf "$WORK/arm64-path"
    mkdir -p "$WORK/arm64-path"
    cp "$build"/_sable_core.abi3.so "$WORK/arm64-path/"
    cp -R "$ROOT/sable" "$WORK/arm64-path/"
    cp "$build"/_engine.abi3.so "$WORK/arm64-path/sable/"
}

# pytest, hypothesis, numpy and webencodings as aarch64 wheels from PyPI, for the emulated
# interpreter's path.
arm64_wheels() {
    rm -rf "$WORK/arm64-site"
    pip install -q --target "$WORK/arm64-site" --platform manylinux2014_aarch64 \
        --python-version "$PY" --implementation cp --abi "cp${PY/./}" --only-binary=:all: \
        pytest hypothesis numpy webencodings
}

# The emulated interpreter: a script that runs the arm64 python under qemu
# and names itself as the program (-0), so that sys.executable is this
# script and the suite's child interpreters are emulated too.
arm64_python() {
    cat >"$WORK/python$PY" <<EOF
#!/bin/sh
exec qemu-aarch64-static -L "$SYSROOT" -0 "\$0" "$SYSROOT/usr/bin/python$PY" "\$@"
EOF
    chmod +x "$WORK/python$PY"
}

# The suite but the tests of the command and of processes. Those start
# interpreters by the dozen (each takes seconds to start emulated) to test
# Python code that is the same on every CPU, and run on x86-64 with every
# interpreter; here the suite is about the native modules and the library
# over them. The exhaustive checks of the engine's codecs against Python's (every two-byte
# sequence of each codec) are left out too: the tables are the same bytes on
# every CPU, and the codecs' C++ tests run emulated on aarch64 and s390x.
arm64_pytest() {
    cd "$ROOT"
    PYTHONHOME="$SYSROOT/usr" PYTHONPATH="$WORK/arm64-path:$WORK/arm64-site" \
        PYTHONDONTWRITEBYTECODE=1 HYPOTHESIS_PROFILE="${CROSS_HYPOTHESIS_PROFILE:-emulated}" \
        "$WORK/python$PY" -c 'import platform, sys; print("emulated CPython", platform.python_version(), platform.machine())'
    PYTHONHOME="$SYSROOT/usr" PYTHONPATH="$WORK/arm64-path:$WORK/arm64-site" \
        PYTHONDONTWRITEBYTECODE=1 HYPOTHESIS_PROFILE="${CROSS_HYPOTHESIS_PROFILE:-emulated}" \
        "$WORK/python$PY" -m pytest -q -p no:cacheprovider --durations=25 tests \
        --ignore tests/test_sable_cli.py --ignore tests/test_sable_cli_convert.py \
        --ignore tests/test_sable_cli_streams.py --ignore tests/test_sable_cli_walk.py \
        --ignore tests/test_sable_many.py --ignore tests/test_sable_fork.py \
        --ignore tests/test_readme.py --ignore tests/test_examples.py \
        --ignore tests/test_scale_examples.py --ignore tests/test_bench_accuracy.py \
        --ignore tests/test_engine_codecs.py
}

case "$mode" in
    prepare) timed prepare ;;
    test)
        timed cpp_tests aarch64
        timed cpp_tests s390x
        timed arm64_module
        timed arm64_wheels
        arm64_python
        timed arm64_pytest
        ;;
    *) echo "usage: cross.sh prepare|test WORK" >&2; exit 2 ;;
esac
