"""Accuracy benchmark: sable beside charset-normalizer on real text.

    pip install . charset-normalizer
    python bench/accuracy.py                    # build the corpus once, then the full run
    python bench/accuracy.py --smoke            # a handful of samples, no apt
    python bench/accuracy.py --json out.json    # every figure, for machines
    python bench/accuracy.py --no-baseline --sizes 300 --failures cyrillic
    python bench/accuracy.py --quick --baseline-python main=/work/venvs/bench-base/bin/python

A sample counts as right when the codec a detector names decodes it to
exactly its text (so latin-1 for pure ASCII text is right, and a decoder
that keeps U+FEFF is wrong). See bench/README.md for the corpus and targets.
"""

from __future__ import annotations

import argparse
import codecs
import hashlib
import json
import os
import pickle
import platform
import statistics
import sys
import time
from collections import defaultdict
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus as corpus_mod  # noqa: E402
import samples as samples_mod  # noqa: E402
from samples import (CLASSES, FAMILIES, SIZES, UNICODE_FORMS, Sample, decodes_to,  # noqa: E402
                     family, make_class_samples, make_samples)

# (encoding, language, confidence, language_confidence or None)
Guess = tuple[Optional[str], Optional[str], Optional[float], Optional[float]]


# ---------------------------------------------------------------- detectors

@dataclass
class Detector:
    name: str
    detect: Callable[[bytes], Guess]
    version: str
    languages: bool   # whether it names a language we can check


def _sable_guess(d) -> Guess:
    lc = getattr(d, "language_confidence", None)
    return d.encoding, d.language, d.confidence, (None if lc is None else float(lc))


def _sable_version(sable) -> str:
    version = getattr(sable, "__version__", None)
    if version is None:
        try:
            from importlib.metadata import version as dist_version
            version = dist_version("sable-core")
        except Exception:  # not installed as a distribution (a source tree on the path)
            version = "?"
    return f"{version} from {Path(sable.__file__).parent}"


def sable_detector() -> Detector:
    import sable

    def detect(data: bytes) -> Guess:
        return _sable_guess(sable.detect(data))

    return Detector("sable", detect, _sable_version(sable), True)


def worker_main(inputs: str, outputs: str) -> int:
    """Run by another interpreter (--baseline-python): detect every input
    with the sable installed there, after the same warm-up as in process."""
    import sable
    with open(inputs, "rb") as f:
        datas, warm = pickle.load(f)
    for data in warm:
        sable.detect(data)
    clock = time.perf_counter
    guesses, seconds = [], []
    for data in datas:
        t0 = clock()
        try:
            guess = _sable_guess(sable.detect(data))
        except Exception as e:  # an answer of its own, as in process
            guess = (f"raised {type(e).__name__}", None, None, None)
        seconds.append(clock() - t0)
        guesses.append(guess)
    with open(outputs, "wb") as f:
        pickle.dump((guesses, seconds, _sable_version(sable)), f)
    return 0


@dataclass
class WorkerDetector:
    """sable as another interpreter has it installed, run in a process of
    that interpreter started in an empty folder (so that it imports its own
    installed package), on all the samples at once."""
    name: str
    python: str
    version: str = "?"
    languages: bool = True

    def run_all(self, datas: list[bytes], warm: list[bytes]) -> tuple[list[Guess], list[float]]:
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory(prefix="sable-accuracy-") as tmp:
            inputs, outputs = Path(tmp, "in.pickle"), Path(tmp, "out.pickle")
            with open(inputs, "wb") as f:
                pickle.dump((datas, warm), f, protocol=4)
            env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
            done = subprocess.run([self.python, str(Path(__file__).resolve()), "--worker",
                                   str(inputs), str(outputs)], cwd=tmp, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"{self.name} ({self.python}) failed: {done.stderr[-2000:]}")
            with open(outputs, "rb") as f:
                guesses, seconds, self.version = pickle.load(f)
        return [tuple(g) for g in guesses], seconds


def baseline_workers(interpreters: list[str]) -> list[WorkerDetector]:
    """[LABEL=]PATH of each interpreter; the label defaults to the commit
    that bench/baseline.sh records beside the venv."""
    out = []
    for given in interpreters:
        label, _, path = given.rpartition("=")
        if not label:  # (the venv's folder: its python is a link out of it)
            venv = Path(path).absolute().parent.parent
            recorded = venv / "sable-commit"
            label = recorded.read_text().strip()[:7] if recorded.exists() else venv.name
        out.append(WorkerDetector(f"sable@{label}", path))
    return out


def standin_detector() -> Detector:
    """A trivial detector that tests this harness while sable does not exist:
    BOMs, then strict UTF-8, then windows-1252. Never shipped."""

    def detect(data: bytes) -> Guess:
        for bom, name in ((codecs.BOM_UTF32_LE, "utf-32"), (codecs.BOM_UTF32_BE, "utf-32"),
                          (codecs.BOM_UTF8, "utf-8-sig"), (codecs.BOM_UTF16_LE, "utf-16"),
                          (codecs.BOM_UTF16_BE, "utf-16")):
            if data.startswith(bom):
                return name, None, 1.0, None
        try:
            data.decode("utf-8")
            return "utf-8", "en", 0.9, None
        except UnicodeDecodeError:
            return "cp1252", None, 0.5, None

    return Detector("standin", detect, "harness", True)


