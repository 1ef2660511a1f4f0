"""Rows of score on k threads sharing one model against k calls in a row on
one thread, with the same calls in k forked processes beside them, and
hashlib.sha256 on k threads for what this machine lets such calls reach.

A round of k workers lasts as long as its slowest one, so a slow spell of
any one core spoils it: these rows take twice the repeats of the plan.
"""

import gc
import hashlib
import math
import multiprocessing
import os
import threading
import time
import types

from inputs import MiB, ascii_fold, lang_corpus, make_input, model_inputs
from modules import has_model, sc
from table import add_row, fmt_ns, print_header
from timing import Case, gc_off


def thread_counts():
    ncpu = os.cpu_count() or 1
    ks = [k for k in (2, 4, 8, 16, 32, 64, 128) if k <= ncpu]
    if ncpu not in ks and ncpu > 1:
        ks.append(ncpu)
    return ks


class Workers:
    """k workers, threads or forked processes, that each make m_calls calls
    of call() per round; a round starts when the parent joins the start
    barrier and ends when all have joined the done barrier."""

    def __init__(self, call, k, m_calls, processes):
        if processes:
            ctx = multiprocessing.get_context("fork")
            self.start, self.done = ctx.Barrier(k + 1), ctx.Barrier(k + 1)
            self.stop = ctx.Value("b", 0, lock=False)
            make = lambda: ctx.Process(target=self._run, args=(call, m_calls, True), daemon=True)
        else:
            self.start, self.done = threading.Barrier(k + 1), threading.Barrier(k + 1)
            self.stop = types.SimpleNamespace(value=0)
            make = lambda: threading.Thread(target=self._run, args=(call, m_calls, False), daemon=True)
        self.workers = [make() for _ in range(k)]
        for w in self.workers:
            w.start()

    def _run(self, call, m_calls, in_child):
        if in_child:
            gc.disable()
        while True:
            self.start.wait()
            if self.stop.value:
                return
            for _ in range(m_calls):
                call()
            self.done.wait()

    def round_ns(self):
        self.start.wait()
        t0 = time.perf_counter_ns()
        self.done.wait()
        return time.perf_counter_ns() - t0

    def close(self):
        self.stop.value = 1
        self.start.wait()
        for w in self.workers:
            w.join()


def parallel_times(serial, call, k, m_calls, repeats, processes=False):
    """Best ns of k*m_calls calls on one thread, of k threads doing m_calls
    each, and (with processes, where fork exists) of k forked processes doing
    the same; the three are timed in turn in every repeat, so that all see
    the machine alike. The processes are forked before any thread starts."""
    forked = None
    if processes and "fork" in multiprocessing.get_all_start_methods():
        forked = Workers(call, k, m_calls, processes=True)
    pools = [Workers(call, k, m_calls, processes=False)] + ([forked] if forked else [])
    best_serial = math.inf
    best = [math.inf] * len(pools)
    try:
        with gc_off():
            for _ in range(repeats):
                best_serial = min(best_serial, serial.run(k * m_calls))
                for i, pool in enumerate(pools):
                    best[i] = min(best[i], pool.round_ns())
    finally:
        for pool in pools:
            pool.close()
    return best_serial, best[0], (best[1] if forked else None)


