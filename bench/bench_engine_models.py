#!/usr/bin/env python3
"""The engine's mapped models against the models sable built from its gzip
files, in one run:

    python bench/bench_engine_models.py            # load, memory, ns/char
    python bench/bench_engine_models.py --workers 15

- load: every model, in a fresh interpreter each time (the page cache warm):
  sable._engine.load of sable/data/models.bin against reading the shipped
  gzip models and building an _sable_core.NgramModel of each, the load that
  the first detect made before the engine;
- memory: the resident memory those loads add (VmRSS before and after), and
  after rating a text with every model; with --workers N, the proportional
  set size (PSS) of N processes started by forkserver that each load and rate;
- rating: ns per character of ModelSet.quality against NgramModel.quality of
  the same model on the same text (its classes cached: the core's warm case),
  for English, Russian, Simplified Chinese and Japanese.

Imports only the product (_sable_core, sable._engine) and reads the shipped
model files itself. Text: the accuracy corpus's cache when present (see
corpus.py), else the example samples.
"""

from __future__ import annotations

import argparse
import glob
import gzip
import json
import multiprocessing
import os
import statistics
import subprocess
import sys
import time
import unicodedata
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WEIGHT_STEP = 1.5 / 255
RATED = (("en", "en"), ("ru", "ru"), ("zh-hans", "zh_CN"), ("ja", "ja"))


def data_dir() -> Path:
    import sable
    return Path(sable.__file__).resolve().parent / "data"


def read_model(data: Path, model_id: str):
    lines = gzip.decompress((data / f"{model_id}.gz").read_bytes()).decode("utf-8").split("\n")
    pairs = []
    for line in lines[1:]:
        if line:
            level, _, run = line.partition("\t")
            pairs.extend((run[i:i + 2], int(level) * WEIGHT_STEP) for i in range(0, len(run), 2))
    return lines[0], pairs


def classify(chars):
    records = []
    for ch in chars:
        category = unicodedata.category(ch)
        bad = ch == "\ufffd" or (category in ("Cc", "Cs", "Co", "Cn") and ch not in "\t\n\r\f")
        records.append((category[0] in "LM", bad, not bad and category[0] == "S"))
    return records


def rss_kib() -> dict[str, int]:
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile"):
                fields[key] = int(value.split()[0])
    return fields


def texts() -> dict[str, str]:
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    corpora = sorted(glob.glob(os.path.join(cache, "sable-bench", "text-v*")))
    out = {}
    for model_id, name in RATED:
        path = Path(corpora[-1]) / f"{name}.txt" if corpora else None
        if path and path.exists():
            out[model_id] = path.read_text(encoding="utf-8")[:200000]
    if len(out) < len(RATED):
        samples = {"en": ("english-utf16le.txt", "utf-16-le"), "ru": ("russian-koi8r.txt", "koi8-r"),
                   "ja": ("japanese-shiftjis.txt", "shift_jis")}
        for model_id, (name, codec) in samples.items():
            out.setdefault(model_id, (ROOT / "examples" / "samples" / name).read_bytes().decode(codec) * 20)
        out.setdefault("zh-hans", "道可道，非常道。名可名，非常名。无名天地之始；有名万物之母。" * 100)
    return out


# ---- one load, in a child ---------------------------------------------------

def child_load(kind: str) -> None:
    """Prints JSON: the load's seconds and the memory it and a rating add
    (the imports made before either is measured)."""
    import _sable_core
    from sable import _engine
    data = data_dir()
    before = rss_kib()
    started = time.perf_counter()
    if kind == "engine":
        models = _engine.load(data / "models.bin")
        ids = models.ids
        rate = lambda model_id, text: models.quality(model_id, text)  # noqa: E731
    else:
        index = json.loads((data / "index.json").read_text(encoding="utf-8"))
        built = {model_id: _sable_core.NgramModel(*read_model(data, model_id)) for model_id in index}
        ids = tuple(built)
        rate = lambda model_id, text: built[model_id].quality(text, text, classify)  # noqa: E731
    seconds = time.perf_counter() - started
    loaded = rss_kib()
    sample = " ".join(t[:1000] for t in texts().values())
    for model_id in ids:
        rate(model_id, sample)
    rated = rss_kib()
    print(json.dumps({"seconds": seconds, "before": before, "loaded": loaded, "rated": rated}))


