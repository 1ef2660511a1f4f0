#!/usr/bin/env python3
"""sable's detect against charset-normalizer, and against sable as it was
(a baseline installed from an older commit), measured in one run:

    python bench/bench_engine.py                                   # sable and the peer
    python bench/bench_engine.py --baseline-python f9670cc=/work/venvs/old/bin/python
    python bench/bench_engine.py --smoke                           # every row on tiny inputs
    python bench/run.py --only engine --baseline-python PATH       # the same group in run.py

Rows (the target is against charset-normalizer, the peer; each baseline is
reported beside it):
- detect, median per sample, at 30, 300 and 3,000 bytes (the accuracy
  corpus's samples), at 64 KiB, and on CPython's cjkencodings test files;
- the start of `python -c "import sable; sable.detect(b'x')"` over a bare
  `python -c pass`, and the `sable` command on one small file, wall time;
- the resident memory that loading every model adds, and the total PSS of
  15 forkserver workers;
- k threads detecting 10,000 samples, against one thread.

Each detector runs in a worker process of its own interpreter (the current
sable and the peer in this one, a baseline in its venv's), from a neutral
folder, so that each imports the installed package. Only the public surface
of each is called: `sable.detect` and `charset_normalizer.from_bytes(data)
.best()`. See bench/README.md for what each row times.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import pickle
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
PEER = "charset-normalizer"

# (label, interpreter) of each baseline sable: run.py's --baseline-python
# and this script's fill it; SABLE_BENCH_BASELINE (LABEL=PATH, comma-separated)
# is read when neither gives one.
BASELINES: list[tuple[str, str]] = []

# Targets, all as "ratio >= target" (ratio: the peer's figure over sable's,
# or a limit over sable's figure).
SPEED_TARGETS = {"30": 30.0, "300": 30.0, "3000": 30.0, "64K": 10.0, "cjk": 20.0}
START_TARGET = 3.0        # sable's start at most a third of the peer's
CLI_TARGET = 3.0
MODEL_MEMORY_LIMIT = 10 << 20
THREAD_TARGET = 0.8       # k threads at least 0.8 k times one thread
PSS_WORKERS = 15
THREAD_SAMPLES = 10_000
# A baseline or the peer takes about a millisecond a sample; their thread
# rows detect this many, so that the run stays in minutes.
THREAD_SAMPLES_SLOW = 1_000

SMALL_FILE_TEXT = ("Longtemps, je me suis couché de bonne heure. Parfois, à peine ma bougie "
                   "éteinte, mes yeux se fermaient si vite que je n'avais pas le temps de me "
                   "dire : « Je m'endors. » Et, une demi-heure après, la pensée qu'il était "
                   "temps de chercher le sommeil m'éveillait.\n")
LEGACY_BYTES = "Grüße aus Köln, schöne Grüße und bis bald in München!".encode("cp1252")


def parse_baseline(text: str) -> tuple[str, str]:
    """LABEL=PATH or PATH (labelled by the commit that bench/baseline.sh
    recorded beside the venv, else by the path)."""
    label, sep, path = text.partition("=")
    if not sep:
        path = text
        # The venv's python is a link to the interpreter it was made from:
        # not resolved, so that the venv's own folder is found.
        recorded = Path(os.path.abspath(path)).parent.parent / "sable-commit"
        try:
            label = recorded.read_text().strip()[:7]
        except OSError:
            label = path
    return label, path


# ---------------------------------------------------------------- workers
# Run as `bench_engine.py --worker KIND SETS`: commands as JSON lines on
# standard input, one JSON line of answer each. Nothing at the top of this
# module imports a detector (the forkserver workers import it as their main).

def _detector(kind: str):
    if kind == "sable":
        import sable
        return sable.detect
    import charset_normalizer
    from_bytes = charset_normalizer.from_bytes
    return lambda data: from_bytes(data).best()


def _describe(kind: str) -> str:
    if kind == "sable":
        import sable
        version = getattr(sable, "__version__", None)
        return f"sable {version or ''} from {Path(sable.__file__).parent}".replace("  ", " ")
    import charset_normalizer
    return f"{PEER} {charset_normalizer.__version__}"


def _time_set(detect, samples: list[bytes], calls: int) -> list[int]:
    clock = time.perf_counter_ns
    out = []
    for data in samples:
        best = math.inf
        for _ in range(calls):
            t0 = clock()
            detect(data)
            best = min(best, clock() - t0)
        out.append(best)
    return out


def _threads(detect, samples: list[bytes], k: int) -> float:
    """Seconds for k threads, each detecting its share of the samples."""
    shares = [samples[i::k] for i in range(k)]
    start = threading.Barrier(k + 1)

    def work(share: list[bytes]) -> None:
        start.wait()
        for data in share:
            detect(data)

    threads = [threading.Thread(target=work, args=(share,)) for share in shares]
    for thread in threads:
        thread.start()
    start.wait()
    t0 = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - t0


def _load(sets_path: str, name: str) -> list[bytes]:
    with open(os.path.join(sets_path, name + ".pickle"), "rb") as f:
        return pickle.load(f)


def worker_main(kind: str, sets_path: str) -> None:
    sets: dict[str, list[bytes]] = {}
    try:
        detect = _detector(kind)
        ready = {"describe": _describe(kind)}
    except Exception as exc:
        ready = {"error": f"{type(exc).__name__}: {exc}"}
    print(json.dumps(ready), flush=True)
    if "error" in ready:
        return
    for line in sys.stdin:
        command = json.loads(line)
        try:
            if command["set"] not in sets:
                sets[command["set"]] = _load(sets_path, command["set"])
            samples = sets[command["set"]]
            if command["op"] == "time":
                answer = {"ns": _time_set(detect, samples, command.get("calls", 1))}
            elif command["op"] == "threads":
                answer = {"seconds": _threads(detect, samples, command["k"])}
            else:
                answer = {"error": f"unknown op {command['op']!r}"}
        except Exception as exc:
            answer = {"error": f"{type(exc).__name__}: {exc}"}
        print(json.dumps(answer), flush=True)


def _rss() -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS in /proc/self/status")


def memory_main(kind: str, sets_path: str, set_name: str) -> None:
    """Prints the RSS before the import, after it, and after detecting every
    sample of the set (which rates every model), in this fresh interpreter."""
    samples = _load(sets_path, set_name)
    import gc
    gc.collect()
    fresh = _rss()
    detect = _detector(kind)
    imported = _rss()
    for data in samples:
        detect(data)
    loaded = _rss()
    print(json.dumps({"fresh": fresh, "imported": imported, "loaded": loaded}))


def _pss_worker(kind: str, sets_path: str, set_name: str, queue, done) -> None:
    samples = _load(sets_path, set_name)
    detect = _detector(kind)
    for data in samples:
        detect(data)
    with open("/proc/self/smaps_rollup") as f:
        pss = next(int(line.split()[1]) * 1024 for line in f if line.startswith("Pss:"))
    queue.put(pss)
    done.wait(120)   # every worker alive at once, so that shared pages are shared


def pss_main(kind: str, sets_path: str, set_name: str, workers: int) -> None:
    """Prints the total PSS of `workers` forkserver processes that each
    detected every sample of the set."""
    import multiprocessing
    context = multiprocessing.get_context("forkserver")
    queue, done = context.Queue(), context.Event()
    procs = [context.Process(target=_pss_worker, args=(kind, sets_path, set_name, queue, done))
             for _ in range(workers)]
    for p in procs:
        p.start()
    try:
        sizes = [queue.get(timeout=300) for _ in procs]
    finally:
        done.set()
        for p in procs:
            p.join(60)
    print(json.dumps({"pss": sizes}))


# ---------------------------------------------------------------- the sides

class Side:
    """One detector in a worker process of its interpreter."""

    def __init__(self, label: str, python: str, kind: str, sets_path: str, cwd: str) -> None:
        self.label, self.python, self.kind = label, python, kind
        self.sets_path, self.cwd = sets_path, cwd
        self.error: str | None = None
        self.describe = ""
        self.proc: subprocess.Popen | None = None
        try:
            self.proc = subprocess.Popen(
                [python, str(HERE / "bench_engine.py"), "--worker", kind, sets_path],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=cwd)
            ready = self._read()
        except OSError as exc:
            ready = {"error": f"{type(exc).__name__}: {exc}"}
        if "error" in ready:
            self.error = ready["error"]
            self.close()
        else:
            self.describe = ready["describe"]

    def _read(self) -> dict:
        assert self.proc is not None and self.proc.stdout is not None
        line = self.proc.stdout.readline()
        if not line:
            return {"error": f"the worker ended (status {self.proc.wait()})"}
        return json.loads(line)

    def ask(self, **command) -> dict:
        if self.proc is None:
            return {"error": self.error or "no worker"}
        assert self.proc.stdin is not None
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()
        answer = self._read()
        if "error" in answer and self.proc.poll() is not None:
            self.error = answer["error"]
        return answer

    def run(self, *args: str, timeout: float = 600) -> dict:
        """One fresh interpreter running this script with args; its JSON."""
        out = subprocess.run([self.python, str(HERE / "bench_engine.py"), *args], cwd=self.cwd,
                             capture_output=True, text=True, timeout=timeout)
        if out.returncode != 0:
            tail = (out.stderr.strip().splitlines() or ["?"])[-1]
            return {"error": f"status {out.returncode}: {tail}"}
        return json.loads(out.stdout.strip().splitlines()[-1])

    def close(self) -> None:
        if self.proc is not None:
            if self.proc.stdin is not None:
                self.proc.stdin.close()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None


# ---------------------------------------------------------------- inputs

def _corpus_samples(smoke: bool):
    """(samples of 30, 300 and 3,000 bytes, the corpus, where they came from)."""
    sys.path.insert(0, str(HERE))
    import corpus as corpus_mod
    import samples as samples_mod
    import hashlib

    cache = corpus_mod.default_cache()
    built = (cache / f"text-v{corpus_mod.CORPUS_VERSION}" / "manifest.json").exists()
    if built and not smoke:
        corpus = corpus_mod.build(cache)
        # The sets accuracy.py keeps (same options as its defaults), read and
        # never written: another run's cache is left as it is.
        code = Path(samples_mod.__file__).read_text("utf-8")
        for split in ("held-out", "all", "tune"):
            options = dict(sizes=samples_mod.SIZES, cap=20, seed=0, split=split, files=True,
                           family_minimum=100, codec_minimum=50)
            key = hashlib.sha256(json.dumps([corpus.manifest, sorted(options.items()), code],
                                            sort_keys=True, default=str).encode()).hexdigest()[:16]
            path = cache / f"samples-{key}.pickle"
            if path.exists():
                with open(path, "rb") as f:
                    return pickle.load(f), corpus, f"the accuracy corpus ({split} split, {path.name})"
        found = samples_mod.make_samples(corpus, cap=3, files=False)
        return found, corpus, "the accuracy corpus (3 samples per language, codec and size)"
    languages = {"de", "fr", "ru", "ja", "zh_CN", "pl", "en"}
    corpus = corpus_mod.build_smoke(languages)
    labels = {"utf-8", "utf-16-le+bom", "utf-16-be", "cp1252", "cp1250", "koi8-r",
              "shift_jis", "gb18030"}
    found = samples_mod.make_samples(corpus, cap=1, labels=labels, files=False)
    return found, corpus, "installed manual pages (no corpus cache)" if not built else \
        "installed manual pages (smoke run)"


def _spread(items: list, n: int) -> list:
    """n items evenly spaced over the list (all of them if fewer)."""
    if len(items) <= n:
        return list(items)
    step = len(items) / n
    return [items[int(i * step)] for i in range(n)]


def sample_sets(smoke: bool) -> tuple[dict[str, list[bytes]], dict[str, str]]:
    """The inputs of every row, by name, and a line on where each came from."""
    sys.path.insert(0, str(HERE))
    import bench_detect
    import corpus as corpus_mod
    import samples as samples_mod

    found, corpus, source = _corpus_samples(smoke)
    per_size = 5 if smoke else 1000
    sets: dict[str, list[bytes]] = {}
    about: dict[str, str] = {}
    by_size: dict[str, list] = {}
    for s in found:
        by_size.setdefault(s.size, []).append(s)
    for size in ("30", "300", "3000"):
        chosen = _spread(sorted(by_size.get(size, []), key=lambda s: (s.label, s.language, s.index)),
                         per_size)
        if not chosen:   # no text at all: the typical texts of the detect rows
            chosen_data = [bench_detect.typical(kind, int(size)) for kind in bench_detect.TYPICAL]
            about[size] = "typical texts (no corpus text found)"
        else:
            chosen_data = [s.data for s in chosen]
            about[size] = (f"{len(chosen)} of {source}'s {len(by_size[size])} samples, "
                           f"{len({s.label for s in chosen})} codecs, "
                           f"{len({s.language for s in chosen})} languages")
        sets[size] = chosen_data

    big = []
    if not smoke:
        labels = {c for cs in samples_mod.FAMILIES.values() for c in cs} | {"utf-8", "utf-16-le"}
        big = samples_mod.make_samples(corpus, sizes=(64 * 1024,), cap=1, labels=labels,
                                       files=False)
        big = _spread(sorted(big, key=lambda s: (s.label, s.language)), 60)
    if big:
        sets["64K"] = [s.data for s in big]
        about["64K"] = (f"{len(big)} samples of 64 KiB from the corpus, "
                        f"{len({s.label for s in big})} codecs")
    else:
        sets["64K"] = [bench_detect.typical(kind, 64 * 1024) for kind in bench_detect.TYPICAL]
        about["64K"] = "the detect rows' typical texts at 64 KiB"

    files = corpus_mod.cjk_files()
    sets["cjk"] = [data for _codec, _language, data, _text in files]
    about["cjk"] = (f"CPython's cjkencodings: {', '.join(c for c, *_ in files)} "
                    f"({min(map(len, sets['cjk']), default=0)}-{max(map(len, sets['cjk']), default=0)} B)")

    pool = [s.data for s in found if s.size in ("30", "300", "3000")] or \
        [d for size in ("30", "300", "3000") for d in sets[size]]
    rng = random.Random(22)
    count = 60 if smoke else THREAD_SAMPLES
    stream = [pool[rng.randrange(len(pool))] for _ in range(count)]
    sets["threads"] = stream
    sets["threads-slow"] = stream[:min(count, THREAD_SAMPLES_SLOW)]
    about["threads"] = f"{count} samples drawn from the 30, 300 and 3,000-byte samples"

    # One sample of each language and codec family: every model rated.
    firsts: dict = {}
    for s in found:
        firsts.setdefault((s.language, s.family), s.data)
    sets["every-model"] = list(firsts.values()) + sets["cjk"]
    sets["one"] = [LEGACY_BYTES]
    about["every-model"] = (f"one sample of each language and codec family "
                            f"({len(sets['every-model'])} samples)")
    return sets, about


# ---------------------------------------------------------------- rows

def fmt(value, unit: str) -> str:
    if value is None:
        return "n/a"
    if unit == "ns":
        from table import fmt_ns
        return fmt_ns(value)
    if unit == "B":
        return f"{value / (1 << 20):.1f} MiB"
    if unit == "x":
        return f"{value:.2f}x"
    return f"{value:g} {unit}"


class Rows:
    def __init__(self, sides: list[Side]) -> None:
        self.baselines = [s for s in sides if s.kind == "sable" and s.label != "sable"]
        self.peer = next((s for s in sides if s.kind == "peer"), None)
        self.header()

    def header(self) -> None:
        cols = ["measure".ljust(34), "sable".ljust(10), PEER.ljust(18), "vs peer".ljust(9),
                "target".ljust(9), "result".ljust(6)]
        for b in self.baselines:
            cols += [f"sable {b.label}"[:14].ljust(14), "vs it".ljust(9)]
        print("  ".join(cols))
        print("  ".join("-" * len(c) for c in cols))

    def add(self, measure: str, unit: str, mine, peer, target, figures: dict,
            ratio=None, base_ratio=None, note: str = "", peer_reason: str = "") -> dict:
        """figures: baseline label -> its figure. `ratio` (default peer /
        mine) is judged against `target`; `base_ratio(figure)` gives a
        baseline's column (default figure / mine)."""
        from table import ROWS
        if ratio is None and mine and peer is not None:
            ratio = peer / mine
        if target is None:
            verdict = "info"
        elif ratio is None:
            verdict = "n/a"
        else:
            verdict = "PASS" if ratio >= target else "MISS"
        if peer is None and not peer_reason and self.peer is None:
            peer_reason = "peer not installed"
        elif peer is None and not peer_reason and self.peer is not None and self.peer.error:
            peer_reason = f"{PEER} failed: {self.peer.error}"
        cells = [measure.ljust(34), fmt(mine, unit).ljust(10), fmt(peer, unit).ljust(18),
                 ("n/a" if ratio is None else f"{ratio:.2f}x").ljust(9),
                 ("" if target is None else f">= {target:g}x").ljust(9), verdict.ljust(6)]
        for b in self.baselines:
            value = figures.get(b.label)
            if base_ratio is not None and value is not None:
                rel = base_ratio(value)
            else:
                rel = value / mine if value is not None and mine else None
            cells += [fmt(value, unit).ljust(14), ("n/a" if rel is None else f"{rel:.2f}x").ljust(9)]
        notes = "; ".join(n for n in (note, peer_reason) if n)
        print(("  ".join(cells) + ("  " + notes if notes else "")).rstrip(), flush=True)
        kind = {"ns": "time", "B": "memory", "x": "speed-up"}[unit]
        row = dict(group="engine", kernel=measure, input="engine", size=kind, module_ns=mine,
                   baseline=PEER if peer is not None else "-", baseline_ns=peer, ratio=ratio,
                   target=target, verdict=verdict, module_gbps=None, note=notes, unit=unit,
                   baselines={b.label: figures.get(b.label) for b in self.baselines})
        ROWS.append(row)
        return row


