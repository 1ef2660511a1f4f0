"""The `sable` command run as users run it, in a child process; and sable on
many threads at once."""

import errno
import importlib.metadata
import json
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import textwrap
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import sable
from sable._cli import as_line
from test_sable_detect import CHINESE, GERMAN, JAPANESE, POLISH, RUSSIAN, SPANISH

ROOT = Path(__file__).resolve().parent.parent
SAMPLES = sorted((ROOT / "examples" / "samples").iterdir())


def distribution_installed():
    """Whether sable comes from an installed distribution, which alone has the
    console script (a run from the source tree on sys.path has none)."""
    try:
        importlib.metadata.distribution("sable-core")
    except importlib.metadata.PackageNotFoundError:
        return False
    return True


def run(*args, stdin=None, **kwargs):
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    return subprocess.run([sys.executable, "-m", "sable", *map(str, args)], input=stdin,
                          capture_output=True, env=env, timeout=120, **kwargs)


def lines(proc):
    return proc.stdout.decode("utf-8").splitlines()


class TestOutput:
    def test_one_line_per_file(self):
        proc = run(*SAMPLES)
        assert proc.returncode == 0 and proc.stderr == b""
        assert len(lines(proc)) == len(SAMPLES)
        for path, line in zip(SAMPLES, lines(proc)):
            result = sable.detect_file(path)
            assert line == f"{path}: {result.encoding} {result.language} {result.confidence:.2f}"

    def test_json(self):
        proc = run("--json", *SAMPLES)
        assert proc.returncode == 0
        entries = json.loads(proc.stdout)["files"]
        assert [e["path"] for e in entries] == [str(p) for p in SAMPLES]
        for path, entry in zip(SAMPLES, entries):
            result = sable.detect_file(path)
            assert (entry["encoding"], entry["language"], entry["confidence"], entry["bom"],
                    entry["truncated"], entry["error"]) == (
                result.encoding, result.language, result.confidence, False, False, None)
            assert [a["encoding"] for a in entry["alternatives"]] == [
                a.encoding for a in result.alternatives]

    @pytest.mark.skipif(not distribution_installed(), reason="sable-core is not installed")
    def test_console_script_is_installed(self):
        script = shutil.which("sable", path=os.path.dirname(sys.executable))
        assert script is not None
        proc = subprocess.run([script, SAMPLES[0]], capture_output=True, timeout=120)
        assert proc.returncode == 0 and proc.stdout.decode() == run(SAMPLES[0]).stdout.decode()

    def test_stdin(self):
        data = POLISH.encode("cp1250")
        proc = run("-", stdin=data)
        assert proc.returncode == 0
        assert lines(proc) == ["-: cp1250 pl " + f"{sable.detect(data).confidence:.2f}"]
        proc = run("--max-bytes", "10", "--json", "-", stdin=data)
        assert json.loads(proc.stdout)["files"][0]["truncated"] is True

    def test_bom_and_binary(self, tmp_path):
        bom = tmp_path / "bom.txt"
        bom.write_bytes(RUSSIAN.encode("utf-16"))
        blob = tmp_path / "blob.bin"
        blob.write_bytes(bytes(range(256)) * 4)
        assert lines(run(bom, blob)) == [f"{bom}: utf-16 ru 1.00 (BOM)", f"{blob}: binary - 0.00"]


class TestBadFiles:
    def test_unreadable_files_fail_but_the_others_are_reported(self, tmp_path):
        missing = tmp_path / "no-such-file"
        # Root reads every file it may open; a socket cannot be opened by anyone.
        sock_path = tmp_path / "socket"
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(str(sock_path))
        try:
            good = SAMPLES[0]
            proc = run(missing, good, tmp_path, sock_path, "--json")
        finally:
            sock.close()
        assert proc.returncode == 1
        errors = proc.stderr.decode().splitlines()
        assert errors == [f"sable: cannot read {missing}: No such file or directory",
                          f"sable: cannot read {tmp_path}: Is a directory",
                          f"sable: cannot read {sock_path}: No such device or address"]
        entries = json.loads(proc.stdout)["files"]
        assert [e["path"] for e in entries] == [str(missing), str(good), str(tmp_path), str(sock_path)]
        assert entries[1]["encoding"] == sable.detect_file(good).encoding
        assert [bool(e["error"]) for e in entries] == [True, False, True, True]

    def test_huge_sparse_file_is_read_up_to_the_limit(self, tmp_path):
        path = tmp_path / "huge.txt"
        with open(path, "wb") as f:
            f.write(GERMAN.encode("cp1252"))
            f.truncate(1 << 32)      # 4 GiB, sparse
        proc = run(path, "--max-bytes", 2 << 20)
        assert proc.returncode == 0
        assert lines(proc) == [f"{path}: binary - 0.00 (first {2 << 20} bytes)"]
        proc = run(path, "--max-bytes", len(GERMAN))
        assert lines(proc)[0].startswith(f"{path}: cp1252 de ")

    @pytest.mark.parametrize("args", [[], ["--max-bytes", "0", "x"], ["--max-bytes", "x", "x"],
                                      ["--colour", "x"]])
    def test_usage_errors_exit_2(self, args):
        proc = run(*args)
        assert proc.returncode == 2
        assert b"usage: sable" in proc.stderr and b"Traceback" not in proc.stderr


class TestProgress:
    def test_bar_only_on_a_terminal(self):
        proc = run(*SAMPLES)
        assert proc.stderr == b""
        master, slave = pty.openpty()
        try:
            proc = subprocess.run([sys.executable, "-m", "sable", *map(str, SAMPLES)],
                                  stdout=subprocess.PIPE, stderr=slave, timeout=120)
            os.close(slave)
            slave = -1
            shown = b""
            while select.select([master], [], [], 0.5)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        assert proc.returncode == 0
        assert f"] 0/{len(SAMPLES)}".encode() in shown
        assert shown.endswith(b"\r\x1b[K")        # cleared at the end
        assert len(proc.stdout.splitlines()) == len(SAMPLES)


