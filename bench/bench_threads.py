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
