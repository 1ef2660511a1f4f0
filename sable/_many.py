"""detect_files: many files on several processes.

Threads cannot run detect() side by side: nearly all of its work is Python
code under the interpreter lock. Processes each have their own, and load the
models they need once each."""

from __future__ import annotations

import os
import signal
from concurrent.futures import ProcessPoolExecutor
from typing import Iterable, Iterator, Optional, Union

from ._api import DEFAULT_MAX_BYTES, PathLike, _check_max_bytes, _type_error, detect_file
from ._result import Detection
from ._models import models

# Fewer paths than this are detected in the calling process: starting the
# workers and loading their models costs more than the work.
PROCESS_MINIMUM = 64
# Each worker gets paths in batches of at most this many.
BATCH = 32


def detect_files(paths: Iterable[PathLike], *, max_bytes: int = DEFAULT_MAX_BYTES,
                 processes: Optional[int] = None
                 ) -> Iterator[tuple[PathLike, Union[Detection, OSError]]]:
    """detect_file() on each of `paths`, on `processes` worker processes (by
    default one per processor this process may run on), yielding each path
    with its Detection, or with the OSError that reading it raised, in the
    order of `paths`. Fewer than 64 paths, or processes=1, are detected in
    this process."""
    max_bytes = _check_max_bytes(max_bytes)
    if processes is not None and (not isinstance(processes, int) or isinstance(processes, bool)):
        raise _type_error("processes", "int or None", processes)
    if processes is not None and processes <= 0:
        raise ValueError(f"processes must be positive, not {processes}")
    paths = list(paths)
    for path in paths:
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise _type_error("path", "str, bytes or os.PathLike", path)
    workers = min(processes or _processors(), -(-len(paths) // BATCH))
    return _detected(paths, max_bytes, workers)


def _detected(paths: list[PathLike], max_bytes: int, workers: int
              ) -> Iterator[tuple[PathLike, Union[Detection, OSError]]]:
    if len(paths) < PROCESS_MINIMUM or workers <= 1:
        for path in paths:
            yield path, detect_or_error(path, max_bytes)
        return
    batch = max(1, min(BATCH, len(paths) // (workers * 4)))
    # Loaded here, the models are shared with workers that are forked from
    # this process, instead of loaded by each of them.
    models()
    pool = ProcessPoolExecutor(max_workers=workers, initializer=_worker_start)
    try:
        results = pool.map(detect_or_error, paths, [max_bytes] * len(paths), chunksize=batch)
        yield from zip(paths, results)
    finally:
        # Also when the caller stops early: the batches not started are dropped.
        pool.shutdown(wait=True, cancel_futures=True)


def detect_or_error(path: PathLike, max_bytes: int) -> Union[Detection, OSError]:
    try:
        return detect_file(path, max_bytes=max_bytes)
    except OSError as error:
        return error


def _worker_start() -> None:
    # An interrupt is the caller's to handle: the workers end when it shuts
    # the pool down.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _processors() -> int:
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1