def _median_of_best(side: Side, name: str, rounds: list[list[int]]) -> float | None:
    if not rounds:
        return None
    best = [min(values) for values in zip(*rounds)]
    return statistics.median(best) if best else None


def detect_rows(rows: Rows, sides: list[Side], sets, about, smoke: bool) -> None:
    labels = {"30": "detect, median, 30 B", "300": "detect, median, 300 B",
              "3000": "detect, median, 3,000 B", "64K": "detect, median, 64 KiB",
              "cjk": "detect, median, CJK test files"}
    repeats = 1 if smoke else 3
    for name, label in labels.items():
        calls = 1 if smoke else (5 if name == "cjk" else 1)
        times: dict[str, list[list[int]]] = {s.label: [] for s in sides}
        for side in sides:
            side.ask(op="time", set=name, calls=1)        # warm: models, caches
        for _ in range(repeats):
            for side in sides:
                answer = side.ask(op="time", set=name, calls=calls)
                if "ns" in answer:
                    times[side.label].append(answer["ns"])
        medians = {s.label: _median_of_best(s, name, times[s.label]) for s in sides}
        mine = medians.get("sable")
        peer = medians.get(rows.peer.label) if rows.peer else None
        rows.add(label, "ns", mine, peer, SPEED_TARGETS[name],
                 {b.label: medians.get(b.label) for b in rows.baselines},
                 note=f"{len(sets[name])} inputs: {about[name]}")


