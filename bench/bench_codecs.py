"""The engine's decoders against Python's bytes.decode, in ns a byte, on
64 KiB samples timed in the same run.

    python bench/bench_codecs.py [--size 65536] [--rounds 200] [--build-dir DIR]

`codec_speed.cpp` links the engine library of this source tree (the CMake
target `sable_engine`, which sable._engine links too) and times its decoder
alone, strict and errors="replace"; it is built with CMake into a build
directory that later runs reuse. Python's figure is the best of as many
rounds of bytes.decode on the same bytes. The texts are bench/inputs.py's
(fixed seeds) and CPython's own CJK test texts, repeated to the size.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sysconfig
import tempfile
import time
from pathlib import Path

from inputs import KiB, ROOT, SEED, cjk_text, cyrillic_text, latin_text

TARGET = "codec_speed"


def build(build_dir: Path) -> Path:
    exe = build_dir / "bench" / TARGET
    cmake = shutil.which("cmake")
    if cmake is None:
        raise SystemExit("bench_codecs: cmake is needed to build codec_speed")
    if not (build_dir / "CMakeCache.txt").exists():
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run([cmake, "-S", ROOT, "-B", str(build_dir), *generator, "-DSABLE_BUILD_BENCH=ON",
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([cmake, "--build", str(build_dir), "--target", TARGET], check=True,
                   stdout=subprocess.DEVNULL)
    return exe


def repeat_to(data: bytes, size: int, codec: str) -> bytes:
    """`data` repeated to `size` bytes, cut where a character of `codec` ends."""
    whole = data * (size // len(data) + 1)
    cut = whole[:size]
    while cut:
        try:
            cut.decode(codec)
            return cut
        except UnicodeDecodeError:
            cut = cut[:-1]
    raise SystemExit(f"bench_codecs: no prefix of the {codec} sample decodes")


def cjk_file(name: str) -> bytes | None:
    path = Path(sysconfig.get_paths()["stdlib"]) / "test" / "cjkencodings" / f"{name}.txt"
    return path.read_bytes() if path.exists() else None


def samples(size: int) -> list[tuple[str, str, bytes]]:
    rng = random.Random(SEED)
    n = size  # characters: at least `size` bytes once encoded
    out = [
        ("cp1252", "Latin words", latin_text(rng, n).encode("cp1252", "replace")),
        ("iso8859-1", "Latin words", latin_text(rng, n).encode("iso8859-1", "replace")),
        ("koi8-r", "Cyrillic letters", cyrillic_text(rng, n).encode("koi8-r")),
        ("cp1251", "Cyrillic letters", cyrillic_text(rng, n).encode("cp1251")),
        ("gbk", "random hanzi", cjk_text(rng, n // 2).encode("gbk", "replace")),
        ("gb18030", "random hanzi", cjk_text(rng, n // 2).encode("gb18030")),
        ("utf-8", "Latin words", latin_text(rng, n).encode("utf-8")),
        ("utf-8", "random hanzi", cjk_text(rng, n // 3).encode("utf-8")),
    ]
    for codec in ("gbk", "big5", "shift_jis", "euc_jp", "euc_kr", "iso2022_jp"):
        data = cjk_file(codec)
        if data is not None:
            out.append((codec, "CPython's CJK text", data))
    return [(codec, what, repeat_to(data, size, codec)) for codec, what, data in out]


def python_ns_per_byte(data: bytes, codec: str, errors: str, rounds: int) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter_ns()
        data.decode(codec, errors)
        best = min(best, time.perf_counter_ns() - start)
    return best / len(data)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=64 * KiB, help="bytes a sample (default 64 KiB)")
    parser.add_argument("--rounds", type=int, default=200, help="timed rounds, the best kept")
    tag = hashlib.sha256(ROOT.encode()).hexdigest()[:12]
    parser.add_argument("--build-dir", type=Path,
                        default=Path(tempfile.gettempdir()) / f"sable-bench-codecs-{os.getuid()}-{tag}")
    args = parser.parse_args()
    exe = build(args.build_dir)
    print(f"{'codec':<11} {'text':<19} {'engine':>8} {'replace':>8} {'Python':>8} {'speed-up':>8}  (ns/byte, {args.size} B)")
    with tempfile.TemporaryDirectory() as tmp:
        for codec, what, data in samples(args.size):
            path = Path(tmp) / "sample"
            path.write_bytes(data)
            run = subprocess.run([str(exe), codec, str(path), str(args.rounds)], capture_output=True,
                                 text=True, check=True)
            strict, replace, written = run.stdout.split()
            if int(written) != len(data.decode(codec)):
                raise SystemExit(f"bench_codecs: the engine decodes the {codec} sample to another length")
            python = python_ns_per_byte(data, codec, "strict", args.rounds)
            print(f"{codec:<11} {what:<19} {float(strict):8.3f} {float(replace):8.3f} {python:8.3f} "
                  f"{python / float(strict):7.1f}x")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
