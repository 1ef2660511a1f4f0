"""The `sable` command run as users run it, in a child process; and sable on
many threads at once."""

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
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import sable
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