def _wall(command: list[str], cwd: str) -> float | None:
    t0 = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - t0
    return seconds if done.returncode == 0 else None


def _walls(commands: dict[str, list[str]], rounds: int, cwd: str) -> dict[str, float | None]:
    """Median wall time of each command over rounds (all in turn in each
    round, after one untimed run each)."""
    for command in commands.values():
        _wall(command, cwd)
    seen: dict[str, list[float]] = {key: [] for key in commands}
    failed: set[str] = set()
    for _ in range(rounds):
        for key, command in commands.items():
            t = _wall(command, cwd)
            if t is None:
                failed.add(key)
            else:
                seen[key].append(t)
    return {key: (None if key in failed or not seen[key] else statistics.median(seen[key]))
            for key in commands}


def start_rows(rows: Rows, sides: list[Side], cwd: str, smoke: bool) -> None:
    rounds = 2 if smoke else 15
    sable_first = "import sable; sable.detect(b'x')"
    sable_legacy = f"import sable; sable.detect({LEGACY_BYTES!r})"
    peer_first = "import charset_normalizer; charset_normalizer.from_bytes(b'x').best()"
    peer_legacy = f"import charset_normalizer; charset_normalizer.from_bytes({LEGACY_BYTES!r}).best()"
    commands: dict[str, list[str]] = {}
    for side in sides:
        if side.error:
            continue
        commands[f"{side.python}|pass"] = [side.python, "-c", "pass"]
        first, legacy = (sable_first, sable_legacy) if side.kind == "sable" else (peer_first, peer_legacy)
        commands[f"{side.label}|first"] = [side.python, "-c", first]
        commands[f"{side.label}|legacy"] = [side.python, "-c", legacy]
    walls = _walls(commands, rounds, cwd)

    def over(side: Side | None, what: str) -> float | None:
        if side is None or side.error:
            return None
        t, bare = walls.get(f"{side.label}|{what}"), walls.get(f"{side.python}|pass")
        return None if t is None or bare is None else (t - bare) * 1e9

    mine = next(s for s in sides if s.label == "sable")
    bare = walls.get(f"{mine.python}|pass")
    note = f"python -c pass: {bare * 1e3:.1f} ms, median of {rounds}" if bare else ""
    rows.add("start: import, detect(b'x')", "ns", over(mine, "first"), over(rows.peer, "first"),
             START_TARGET, {b.label: over(b, "first") for b in rows.baselines}, note=note)
    rows.add("start: import, a legacy detect", "ns", over(mine, "legacy"),
             over(rows.peer, "legacy"), None, {b.label: over(b, "legacy") for b in rows.baselines},
             note="info: a first detect that rates models")


