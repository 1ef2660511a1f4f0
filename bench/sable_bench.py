#!/usr/bin/env python3
"""sable on many files: k threads and k processes against one thread.

    python bench/sable_bench.py threads [--files 10000] [--threads 1,2,4,8,15]

threads: writes FILES files of about 3,000 bytes (the texts of
examples/samples/, in the codecs sable knows, each cut at a different
place) to a temporary directory, then runs detect_file on all of them on
1 thread and on k threads (one shared ThreadPoolExecutor per k), on k
threads that each take a share of the files, and with detect_files on k
processes, best of --repeats rounds over every k. It prints each k's
speed-up over one thread beside the target 0.7 k. The engine decides with
the interpreter lock released; what holds it is reading the file and
wrapping the answer.

bench/bench_engine.py times detect on k threads of in-memory samples, and
the memory the models take.
"""

from __future__ import annotations

import argparse
import math
import os
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The codec names in examples/samples/' file names that Python spells otherwise.
SAMPLE_CODECS = {"utf16le": "utf-16-le", "shiftjis": "shift_jis", "koi8r": "koi8-r", "utf8": "utf-8"}


def corpus() -> list[bytes]:
    """Each text of examples/samples/ in every codec that can hold it, cut
    to 3,000 bytes."""
    import codecs

    base = []
    for path in sorted((ROOT / "examples" / "samples").iterdir()):
        # Each file's name ends in its codec: french-cp1252.txt.
        codec = path.stem.rsplit("-", 1)[1]
        base.append(path.read_bytes().decode(SAMPLE_CODECS.get(codec, codec)))
    names = ["cp1252", "cp1250", "cp1251", "koi8-r", "iso-8859-7", "cp1253", "cp1255",
             "cp1256", "shift_jis", "euc-jp", "gbk", "big5", "euc-kr",
             "utf-8", "utf-16-le", "utf-16", "utf-32-be"]
    out = []
    for text in base:
        long = (text + "\n") * (3000 // max(1, len(text)) + 2)
        for name in names:
            try:
                out.append(long.encode(codecs.lookup(name).name)[:3000])
            except UnicodeEncodeError:
                pass
    return out


def write_files(directory: Path, count: int) -> list[str]:
    data = corpus()
    paths = []
    for i in range(count):
        path = directory / f"{i:05}.txt"
        blob = data[i % len(data)]
        path.write_bytes(blob[: len(blob) - (i // len(data)) % 7])
        paths.append(str(path))
    return paths


def run_threads(paths: list[str], k: int) -> float:
    import sable
    start = time.perf_counter()
    if k == 1:
        for path in paths:
            sable.detect_file(path)
    else:
        with ThreadPoolExecutor(max_workers=k) as pool:
            for _ in pool.map(sable.detect_file, paths, chunksize=16):
                pass
    return time.perf_counter() - start


def run_shares(paths: list[str], k: int) -> float:
    """k threads, each detecting its share of the files: no executor between
    the files and detect."""
    import threading

    import sable

    def work(share: list[str]) -> None:
        for path in share:
            sable.detect_file(path)

    threads = [threading.Thread(target=work, args=(paths[i::k],)) for i in range(k)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


def run_processes(paths: list[str], k: int) -> float:
    import sable
    start = time.perf_counter()
    for _ in sable.detect_files(paths, processes=k):
        pass
    return time.perf_counter() - start


def threads(args: argparse.Namespace) -> None:
    import sable
    ks = [int(k) for k in args.threads.split(",")]
    with tempfile.TemporaryDirectory(prefix="sable-bench-") as tmp:
        paths = write_files(Path(tmp), args.files)
        for path in paths[:200]:
            sable.detect_file(path)           # load the models, warm the caches
        # Rounds over every k, so that the machine's load changes all of them.
        times = {k: math.inf for k in ks}
        shares = {k: math.inf for k in ks}
        processes = {k: math.inf for k in ks}
        for _ in range(args.repeats):
            for k in ks:
                times[k] = min(times[k], run_threads(paths, k))
                shares[k] = min(shares[k], run_shares(paths, k))
                processes[k] = min(processes[k], run_processes(paths, k))
    base = times[1] if 1 in times else run_threads(paths, 1)
    print(f"{args.files} files of about 3,000 bytes; {os.cpu_count()} cores; best of {args.repeats}")
    print(f"one thread: {base:.2f} s, {base / args.files * 1e3:.3f} ms per file")
    print("the engine decides with the interpreter lock released for the whole decision")
    print("speed-ups over one thread; k threads through ThreadPoolExecutor.map (the target's),"
          " k threads each with its share of the files, detect_files on k processes")
    print(f"{'k':>3} {'executor s':>10} {'speed-up':>9} {'target 0.7k':>12}  verdict"
          f"  {'shares':>15}  {'processes':>15}")
    for k in ks:
        speedup = base / times[k]
        target = 0.7 * k
        print(f"{k:>3} {times[k]:10.2f} {speedup:9.2f} {target:12.2f}  "
              f"{'PASS' if speedup >= target else 'MISS':7}"
              f"  {shares[k]:6.2f} s {base / shares[k]:5.2f}x"
              f"  {processes[k]:6.2f} s {base / processes[k]:5.2f}x")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    t = sub.add_parser("threads")
    t.add_argument("--files", type=int, default=10000)
    t.add_argument("--threads", default=",".join(
        str(k) for k in sorted({1, 2, 4, 8, os.cpu_count() or 1}) if k <= (os.cpu_count() or 1)))
    t.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    threads(args)


if __name__ == "__main__":
    main()
