#!/usr/bin/env bash
# The Windows x64 ABI, where `long` is 32 bits and the C++ runtime is not
# glibc's: the kernels and the C++ tests cross-built with Debian's MinGW-w64
# g++ and run under Debian's wine (the 64-bit loader alone, no desktop).
#
#   .ci/mingw.sh prepare        apt-get the compiler and wine (root)
#   .ci/mingw.sh test WORK      build and run under WORK
#
# `test` needs cmake >= 3.26 and ninja on PATH. The module itself is not
# built: that needs a Windows CPython's headers and import library.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:?usage: mingw.sh prepare | mingw.sh test WORK}"
# The 64-bit loader of Debian's wine64 package (the wine package, which puts
# it on PATH, also wants the 32-bit one).
WINE=/usr/lib/wine/wine64

prepare() {
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64 wine64 >/dev/null
}

test_windows() {
    local work="$1" build="$1/build"
    mkdir -p "$work"
    # A wine prefix of our own, made on first use; no debug channels.
    export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all
    # The posix thread model: the win32 one of GCC 12 has no std::thread.
    # Linked statically, so that the tests need no MinGW DLL on wine's path.
    cmake -S "$ROOT" -B "$build" -G Ninja -DSABLE_BUILD_CPP_TESTS=ON \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
        -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
        -DCMAKE_EXE_LINKER_FLAGS=-static \
        "-DCMAKE_CROSSCOMPILING_EMULATOR=$WINE" >/dev/null
    cmake --build "$build"
    "$WINE" --version
    ctest --test-dir "$build" --output-on-failure --timeout 600
    # The paths the tests ran, as the CPU check chose them under wine.
    "$WINE" "$build/tests/cpp/test_utf8.exe" | grep 'paths'
}

case "$mode" in
    prepare) prepare ;;
    test) test_windows "${2:?usage: mingw.sh test WORK}" ;;
    *) echo "usage: mingw.sh prepare | mingw.sh test WORK" >&2; exit 2 ;;
esac