def worker(kind: str, queue) -> None:
    """Loads and rates as child_load does, then reports its PSS and waits."""
    import io
    import contextlib
    with contextlib.redirect_stdout(io.StringIO()):
        child_load(kind)
    with open("/proc/self/smaps_rollup") as f:
        pss = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    queue.put(pss)
    time.sleep(2)  # all alive at once, so that shared pages are shared


def run_child(kind: str) -> dict:
    out = subprocess.run([sys.executable, __file__, "--child", kind], capture_output=True, text=True,
                         check=True, timeout=300)
    return json.loads(out.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--child", choices=("engine", "gzip"))
    parser.add_argument("--repeat", type=int, default=5, help="fresh interpreters per load kind")
    parser.add_argument("--workers", type=int, default=0, help="also PSS of this many forkserver workers")
    args = parser.parse_args()
    if args.child:
        child_load(args.child)
        return

    print(f"{'load of every model':34} {'median s':>9} {'min s':>8} {'RSS added MiB':>14} {'after rating':>13}")
    loads = {}
    for kind, label in (("gzip", "gzip text -> NgramModel (today)"), ("engine", "models.bin mapped (engine)")):
        runs = [run_child(kind) for _ in range(args.repeat)]
        seconds = [r["seconds"] for r in runs]
        added = statistics.median(r["loaded"]["VmRSS"] - r["before"]["VmRSS"] for r in runs) / 1024
        after = statistics.median(r["rated"]["VmRSS"] - r["before"]["VmRSS"] for r in runs) / 1024
        loads[kind] = statistics.median(seconds)
        print(f"{label:34} {statistics.median(seconds):9.4f} {min(seconds):8.4f} {added:14.1f} {after:13.1f}")
    print(f"  engine load {loads['gzip'] / loads['engine']:.0f}x faster")

    if args.workers:
        context = multiprocessing.get_context("forkserver")
        print(f"\n{args.workers} forkserver workers that load and rate: total PSS")
        for kind in ("gzip", "engine"):
            queue = context.Queue()
            procs = [context.Process(target=worker, args=(kind, queue)) for _ in range(args.workers)]
            for p in procs:
                p.start()
            total = sum(queue.get(timeout=300) for _ in procs)
            for p in procs:
                p.join()
            print(f"  {kind:7} {total / 1024:8.1f} MiB")

    import _sable_core
    from sable import _engine
    data = data_dir()
    models = _engine.load(data / "models.bin")
    print(f"\n{'rating, ns per character':28} {'chars':>6} {'NgramModel':>11} {'engine':>8} {'ratio':>6}")
    for model_id, text in texts().items():
        core = _sable_core.NgramModel(*read_model(data, model_id))
        for size in (300, 3000):
            piece = text[:size]
            if core.quality(piece, piece, classify) != models.quality(model_id, piece):
                print(f"  {model_id}: the two ratings DIFFER")
            best = {}
            for name, call in (("core", lambda: core.quality(piece, piece, classify)),
                               ("engine", lambda: models.quality(model_id, piece))):
                rounds = max(1, 200000 // size)
                timings = []
                for _ in range(7):
                    started = time.perf_counter_ns()
                    for _ in range(rounds):
                        call()
                    timings.append((time.perf_counter_ns() - started) / rounds / len(piece))
                best[name] = min(timings)
            print(f"  {model_id:26} {len(piece):6} {best['core']:11.2f} {best['engine']:8.2f} "
                  f"{best['core'] / best['engine']:6.2f}")


if __name__ == "__main__":
    main()