def baseline_detector() -> Detector | None:
    try:
        import charset_normalizer
    except ImportError:
        return None
    from_bytes = charset_normalizer.from_bytes

    def detect(data: bytes) -> Guess:
        best = from_bytes(data).best()
        return (best.encoding if best is not None else None), None, None, None

    return Detector("charset-normalizer", detect, charset_normalizer.__version__, False)


# ---------------------------------------------------------------- running

@dataclass
class Outcome:
    sample: Sample
    guesses: list[Guess] = field(default_factory=list)   # one per detector
    right: list[bool] = field(default_factory=list)
    seconds: list[float] = field(default_factory=list)


def same_language(guess: str | None, truth: str) -> bool:
    if not guess:
        return False
    guess = guess.replace("_", "-").split("-")[0].lower()
    return guess == truth or {guess, truth} == {"nb", "no"}


def rss_mib() -> float | None:
    """The process's resident memory now (Linux), in MiB."""
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20
    except (OSError, ValueError, IndexError):
        return None


def _warm_inputs(samples: list[Sample]) -> list[bytes]:
    firsts = {}
    for s in samples:
        firsts.setdefault((s.language, s.family), s)
    return [s.data for s in firsts.values()]


def warm_up(samples: list[Sample], detectors: list) -> dict[str, float | None]:
    """Untimed calls on one sample of each language and codec family, so that
    lazily loaded models are in place before the clock runs; returns how much
    each detector's warm-up grew the process (MiB). A worker warms up in its
    own process, unmeasured."""
    warm = _warm_inputs(samples)
    grown = {}
    for d in detectors:
        if isinstance(d, WorkerDetector):
            grown[d.name] = None
            continue
        before = rss_mib()
        for data in warm:
            _call(d, data)
        after = rss_mib()
        grown[d.name] = None if before is None or after is None else after - before
    return grown


def run(samples: list[Sample], detectors: list,
        progress: Callable[[int, int], None]) -> list[Outcome]:
    """Each sample through every detector: those in this process in turn on
    each sample, the workers on all the samples in their processes."""
    answers: dict[int, tuple[list[Guess], list[float]]] = {}
    local = [(k, d) for k, d in enumerate(detectors) if not isinstance(d, WorkerDetector)]
    for k, _d in local:
        answers[k] = ([], [])
    clock = time.perf_counter
    for i, s in enumerate(samples):
        for k, d in local:
            t0 = clock()
            guess = _call(d, s.data)
            answers[k][1].append(clock() - t0)
            answers[k][0].append(guess)
        if i % 200 == 0:
            progress(i, len(samples))
    progress(len(samples), len(samples))
    warm = _warm_inputs(samples)
    for k, d in enumerate(detectors):
        if isinstance(d, WorkerDetector):
            answers[k] = d.run_all([s.data for s in samples], warm)
    outcomes = []
    for i, s in enumerate(samples):
        o = Outcome(s)
        for k in range(len(detectors)):
            guess = answers[k][0][i]
            o.guesses.append(guess)
            o.seconds.append(answers[k][1][i])
            o.right.append(decodes_to(s.data, guess[0], s.text))
        outcomes.append(o)
    return outcomes


def _call(d: Detector, data: bytes) -> Guess:
    try:
        return d.detect(data)
    except Exception as e:  # a detector that raises has no answer
        return f"raised {type(e).__name__}", None, None, None


def cached_samples(corpus: corpus_mod.Corpus, cache: Path, **options) -> list[Sample]:
    """The samples for these options, from the cache when the corpus, the
    sampling code and the options are the same as when it was written."""
    key = hashlib.sha256(json.dumps(
        [corpus.manifest, sorted(options.items()),
         Path(samples_mod.__file__).read_text("utf-8")], sort_keys=True, default=str
    ).encode()).hexdigest()[:16]
    path = cache / f"samples-{key}.pickle"
    if path.exists():
        with open(path, "rb") as f:
            return pickle.load(f)
    found = make_samples(corpus, **options)
    # Keep the latest set besides this one (say the other split): ~70 MB each.
    for old in sorted(cache.glob("samples-*.pickle"), key=lambda p: p.stat().st_mtime)[:-1]:
        old.unlink()
    tmp = path.with_suffix(".tmp")
    with open(tmp, "wb") as f:
        pickle.dump(found, f, protocol=pickle.HIGHEST_PROTOCOL)
    tmp.replace(path)
    return found


# ---------------------------------------------------------------- figures

def share(values: list[bool]) -> float | None:
    return sum(values) / len(values) if values else None


