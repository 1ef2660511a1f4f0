"""The one way this benchmark times a statement: compiled into a counted loop
whose names are fast locals, calibrated to last at least `min_ns` per repeat,
the best repeat kept, the module and its baseline repeated in turn so that
both see the machine alike.
"""

import gc
import math
import time
from dataclasses import dataclass

MIN_REPEAT_NS = 20_000_000

_loop_cache = {}


def make_loop(stmt, names):
    """Compile `stmt` into a counted loop whose names are fast locals."""
    key = (stmt, tuple(names))
    fn = _loop_cache.get(key)
    if fn is None:
        params = "".join(f", {n}" for n in names)
        src = (f"def _loop(_n{params}):\n"
               f"    _r = range(_n)\n"
               f"    _t0 = _pc()\n"
               f"    for _ in _r:\n"
               f"        {stmt}\n"
               f"    return _pc() - _t0\n")
        ns = {"_pc": time.perf_counter_ns}
        exec(compile(src, f"<bench {stmt}>", "exec"), ns)
        fn = _loop_cache[key] = ns["_loop"]
    return fn


class Case:
    """One timed statement with its namespace."""

    def __init__(self, stmt, **ns):
        self.stmt = stmt
        self.names = sorted(ns)
        self.args = [ns[n] for n in self.names]
        self.loop = make_loop(stmt, self.names)
        self.inner = None

    def run(self, n):
        """ns taken by n executions of the statement."""
        return self.loop(n, *self.args)

    def calibrate(self, min_ns):
        n = 1
        while True:
            t = self.run(n)
            if t >= min_ns:
                break
            # Grow towards the target with some margin, at most x100 at once.
            grow = min_ns * 1.2 / max(t, 1)
            n = max(n + 1, int(n * min(grow, 100)))
        self.inner = n
        return n


def best_pair(module_case, base_case, repeats, min_ns=MIN_REPEAT_NS):
    """Best-of-repeats ns per call for both cases (either may be None),
    repeats interleaved."""
    cases = [c for c in (module_case, base_case) if c is not None]
    for c in cases:
        c.calibrate(min_ns)
    best = {id(c): math.inf for c in cases}
    with gc_off():
        for _ in range(repeats):
            for c in cases:
                t = c.run(c.inner) / c.inner
                if t < best[id(c)]:
                    best[id(c)] = t
    m = best[id(module_case)] if module_case is not None else None
    b = best[id(base_case)] if base_case is not None else None
    return m, b


def best_once(calls, repeats):
    """Best ns of one call of each of `calls` (None entries stay None), the
    calls made in turn in every repeat: for work that can be done only once
    per setup, each call makes its own."""
    best = [None] * len(calls)
    for _ in range(repeats):
        for i, call in enumerate(calls):
            if call is None:
                continue
            t = call()
            best[i] = t if best[i] is None else min(best[i], t)
    return best


def time_ns(fn, *args):
    """ns taken by one call fn(*args)."""
    t0 = time.perf_counter_ns()
    fn(*args)
    return time.perf_counter_ns() - t0


class gc_off:
    """The garbage collector off within the block, as it was after it."""

    def __enter__(self):
        self.was = gc.isenabled()
        gc.disable()

    def __exit__(self, *exc):
        if self.was:
            gc.enable()


@dataclass
class Plan:
    """What one run measures, and how long each repeat lasts."""

    sizes: list
    repeats: int
    min_ns: int = MIN_REPEAT_NS
    model_chars: int = 100_000  # each text of the model rows
    thread_chars: int = 1_000_000  # the text of the thread rows

    def pair(self, module_case, base_case):
        return best_pair(module_case, base_case, self.repeats, self.min_ns)
