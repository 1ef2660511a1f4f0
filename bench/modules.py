"""The two modules the benchmark times: `_sable_core`, and numpy for the
baselines. Either may be missing: its rows then read n/a."""

import os

from timing import Case

# numpy's BLAS starts a pool of worker threads that spin on idle cores; the
# bench never calls BLAS, and those spinners would compete with the threads
# measured in the thread rows. One BLAS thread means no pool.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

try:
    import _sable_core as sc
    SC_ERROR = None
except Exception as exc:  # not built yet: report baselines only
    sc = None
    SC_ERROR = f"{type(exc).__name__}: {exc}"

try:
    import numpy as np
except Exception:  # numpy rows become n/a
    np = None


def mod_case(name, data):
    """The module's function `name` called on data, or None without it."""
    fn = getattr(sc, name, None)
    return Case("f(d)", f=fn, d=data) if fn is not None else None


def has_model():
    return sc is not None and hasattr(sc, "NgramModel")