def figures(outcomes: list[Outcome], detectors: list) -> dict:
    """The figures of the corpus's running text, and beside them those of
    each class (CLASSES) and the calibration of each detector's confidence."""
    every = outcomes
    outcomes = [o for o in every if o.sample.kind == "prose"]
    sizes = sorted({o.sample.size for o in outcomes}, key=_size_key)
    out: dict = {"sizes": sizes, "detectors": {}, "samples": {}}
    for size in sizes:
        out["samples"][size] = sum(o.sample.size == size for o in outcomes)

    def group(key: Callable[[Sample], str]) -> dict:
        table: dict = defaultdict(lambda: defaultdict(list))
        for o in outcomes:
            table[key(o.sample)][o.sample.size].append(o)
        return table

    by_codec, by_family, by_language = (group(lambda s: s.label), group(lambda s: s.family),
                                        group(lambda s: s.language))
    by_size = group(lambda s: "all")["all"]
    for k, d in enumerate(detectors):
        def acc(table: dict) -> dict:
            return {name: {size: _acc(cell, k) for size, cell in row.items()}
                    for name, row in sorted(table.items())}

        info: dict = {
            "version": d.version,
            "overall": {size: _acc(by_size[size], k) for size in sizes},
            "macro": {size: _macro(by_codec, size, k) for size in sizes},
            "family": acc(by_family), "codec": acc(by_codec), "language": acc(by_language),
            "time": {size: _times(by_size[size], k) for size in sizes},
        }
        if d.languages:
            info["language_accuracy"] = {
                size: share([same_language(o.guesses[k][1], o.sample.iso) for o in by_size[size]])
                for size in sizes}
            info["language_accuracy_by_language"] = {
                lang: {size: share([same_language(o.guesses[k][1], o.sample.iso) for o in cell])
                       for size, cell in row.items()}
                for lang, row in sorted(by_language.items())}
        out["detectors"][d.name] = info
    out["indistinguishable"] = {
        label: {size: share([bool(o.sample.alike) for o in cell]) for size, cell in row.items()}
        for label, row in sorted(by_codec.items())}
    out["codec_samples"] = {label: {size: len(cell) for size, cell in row.items()}
                            for label, row in sorted(by_codec.items())}
    out["classes"] = class_figures(every, detectors)
    out["calibration"] = calibration_figures(every, detectors)
    out["tiny_certain"] = tiny_certain(every, detectors)
    return out


def class_figures(outcomes: list[Outcome], detectors: list) -> dict:
    """kind -> size -> {"n", detector -> {"accuracy", "language"}}; also per
    codec of the class under "codecs"."""
    cells: dict = defaultdict(lambda: defaultdict(list))
    codec_cells: dict = defaultdict(lambda: defaultdict(lambda: defaultdict(list)))
    for o in outcomes:
        if o.sample.kind != "prose":
            cells[o.sample.kind][o.sample.size].append(o)
            codec_cells[o.sample.kind][o.sample.label][o.sample.size].append(o)

    def cell(group: list[Outcome]) -> dict:
        row: dict = {"n": len(group)}
        for k, d in enumerate(detectors):
            row[d.name] = {"accuracy": share([o.right[k] for o in group]),
                           "language": share([same_language(o.guesses[k][1], o.sample.iso)
                                              for o in group]) if d.languages else None}
        return row

    return {kind: {"sizes": {size: cell(group) for size, group in sorted(
                       by_size.items(), key=lambda x: _size_key(x[0]))},
                   "codecs": {label: {size: cell(group) for size, group in row.items()}
                              for label, row in sorted(codec_cells[kind].items())}}
            for kind, by_size in cells.items()}


BINS = 10


def reliability(pairs: list[tuple[float, bool]], bins: int = BINS) -> dict:
    """Reliability table of (confidence, right) pairs in `bins` equal bins
    of confidence (1.0 in the last), and the expected calibration error:
    the bins' gaps between share right and mean confidence, weighted by
    their counts."""
    table: list[list[tuple[float, bool]]] = [[] for _ in range(bins)]
    for confidence, right in pairs:
        table[min(max(int(confidence * bins), 0), bins - 1)].append((confidence, right))
    rows, gap = [], 0.0
    for i, group in enumerate(table):
        n = len(group)
        mean = sum(c for c, _r in group) / n if n else None
        right = sum(r for _c, r in group) / n if n else None
        if n:
            gap += n * abs(right - mean)
        rows.append({"low": i / bins, "high": (i + 1) / bins, "n": n,
                     "mean_confidence": mean, "right": right})
    total = len(pairs)
    return {"n": total, "bins": rows, "ece": gap / total if total else None}


def calibration_figures(outcomes: list[Outcome], detectors: list) -> dict:
    """detector -> size -> {"confidence": table, "language_confidence": table
    or None}, over every sample of the size (running text and classes)."""
    out: dict = {}
    sizes = sorted({o.sample.size for o in outcomes}, key=_size_key)
    for k, d in enumerate(detectors):
        per: dict = {}
        for size in sizes:
            cell = [o for o in outcomes if o.sample.size == size]
            enc = [(o.guesses[k][2], o.right[k]) for o in cell
                   if len(o.guesses[k]) > 2 and o.guesses[k][2] is not None]
            lang = [(o.guesses[k][3], same_language(o.guesses[k][1], o.sample.iso)) for o in cell
                    if len(o.guesses[k]) > 3 and o.guesses[k][3] is not None]
            if enc:
                per[size] = {"confidence": reliability(enc),
                             "language_confidence": reliability(lang) if lang else None}
        if per:
            out[d.name] = per
    return out