def _command(python: str, name: str, module: str) -> list[str]:
    script = Path(python).parent / name
    return [str(script)] if script.exists() else [python, "-m", module]


def cli_rows(rows: Rows, sides: list[Side], cwd: str, smoke: bool) -> None:
    rounds = 2 if smoke else 15
    path = Path(cwd) / "small.txt"
    path.write_bytes(SMALL_FILE_TEXT.encode("cp1252"))
    commands = {}
    for side in sides:
        if side.error:
            continue
        if side.kind == "sable":
            commands[side.label] = [*_command(side.python, "sable", "sable"), str(path)]
        else:
            commands[side.label] = [*_command(side.python, "normalizer", "charset_normalizer"),
                                    str(path)]
    walls = _walls(commands, rounds, cwd)
    ns = {key: (None if t is None else t * 1e9) for key, t in walls.items()}
    rows.add("CLI on one small file, wall", "ns", ns.get("sable"),
             ns.get(rows.peer.label) if rows.peer else None, CLI_TARGET,
             {b.label: ns.get(b.label) for b in rows.baselines},
             note=f"{path.stat().st_size} B of French in windows-1252, median of {rounds}")


def memory_rows(rows: Rows, sides: list[Side], sets, about, smoke: bool) -> None:
    repeats = 1 if smoke else 3
    added: dict[str, float | None] = {}
    imported: dict[str, float | None] = {}
    for side in sides:
        if side.error:
            continue
        runs = [side.run("--memory", side.kind, side.sets_path, "every-model") for _ in range(repeats)]
        runs = [r for r in runs if "error" not in r]
        if runs:
            added[side.label] = statistics.median(r["loaded"] - r["imported"] for r in runs)
            imported[side.label] = statistics.median(r["imported"] - r["fresh"] for r in runs)
    mine = added.get("sable")
    peer = added.get(rows.peer.label) if rows.peer else None
    note = (f"after {about['every-model']}, over the RSS after the import "
            f"(the import: sable +{(imported.get('sable') or 0) / (1 << 20):.1f} MiB"
            + (f", peer +{imported[rows.peer.label] / (1 << 20):.1f} MiB"
               if rows.peer and imported.get(rows.peer.label) is not None else "") + ")")
    rows.add("RSS added by every model", "B", mine, peer, 1.0,
             {b.label: added.get(b.label) for b in rows.baselines},
             ratio=None if not mine else MODEL_MEMORY_LIMIT / mine,
             note=f"target <= {MODEL_MEMORY_LIMIT >> 20} MiB (ratio: the limit / sable's); " + note)

    workers = 3 if smoke else PSS_WORKERS
    pss: dict[str, float | None] = {}
    for side in sides:
        if side.error:
            continue
        which = "every-model" if side.kind == "sable" else "one"
        answer = side.run("--pss", side.kind, side.sets_path, which, str(workers))
        pss[side.label] = sum(answer["pss"]) if "pss" in answer else None
    rows.add(f"PSS of {workers} forkserver workers", "B", pss.get("sable"),
             pss.get(rows.peer.label) if rows.peer else None, 1.0,
             {b.label: pss.get(b.label) for b in rows.baselines},
             note=f"sable's workers each detect {len(sets['every-model'])} samples (every model), "
                  f"the peer's one")


