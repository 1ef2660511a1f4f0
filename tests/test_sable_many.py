"""detect_files and detect_many: the same answers as one file or buffer at a
time, in order, from iterables taken lazily; odd paths as results; workers
that never outlive their caller, started without forking a process that has
threads, and no pool inside another pool's worker. Anything that could hang
runs in a child interpreter with a timeout."""

import array
import errno
import itertools
import multiprocessing
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

import sable

SOURCE = str(Path(sable.__file__).resolve().parent.parent)

TEXTS = [
    ("Der Zug nach München fährt heute später ab, weil es auf der Strecke Störungen gibt.", "cp1252"),
    ("Zażółć gęślą jaźń: wczoraj wieczorem poszliśmy nad rzekę i długo rozmawialiśmy.", "iso8859-2"),
    ("Все счастливые семьи похожи друг на друга, каждая несчастливая семья несчастлива по-своему.", "koi8-r"),
    ("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。", "euc_jp"),
    ("Ελάτε να δούμε τι θα κάνουμε αύριο το πρωί στην πόλη.", "utf-8"),
]

needs_fork = pytest.mark.skipif(not hasattr(os, "fork"), reason="no os.fork on this system")
linux = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")


def write_files(directory, count):
    """`count` files of the texts, each cut at its own place, with a missing
    file and a directory among them."""
    texts = [text.encode(codec) for text, codec in TEXTS]
    paths = []
    for i in range(count):
        path = directory / f"{i:04}.txt"
        data = texts[i % len(texts)]
        path.write_bytes(data[:len(data) - i % 11])
        paths.append(path)
    paths[count // 3] = directory / "no-such-file"
    paths[count // 2] = directory
    return paths


def run_child(code, *args, timeout=120):
    """A child interpreter in a session of its own, killed with everything it
    started if it outlives `timeout`."""
    env = dict(os.environ, PYTHONPATH=SOURCE)
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                            env=env, start_new_session=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise
    return proc.returncode, out.decode(), err.decode()


def end_session(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:      # nothing of it is left
        pass
    proc.communicate()


def process_table():
    """pid -> (parent pid, state) of every process, read from /proc."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    fields = f.read().rpartition(b")")[2].split()
            except OSError:
                continue
            table[int(entry)] = (int(fields[1]), fields[0].decode())
    return table


def descendants(pid):
    table = process_table()
    found, frontier = set(), {pid}
    while frontier:
        frontier = {child for child, (parent, _state) in table.items()
                    if parent in frontier and child not in found}
        found |= frontier
    return found


def alive(pids):
    """Those of `pids` that still run (a zombie has ended)."""
    table = process_table()
    return {pid for pid in pids if pid in table and table[pid][1] not in ("Z", "X")}


def wait_until_gone(pids, patience=30.0):
    deadline = time.monotonic() + patience
    left = alive(pids)
    while left and time.monotonic() < deadline:
        time.sleep(0.05)
        left = alive(left)
    return left


class FailingPath:
    """A path-like object whose name cannot be had."""

    def __fspath__(self):
        raise LookupError("no name")


class TestAnswers:
    @pytest.mark.parametrize("count, processes, method", [
        (20, None, None), (100, 1, None), (200, 3, None),
        pytest.param(150, 2, "fork", marks=needs_fork),
        pytest.param(150, 2, "forkserver", marks=needs_fork),
        (150, 2, "spawn"),
    ])
    def test_the_same_as_detect_file_in_order(self, tmp_path, count, processes, method):
        paths = write_files(tmp_path, count)
        context = multiprocessing.get_context(method) if method else None
        got = list(sable.detect_files(iter(paths), max_bytes=700, processes=processes,
                                      mp_context=context))
        assert [path for path, _result in got] == paths
        for path, result in got:
            if path.name == "no-such-file" or path == tmp_path:
                assert isinstance(result, OSError) and result.filename == str(path)
                assert result.errno == (errno.ENOENT if path.name == "no-such-file" else errno.EISDIR)
            else:
                assert result == sable.detect_file(path, max_bytes=700), path

    @pytest.mark.parametrize("processes", [1, 2])
    def test_hints_go_to_each_file(self, tmp_path, processes):
        paths = write_files(tmp_path, 80)
        hints = dict(encodings=iter(["koi8-r", "cp1251", "utf-8"]), languages=("ru", "uk"))
        got = list(sable.detect_files(paths, processes=processes, **hints))
        for path, result in got:
            if isinstance(result, sable.Detection):
                assert result == sable.detect_file(path, encodings=["koi8-r", "cp1251", "utf-8"],
                                                   languages=["ru", "uk"])
                assert result.encoding in ("koi8-r", "cp1251", "utf-8", None)

    @pytest.mark.parametrize("processes", [1, None])
    def test_paths_no_file_can_have_are_results_with_their_error(self, tmp_path, processes):
        good = [path for path in write_files(tmp_path, 6) if path.is_file()][:3]
        odd = ["a\0b", b"a\0b", "lone \ud800 surrogate", tmp_path / "nul\0inside"]
        paths = [(good + odd)[i % 7] for i in range(100)]
        got = list(sable.detect_files(paths, processes=processes))
        assert [path for path, _ in got] == paths
        for path, result in got:
            if path in good:
                assert result == sable.detect_file(path)
            else:
                assert isinstance(result, OSError) and result.errno == errno.EINVAL, (path, result)
                assert result.filename == os.fspath(path)
                assert result.strerror.startswith(os.strerror(errno.EINVAL) + ": ")

    @pytest.mark.parametrize("paths, name", [
        ("notes.txt", "str"), (b"notes.txt", "bytes"), (Path("notes.txt"), "PosixPath"),
        (bytearray(b"notes"), "bytearray"), (3, "int"), (None, "NoneType"),
    ])
    def test_one_path_is_no_iterable_of_paths(self, paths, name):
        if name == "PosixPath":
            name = type(paths).__name__
        with pytest.raises(TypeError) as info:
            sable.detect_files(paths)
        assert str(info.value) == f"paths must be an iterable of paths, not {name}"

    @pytest.mark.parametrize("call, error, message", [
        (lambda: sable.detect_files([], mp_context="fork"), TypeError,
         "mp_context must be a multiprocessing context or None, not str"),
        (lambda: sable.detect_files([], encodings="utf-8"), TypeError, None),
        (lambda: sable.detect_files([], encodings=["no-such-codec"]), ValueError, None),
        (lambda: sable.detect_files([], languages=["xx"]), ValueError, None),
    ])
    def test_bad_arguments_fail_the_call(self, call, error, message):
        # Before any path is taken: the hints are detect_file's, checked once.
        with pytest.raises(error) as info:
            call()
        if message is not None:
            assert str(info.value) == message

    @pytest.mark.parametrize("bad, error, message", [
        (3.5, TypeError, "^path must be str, bytes or os.PathLike, not float$"),
        (FailingPath(), LookupError, "^no name$"),
    ])
    @pytest.mark.parametrize("processes", [1, 2])
    def test_an_item_that_is_no_path_raises_where_its_result_comes(self, tmp_path, processes,
                                                                   bad, error, message):
        paths = [path for path in write_files(tmp_path, 6) if path.is_file()][:2]
        items = [paths[i % 2] for i in range(130)] + [bad] + paths
        got = []
        with pytest.raises(error, match=message):
            for entry in sable.detect_files(items, processes=processes):
                got.append(entry)
        assert [path for path, _ in got] == items[:130]
        assert all(isinstance(result, sable.Detection) for _, result in got)

    @pytest.mark.parametrize("processes", [1, 2])
    def test_an_error_of_the_iterable_comes_after_the_results_before_it(self, tmp_path, processes):
        paths = write_files(tmp_path, 5)[:1]

        def walk():
            yield from paths * 100
            raise PermissionError("walk stopped")

        got = []
        with pytest.raises(PermissionError, match="walk stopped"):
            for entry in sable.detect_files(walk(), processes=processes):
                got.append(entry)
        assert len(got) == 100


class TestLazy:
    @pytest.mark.parametrize("processes", [1, 3])
    def test_an_endless_iterable_starts_at_once_and_is_taken_as_results_are(self, tmp_path,
                                                                            processes):
        paths = write_files(tmp_path, 10)
        taken = itertools.count()

        def endless():
            for path in itertools.cycle(paths):
                # Far beyond what the workers may have in hand at once.
                assert next(taken) < 5000, "detect_files took the paths far ahead of its results"
                yield path

        results = sable.detect_files(endless(), processes=processes)
        got = list(itertools.islice(results, 600))
        results.close()
        assert [path for path, _ in got] == list(itertools.islice(itertools.cycle(paths), 600))
        expected = {path: sable.detect_file(path) if path.is_file() else None for path in paths}
        for path, result in got:
            if expected[path] is not None:
                assert result == expected[path]

    def test_detect_many_is_detect_on_each_in_order_taken_one_at_a_time(self):
        data = [text.encode(codec) for text, codec in TEXTS]
        buffers = [data[0], bytearray(data[1]), memoryview(data[2]), array.array("B", data[3]),
                   memoryview(data[4])[::2], b""]
        pulled = []

        def source():
            for buffer in buffers:
                pulled.append(buffer)
                yield buffer

        results = sable.detect_many(source())
        assert pulled == []
        first = next(results)
        assert first == sable.detect(buffers[0]) and len(pulled) == 1
        assert [first, *results] == [sable.detect(buffer) for buffer in buffers]

    @pytest.mark.parametrize("threads", [2, 4])
    def test_detect_many_on_threads_keeps_the_order_and_reads_a_window_ahead(self, threads):
        data = [text.encode(codec) for text, codec in TEXTS] * 40
        pulled = []

        def source():
            for buffer in data:
                pulled.append(buffer)
                yield buffer

        results = sable.detect_many(source(), threads=threads)
        first = next(results)
        window = 2 * threads
        assert first == sable.detect(data[0]) and len(pulled) <= window
        assert [first, *results] == [sable.detect(buffer) for buffer in data]
        # Stopped early, it takes no more buffers and ends its threads.
        pulled.clear()
        results = sable.detect_many(source(), threads=threads)
        next(results)
        results.close()
        taken = len(pulled)
        assert taken <= window + 1
        assert not [t for t in threading.enumerate() if t.name.startswith("sable-detect")]

    def test_detect_many_hints_and_arguments(self):
        data = TEXTS[2][0].encode("koi8-r")
        assert list(sable.detect_many([data], encodings=["cp1251"])) == [
            sable.detect(data, encodings=["cp1251"])]
        assert list(sable.detect_many([data], languages=iter(["uk"]))) == [
            sable.detect(data, languages=["uk"])]
        for single in (data, bytearray(data), memoryview(data)):
            with pytest.raises(TypeError) as info:
                sable.detect_many(single)
            assert str(info.value) == f"buffers must be an iterable of buffers, not {type(single).__name__}"
        for threads in (1, 3):
            with pytest.raises(TypeError):
                list(sable.detect_many(["text"], threads=threads))
        for threads, error, message in ((0, ValueError, "threads must be positive, not 0"),
                                        (2.0, TypeError, "threads must be int or None, not float"),
                                        (True, TypeError, "threads must be int or None, not bool")):
            with pytest.raises(error) as info:
                sable.detect_many([data], threads=threads)
            assert str(info.value) == message


@needs_fork
@linux
class TestWorkers:
    # The workers are kept busy for ever: past the first files come FIFOs
    # that nobody writes to, whose opening waits.
    BUSY = """
        import multiprocessing, os, pathlib, sys, threading, sable
        folder = pathlib.Path(sys.argv[1])
        method = sys.argv[2]
        if method == "threads":
            threading.Thread(target=threading.Event().wait, daemon=True).start()
            context = None
        else:
            context = multiprocessing.get_context(method) if method != "default" else None
        paths = sorted(folder.glob("*.txt")) + sorted(folder.glob("fifo*"))
        results = sable.detect_files(paths, processes=3, mp_context=context)
        print(next(results)[0], flush=True)
    """

    @pytest.fixture
    def folder(self, tmp_path):
        write_files(tmp_path, 70)
        for i in range(100):
            os.mkfifo(tmp_path / f"fifo{i:03}")
        return tmp_path

    def start_busy(self, folder, method, then):
        env = dict(os.environ, PYTHONPATH=SOURCE)
        proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(self.BUSY) + textwrap.dedent(then),
                                 str(folder), method], env=env, start_new_session=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = proc.stdout.readline()
        assert first.strip() == str(folder / "0000.txt").encode(), proc.stderr.read()
        return proc

    def workers_of(self, proc):
        # The starter and the workers, and a fork server if one was started.
        deadline = time.monotonic() + 60
        while True:
            found = descendants(proc.pid)
            if len(found) >= 4 or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    @pytest.mark.parametrize("method", ["default", "threads", "spawn", "forkserver"])
    @pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP, signal.SIGKILL])
    def test_workers_end_with_their_caller_whatever_ends_it(self, folder, signum, method):
        proc = self.start_busy(folder, method, "threading.Event().wait()")
        try:
            workers = self.workers_of(proc)
            assert len(workers) >= 4, workers         # a starter and three workers
            proc.send_signal(signum)
            assert proc.wait(timeout=60) == -signum
            assert wait_until_gone(workers) == set()
        finally:
            end_session(proc)

    @pytest.mark.parametrize("method", ["default", "threads"])
    def test_stopping_early_kills_the_workers_at_once(self, folder, method):
        # The workers wait for a writer that never comes: close() must not
        # wait for their batches.
        proc = self.start_busy(folder, method, """
            results.close()
            assert multiprocessing.active_children() == [], multiprocessing.active_children()
            print("closed", flush=True)
        """)
        try:
            # Read through the buffer that took the first line (communicate()
            # would read past it).
            proc.wait(timeout=60)
            out, err = proc.stdout.read(), proc.stderr.read()
            assert (proc.returncode, out.decode(), err) == (0, "closed\n", b"")
        finally:
            end_session(proc)


@needs_fork
class TestStart:
    def test_a_process_with_threads_gets_no_fork_warning(self, tmp_path):
        write_files(tmp_path, 100)
        code = """
            import os, pathlib, sys, threading, sable
            threading.Thread(target=threading.Event().wait, daemon=True).start()
            paths = sorted(pathlib.Path(sys.argv[1]).iterdir())
            got = list(sable.detect_files(paths, processes=2))
            assert got == [(path, sable.detect_file(path)) for path in paths]
        """
        # 3.12+ warn of os.fork() in a process with threads (a warning that
        # cannot be made an error): every warning is shown here.
        returncode, out, err = run_child("import warnings; warnings.simplefilter('always')\n"
                                         + textwrap.dedent(code), tmp_path)
        assert (returncode, out, err) == (0, "", "")

    def test_a_script_without_a_main_guard_runs_once(self, tmp_path):
        # A process with threads: the workers come from an interpreter that
        # imports sable, not the script.
        write_files(tmp_path, 100)
        script = tmp_path / "walk.py"
        script.write_text(textwrap.dedent("""
            import pathlib, sys, threading, sable
            threading.Thread(target=threading.Event().wait, daemon=True).start()
            print("started", flush=True)
            paths = sorted(pathlib.Path(sys.argv[1]).glob("*.txt"))
            got = list(sable.detect_files(paths, processes=2))
            print(got == [(path, sable.detect_file(path)) for path in paths])
        """))
        env = dict(os.environ, PYTHONPATH=SOURCE)
        proc = subprocess.run([sys.executable, str(script), str(tmp_path)], env=env,
                              capture_output=True, timeout=120)
        assert (proc.stdout.decode(), proc.stderr.decode()) == ("started\nTrue\n", "")

    @pytest.mark.parametrize("pool, processes, own_workers", [
        ("ProcessPoolExecutor", None, False),
        ("ProcessPoolExecutor", 2, True),       # asked for: a pool of its own
        ("Pool", 2, False),                     # daemonic workers have no children
    ])
    def test_inside_another_pools_worker(self, tmp_path, pool, processes, own_workers):
        write_files(tmp_path, 100)
        code = """
            import concurrent.futures, multiprocessing, pathlib, sys, sable

            def job(folder, processes):
                paths = sorted(pathlib.Path(folder).glob("*.txt"))
                results = sable.detect_files(paths, processes=processes)
                first = next(results)
                children = len(multiprocessing.active_children())
                rest = list(results)
                return children, [first, *rest] == [(p, sable.detect_file(p)) for p in paths]

            if __name__ == "__main__":
                context = multiprocessing.get_context("spawn")
                processes = None if sys.argv[3] == "None" else int(sys.argv[3])
                if sys.argv[2] == "Pool":
                    with context.Pool(1) as pool:
                        print(*pool.apply(job, (sys.argv[1], processes)))
                else:
                    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
                        print(*pool.submit(job, sys.argv[1], processes).result())
        """
        script = tmp_path / "job.py"
        script.write_text(textwrap.dedent(code))
        env = dict(os.environ, PYTHONPATH=SOURCE)
        proc = subprocess.run([sys.executable, str(script), str(tmp_path), pool, str(processes)],
                              env=env, capture_output=True, timeout=120)
        assert proc.returncode == 0, proc.stderr.decode()
        children, same = proc.stdout.decode().split()
        assert same == "True"
        assert (int(children) > 0) == own_workers, children


def workers_of_mine():
    """The starter's children: every process of this one's whose parent is
    also this one's."""
    table = process_table()
    mine = descendants(os.getpid())
    return {pid for pid in mine if table.get(pid, (0, ""))[0] in mine}


@needs_fork
@linux
class TestLostWorkers:
    def test_killed_workers_batches_are_detected_all_the_same(self, tmp_path):
        paths = write_files(tmp_path, 400)
        results = sable.detect_files(paths, processes=3)
        got = []
        workers = set()
        while len(workers) < 3 and len(got) < 300:
            got.append(next(results))
            workers = workers_of_mine()
        assert len(workers) == 3, workers
        for pid in workers:
            os.kill(pid, signal.SIGKILL)
        got.extend(results)
        assert [path for path, _ in got] == paths
        for path, result in got:
            if path.is_file():
                assert result == sable.detect_file(path), path

    def test_an_iteration_goes_on_after_the_thread_that_began_it_ends(self, tmp_path):
        # The starter was started by that thread, and ends with it.
        paths = write_files(tmp_path, 400)
        results = sable.detect_files(paths, processes=2)
        got = []

        def begin():
            # Until the workers have batches in hand.
            while len(workers_of_mine()) < 2 and len(got) < 300:
                got.append(next(results))
            got.extend(itertools.islice(results, 10))

        thread = threading.Thread(target=begin)
        thread.start()
        thread.join()
        got.extend(results)
        assert [path for path, _ in got] == paths
        for path, result in got:
            if path.is_file():
                assert result == sable.detect_file(path), path