def failure_classes(outcomes: list[Outcome], k: int, limit: int = 10) -> list[dict]:
    """The commonest misses of detector k by (class, true codec, guessed
    codec), with one example each."""
    groups: dict = defaultdict(list)
    for o in outcomes:
        if not o.right[k]:
            guess = o.guesses[k][0]
            try:
                guess = codecs.lookup(guess).name if guess else None
            except LookupError:
                pass
            groups[(o.sample.kind, o.sample.label, guess)].append(o)
    out = []
    for (kind, label, guess), group in sorted(groups.items(), key=lambda x: -len(x[1]))[:limit]:
        o = min(group, key=lambda o: (len(o.sample.data), o.sample.name))
        sizes: dict = defaultdict(int)
        for g in group:
            sizes[g.sample.size] += 1
        out.append({"kind": kind, "truth": label, "guess": guess, "count": len(group),
                    "sizes": dict(sizes), "example": o.sample.name,
                    "text": o.sample.text[:60], "got": _decoded(o.sample.data, guess)[:60],
                    "language": o.guesses[k][1]})
    return out


def _decoded(data: bytes, encoding: str | None) -> str:
    if not encoding:
        return "<no encoding>"
    try:
        return data.decode(encoding)
    except (LookupError, UnicodeDecodeError, TypeError, ValueError) as e:
        return f"<{type(e).__name__}>"


def _acc(cell: list[Outcome], k: int) -> dict:
    return {"n": len(cell), "right": sum(o.right[k] for o in cell),
            "accuracy": share([o.right[k] for o in cell])}


def _macro(by_codec: dict, size: str, k: int) -> float | None:
    shares = [share([o.right[k] for o in row[size]]) for row in by_codec.values() if row.get(size)]
    return sum(shares) / len(shares) if shares else None


def _times(cell: list[Outcome], k: int) -> dict:
    t = [o.seconds[k] for o in cell]
    return {"median_ms": statistics.median(t) * 1e3, "mean_ms": statistics.fmean(t) * 1e3} if t else {}


def _size_key(size: str) -> tuple[int, int]:
    if size in ("file", "tiny"):
        return (1 if size == "file" else -1, 0)
    return (0, int(size))


# ---------------------------------------------------------------- targets

def targets(fig: dict, main: str, baseline: str | None) -> list[dict]:
    """The issue's targets, each with its figure and a PASS/MISS verdict."""
    rows = []
    mine = fig["detectors"][main]

    def acc(table: dict, size: str) -> float | None:
        cell = table.get(size)
        return cell["accuracy"] if cell else None

    def row(measure: str, target: str, figure: str, ok: bool | None) -> None:
        rows.append({"measure": measure, "target": target, "figure": figure,
                     "verdict": "n/a" if ok is None else ("PASS" if ok else "MISS")})

    a3 = acc(mine["overall"], "3000")
    row("accuracy, 3,000 bytes", ">= 98% overall", _pct(a3), None if a3 is None else a3 >= 0.98)
    codec3 = [(acc(sizes, "3000"), label) for label, sizes in mine["codec"].items()
              if acc(sizes, "3000") is not None]
    if codec3:
        low, label = min(codec3)
        below = [lb for a, lb in sorted(codec3) if a < 0.90]
        row("accuracy, 3,000 bytes, each codec", ">= 90%",
            f"lowest {label} {_pct(low)}" + (f"; below 90%: {', '.join(below)}" if below else ""),
            low >= 0.90)
    a300 = acc(mine["overall"], "300")
    row("accuracy, 300 bytes", ">= 93% overall", _pct(a300), None if a300 is None else a300 >= 0.93)
    if baseline:
        base = fig["detectors"][baseline]
        for size in fig["sizes"]:
            if size == "file":
                continue
            m, b = acc(mine["overall"], size), acc(base["overall"], size)
            row(f"ahead of {baseline}, {size} bytes, overall", "ahead",
                f"{_pct(m)} vs {_pct(b)}", _ahead(m, b))
            behind = [f"{fam} {_pct(acc(mine['family'][fam], size))} vs "
                      f"{_pct(acc(base['family'][fam], size))}"
                      for fam in mine["family"]
                      if size in mine["family"][fam]
                      and not _ahead(acc(mine["family"][fam], size), acc(base["family"][fam], size))]
            row(f"ahead of {baseline}, {size} bytes, every codec family", "ahead",
                "behind or level: " + "; ".join(behind) if behind else "all ahead", not behind)
        t_m = mine["time"].get("3000", {}).get("median_ms")
        t_b = base["time"].get("3000", {}).get("median_ms")
        if t_m and t_b:
            row("time per 3,000-byte sample, median", f"<= 1/30 of {baseline}",
                f"{t_m:.3f} ms vs {t_b:.3f} ms (1/{t_b / t_m:.1f})", t_m <= t_b / 30)
    return rows


