"""detect_files and detect_many: many files on worker processes, many
buffers in one call.

detect() decides with the interpreter lock released, so threads detect side
by side; what is left to Python (opening and reading each file, the
Detection it gets) still runs under the lock, and worker processes each have
their own: for many files they are the faster way.

The workers
-----------
detect_files starts one process of its own, the starter, which loads the
models and then forks the workers from its single thread, so that they share
its models and no process with other threads is ever forked. The starter is
forked from the calling process when that has a single thread (the models the
caller has already loaded are then the starter's too); a process with
threads starts it in an interpreter of its own, which imports sable alone
(where there is no fork, the workers are spawned one by one); or the
multiprocessing context that the caller gives (`mp_context=`) starts it.

Each worker has a pipe of its own to the caller, and gets batches of paths on
it, one at a time plus one more if that is small: a worker then reads the
next batch while the caller reads its results, and neither can wait for the
other to read (a batch sent while one is in hand fits in any pipe's buffer).
The caller takes paths from the iterable only as far as a window of batches
ahead of the result it is to yield next, so that an endless iterable starts
at once and costs bounded memory; while no worker is ready yet (the
starter still warming up), the caller detects the next batch itself.

Workers end with the caller: on Linux each one, and the starter, asks for
SIGKILL when its parent ends (prctl PR_SET_PDEATHSIG), and checks after
asking that its parent had not already gone. The parent of a worker is the
starter; the parent of the starter is the caller's thread that started it
(or a fork server, which ends when the caller does). Should that thread end
before the iteration does (continued in another thread), the workers end
with it, and the caller detects the batches they had, and the rest, itself.
Elsewhere a worker ends at the end of its pipe, which only the caller holds
open. An iteration stopped early (a broken pipe, an exception, close())
kills the workers at once, without waiting for their batches.

Locks and fork
--------------
This is the whole of what a fork meets in sable. A child process has only
the thread that called fork(): a lock that another thread held at that
moment stays held in the child for ever, and state that it was building
stays half-built. So sable keeps no lock on detect()'s path, and builds
nothing on first need that a fork could cut in two:

- the engine's models (sable._native) and the hints' language list
  (sable._hints) are read on first use without a lock and published by one
  assignment once whole: a child forked meanwhile finds them there, or
  reads them itself;
- the engine holds no other state between calls, and makes its decision
  with the interpreter lock released, in native code that takes no lock;
- a Detector has a re-entrant lock of its own, for threads that feed it
  at once; like any object, one that another thread is feeding at the fork
  is no use in the child (a new one is);
- detect_files' parent starts no thread, and its starter and workers have
  one thread each, so that their own forks (the workers from the starter)
  meet no lock; a caller with threads is never forked by it (above).

What sable cannot make whole for a child is Python's own import of a
module that another thread is importing at the fork (a codec module that a
decode pulls in, say): import what a child needs before starting threads,
or start children without fork.
"""

from __future__ import annotations

import errno
import os
import sys

from ._api import DEFAULT_MAX_BYTES, _check_max_bytes, _type_error, detect, detect_file

TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)

# What only the workers need (pickle, selectors, signal, subprocess,
# threading) is imported where it is used: `import sable` does not pay for
# it. _Pool imports it all before it starts a process, so that no child
# imports what its parent had not.
if TYPE_CHECKING:
    import selectors
    import subprocess
    from multiprocessing.connection import Connection
    from multiprocessing.context import BaseContext
    from multiprocessing.process import BaseProcess
    from types import ModuleType
    from typing import Any, Iterable, Iterator, Optional, Union

    from _typeshed import ReadableBuffer as BytesLike

    from ._api import Names, PathLike
    from ._result import Detection

    Result = Union[Detection, OSError]

# Fewer paths than this are detected in the calling process: starting the
# workers costs more than the work.
PROCESS_MINIMUM = 64
# Paths in a batch: at least the first, at most the second; between the
# two, a share of the paths taken so far, so that a short run still gives
# every worker some.
BATCH_LEAST = 8
BATCH = 32
# Batches taken ahead of the next result to yield, for each worker.
AHEAD = 4
# A worker that has a batch in hand is sent one more only if it pickles to
# no more than this, which any pipe holds unread.
SMALL_BATCH = 4096


