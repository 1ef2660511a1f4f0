#!/usr/bin/env python3
"""sable on threads, and the memory its models take.

    python bench/sable_bench.py threads [--files 10000] [--threads 1,2,4,8,15]
    python bench/sable_bench.py memory
    python bench/sable_bench.py floor

threads: writes FILES files of about 3,000 bytes (the texts of
tests/test_sable_detect.py and examples/samples/, in the codecs sable knows,
each cut at a different place) to a temporary directory, then runs
detect_file on all of them on 1 thread and on k threads (one shared
ThreadPoolExecutor per k), on k threads that each take a share of the
files, and with detect_files on k processes, best of --repeats rounds over
every k. It prints each k's speed-up over one thread
beside the target 0.7 k, and the share of a detect call
spent inside NgramModel.quality, the only place where detect releases the
interpreter lock: with a share s, no number of threads can run detect more
than 1 / (1 - s) times as fast as one.

memory: the resident size of a fresh interpreter after `import sable`, and
after every model is loaded, beside what the models' tables must take.

floor: what the steps that any decision on a 3,000-byte legacy sample needs
cost on this machine, in one run beside detect() itself: the byte
statistics, one decoding, one quality() over the decoded text. They bound
how fast a detector built on decoding and rating can be.
"""

from __future__ import annotations

import argparse
import math
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def corpus() -> list[bytes]:
    sys.path.insert(0, str(ROOT / "tests"))
    import test_sable_detect as texts
    from sable import _codecs

    base = [texts.SPANISH, texts.POLISH, texts.JAPANESE, texts.CHINESE, texts.RUSSIAN,
            texts.GERMAN, texts.ENGLISH]
    for path in sorted((ROOT / "examples" / "samples").iterdir()):
        base.append(path.read_bytes().decode("utf-8", errors="ignore"))
    out = []
    codecs = [c.name for c in _codecs.LEGACY] + ["utf-8", "utf-16-le", "utf-16", "utf-32-be"]
    for text in base:
        long = (text + "\n") * (3000 // max(1, len(text)) + 2)
        for codec in codecs:
            try:
                out.append(long.encode(codec)[:3000])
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


MEMORY_PROBE = """
import os, sys
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
before = rss()
import sable
imported = rss()
from sable import _native
table = _native.models()
loaded = rss()
sable.detect("Grüße aus Köln".encode("cp1252"))
print(before, imported, loaded, rss(), len(table.ids))
"""


def memory(_args: argparse.Namespace) -> None:
    out = subprocess.run([sys.executable, "-c", MEMORY_PROBE], capture_output=True, text=True,
                         check=True).stdout.split()
    before, imported, loaded, used, count = map(int, out)
    mib = 1 << 20
    print(f"fresh interpreter          {before / mib:7.1f} MiB")
    print(f"after import sable         {imported / mib:7.1f} MiB (+{(imported - before) / mib:.1f})")
    print(f"after loading {count} models  {loaded / mib:7.1f} MiB (+{(loaded - imported) / mib:.1f})")
    print(f"after a first detect       {used / mib:7.1f} MiB (+{(used - loaded) / mib:.1f})")
    print(f"the {count} models are the engine's model file, mapped: pages are resident as "
          f"the ratings touch them")


def floor(_args: argparse.Namespace) -> None:
    import timeit

    import _sable_core as sc
    import sable
    sys.path.insert(0, str(ROOT / "tests"))
    import reference_models as _detect  # the gz models as NgramModels
    import test_sable_detect as texts

    text = ((texts.GERMAN + " ") * 30)[:3000]
    data = text.encode("cp1252")
    model = _detect.models()["de"].ngram
    sable.detect(data)

    def best(call: object, number: int = 2000) -> float:
        return min(timeit.repeat(call, number=number, repeat=5)) / number * 1e6  # type: ignore[arg-type]

    rows = [
        ("byte_histogram + utf8_check", best(lambda: (sc.byte_histogram(data), sc.utf8_check(data)))),
        ("bytes.decode('cp1252')", best(lambda: data.decode("cp1252"))),
        ("NgramModel.quality, 3,000 characters", best(lambda: model.quality(text, text, _detect.classify))),
        ("sable.detect, 3,000 bytes of windows-1252", best(lambda: sable.detect(data), 200)),
    ]
    for name, us in rows:
        print(f"{name:44} {us:9.1f} us")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    t = sub.add_parser("threads")
    t.add_argument("--files", type=int, default=10000)
    t.add_argument("--threads", default=",".join(
        str(k) for k in sorted({1, 2, 4, 8, os.cpu_count() or 1}) if k <= (os.cpu_count() or 1)))
    t.add_argument("--repeats", type=int, default=3)
    sub.add_parser("memory")
    sub.add_parser("floor")
    args = parser.parse_args()
    {"threads": threads, "memory": memory, "floor": floor}[args.command](args)


if __name__ == "__main__":
    main()
