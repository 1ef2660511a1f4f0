"""sable.detect on the native engine beside the Python reference decision
(tests/reference_decision.py, the decision sable made in Python before the
engine) and charset-normalizer (a black box), in one run:

- median time per sample on the accuracy corpus (bench/corpus.py, held-out
  text) at 30, 300 and 3,000 bytes and 64 KiB;
- `python -c "import sable; sable.detect(b'x')"` over bare `python -c pass`
  (and the same for charset-normalizer), medians of fresh interpreters;
- k threads detecting 10,000 samples of 300 bytes against one thread.

    python bench/bench_switch.py [--quick]
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

import corpus as corpus_mod  # noqa: E402
import samples as samples_mod  # noqa: E402

import sable  # noqa: E402


def reference():
    """The Python decision: analyse(bytes) -> Detection, or None."""
    sys.path.insert(0, str(ROOT / "tests"))
    try:
        import reference_decision as ref
    except ImportError:
        return None
    finally:
        sys.path.pop(0)
    return ref.analyse


def peer():
    try:
        import charset_normalizer
    except ImportError:
        return None

    def detect(data: bytes):
        best = charset_normalizer.from_bytes(data).best()
        return best.encoding if best is not None else None
    return detect


def median_per_sample(call, datas: list[bytes], rounds: int) -> float:
    """The median over samples of each sample's best time in `rounds`, in µs."""
    for data in datas[:50]:
        call(data)
    best = [float("inf")] * len(datas)
    clock = time.perf_counter_ns
    for _ in range(rounds):
        for i, data in enumerate(datas):
            t = clock()
            call(data)
            best[i] = min(best[i], clock() - t)
    return statistics.median(best) / 1e3


def startup(code: str, runs: int) -> float:
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run([sys.executable, "-c", code], check=True)
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def threads(call, datas: list[bytes], k: int) -> float:
    """Wall time of k threads detecting `datas`, each a share of it."""
    shares = [datas[i::k] for i in range(k)]
    start = threading.Barrier(k + 1)

    def work(share: list[bytes]) -> None:
        start.wait()
        for data in share:
            call(data)
    workers = [threading.Thread(target=work, args=(share,)) for share in shares]
    for w in workers:
        w.start()
    start.wait()
    t = time.perf_counter()
    for w in workers:
        w.join()
    return time.perf_counter() - t


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer samples and rounds")
    args = parser.parse_args()
    cap, rounds, runs = (2, 2, 5) if args.quick else (4, 3, 11)

    corpus = corpus_mod.build(corpus_mod.default_cache(), log=lambda _m: None)
    sizes = (30, 300, 3000, 65536)
    found = samples_mod.make_samples(corpus, sizes=sizes, cap=cap, split="held-out", files=False)
    by_size = {str(size): [s.data for s in found if s.size == str(size)] for size in sizes}

    rivals = [("engine (sable.detect)", sable.detect)]
    ref = reference()
    if ref is not None:
        rivals.append(("Python reference", ref))
    other = peer()
    if other is not None:
        rivals.append(("charset-normalizer", other))

    print(f"{os.cpu_count()} cores; median µs per sample, held-out text, best of {rounds} rounds")
    print(f"{'size':>7} {'samples':>8} " + " ".join(f"{name:>22}" for name, _ in rivals)
          + "   peer/engine  reference/engine")
    for size in sizes:
        datas = by_size[str(size)]
        if not datas:
            continue
        row = {name: median_per_sample(call, datas, rounds) for name, call in rivals}
        engine_us = row["engine (sable.detect)"]
        ratios = ""
        if "charset-normalizer" in row:
            ratios += f"   {row['charset-normalizer'] / engine_us:10.1f}x"
        if "Python reference" in row:
            ratios += f"   {row['Python reference'] / engine_us:10.1f}x"
        print(f"{size:>7} {len(datas):>8} " + " ".join(f"{row[name]:>22.1f}" for name, _ in rivals)
              + ratios)

    bare = startup("pass", runs)
    ours = startup("import sable; sable.detect(b'x')", runs)
    print(f"\nstartup (median of {runs} fresh interpreters): python -c pass {bare * 1e3:.1f} ms; "
          f"import sable + detect(b'x') +{(ours - bare) * 1e3:.1f} ms", end="")
    if other is not None:
        theirs = startup("import charset_normalizer; charset_normalizer.from_bytes(b'x').best()", runs)
        print(f"; charset-normalizer +{(theirs - bare) * 1e3:.1f} ms", end="")
    print()

    pool = by_size["300"]
    work = [pool[i % len(pool)] for i in range(10_000)]
    print("\nk threads detecting 10,000 samples of 300 B (speed-up over one thread)")
    for name, call in rivals[:2]:
        one = threads(call, work, 1)
        cells = [f"1: {one:.2f} s"]
        for k in (2, 4, 8):
            cells.append(f"{k}: {one / threads(call, work, k):.2f}x")
        print(f"  {name:24} " + "  ".join(cells))


if __name__ == "__main__":
    main()
