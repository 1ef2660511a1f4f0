"""The SIMD path the byte kernels take on this machine, in their own words.

The module reports no such thing to Python, and CPU flags only say what a
dispatch could choose. `kernel_path.cpp` links the kernels library of this
source tree (the CMake target `sable_kernels`, which the module links too)
and prints the name its dispatch chooses; it is built with CMake into a
build directory that later runs reuse, so only the first run pays for the
build. Without CMake or a compiler the answer is "unknown", with the reason.
"""

import hashlib
import os
import shutil
import subprocess
import tempfile

from inputs import ROOT

TARGET = "kernel_path"
BUILD_TIMEOUT_S = 600


def default_build_dir():
    tag = hashlib.sha256(ROOT.encode()).hexdigest()[:12]
    return os.path.join(tempfile.gettempdir(), f"sable-bench-{os.getuid()}-{tag}")


class KernelPath:
    """Builds the probe once, on first use, and runs it."""

    def __init__(self, build_dir=None):
        self.build_dir = build_dir or default_build_dir()
        self._built = None  # (executable or None, reason)

    def executable(self):
        if self._built is None:
            self._built = self._build()
        return self._built

    def _build(self):
        cmake = shutil.which("cmake")
        if cmake is None:
            return None, "cmake not found"
        configure = [cmake, "-S", ROOT, "-B", self.build_dir,
                     "-DSABLE_BUILD_BENCH=ON", "-DCMAKE_BUILD_TYPE=Release"]
        if (shutil.which("ninja")
                and not os.path.exists(os.path.join(self.build_dir, "CMakeCache.txt"))):
            configure += ["-G", "Ninja"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        build = [cmake, "--build", self.build_dir, "--target", TARGET, "--parallel", jobs]
        for cmd in (configure, build):
            try:
                p = subprocess.run(cmd, capture_output=True, text=True, timeout=BUILD_TIMEOUT_S)
            except (OSError, subprocess.TimeoutExpired) as exc:
                return None, f"{os.path.basename(cmd[0])} {cmd[1]}: {exc}"
            if p.returncode != 0:
                lines = [ln for ln in (p.stdout + p.stderr).splitlines() if ln.strip()]
                return None, f"build failed: {lines[-1] if lines else p.returncode}"
        exe = os.path.join(self.build_dir, "bench", TARGET)
        if not os.path.exists(exe):
            return None, f"no {exe} after the build"
        return exe, None

    def name(self, prefix=()):
        """The path's name ("avx2", ...), run under `prefix` (e.g. valgrind),
        and None or the reason it is unknown."""
        exe, reason = self.executable()
        if exe is None:
            return "unknown", reason
        try:
            p = subprocess.run([*prefix, exe], capture_output=True, text=True, timeout=120)
        except (OSError, subprocess.TimeoutExpired) as exc:
            return "unknown", str(exc)
        out = p.stdout.strip()
        if p.returncode != 0 or not out:
            return "unknown", f"{TARGET} exited {p.returncode}: {p.stderr.strip()[-200:]}"
        return out, None