def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def thread_rows(rows: Rows, sides: list[Side], sets, smoke: bool) -> None:
    cores = _cores()
    ks = [k for k in (1, 2, 4, 8, 15) if k <= cores]
    repeats = 1 if smoke else 3
    best: dict[str, dict[int, float]] = {s.label: {} for s in sides}
    for side in sides:      # untimed: every sample seen once
        side.ask(op="threads", set="threads" if side.label == "sable" else "threads-slow", k=1)
    for _ in range(repeats):
        for side in sides:
            which = "threads" if side.label == "sable" else "threads-slow"
            for k in ks:
                answer = side.ask(op="threads", set=which, k=k)
                if "seconds" in answer:
                    got = best[side.label]
                    got[k] = min(got.get(k, math.inf), answer["seconds"])

    def speedup(label: str, k: int) -> float | None:
        got = best.get(label, {})
        return got[1] / got[k] if 1 in got and k in got else None

    n, slow = len(sets["threads"]), len(sets["threads-slow"])
    one = best["sable"].get(1)
    for k in ks[1:]:
        mine = speedup("sable", k)
        peer = speedup(rows.peer.label, k) if rows.peer else None
        rows.add(f"{k} threads over 1, {n} samples", "x", mine, peer, THREAD_TARGET,
                 {b.label: speedup(b.label, k) for b in rows.baselines},
                 ratio=None if mine is None else mine / k,
                 base_ratio=lambda value: value / k,
                 note=(f"one thread {one:.2f} s; " if one else "")
                      + f"ratios: speed-up / k; peer and baselines on {slow} samples")