def issue_targets(fig: dict, main: str, peers: list[str]) -> list[dict]:
    """The rows of issue 23's table that this benchmark measures, each with
    its figure and a MET/MISS verdict (n/a where nothing was measured)."""
    rows: list[dict] = []
    classes = fig.get("classes", {})
    mine = fig["detectors"][main]

    def row(measure: str, target: str, figure: str, ok: bool | None) -> None:
        rows.append({"measure": measure, "target": target, "figure": figure,
                     "verdict": "n/a" if ok is None else ("MET" if ok else "MISS")})

    def class_acc(kind: str, size: str, key: str = "accuracy") -> float | None:
        cell = classes.get(kind, {}).get("sizes", {}).get(size)
        return cell[main][key] if cell else None

    for size, goal in (("300", 0.97), ("3000", 0.99)):
        a = class_acc("cjk-tables", size)
        row(f"CJK text with tables and symbols (GBK, Big5, GB18030, UTF-16LE), {size} B",
            f">= {goal:.0%}", _pct(a), None if a is None else a >= goal)
    for kind, what in (("zh-classical", "classical Chinese (GBK, GB18030)"),
                       ("zh-literary", "literary Chinese (GBK)"),
                       ("ar-vowelled", "Arabic with vowels (windows-1256)"),
                       ("ja-kana", "kana-only Japanese (Shift_JIS)")):
        a = class_acc(kind, "300")
        row(f"{what}, 300 B", ">= 97%", _pct(a), None if a is None else a >= 0.97)
    for size, goal in (("30", 0.95), ("300", 0.995), ("3000", 0.998)):
        fams = [(cell[size]["accuracy"], fam) for fam, cell in mine["family"].items()
                if size in cell]
        if not fams:
            row(f"every family, {size} B", f">= {goal:.1%}", "-", None)
            continue
        low = [f"{fam} {_pct(a)}" for a, fam in sorted(fams) if a < goal]
        row(f"every family, {size} B", f">= {goal:.1%}".replace(".0%", "%"),
            f"lowest {min(fams)[1]} {_pct(min(fams)[0])}"
            + (f"; below: {', '.join(low)}" if low else ""), not low)
        if size == "30":
            for peer in peers:
                other = fig["detectors"][peer]["family"]
                behind = [f"{fam} {_pct(a)} vs {_pct(other[fam][size]['accuracy'])}"
                          for a, fam in sorted(fams)
                          if fam in other and size in other[fam]
                          and not _ahead(a, other[fam][size]["accuracy"])]
                row(f"every family, {size} B, ahead of {peer}", "ahead",
                    "behind or level: " + "; ".join(behind) if behind else "all ahead",
                    not behind)
    a = class_acc("mixed", "3000", "language")
    row("language, 3,000 B, mixed text", ">= 99%", _pct(a), None if a is None else a >= 0.99)
    for size, cal in fig.get("calibration", {}).get(main, {}).items():
        if size == "file":  # a handful of files as they stand: shown, not a target
            continue
        ece = cal["confidence"]["ece"]
        size = _size_name(size)
        row(f"expected calibration error of confidence, {size}", "<= 0.03",
            "-" if ece is None else f"{ece:.3f}", None if ece is None else ece <= 0.03)
        lang = cal.get("language_confidence")
        if lang and lang["ece"] is not None:
            row(f"expected calibration error of language_confidence, {size}", "<= 0.03",
                f"{lang['ece']:.3f}", lang["ece"] <= 0.03)
    sure = fig.get("tiny_certain", {}).get(main)
    if sure is not None:
        row("tiny samples (5-20 B) answered at 1.0 where another reading is possible",
            "none", f"{sure['certain']} of {sure['n']}", sure["certain"] == 0)
    return rows


def tiny_certain(outcomes: list[Outcome], detectors: list) -> dict:
    """detector -> how many tiny samples it answered with confidence 1.0
    although another listed codec reads them as another text."""
    out = {}
    tiny = [o for o in outcomes if o.sample.size == "tiny"]
    if not tiny:
        return out
    readings = {id(o): _other_reading(o.sample) for o in tiny}
    for k, d in enumerate(detectors):
        confs = [o.guesses[k][2] if len(o.guesses[k]) > 2 else None for o in tiny]
        if all(c is None for c in confs):
            continue
        out[d.name] = {"n": len(tiny), "certain": sum(
            1 for o, c in zip(tiny, confs) if c is not None and c >= 1.0 and readings[id(o)])}
    return out


def _other_reading(s: Sample) -> bool:
    for name in samples_mod.LISTED_DECODERS:
        try:
            if s.data.decode(name) != s.text:
                return True
        except (UnicodeDecodeError, LookupError):
            continue
    return False


def _size_name(size: str) -> str:
    """"300 B", "tiny (5-20 B)", "CPython's test files"."""
    return {"tiny": "tiny (5-20 B)", "file": "CPython's test files"}.get(size, f"{size} B")


def _ahead(mine: float | None, base: float | None) -> bool:
    """Ahead, or both perfect (no one can be ahead of 100%)."""
    if mine is None or base is None:
        return False
    return mine > base or mine == base == 1.0


def _pct(x: float | None) -> str:
    return "-" if x is None else f"{100 * x:.1f}%"


# ---------------------------------------------------------------- printing