def calls_per_round(case, plan, repeats):
    """ns of one call of `case`, and how many calls a worker makes per round
    so that a round lasts the plan's repeat time."""
    case.calibrate(plan.min_ns // 4)
    t_call = min(case.run(case.inner) for _ in range(repeats)) / case.inner
    return t_call, max(1, math.ceil(plan.min_ns / t_call))


def threads(plan):
    repeats = 2 * plan.repeats
    if not has_model():
        print_header("threads")
        print("n/a: module not importable")
        return
    letters, pairs = model_inputs("latin")
    model = sc.NgramModel(letters, pairs)
    latin = lang_corpus("latin", plan.thread_chars, "threads")
    # Latin text is the measured case; ASCII text (whose UTF-8 copy is a plain
    # memcpy) shows how far the walk itself scales.
    for kind, text, has_target in (("latin", latin, True), ("ascii", ascii_fold(latin), False)):
        _threads_on(model, kind, text, plan, repeats, has_target)


def _threads_on(model, kind, text, plan, repeats, has_target):
    nchars = len(text)
    nbytes = len(text.encode("utf-8"))
    t_call, m_calls = calls_per_round(Case("m.score(t, 0.0, 0.0)", m=model, t=text), plan, repeats)
    t_copy = locked_copy_ns(model, text, repeats)
    share = None if t_copy is None else min(1.0, t_copy / t_call)
    print()
    print(f"threads, {kind} text of {nchars:,} characters: one call {fmt_ns(t_call)}")
    if share is not None:
        print(f"  its copy of the text, made under the interpreter lock, timed right after a call: "
              f"{fmt_ns(t_copy)} ({100 * share:.1f}% of a call)")
    print_header(f"threads: score on one shared model, {kind} text, "
                 f"k threads vs k calls in a row; k processes (no shared lock) beside")
    for k in thread_counts():
        serial = Case("m.score(t, 0.0, 0.0)", m=model, t=text)
        best_serial, best_threads, best_procs = parallel_times(
            serial, lambda: model.score(text, 0.0, 0.0), k, m_calls, repeats, processes=True)
        ratio = best_serial / best_threads
        procs = "" if best_procs is None else f"; {k} processes: {best_serial / best_procs:.2f}x"
        if share is not None:
            procs += f"; the copy under the lock allows {1 / (share + (1 - share) / k):.2f}x"
        add_row("threads", f"score x{k} threads", kind, f"{nchars // 1000}k ch",
                best_threads / (k * m_calls), f"{k} calls in a row, 1 thread",
                best_serial / (k * m_calls), 0.8 * k if has_target else None,
                ratio=ratio,
                note=f"ideal {k}x{procs}; {m_calls} calls/worker/repeat",
                nbytes=nbytes)
        if best_procs is not None:
            add_row("threads", f"score x{k} processes", kind, f"{nchars // 1000}k ch",
                    best_procs / (k * m_calls), f"{k} calls in a row, 1 thread",
                    best_serial / (k * m_calls), None, ratio=best_serial / best_procs,
                    note="the same calls in k forked processes, which share no lock: "
                         "what this machine allows this work",
                    nbytes=nbytes)


def locked_copy_ns(model, text, repeats):
    """Best ns of the copy of text that score makes while it holds the
    interpreter lock, each timed right after a score call, as in a stream of
    calls: the interpreter's UCS-4 copy for a long text that is not ASCII,
    its UTF-8 copy (a memcpy) for an ASCII one. None where ctypes cannot
    reach the C API. The rest of what a call does under the lock is small,
    so 1 / (s + (1 - s) / k), with s this copy's share of a call, bounds
    the k-thread ratio from above (Amdahl's law)."""
    if text.isascii():
        copy = lambda: text.encode("utf-8")
    else:
        try:
            import ctypes
            as_ucs4 = ctypes.pythonapi.PyUnicode_AsUCS4Copy
            free = ctypes.pythonapi.PyMem_Free
        except (ImportError, AttributeError):
            return None
        as_ucs4.restype, as_ucs4.argtypes = ctypes.c_void_p, [ctypes.py_object]
        free.restype, free.argtypes = None, [ctypes.c_void_p]
        copy = lambda: free(as_ucs4(text))
    best = math.inf
    for _ in range(max(repeats, 10)):
        model.score(text, 0.0, 0.0)
        t0 = time.perf_counter_ns()
        copy()
        best = min(best, time.perf_counter_ns() - t0)
    return best


def thread_reference(plan):
    """The same measurement for hashlib.sha256 of 1 MiB, which releases the
    lock too: how far this machine lets any such call scale."""
    repeats = 2 * plan.repeats
    data = make_input("random", MiB)
    _, m_calls = calls_per_round(Case("h(d)", h=hashlib.sha256, d=data), plan, repeats)
    print_header("threads reference: hashlib.sha256 of 1 MiB (releases the lock), "
                 "k threads vs k calls in a row")
    for k in thread_counts():
        serial = Case("h(d)", h=hashlib.sha256, d=data)
        best_serial, best_par, _ = parallel_times(
            serial, lambda: hashlib.sha256(data), k, m_calls, repeats)
        add_row("threads", f"sha256 x{k} threads", "random", MiB,
                best_par / (k * m_calls), f"{k} calls in a row, 1 thread",
                best_serial / (k * m_calls), None, ratio=best_serial / best_par,
                note=f"ideal {k}x: what the machine allows")


DRIVER = "engine_threads"


def build_driver(build_dir):
    """bench/engine_threads.cpp built over this tree's engine library (a
    Release build of its own in build_dir), or None without cmake."""
    import shutil
    import subprocess

    from inputs import ROOT

    cmake = shutil.which("cmake")
    if cmake is None:
        return None
    if not (build_dir / "CMakeCache.txt").exists():
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run([cmake, "-S", ROOT, "-B", str(build_dir), *generator, "-DSABLE_BUILD_BENCH=ON",
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([cmake, "--build", str(build_dir), "--target", DRIVER], check=True,
                   stdout=subprocess.DEVNULL)
    return build_dir / "bench" / DRIVER


def write_samples(path, samples):
    """The driver's input: each sample as a little-endian u32 length and its bytes."""
    import struct
    with open(path, "wb") as f:
        for data in samples:
            f.write(struct.pack("<I", len(data)) + data)


def engine_threads(plan):
    """The engine alone on k std::threads (bench/engine_threads.cpp): one
    Engine shared by all, one Engine each, and k forked processes, on the
    samples of bench_engine.py's thread row, against one thread. With no
    interpreter in the way, these rows separate the decision's own scaling
    from the binding's and Python's; the processes show what the machine
    allows (a loaded machine lowers all three alike)."""
    import pathlib
    import subprocess
    import tempfile

    import bench_engine
    from inputs import ROOT

    print_header("threads: the engine alone (C++ driver), k std::threads vs one, "
                 "k processes beside")
    smoke = plan.min_ns < 1_000_000
    build_dir = pathlib.Path(os.environ.get("SABLE_BENCH_BUILD", pathlib.Path(ROOT) / "build" / "bench"))
    try:
        exe = build_driver(build_dir)
    except (OSError, subprocess.CalledProcessError) as exc:
        exe, why = None, f"cannot build {DRIVER}: {exc}"
    else:
        why = "cmake not found"
    if exe is None:
        print(f"n/a: {why}")
        return
    models = pathlib.Path(ROOT) / "sable" / "data" / "models.bin"
    sets, about = bench_engine.sample_sets(smoke)
    samples = sets["threads"]
    ks = [1] + [k for k in (2, 4, 8, 15) if k <= (os.cpu_count() or 1)]
    with tempfile.TemporaryDirectory(prefix="sable-engine-threads-") as tmp:
        path = os.path.join(tmp, "samples.bin")
        write_samples(path, samples)
        rounds = 1 if smoke else max(3, plan.repeats)
        load = os.getloadavg() if hasattr(os, "getloadavg") else None
        out = subprocess.run([str(exe), str(models), path, str(rounds), *map(str, ks)],
                             check=True, capture_output=True, text=True).stdout
    times = {int(k): tuple(map(float, rest)) for k, *rest in (line.split() for line in out.splitlines())}
    one = times[1]
    print(f"{about['threads']}; one thread {one[0]:.3f} s"
          + ("" if load is None else f"; load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}"))
    n = len(samples)
    for k in ks[1:]:
        shared, own, procs = times[k]
        note = (f"ideal {k}x; an Engine each {one[1] / own:.2f}x"
                + (f"; {k} processes {one[2] / procs:.2f}x" if procs > 0 and one[2] > 0 else ""))
        add_row("threads", f"engine x{k} std::threads", "detect samples", f"{n} smp",
                shared * 1e9 / n, "1 thread", one[0] * 1e9 / n, 0.8,
                ratio=one[0] / shared / k, note=note + "; ratio: speed-up / k", nbytes=0)
