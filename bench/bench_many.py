#!/usr/bin/env python3
"""detect_files: how its workers start, and how soon an early stop ends them.

    python bench/bench_many.py [--files 2000] [--rounds 5]

Writes FILES small files (a sentence or a few in one of five codecs) to a
temporary directory, then times list(detect_files(paths)) in a fresh
interpreter for each way of running it, rounds over all of them so that the
machine's load changes every row alike, and prints the median and the best:

  in-process       processes=1, the baseline
  fork             a process with one thread: the starter is forked
  threads          a process with a second thread: the starter runs in an
                   interpreter of its own
  forkserver       mp_context=multiprocessing.get_context("forkserver")
  spawn            mp_context=multiprocessing.get_context("spawn")

each "cold" (the models not loaded yet: a command's first call) and "warm"
(the process detected before: a server). Last, `sable FILES | head -1`:
the wall time of the command, which ends when head closes the pipe and the
workers are killed.
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

TEXTS = [
    ("Grüße aus Köln, wir haben schönes Wetter heute und morgen.", "cp1252"),
    ("Все счастливые семьи похожи друг на друга.", "koi8-r"),
    ("吾輩は猫である。名前はまだ無い。", "euc_jp"),
    ("Zażółć gęślą jaźń, to jest polski tekst.", "cp1250"),
    ("plain ascii text here, nothing more to say", "ascii"),
]

RUN = r"""
import multiprocessing, pathlib, sys, threading, time
way, warmth, folder = sys.argv[1:4]
if way == "threads":
    threading.Thread(target=threading.Event().wait, daemon=True).start()
import sable
paths = sorted(pathlib.Path(folder).iterdir())
options = {"in-process": {"processes": 1},
           "spawn": {"mp_context": multiprocessing.get_context("spawn")},
           "forkserver": {"mp_context": multiprocessing.get_context("forkserver")}}.get(way, {})
if warmth == "warm":
    sable.detect("Grüße".encode("cp1252"))
start = time.perf_counter()
results = list(sable.detect_files(paths, **options))
print(time.perf_counter() - start)
"""

WAYS = ("in-process", "fork", "threads", "forkserver", "spawn")


def write_files(directory: Path, count: int) -> list[Path]:
    paths = []
    for i in range(count):
        text, codec = TEXTS[i % len(TEXTS)]
        path = directory / f"{i:05}.txt"
        path.write_bytes((text + "\n").encode(codec) * (1 + i % 7))
        paths.append(path)
    return paths


def timed(way: str, warmth: str, folder: Path) -> float:
    out = subprocess.run([sys.executable, "-c", RUN, way, warmth, str(folder)], cwd=ROOT,
                         capture_output=True, text=True, check=True, timeout=600)
    return float(out.stdout.split()[-1])


def head_one(paths: list[Path]) -> float:
    import time
    start = time.perf_counter()
    command = subprocess.Popen([sys.executable, "-m", "sable", *map(str, paths)], cwd=ROOT,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    subprocess.run(["head", "-1"], stdin=command.stdout, capture_output=True, check=True)
    assert command.stdout is not None
    command.stdout.close()
    command.wait(timeout=600)
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="sable-bench-many-") as tmp:
        folder = Path(tmp)
        paths = write_files(folder, args.files)
        rows = [(way, warmth) for warmth in ("cold", "warm") for way in WAYS]
        times: dict[tuple[str, str], list[float]] = {row: [] for row in rows}
        stops: list[float] = []
        for _ in range(args.rounds):
            for row in rows:
                times[row].append(timed(*row, folder))
            stops.append(head_one(paths))
    print(f"detect_files on {args.files} small files, {args.rounds} rounds")
    print(f"{'start':12} {'models':6} {'median s':>9} {'best s':>8} {'vs in-process':>14}")
    for warmth in ("cold", "warm"):
        base = statistics.median(times[("in-process", warmth)])
        for way in WAYS:
            got = times[(way, warmth)]
            print(f"{way:12} {warmth:6} {statistics.median(got):9.3f} {min(got):8.3f}"
                  f" {base / statistics.median(got):13.2f}x")
    print(f"sable FILES | head -1: median {statistics.median(stops):.3f} s,"
          f" best {min(stops):.3f} s")


if __name__ == "__main__":
    main()