def report(fig: dict, names: list[str], target_rows: list[dict], out=sys.stdout) -> None:
    sizes = fig["sizes"]
    p = lambda *a: print(*a, file=out)  # noqa: E731
    head = "".join(f"{s:>8}" for s in sizes)

    p("\n== Accuracy: the named codec decodes the sample to exactly its text")
    p(f"{'':34}{head}")
    p(f"{'samples':34}" + "".join(f"{fig['samples'][s]:>8}" for s in sizes))
    for name in names:
        d = fig["detectors"][name]
        p(f"{name + ' overall':34}" + "".join(f"{_pct(_a(d['overall'].get(s))):>8}" for s in sizes))
        p(f"{name + ' mean of codecs':34}" + "".join(f"{_pct(d['macro'].get(s)):>8}" for s in sizes))
        if "language_accuracy" in d:
            p(f"{name + ' language':34}"
              + "".join(f"{_pct(d['language_accuracy'].get(s)):>8}" for s in sizes))

    def table(title: str, key: str, extra: Callable[[str], str] | None = None,
              extra_head: str = "") -> None:
        p(f"\n== {title} (" + " | ".join(names) + ")")
        cols = " | ".join(head for _ in names)
        p(f"{'':16}{cols}{extra_head}")
        for name in sorted(fig["detectors"][names[0]][key], key=lambda n: _order(key, n)):
            cells = []
            for det in names:
                row = fig["detectors"][det][key].get(name, {})
                cells.append("".join(f"{_pct(_a(row.get(s))):>8}" for s in sizes))
            p(f"{name:16}" + " | ".join(cells) + (extra(name) if extra else ""))

    table("By codec family", "family")
    indist = fig["indistinguishable"]
    table("By codec", "codec",
          lambda label: "   " + "".join(f"{_pct(indist[label].get(s)):>7}" for s in sizes),
          "   indistinguishable" )
    namers = [n for n in names if "language_accuracy_by_language" in fig["detectors"][n]]

    def language_named(lang: str) -> str:
        return "".join("   " + "".join(
            f"{_pct(fig['detectors'][n]['language_accuracy_by_language'][lang].get(s)):>7}"
            for s in sizes) for n in namers)

    table("By language", "language", language_named,
          "".join(f"   language named right by {n}" for n in namers))

    p(f"\n== Time per sample, ms: median / mean\n{'':28}" + "".join(f"{s:>16}" for s in sizes))
    for name in names:
        t = fig["detectors"][name]["time"]
        p(f"{name:28}" + "".join(
            f"{t[s]['median_ms']:>7.3f} /{t[s]['mean_ms']:>7.3f}" if t.get(s) else f"{'-':>16}"
            for s in sizes))

    p("\n== Targets")
    for r in target_rows:
        p(f"{r['verdict']:5} {r['measure']} ({r['target']}): {r['figure']}")


# Classes whose language the report gives beside the codec (the rest: in --json).
_LANGUAGE_SHOWN = ("mixed", "cjk-tables")


def report_classes(fig: dict, names: list[str], out=sys.stdout) -> None:
    p = lambda *a: print(*a, file=out)  # noqa: E731
    classes = fig.get("classes", {})
    if not classes:
        return
    p("\n== Classes of text (codec right; language right where named), " + " | ".join(names))
    for kind in (k for k in CLASSES if k in classes):
        p(f"{kind}: {CLASSES[kind]}")
        rows = [("all", classes[kind]["sizes"])] + sorted(classes[kind]["codecs"].items())
        for label, by_size in rows:
            cells = []
            for size, cell in sorted(by_size.items(), key=lambda x: _size_key(x[0])):
                parts = []
                for name in names:
                    c = cell[name]
                    text = _pct(c["accuracy"])
                    if kind in _LANGUAGE_SHOWN and c["language"] is not None:
                        text += f" lang {_pct(c['language'])}"
                    parts.append(text)
                cells.append(f"{_size_name(size):>7} n={cell['n']:<4} " + " | ".join(parts))
            p(f"  {label:10} " + "   ".join(cells))


def report_calibration(fig: dict, out=sys.stdout) -> None:
    p = lambda *a: print(*a, file=out)  # noqa: E731
    for name, per in fig.get("calibration", {}).items():
        for field_name in ("confidence", "language_confidence"):
            tables = {size: cal[field_name] for size, cal in per.items() if cal.get(field_name)}
            if not tables:
                continue
            p(f"\n== Calibration of {name}'s {field_name} (every sample of a size): "
              "bin, count, mean confidence, share right")
            for size, table in sorted(tables.items(), key=lambda x: _size_key(x[0])):
                p(f"  {_size_name(size)}: {table['n']} answers, expected calibration error "
                  f"{table['ece']:.3f}")
                for b in table["bins"]:
                    if b["n"]:
                        p(f"    {b['low']:.1f}-{b['high']:.1f} {b['n']:>6} "
                          f"{b['mean_confidence']:>6.3f} {_pct(b['right']):>7}")


def report_failure_classes(rows: list[dict], name: str, out=sys.stdout) -> None:
    p = lambda *a: print(*a, file=out)  # noqa: E731
    p(f"\n== {name}: the commonest misses, by class, true codec and guessed codec "
      "(one example each, escaped)")
    for r in rows:
        sizes = ", ".join(f"{n} at {size}" for size, n in
                          sorted(r["sizes"].items(), key=lambda x: _size_key(x[0])))
        p(f"{r['count']:>5}  {r['kind']:13} {r['truth']:12} -> {r['guess']!s:14} ({sizes})")
        p(f"       {r['example']}: text {ascii(r['text'])}")
        p(f"       read as {ascii(r['got'])} (language {r['language']})")


def _a(cell: dict | None) -> float | None:
    return cell["accuracy"] if cell else None


_FAMILY_ORDER = ["utf-8", "utf-16/32", *FAMILIES]
_CODEC_ORDER = [*UNICODE_FORMS, *(c for cs in FAMILIES.values() for c in cs)]


def _order(key: str, name: str):
    if key == "family":
        return _FAMILY_ORDER.index(name)
    if key == "codec":
        return _CODEC_ORDER.index(name)
    return name