def detect_files(paths: Iterable[PathLike], *, max_bytes: int = DEFAULT_MAX_BYTES,
                 processes: Optional[int] = None, encodings: Names = None,
                 languages: Names = None, mp_context: Optional[BaseContext] = None,
                 ) -> Iterator[tuple[PathLike, Result]]:
    """detect_file() on each of `paths`, on worker processes, yielding each
    path with its Detection, or with the OSError that reading it raised, in
    the order of `paths`.

    `paths` is taken as the results are: an endless iterable starts at once.
    A path that no file can have (a NUL character, a lone surrogate, bytes
    that are no file name on the system) is one more result: an OSError with
    errno EINVAL and that path as its filename, like a missing file's. An
    item that is not a str, bytes or os.PathLike is a TypeError, raised
    where its result would come.

    `processes` is the most workers (default: one per processor this process
    may run on); fewer than 64 paths, processes=1, or a call inside a
    multiprocessing worker (unless `processes` is given) or a daemonic
    process are detected in this process. `mp_context`, a multiprocessing
    context, starts the workers; by default a process with one thread forks
    them, and one with threads starts them from an interpreter of its own
    (no fork of a process with threads). `encodings` and `languages` are
    detect_file's hints."""
    if isinstance(paths, (str, bytes, bytearray, os.PathLike)):
        raise _type_error("paths", "an iterable of paths", paths)
    try:
        iterator = iter(paths)
    except TypeError:
        raise _type_error("paths", "an iterable of paths", paths) from None
    max_bytes = _check_max_bytes(max_bytes)
    if processes is not None and (not isinstance(processes, int) or isinstance(processes, bool)):
        raise _type_error("processes", "int or None", processes)
    if processes is not None and processes <= 0:
        raise ValueError(f"processes must be positive, not {processes}")
    if mp_context is not None:
        from multiprocessing.context import BaseContext
        if not isinstance(mp_context, BaseContext):
            raise _type_error("mp_context", "a multiprocessing context or None", mp_context)
    options: dict[str, Any] = {"max_bytes": max_bytes}
    # Names as a tuple, which pickles and can be read more than once; the
    # hints are checked here, and fail the call rather than each path.
    if encodings is not None:
        options["encodings"] = _names(encodings)
    if languages is not None:
        options["languages"] = _names(languages)
    if encodings is not None or languages is not None:
        from ._hints import make_hints
        make_hints(options.get("encodings"), options.get("languages"))
    return _detected(iterator, options, processes, mp_context)


def detect_many(buffers: Iterable[BytesLike], *, encodings: Names = None,
                languages: Names = None, threads: Optional[int] = None) -> Iterator[Detection]:
    """detect() on each of `buffers` (objects with the buffer protocol), in
    order, taken as the results are. By default they are detected one at a
    time in the calling thread; with threads=k, on k threads, at most two
    per thread ahead of the one yielded next. The decision runs with the
    interpreter lock released, so threads work side by side on long buffers
    (here 64 KiB ones ran 2-2.6 times as fast on 2-8 threads, 3,000-byte ones
    1.7 times on 8), while on short ones the handing over of the lock costs
    more than they gain."""
    if threads is not None and (not isinstance(threads, int) or isinstance(threads, bool)):
        raise _type_error("threads", "int or None", threads)
    if threads is not None and threads <= 0:
        raise ValueError(f"threads must be positive, not {threads}")
    if isinstance(buffers, (bytes, bytearray, memoryview, str)):
        raise _type_error("buffers", "an iterable of buffers", buffers)
    try:
        iterator = iter(buffers)
    except TypeError:
        raise _type_error("buffers", "an iterable of buffers", buffers) from None
    hints: dict[str, Any] = {}
    if encodings is not None:
        hints["encodings"] = _names(encodings)
    if languages is not None:
        hints["languages"] = _names(languages)
    if hints:
        from ._hints import make_hints
        make_hints(hints.get("encodings"), hints.get("languages"))
    if threads is None or threads == 1:
        return (detect(buffer, **hints) for buffer in iterator)
    return _detected_on_threads(iterator, hints, threads)