class TestThreads:
    TEXTS = [(SPANISH, "cp1252"), (POLISH, "iso8859-2"), (RUSSIAN, "koi8-r"),
             (JAPANESE, "euc_jp"), (CHINESE, "utf-16-le"), (GERMAN, "utf-8"),
             (RUSSIAN, "utf-32-be"), (JAPANESE, "shift_jis")]

    def test_threads_give_the_answers_of_one_thread(self):
        inputs = [text.encode(codec)[:cut] for text, codec in self.TEXTS for cut in (None, 31, 77)]
        expected = [sable.detect(data) for data in inputs]
        with ThreadPoolExecutor(max_workers=8) as pool:
            for _round in range(5):
                assert list(pool.map(sable.detect, inputs)) == expected

    def test_models_load_once_when_threads_start_together(self):
        code = textwrap.dedent("""
            import threading, sable, sable._models as m
            reads = []
            real = m._read
            def counting(model_id):
                reads.append(model_id)
                return real(model_id)
            m._read = counting
            start = threading.Barrier(8)
            results = []
            def work():
                start.wait()
                results.append(sable.detect("Привет, мир".encode("koi8-r")))
            threads = [threading.Thread(target=work) for _ in range(8)]
            for t in threads: t.start()
            for t in threads: t.join()
            assert len(results) == 8 and len(set(results)) == 1, results
            assert sorted(reads) == sorted(set(reads)) and len(reads) >= 35, reads
        """)
        subprocess.run([sys.executable, "-c", code], check=True, timeout=120)


def many_files(directory, count):
    """`count` files of the test texts in several codecs, each cut at its own
    place, with a missing file and a directory among them."""
    texts = [text.encode(codec) for text, codec in TestThreads.TEXTS]
    paths = []
    for i in range(count):
        path = directory / f"{i:04}.txt"
        data = texts[i % len(texts)]
        path.write_bytes(data[:len(data) - i % 13])
        paths.append(path)
    paths[count // 3] = directory / "no-such-file"
    paths[count // 2] = directory
    return paths


class TestManyFiles:
    @pytest.mark.parametrize("count, processes", [(10, None), (70, 1), (150, 3), (150, None)])
    def test_detect_files_gives_detect_file_in_order(self, tmp_path, count, processes):
        paths = many_files(tmp_path, count)
        got = list(sable.detect_files(iter(paths), max_bytes=500, processes=processes))
        assert [path for path, _result in got] == paths
        for path, result in got:
            if path.name == "no-such-file" or path == tmp_path:
                assert isinstance(result, OSError) and result.filename == str(path)
                assert result.errno == (errno.ENOENT if path.name == "no-such-file" else errno.EISDIR)
            else:
                assert result == sable.detect_file(path, max_bytes=500), path

    def test_stopping_early_ends_the_workers(self, tmp_path):
        code = textwrap.dedent(f"""
            import multiprocessing, pathlib, sable
            paths = sorted(pathlib.Path({str(tmp_path)!r}).glob("*.txt"))
            results = sable.detect_files(paths, processes=2)
            first = next(results)
            results.close()
            assert first[0] == paths[0] and first[1].encoding, first
            assert multiprocessing.active_children() == [], multiprocessing.active_children()
        """)
        many_files(tmp_path, 400)
        subprocess.run([sys.executable, "-c", code], check=True, timeout=120)

    def test_cli_on_many_files_prints_what_one_file_at_a_time_does(self, tmp_path):
        paths = many_files(tmp_path, 100)
        proc = run(*paths)
        assert proc.returncode == 1
        good = [p for p in paths if p.name != "no-such-file" and p != tmp_path]
        assert lines(proc) == [as_line(str(p), sable.detect_file(p), sable.DEFAULT_MAX_BYTES)
                               for p in good]
        assert proc.stderr.decode().splitlines() == [
            f"sable: cannot read {paths[33]}: No such file or directory",
            f"sable: cannot read {tmp_path}: Is a directory"]


class TestTurns:
    def test_a_fifo_is_not_waited_for_in_the_turn(self, tmp_path):
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        data = SPANISH.encode("cp1252")
        with ThreadPoolExecutor(max_workers=2) as pool:
            reading = pool.submit(sable.detect_file, fifo)      # waits for a writer
            try:
                time.sleep(0.2)
                # detect() in another thread runs meanwhile.
                assert pool.submit(sable.detect, data).result(timeout=30).encoding == "cp1252"
                assert not reading.done()
            finally:
                with open(fifo, "wb") as writer:
                    writer.write(data)
            assert reading.result(timeout=60).encoding == "cp1252"

    def test_a_child_forked_while_another_thread_detects_can_detect(self):
        code = textwrap.dedent("""
            import os, threading, sable
            from sable._turns import TURNS
            held, done = threading.Event(), threading.Event()
            def hold():
                with TURNS:
                    held.set()
                    done.wait()
            thread = threading.Thread(target=hold)
            thread.start()
            held.wait()
            pid = os.fork()
            if pid == 0:
                os._exit(0 if sable.detect("Grüße aus Köln".encode("cp1252")).encoding == "cp1252" else 1)
            _, status = os.waitpid(pid, 0)
            done.set()
            thread.join()
            assert os.waitstatus_to_exitcode(status) == 0, status
        """)
        subprocess.run([sys.executable, "-W", "ignore", "-c", code], check=True, timeout=60)