def print_failures(outcomes: list[Outcome], k: int, name: str, which: str, limit: int) -> None:
    misses = [o for o in outcomes if not o.right[k]
              and which in ("all", o.sample.label, o.sample.family, o.sample.language,
                            o.sample.size)]
    print(f"\n== {name}: {len(misses)} failures ({which}); sample, truth, guess, "
          "what the guess makes of it")
    for o in misses[:limit]:
        enc, lang = o.guesses[k][:2]
        try:
            got = o.sample.data.decode(enc) if enc else None
        except (LookupError, UnicodeDecodeError, TypeError, ValueError) as e:
            got = f"<{type(e).__name__}>"
        where = next((i for i, (a, b) in enumerate(zip(got, o.sample.text)) if a != b),
                     min(len(got), len(o.sample.text))) if isinstance(got, str) else 0
        print(f"{o.sample.name:28} truth {o.sample.label:12} guess {enc!s:14} lang {lang!s:5} "
              f"(truth {o.sample.iso})")
        print(f"    text {o.sample.text[max(0, where - 20):where + 40]!r}")
        if isinstance(got, str):
            print(f"    got  {got[max(0, where - 20):where + 40]!r}")
        elif got:
            print(f"    got  {got}")
    if len(misses) > limit:
        print(f"... {len(misses) - limit} more (--failures-limit)")


# ---------------------------------------------------------------- main