def _detected_on_threads(buffers: Iterator[BytesLike], hints: dict[str, Any],
                         threads: int) -> Iterator[Detection]:
    from collections import deque
    from concurrent.futures import Future, ThreadPoolExecutor

    pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="sable-detect")
    pending: deque[Future[Detection]] = deque()
    try:
        for buffer in buffers:
            pending.append(pool.submit(detect, buffer, **hints))
            if len(pending) >= 2 * threads:
                yield pending.popleft().result()
        while pending:
            yield pending.popleft().result()
    finally:
        # Also when the caller stops early: what has not started is dropped.
        for future in pending:
            future.cancel()
        pool.shutdown(wait=True)


def _names(names: object) -> object:
    # A str stays itself, for make_hints to refuse.
    if isinstance(names, (str, bytes, bytearray, memoryview)):
        return names
    try:
        return tuple(names)         # type: ignore[arg-type]
    except TypeError:
        return names


def detect_or_error(path: PathLike, max_bytes: int, encodings: Names = None,
                    languages: Names = None) -> Result:
    """detect_file(path), or the OSError that reading it raised; a path that
    no file can have gives an OSError with errno EINVAL."""
    impossible = _impossible(path)
    if impossible is not None:
        return impossible
    try:
        return detect_file(path, max_bytes=max_bytes, encodings=encodings, languages=languages)
    except OSError as error:
        return error


def _impossible(path: PathLike) -> Optional[OSError]:
    """The error for a path that the system cannot take as a file name, as
    the system itself gives for a name it refuses; None for others."""
    name = os.fspath(path)
    try:
        if isinstance(name, str):
            if "\0" in name:
                raise ValueError("embedded null character")
            os.fsencode(name)
        else:
            if b"\0" in name:
                raise ValueError("embedded null byte")
            os.fsdecode(name)
    except ValueError as reason:        # UnicodeError is one
        error = OSError(errno.EINVAL, f"{os.strerror(errno.EINVAL)}: {reason}", name)
        error.__cause__ = reason
        return error
    return None


def _checked(paths: Iterator[object]) -> Iterator[PathLike]:
    for path in paths:
        kind = type(path)
        if kind is not str and kind is not bytes:
            # What os.PathLike checks, without the microseconds that an
            # isinstance() of an abstract class costs.
            if not hasattr(kind, "__fspath__"):
                raise _type_error("path", "str, bytes or os.PathLike", path)
            # Its name, once here: what __fspath__ raises comes in order.
            os.fspath(path)         # type: ignore[call-overload]
        yield path  # type: ignore[misc]


def _take(paths: Iterator[PathLike], count: int) -> tuple[list[PathLike], Optional[Exception]]:
    """Up to `count` paths, and what taking the next one raised (a TypeError
    of _checked, or anything the caller's iterable raises)."""
    taken: list[PathLike] = []
    try:
        for path in paths:
            taken.append(path)
            if len(taken) >= count:
                break
    except Exception as error:
        return taken, error
    return taken, None


def _detected(iterator: Iterator[object], options: dict[str, Any], processes: Optional[int],
              context: Optional[BaseContext]) -> Iterator[tuple[PathLike, Result]]:
    paths = _checked(iterator)
    workers = _worker_count(processes)
    head: list[PathLike] = []
    failure = None
    if workers > 1:
        head, failure = _take(paths, PROCESS_MINIMUM)
    if failure is not None or len(head) < PROCESS_MINIMUM:
        for path in head:
            yield path, detect_or_error(path, **options)
        if failure is not None:
            raise failure
        for path in paths:
            yield path, detect_or_error(path, **options)
        return
    pool = _Pool(context if context is not None else _default_context(), workers, options)
    try:
        yield from pool.results(head, paths)
    finally:
        # Also when the caller stops early: the workers are killed, not
        # waited for.
        pool.stop()


def _worker_count(processes: Optional[int]) -> int:
    if processes is None:
        multiprocessing = _multiprocessing()
        if multiprocessing is not None and multiprocessing.parent_process() is not None:
            # A worker of another pool, which has the processors already
            # (a Dask or multiprocessing worker).
            return 1
        processes = _processors()
    if _daemonic():
        return 1
    return processes


def _daemonic() -> bool:
    multiprocessing = _multiprocessing()
    return multiprocessing is not None and bool(multiprocessing.current_process().daemon)


def _multiprocessing() -> Optional[ModuleType]:
    """multiprocessing if this process has imported it, else None: a process
    that has not is neither a pool's worker nor daemonic (multiprocessing
    starts its children by importing itself in them first), and so a few
    paths cost no import of it."""
    if "multiprocessing" not in sys.modules:
        return None
    import multiprocessing
    return multiprocessing


