#!/usr/bin/env python3
"""Instructions per 64-byte block of each kernel's inner loop, on every SIMD
path: NEON from the aarch64 build (run under qemu-user, which logs every
translated block of the compiled code and every time it runs), AVX2 and SSE2
from the x86-64 build (under valgrind's callgrind).

    python bench/loop_counts.py            # the table
    python bench/loop_counts.py --listing  # and the NEON loops, disassembled

Each kernel runs on 256 and on 512 blocks of one input, once and twice in a
process: what a second call adds on 512 blocks, less what it adds on 256,
divided by 256, is what one more block costs in the steady state (the
input's making, the call's setup, its first block and its tail, and the
process around them cancel out). The encoder's block is 16 code points (64
bytes of UTF-32). With --listing, the translated blocks that run once or
more per input block are printed from the object, address by address, with
objdump's disassembly: the loop as the compiler laid it out.

Needs g++, g++-aarch64-linux-gnu, qemu-user-static and valgrind (Debian's
packages); the build goes to /tmp/sable-loop-counts (--build to change).
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SRC = os.path.join(ROOT, "src")
FLAGS = ["-O3", "-DNDEBUG", "-std=c++20", "-ffp-contract=off"]
SMALL, LARGE = 256, 512

# (kernel, input kind, what the row shows)
CASES = [
    ("validate", "ascii", "utf8_check, ASCII"),
    ("validate", "cyrillic", "utf8_check, 2-byte text"),
    ("validate", "cjk", "utf8_check, 3-byte text"),
    ("score", "cyrillic", "continuation score, 2-byte text (valid)"),
    ("score", "random", "continuation score, random bytes"),
    ("count", "random", "byte-class count (high_byte_ratio)"),
    ("encode", "ascii", "encode_utf8, ASCII (per 16 code points)"),
    ("encode", "cyrillic", "encode_utf8, U+0430.. (per 16 code points)"),
    ("encode", "cjk", "encode_utf8, U+4E00.. (per 16 code points)"),
]


def sources():
    out = []
    for sub in ("simd", "utf8", "bytes"):
        d = os.path.join(SRC, sub)
        out += [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.endswith(".cpp")]
    return out


def build(build_dir):
    os.makedirs(build_dir, exist_ok=True)
    probe = os.path.join(HERE, "loop_probe.cpp")
    exes = {}
    for arch, cxx in (("x86-64", "g++"), ("aarch64", "aarch64-linux-gnu-g++")):
        exe = os.path.join(build_dir, f"loop_probe-{arch}")
        # Not position-independent, so that the addresses qemu logs are the
        # object's own.
        subprocess.run([cxx, *FLAGS, "-no-pie", "-I", SRC, probe, *sources(), "-o", exe], check=True)
        exes[arch] = exe
    return exes


def callgrind_count(exe, args):
    with tempfile.TemporaryDirectory() as tmp:
        p = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/out", exe, *args],
                           capture_output=True, text=True, check=True)
    m = re.search(r"Collected\s*:\s*(\d+)", p.stderr)
    return int(m.group(1))


def qemu_trace(exe, args):
    """Instructions run, and how often each translated block ran."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log")
        subprocess.run(["qemu-aarch64-static", "-L", "/usr/aarch64-linux-gnu", "-d", "in_asm,exec,nochain",
                        "-D", log, exe, *args], check=True)
        size, runs, current = {}, collections.Counter(), None
        with open(log) as f:
            for line in f:
                if line.startswith("IN:"):
                    current = None
                elif line.startswith("0x") and ":" in line:
                    pc = int(line.split(":", 1)[0], 16)
                    if current is None:
                        current = pc
                        size[current] = 0
                    size[current] += 1
                elif line.startswith("Trace"):
                    runs[int(line.split("[", 1)[1].split("/")[1], 16)] += 1
    return sum(size.get(pc, 0) * n for pc, n in runs.items()), size, runs


def qemu_count(exe, args):
    return qemu_trace(exe, args)[0]


def per_block(count, exe, isa, kernel, kind):
    def second_call(blocks):  # what a second call on `blocks` blocks adds
        one, two = (count(exe, [isa, kernel, kind, str(blocks), str(calls)]) for calls in (1, 2))
        return two - one
    return (second_call(LARGE) - second_call(SMALL)) / (LARGE - SMALL)


def listing(exe, kernel, kind):
    """The NEON loop's translated blocks that run at least every other input
    block, with objdump's disassembly of those addresses."""
    _, size_a, runs_a = qemu_trace(exe, ["neon", kernel, kind, str(LARGE), "1"])
    _, _, runs_b = qemu_trace(exe, ["neon", kernel, kind, str(LARGE), "2"])
    hot = sorted(pc for pc in runs_b if runs_b[pc] - runs_a.get(pc, 0) >= LARGE // 2)
    dump = subprocess.run(["aarch64-linux-gnu-objdump", "-d", "--no-show-raw-insn", "-C", exe],
                          capture_output=True, text=True, check=True).stdout
    insns = {}
    for line in dump.splitlines():
        m = re.match(r"\s+([0-9a-f]+):\s+(.*)", line)
        if m:
            insns[int(m.group(1), 16)] = m.group(2).split("//")[0].rstrip()
    out = []
    for pc in hot:
        n = (runs_b[pc] - runs_a.get(pc, 0)) / LARGE
        out.append(f"  block at {pc:#x}: {size_a.get(pc, 0)} instructions, run {n:g} times per input block")
        for k in range(size_a.get(pc, 0)):
            out.append(f"    {pc + 4 * k:8x}  {insns.get(pc + 4 * k, '?')}")
    return "\n".join(out)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(tempfile.gettempdir(), "sable-loop-counts"))
    ap.add_argument("--listing", action="store_true", help="print the NEON loops from the object")
    args = ap.parse_args(argv)
    exes = build(args.build)
    print(f"{'kernel, input':44} {'NEON':>7} {'AVX2':>7} {'SSE2':>7}  (instructions per 64-byte block)")
    for kernel, kind, what in CASES:
        neon = per_block(qemu_count, exes["aarch64"], "neon", kernel, kind)
        avx2 = per_block(callgrind_count, exes["x86-64"], "avx2", kernel, kind)
        sse2 = per_block(callgrind_count, exes["x86-64"], "sse2", kernel, kind)
        print(f"{what:44} {neon:7.1f} {avx2:7.1f} {sse2:7.1f}", flush=True)
    if args.listing:
        for kernel, kind, what in CASES:
            print(f"\n{what}: NEON loop\n{listing(exes['aarch64'], kernel, kind)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