def _labels(listed: str | None) -> set[str] | None:
    """Codec labels from a list of codecs and families (utf-16/32, western, ...)."""
    if not listed:
        return None
    out: set[str] = set()
    for item in (i.strip() for i in listed.split(",")):
        if item in FAMILIES:
            out.update(FAMILIES[item])
        elif item == "utf-16/32":
            out.update(u for u in UNICODE_FORMS if family(u) == item)
        else:
            out.add(item if item in UNICODE_FORMS else codecs.lookup(item).name)
    return out


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[1:]))
    parser.add_argument("--smoke", action="store_true",
                        help="a handful of samples from installed manual pages; no apt")
    parser.add_argument("--cache", type=Path, default=corpus_mod.default_cache(),
                        help="corpus cache (default %(default)s)")
    parser.add_argument("--rebuild", action="store_true", help="fetch and clean the corpus again")
    parser.add_argument("--cap", type=int, default=20,
                        help="samples per (language, codec, size) (default %(default)s)")
    parser.add_argument("--family-minimum", type=int, default=100,
                        help="at least this many samples per (codec family, size), drawing "
                             "more per codec where a family has few (default %(default)s)")
    parser.add_argument("--codec-minimum", type=int, default=50,
                        help="at least this many samples per (codec, size), drawing more per "
                             "language where few are written in a codec (default %(default)s)")
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--languages", help="comma-separated corpus languages or ISO codes")
    parser.add_argument("--codecs", help="comma-separated codecs or families")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--split", choices=samples_mod.SPLITS, default="all",
                        help="draw from all of each language's text, or from one of two "
                             "disjoint halves: tune on one, report the other")
    parser.add_argument("--no-files", action="store_true",
                        help="leave out CPython's cjkencodings files as they stand")
    parser.add_argument("--no-baseline", action="store_true", help="skip charset-normalizer")
    parser.add_argument("--standin", action="store_true",
                        help="run the harness's trivial stand-in detector in place of sable")
    parser.add_argument("--json", type=Path, metavar="PATH", help="write every figure there")
    parser.add_argument("--failures", metavar="WHICH",
                        help="list the main detector's failures: a codec, family, language, "
                             "size or 'all'")
    parser.add_argument("--failures-of", default=None, metavar="DETECTOR",
                        help="list another detector's failures (charset-normalizer)")
    parser.add_argument("--failures-limit", type=int, default=40)
    parser.add_argument("--quick", action="store_true",
                        help="fewer samples (cap 3, at least 15 per codec and 30 per family, "
                             "6 per class cell): a few minutes with the peer")
    parser.add_argument("--class-cap", type=int, default=40,
                        help="samples per (class, text, codec, size) (default %(default)s)")
    parser.add_argument("--classes", help="comma-separated classes to draw (default: all; "
                                          "'none' for the running text alone)")
    parser.add_argument("--baseline-python", action="append", default=[],
                        metavar="[LABEL=]PATH",
                        help="also run the sable that this interpreter has installed (a venv "
                             "made by bench/baseline.sh), as a column of its own; repeatable")
    parser.add_argument("--worker", nargs=2, metavar=("IN", "OUT"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.worker:
        return worker_main(*args.worker)
    if args.quick:
        args.cap, args.codec_minimum, args.family_minimum = 3, 15, 30
        args.class_cap = min(args.class_cap, 6)
    log = lambda s: print(s, file=sys.stderr, flush=True)  # noqa: E731

    detectors = []
    if args.standin:
        detectors.append(standin_detector())
    else:
        try:
            detectors.append(sable_detector())
        except ImportError:
            print("sable is not importable: run `pip install .` first "
                  "(or --standin to try the harness)", file=sys.stderr)
            return 2
    detectors.extend(baseline_workers(args.baseline_python))
    baseline = None
    if not args.no_baseline:
        baseline = baseline_detector()
        if baseline is None:
            msg = ("charset-normalizer is not installed: `pip install charset-normalizer` "
                   "(for the benchmark only) or pass --no-baseline")
            if not args.smoke:
                print(msg, file=sys.stderr)
                return 2
            log(msg + "; smoke run goes on without it")
        else:
            detectors.append(baseline)

    t0 = time.perf_counter()
    if args.smoke:
        languages = {"de", "fr", "ru", "ja", "zh_CN", "pl", "en"}
        corpus = corpus_mod.build_smoke(languages)
        sizes, cap = (30, 300, 3000), 1
        labels = {"utf-8", "utf-16-le+bom", "utf-16-be", "cp1252", "cp1250", "koi8-r",
                  "shift_jis", "gb18030"}
    else:
        corpus = corpus_mod.build(args.cache, rebuild=args.rebuild, log=log)
        sizes, cap = tuple(int(s) for s in args.sizes.split(",")), args.cap
        languages = set(args.languages.split(",")) if args.languages else None
        labels = _labels(args.codecs)
    options = dict(sizes=sizes, cap=cap, seed=args.seed, split=args.split,
                   files=not args.no_files and not args.smoke,
                   family_minimum=0 if args.smoke else args.family_minimum,
                   codec_minimum=0 if args.smoke else args.codec_minimum)
    if args.smoke or languages or labels:
        samples = make_samples(corpus, languages=languages, labels=labels, **options)
    else:
        samples = cached_samples(corpus, args.cache, **options)
    if args.classes != "none":
        picked = set(args.classes.split(",")) if args.classes else None
        unknown = (picked or set()) - set(CLASSES)
        if unknown:
            print(f"unknown classes: {', '.join(sorted(unknown))} (known: {', '.join(CLASSES)})",
                  file=sys.stderr)
            return 2
        drawn = make_class_samples(
            corpus, sizes=sizes, cap=1 if args.smoke else args.class_cap, seed=args.seed,
            split=args.split, classes=picked)
        if not args.smoke:  # the same filters as the running text's
            drawn = [s for s in drawn
                     if (not languages or s.language in languages or s.iso in languages)
                     and (not labels or s.label in labels)]
        samples = samples + drawn
    if not samples:
        print("no samples: nothing in the corpus matches", file=sys.stderr)
        return 1
    log(f"{len(samples)} samples from {len({s.language for s in samples})} languages "
        f"in {len({s.label for s in samples})} codecs ({time.perf_counter() - t0:.1f} s)")

    def progress(i: int, n: int) -> None:
        if sys.stderr.isatty():
            print(f"\r{i}/{n}", end="" if i < n else "\n", file=sys.stderr, flush=True)

    t1 = time.perf_counter()
    grown = warm_up(samples, detectors)
    outcomes = run(samples, detectors, progress)
    log(f"ran {len(detectors)} detectors in {time.perf_counter() - t1:.1f} s")
    names = [d.name for d in detectors]
    fig = figures(outcomes, detectors)
    rows = targets(fig, names[0], baseline.name if baseline and baseline in detectors else None)
    peers = [d.name for d in detectors[1:] if not d.name.startswith("sable")]
    sables = [n for n in names if n not in peers]
    issue_rows = {n: issue_targets(fig, n, peers) for n in sables}
    failures = failure_classes(outcomes, 0)

    print(f"Python {platform.python_version()}; "
          + "; ".join(f"{d.name} {d.version}" for d in detectors)
          + f"; {len(samples)} samples, {len({s.language for s in samples})} languages, "
            f"cap {cap} per (language, codec, size), at least {options['codec_minimum']} per "
            f"(codec, size) and {options['family_minimum']} per (family, size), "
            f"seed {args.seed}, text: {args.split}"
          + ("; SMOKE RUN" if args.smoke else ""))
    report(fig, names, rows)
    report_classes(fig, names)
    report_calibration(fig)
    for n in sables:
        print(f"\n== Issue 23's targets ({n}; peers: {', '.join(peers) or 'none'})")
        for r in issue_rows[n]:
            print(f"{r['verdict']:5} {r['measure']} ({r['target']}): {r['figure']}")
    report_failure_classes(failures, names[0])
    print("\nMemory: the untimed warm-up (one sample of each language and codec family), in "
          "which a detector loads what it loads lazily, grew the process by "
          + "; ".join(f"{n} {g:.1f} MiB" if g is not None else f"{n} ?" for n, g in grown.items()))
    if args.failures or args.failures_of:
        k = names.index(args.failures_of) if args.failures_of else 0
        print_failures(outcomes, k, names[k], args.failures or "all", args.failures_limit)
    if args.json:
        fig["targets"] = rows
        fig["issue_targets"] = issue_rows
        fig["failure_classes"] = failures
        fig["failures"] = {
            name: [{"sample": o.sample.name, "truth": o.sample.label, "guess": o.guesses[k][0],
                    "language": o.guesses[k][1]} for o in outcomes if not o.right[k]]
            for k, name in enumerate(names)}
        fig["meta"] = {"python": platform.python_version(), "cap": cap, "seed": args.seed,
                       "split": args.split,
                       "warm_up_growth_mib": grown,
                       "smoke": args.smoke, "corpus": corpus.manifest}
        args.json.write_text(json.dumps(fig, indent=1, sort_keys=True), "utf-8")
        log(f"wrote {args.json}")
    log(f"total {time.perf_counter() - t0:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