def _processors() -> int:
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def _threads() -> int:
    """Threads in this process, those of native libraries included where the
    system tells."""
    try:
        return len(os.listdir("/proc/self/task"))
    except OSError:
        import threading
        return threading.active_count()


def _default_context() -> Optional[BaseContext]:
    """How the starter starts: a multiprocessing context, or None for an
    interpreter of its own (_STARTER)."""
    import multiprocessing
    methods = multiprocessing.get_all_start_methods()
    # Fork is the fastest start, and safe in a process with one thread; not
    # on macOS, whose system libraries are not safe in a forked child.
    if "fork" in methods and sys.platform != "darwin" and _threads() == 1:
        return multiprocessing.get_context("fork")
    if hasattr(os, "fork") and sys.executable:
        return None
    return multiprocessing.get_context("spawn")


# The starter in an interpreter of its own. A fork server or spawn would
# import the caller's main module there first (running a script that has no
# `if __name__ == "__main__"` guard once more); this imports only sable, from
# where the caller found it.
_STARTER = """
import pickle, sys
start = pickle.load(sys.stdin.buffer)
sys.path[:] = start["path"]
from sable._many import _started
_started(start)
"""


class _Worker:
    def __init__(self, connection: Connection) -> None:
        self.connection = connection
        self.pid: Optional[int] = None      # told by the worker once it is ready
        self.batches: list[int] = []        # numbers of the batches it has