def engine_rows(plan) -> None:
    """The group's rows, given run.py's Plan (a smoke run when its repeats
    last under a millisecond)."""
    smoke = plan.min_ns < 1_000_000
    run_group(smoke)


def run_group(smoke: bool, detect_only: bool = False) -> None:
    from importlib.util import find_spec

    print()
    print("== sable against " + PEER + " and baseline sable (one run; each detector in a worker)")
    baselines = list(BASELINES)
    if not baselines and os.environ.get("SABLE_BENCH_BASELINE"):
        baselines = [parse_baseline(b) for b in os.environ["SABLE_BENCH_BASELINE"].split(",") if b]
    with tempfile.TemporaryDirectory(prefix="sable-bench-engine-") as cwd:
        t0 = time.perf_counter()
        sets, about = sample_sets(smoke)
        # One file a set, so that a worker reads only what it detects.
        sets_path = os.path.join(cwd, "sets")
        os.mkdir(sets_path)
        for name, items in sets.items():
            with open(os.path.join(sets_path, name + ".pickle"), "wb") as f:
                pickle.dump(items, f, protocol=4)
        print(f"inputs ready in {time.perf_counter() - t0:.1f} s")
        sides = [Side("sable", sys.executable, "sable", sets_path, cwd)]
        sides += [Side(label, path, "sable", sets_path, cwd) for label, path in baselines]
        peer_reason = ""
        if find_spec("charset_normalizer") is not None:
            sides.append(Side(PEER, sys.executable, "peer", sets_path, cwd))
        else:
            peer_reason = f"{PEER} not installed (pip install {PEER}): its columns are skipped"
        try:
            for side in sides:
                print(f"  {side.label:20} {side.python}: " + (side.describe or f"FAILED: {side.error}"))
            if peer_reason:
                print(f"  {peer_reason}")
            if not baselines:
                print("  no baseline sable (--baseline-python; bench/baseline.sh makes one)")
            if sides[0].error:
                from table import ROWS
                ROWS.append(dict(group="engine", kernel="engine group", input="", size="",
                                 module_ns=None, baseline="-", baseline_ns=None, ratio=None,
                                 target=None, verdict="n/a", module_gbps=None,
                                 note=f"module error: sable's worker failed: {sides[0].error}"))
                print(f"skipped: sable's worker failed ({sides[0].error})")
                return
            live = [s for s in sides if not s.error]
            rows = Rows(sides)
            detect_rows(rows, live, sets, about, smoke)
            if detect_only:
                return
            start_rows(rows, live, cwd, smoke)
            cli_rows(rows, live, cwd, smoke)
            memory_rows(rows, live, sets, about, smoke)
            thread_rows(rows, live, sets, smoke)
        finally:
            for side in sides:
                side.close()


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["--worker"]:
        worker_main(*argv[1:3])
        return 0
    if argv[:1] == ["--memory"]:
        memory_main(*argv[1:4])
        return 0
    if argv[:1] == ["--pss"]:
        pss_main(argv[1], argv[2], argv[3], int(argv[4]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--smoke", action="store_true", help="every row once on tiny inputs")
    parser.add_argument("--baseline-python", action="append", default=[], metavar="[LABEL=]PATH",
                        help="the interpreter of a venv with a baseline sable (repeatable)")
    parser.add_argument("--json", metavar="FILE", help="write the rows as JSON")
    parser.add_argument("--detect-only", action="store_true",
                        help="the detect rows alone (speed), without start, CLI, memory and threads")
    args = parser.parse_args(argv)
    sys.path.insert(0, str(HERE))
    from table import ROWS, summary
    BASELINES.extend(parse_baseline(b) for b in args.baseline_python)
    run_group(args.smoke, args.detect_only)
    summary()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(ROWS, f, indent=1)
    broken = [r for r in ROWS if r["module_ns"] is None]
    return 1 if args.smoke and broken else 0


if __name__ == "__main__":
    sys.exit(main())