class _Pool:
    """The starter and its workers, seen from the calling process."""

    def __init__(self, context: Any, count: int, options: dict[str, Any]) -> None:
        # `context` is a multiprocessing context (each kind has a Process,
        # their common base in the type stubs none), or None: the starter
        # in an interpreter of its own.
        import multiprocessing
        import pickle  # noqa: F401 (for the forked starter and workers)
        import selectors
        import signal  # noqa: F401
        import subprocess  # noqa: F401

        self.options = options
        self.waiting: list[int] = []    # numbers of the batches taken, not sent, in order
        self.workers: list[_Worker] = []
        self.processes: list[BaseProcess] = []
        self.commands: list[subprocess.Popen[bytes]] = []
        self.selector: Optional[selectors.BaseSelector] = None
        method = context.get_start_method() if context is not None else "interpreter"
        if method == "fork":
            # Built here, what detect() builds on first need is the
            # starter's and the workers' too.
            _warm()
        pipes = [multiprocessing.Pipe() for _ in range(count)]
        ours = [mine for mine, _theirs in pipes]
        theirs = [their for _mine, their in pipes]
        owner = os.getpid()
        started = False
        try:
            if context is None:
                self._run_starter(theirs, owner, options)
            elif hasattr(os, "fork"):
                # A forked starter has our ends of the pipes too, and closes them.
                inherited = [end.fileno() for end in ours] if method == "fork" else []
                process = context.Process(target=_starter, name="sable-starter", daemon=True,
                                          args=(theirs, inherited, owner, method != "forkserver",
                                                options))
                self._start(process)
            else:
                for end in theirs:
                    self._start(context.Process(target=_worker, name="sable-worker", daemon=True,
                                                args=(end, owner, options)))
            started = True
        finally:
            for end in theirs:
                end.close()
            if not started:
                for end in ours:
                    end.close()
                self.stop()
        self.workers = [_Worker(end) for end in ours]
        # One selector for the whole run (multiprocessing's wait() makes one
        # at each call); where pipes cannot be selected (Windows), wait().
        if os.name == "posix":
            self.selector = selectors.DefaultSelector()
            for worker in self.workers:
                self.selector.register(worker.connection, selectors.EVENT_READ, worker)

    def _start(self, process: BaseProcess) -> None:
        self.processes.append(process)
        process.start()

    def _run_starter(self, ends: list[Connection], owner: int, options: dict[str, Any]) -> None:
        import pickle
        import subprocess

        fds = [end.fileno() for end in ends]
        command = subprocess.Popen([sys.executable, "-c", _STARTER], stdin=subprocess.PIPE,
                                   pass_fds=fds)
        self.commands.append(command)
        start = {"path": sys.path, "fds": fds, "owner": owner, "options": options}
        stdin = command.stdin
        if stdin is not None:               # always: stdin=PIPE
            with stdin:
                stdin.write(pickle.dumps(start, protocol=pickle.HIGHEST_PROTOCOL))

    def results(self, head: list[PathLike], paths: Iterator[PathLike]
                ) -> Iterator[tuple[PathLike, Result]]:
        batches: dict[int, list[PathLike]] = {}     # number -> paths, until yielded
        done: dict[int, tuple[list[Result], Optional[BaseException]]] = {}
        waiting = self.waiting
        taken = len(head)
        pending_head: list[PathLike] = head
        failure: Optional[Exception] = None
        failure_at = -1                 # the batch number where `failure` is raised
        next_in = next_out = 0
        window = AHEAD * (len(self.workers) + 1)
        exhausted = False
        while True:
            # Take paths up to the window.
            while not exhausted and next_in - next_out < window:
                size = min(BATCH, max(BATCH_LEAST, taken // window))
                error = None
                if pending_head:
                    batch, pending_head = pending_head[:size], pending_head[size:]
                else:
                    batch, error = _take(paths, size)
                    taken += len(batch)
                    exhausted = error is not None or len(batch) < size
                if batch:
                    batches[next_in] = batch
                    waiting.append(next_in)
                    next_in += 1
                if error is not None:
                    failure, failure_at = error, next_in
            self._receive(done, 0)
            self._send(batches)
            if next_out in done:
                results, raised = done.pop(next_out)
                batch = batches.pop(next_out)
                next_out += 1
                yield from zip(batch, results)
                if raised is not None:
                    raise raised
                continue
            if next_out == next_in:
                if failure is not None and failure_at == next_out:
                    raise failure
                return
            if waiting and waiting[0] == next_out and all(w.pid is None for w in self.workers):
                # No worker is ready yet (the starter warms up): the batch
                # that comes next is done here meanwhile. Not later: a batch
                # done here is time in which no worker is sent one.
                waiting.pop(0)
                done[next_out] = _detect_batch(batches[next_out], self.options)
                continue
            self._receive(done, None)

    def _send(self, batches: dict[int, list[PathLike]]) -> None:
        import pickle

        waiting = self.waiting
        while waiting:
            ready = [worker for worker in self.workers
                     if worker.pid is not None and len(worker.batches) < 2]
            if not ready:
                return
            number = waiting[0]
            # The workers get the file system's names: they pickle faster
            # than path objects, and name the same files.
            payload = pickle.dumps([os.fspath(path) for path in batches[number]],
                                   protocol=pickle.HIGHEST_PROTOCOL)
            worker = min(ready, key=lambda w: len(w.batches))
            if worker.batches and len(payload) > SMALL_BATCH:
                return
            try:
                worker.connection.send_bytes(payload)
            except OSError:
                self._lost(worker)
                continue
            worker.batches.append(number)
            waiting.pop(0)

    def _receive(self, done: dict[int, tuple[list[Result], Optional[BaseException]]],
                 timeout: Optional[float]) -> None:
        """Take in what the workers have sent, waiting up to `timeout` for
        something (None: until it comes)."""
        if not self.workers:
            return
        if self.selector is not None:
            ready = [key.data for key, _events in self.selector.select(timeout)]
        else:
            from multiprocessing.connection import wait
            connections = wait([worker.connection for worker in self.workers], timeout)
            ready = [worker for worker in self.workers if worker.connection in connections]
        for worker in ready:
            try:
                message = worker.connection.recv()
            except (EOFError, OSError):
                self._lost(worker)
                continue
            if worker.pid is None:
                worker.pid = message
            else:
                done[worker.batches.pop(0)] = message

    def _lost(self, worker: _Worker) -> None:
        # A worker killed from outside, or with the thread that started the
        # starter (its parent, for PR_SET_PDEATHSIG): its batches go to the
        # others, or to this process once none is left.
        self.workers.remove(worker)
        if self.selector is not None:
            self.selector.unregister(worker.connection)
        worker.connection.close()
        self.waiting[:] = sorted(self.waiting + worker.batches)

    def stop(self) -> None:
        """Kill the workers and the starter, without waiting for their work."""
        import signal

        if self.selector is not None:
            self.selector.close()
            self.selector = None
        for worker in self.workers:
            if worker.pid is not None:
                try:
                    os.kill(worker.pid, signal.SIGKILL)
                except OSError:         # gone already
                    pass
            worker.connection.close()
        self.workers = []
        for process in self.processes:
            if process.pid is not None:     # started
                process.kill()
                process.join()
        self.processes = []
        for command in self.commands:
            command.kill()
            command.wait()
        self.commands = []


def _detect_batch(batch: list[PathLike], options: dict[str, Any]
                  ) -> tuple[list[Result], Optional[BaseException]]:
    results: list[Result] = []
    try:
        for path in batch:
            results.append(detect_or_error(path, **options))
    except Exception as error:
        return results, error
    return results, None


# ---------------------------------------------------------------------------
# In the starter and the workers


def _starter(ends: list[Connection], inherited: list[int], owner: int, direct: bool,
             options: dict[str, Any]) -> None:
    """Load the models, fork a worker for each end, wait for them."""
    import signal

    # An interrupt is the caller's to handle: it stops the workers.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for fd in inherited:
        os.close(fd)
    _die_with_parent(owner, direct)
    _warm()
    starter = os.getpid()
    children = []
    for end in ends:
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                for other in ends:
                    if other is not end:
                        other.close()
                _die_with_parent(starter, True)
                _serve(end, options)
                code = 0
            finally:
                os._exit(code)
        children.append(pid)
    for end in ends:
        end.close()
    for pid in children:
        os.waitpid(pid, 0)


# Text in several scripts and codecs, detected once by the starter: what
# detect() builds on first need (the models, the codecs' tables and modules)
# is then built once for all the workers.
WARM_UP = (("Grüße aus Köln, wir haben schönes Wetter.", "cp1252"),
           ("Zażółć gęślą jaźń, a potem jeszcze raz.", "cp1250"),
           ("Все счастливые семьи похожи друг на друга.", "cp1251"),
           ("Все счастливые семьи похожи друг на друга.", "koi8-r"),
           ("Καλημέρα σας, τι κάνετε σήμερα;", "cp1253"),
           ("吾輩は猫である。名前はまだ無い。", "shift_jis"),
           ("吾輩は猫である。名前はまだ無い。", "euc_jp"),
           ("道可道，非常道。名可名，非常名。", "gbk"),
           ("道可道，非常道。名可名，非常名。", "big5"),
           ("대한민국은 민주공화국이다.", "euc_kr"),
           ("Grüße, Все, 吾輩", "utf-8"))


def _warm() -> None:
    for text, codec in WARM_UP:
        detect(text.encode(codec))


def _started(start: dict[str, Any]) -> None:
    """The starter in an interpreter of its own (_STARTER)."""
    from multiprocessing.connection import Connection

    ends = [Connection(fd) for fd in start["fds"]]
    _starter(ends, [], start["owner"], True, start["options"])


def _worker(end: Connection, owner: int, options: dict[str, Any]) -> None:
    import signal

    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _die_with_parent(owner, True)
    _warm()
    _serve(end, options)


def _serve(end: Connection, options: dict[str, Any]) -> None:
    import pickle

    try:
        end.send(os.getpid())
        while True:
            batch = pickle.loads(end.recv_bytes())
            results, error = _detect_batch(batch, options)
            try:
                end.send((results, error))
            except (pickle.PicklingError, TypeError, AttributeError):
                # An error that does not pickle goes as its description.
                end.send((results, RuntimeError(f"{type(error).__name__}: {error}")))
    except (EOFError, OSError):         # the caller has gone, or stopped
        return


PR_SET_PDEATHSIG = 1


def _die_with_parent(parent: int, direct: bool) -> None:
    """Ask for SIGKILL when the parent process ends (on Linux), and end now
    if `parent` is gone already. `direct`: `parent` is this process's
    parent, not the fork server's client."""
    if not sys.platform.startswith("linux"):
        return
    import signal
    try:
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (ImportError, OSError, AttributeError):
        return
    if prctl(PR_SET_PDEATHSIG, ctypes.c_ulong(signal.SIGKILL), ctypes.c_ulong(0),
             ctypes.c_ulong(0), ctypes.c_ulong(0)) != 0:
        return
    # The parent may have ended before the call, which then asked nothing.
    if (os.getppid() != parent) if direct else not _running(parent):
        os._exit(1)


def _running(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            state = f.read().rpartition(b")")[2].split()[0]
    except FileNotFoundError:
        return False
    except (OSError, IndexError):
        return True
    return state not in (b"Z", b"X")
