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
from test_sable_detect import CHINESE, GERMAN, JAPANESE, POLISH, RUSSIAN, SPANISH

ROOT = Path(__file__).resolve().parent.parent
SAMPLES = sorted((ROOT / "examples" / "samples").iterdir())
# The children import the sable that this process imported, wherever they run.
SOURCE = str(Path(sable.__file__).resolve().parent.parent)


def distribution_installed():
    """Whether sable comes from an installed distribution, which alone has the
    console script (a run from the source tree on sys.path has none)."""
    try:
        importlib.metadata.distribution("sable-core")
    except importlib.metadata.PackageNotFoundError:
        return False
    return True


def child_env(**extra):
    env = {**os.environ, "PYTHONIOENCODING": "utf-8", **extra}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [SOURCE, os.environ.get("PYTHONPATH")]))
    return env


def run(*args, stdin=None, **kwargs):
    kwargs.setdefault("env", child_env())
    return subprocess.run([sys.executable, "-m", "sable", *map(str, args)], input=stdin,
                          capture_output=True, timeout=120, **kwargs)


def lines(proc):
    return proc.stdout.decode("utf-8").splitlines()


def as_line(path, result):
    line = f"{path}: {result.encoding or 'binary'} {result.language or '-'} {result.confidence:.2f}"
    return line + " (BOM)" if result.bom else line


class TestOutput:
    def test_one_line_per_file(self):
        proc = run(*SAMPLES)
        assert proc.returncode == 0 and proc.stderr == b""
        assert lines(proc) == [as_line(path, sable.detect_file(path)) for path in SAMPLES]

    def test_json(self):
        proc = run("--json", *SAMPLES)
        assert proc.returncode == 0
        entries = json.loads(proc.stdout)["files"]
        assert [e["path"] for e in entries] == [str(p) for p in SAMPLES]
        for path, entry in zip(SAMPLES, entries):
            result = sable.detect_file(path)
            assert entry == {"path": str(path), **result.to_dict(), "error": None}
            assert entry["iana_name"] == result.iana_name and entry["encoding"] == result.encoding

    def test_jsonl_is_the_json_documents_entries_one_per_line(self):
        document = json.loads(run("--json", *SAMPLES).stdout)["files"]
        proc = run("--jsonl", *SAMPLES)
        assert proc.returncode == 0
        assert [json.loads(line) for line in proc.stdout.split(b"\n")[:-1]] == document

    @pytest.mark.parametrize("options, shown", [
        (["-b"], lambda path, result: result.encoding or "binary"),
        (["--mime"], lambda path, result: f"{path}: text/plain; charset={result.iana_name}"
         if result.encoding else f"{path}: application/octet-stream; charset=binary"),
        (["-b", "--mime"], lambda path, result: result.iana_name or "binary"),
    ])
    def test_brief_and_mime(self, tmp_path, options, shown):
        blob = tmp_path / "blob.bin"
        blob.write_bytes(bytes(range(256)) * 4)
        paths = [*SAMPLES, blob]
        proc = run(*options, *paths)
        assert proc.returncode == 0 and proc.stderr == b""
        assert lines(proc) == [shown(path, sable.detect_file(path)) for path in paths]

    @pytest.mark.skipif(shutil.which("iconv") is None, reason="no iconv")
    @pytest.mark.parametrize("sample", SAMPLES, ids=[path.name for path in SAMPLES])
    def test_iconv_takes_the_brief_mime_name(self, sample):
        # iconv -f "$(sable -b --mime FILE)" -t UTF-8 FILE, with iconv
        # run without the runtimes that a sanitizer run preloads.
        name = run("-b", "--mime", sample).stdout.decode().rstrip("\n")
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        proc = subprocess.run(["iconv", "-f", name, "-t", "UTF-8", str(sample)],
                              capture_output=True, env=env, timeout=120)
        assert proc.returncode == 0, proc.stderr
        assert proc.stdout.decode("utf-8") == sable.read_text(sample)

    def test_operands_alone_are_read_as_the_option_parser_reads_them(self, tmp_path):
        # A command line of operands alone is taken without argparse: its
        # defaults must be the parser's.
        big = tmp_path / "big.txt"
        big.write_bytes(SPANISH.encode("cp1252") * (1 + (1 << 20) // len(SPANISH)))
        (tmp_path / "folder").mkdir()
        operands = [*SAMPLES[:3], big, tmp_path / "missing", tmp_path / "folder", ""]
        plain, parsed = run(*operands), run("--", *operands)
        assert plain.returncode == parsed.returncode == 1
        assert (plain.stdout, plain.stderr) == (parsed.stdout, parsed.stderr)
        assert f"(first {sable.DEFAULT_MAX_BYTES} bytes)".encode() in plain.stdout
        assert b"(-r reads the files in it)" in plain.stderr

    def test_version(self):
        proc = run("--version")
        assert (proc.returncode, proc.stdout, proc.stderr) == (
            0, f"sable {sable.__version__}\n".encode(), b"")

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

    def test_output_streams_each_file_as_it_is_done(self, tmp_path):
        """The first file's line (and JSON object) is out while the next
        operand, standard input, still waits for its data."""
        for options in ([], ["--jsonl"]):
            proc = subprocess.Popen([sys.executable, "-m", "sable", *options, SAMPLES[0], "-"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=child_env())
            try:
                assert select.select([proc.stdout], [], [], 60)[0], "no line in 60 s"
                first = proc.stdout.readline()
                assert proc.poll() is None
                proc.stdin.write(SPANISH.encode("cp1252"))
                proc.stdin.close()
                rest = proc.stdout.read()
                assert proc.wait(timeout=60) == 0
            finally:
                proc.kill()
                proc.wait()
                for stream in (proc.stdout, proc.stderr):
                    stream.close()
            expected = sable.detect_file(SAMPLES[0])
            if options:
                assert json.loads(first) == {"path": str(SAMPLES[0]), **expected.to_dict(),
                                             "error": None}
                assert json.loads(rest)["path"] == "-"
            else:
                assert first.decode() == as_line(SAMPLES[0], expected) + "\n"
                assert rest.decode().startswith("-: cp1252 es ")


class TestHints:
    @pytest.mark.parametrize("options, hints", [
        (["-e", "cp1250,iso8859-2"], {"encodings": ["cp1250", "iso8859-2"]}),
        (["--encoding", "latin-1"], {"encodings": ["latin-1"]}),
        (["--language", "pl"], {"languages": ["pl"]}),
        (["-e", "utf-8, cp1252", "--language", "de,fr"],
         {"encodings": ["utf-8", "cp1252"], "languages": ["de", "fr"]}),
    ])
    def test_hints_are_detects(self, options, hints):
        proc = run("--jsonl", *options, *SAMPLES)
        assert proc.returncode == 0
        got = [json.loads(line) for line in proc.stdout.split(b"\n")[:-1]]
        assert got == [{"path": str(path), **sable.detect_file(path, **hints).to_dict(),
                        "error": None} for path in SAMPLES]

    @pytest.mark.parametrize("options, message", [
        (["-e", "no-such-codec"], "unknown encoding: 'no-such-codec'"),
        (["-e", "cp1252,rot13"], "sable does not detect the encoding 'rot13'"),
        (["--language", "xx"], "unknown language: 'xx'"),
        (["-e", ","], "--encoding needs at least one name"),
    ])
    def test_an_unknown_name_is_a_usage_error_with_detects_message(self, options, message):
        proc = run(*options, SAMPLES[0])
        assert proc.returncode == 2 and proc.stdout == b""
        assert proc.stderr.decode().splitlines()[-1] == f"sable: error: {message}"
        if not message.startswith("--"):
            with pytest.raises(ValueError) as raised:
                sable.detect(b"", **{"encodings" if options[0] == "-e" else "languages":
                                     options[1].split(",")})
            assert str(raised.value) == message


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
                          f"sable: cannot read {tmp_path}: Is a directory (-r reads the files in it)",
                          f"sable: cannot read {sock_path}: No such device or address"]
        entries = json.loads(proc.stdout)["files"]
        assert [e["path"] for e in entries] == [str(missing), str(good), str(tmp_path), str(sock_path)]
        assert entries[1]["encoding"] == sable.detect_file(good).encoding
        assert [e["error"] for e in entries] == [
            "No such file or directory", None, "Is a directory", "No such device or address"]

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

    @pytest.mark.parametrize("args, message", [
        (["--max-bytes", "0", "x"], "argument --max-bytes: must be positive: 0"),
        (["--max-bytes", "x", "x"], "argument --max-bytes: not an integer: 'x'"),
        (["--colour", "x"], "unrecognized arguments: --colour"),
        (["--json", "--jsonl", "x"], "--json cannot be used with --jsonl"),
        (["-0", "--jsonl", "x"], "-0 cannot be used with --json or --jsonl"),
        (["-b", "--json", "x"], "-b cannot be used with --json or --jsonl"),
        (["--mime", "--jsonl", "x"], "--mime cannot be used with --json or --jsonl"),
        (["-o", "out", "x"], "-o needs --to-utf8"),
        (["--in-place", "x"], "--in-place needs --to-utf8"),
        (["--backup", "x"], "--backup needs --to-utf8"),
        (["-S", ".orig", "x"], "--suffix needs --to-utf8"),
    ])
    def test_usage_errors_exit_2(self, args, message):
        proc = run(*args)
        assert proc.returncode == 2 and proc.stdout == b""
        assert proc.stderr.startswith(b"usage: sable") and b"Traceback" not in proc.stderr
        assert proc.stderr.decode().splitlines()[-1] == f"sable: error: {message}"

    def test_no_file_and_a_terminal_on_standard_input_is_a_usage_error(self):
        master, slave = pty.openpty()
        try:
            proc = subprocess.run([sys.executable, "-m", "sable"], stdin=slave,
                                  capture_output=True, env=child_env(), timeout=120)
        finally:
            os.close(slave)
            os.close(master)
        assert proc.returncode == 2 and proc.stdout == b""
        assert proc.stderr.decode().splitlines()[-1] == (
            "sable: error: no FILE given, and standard input is a terminal")

    def test_help_documents_formats_quoting_and_exit_statuses(self):
        proc = run("--help")
        assert proc.returncode == 0
        text = proc.stdout.decode()
        for heading in ("output formats:", "quoting of paths:", "files and directories:",
                        "conversion to UTF-8:", "exit status:"):
            assert f"\n{heading}\n" in text


def read_terminal(master):
    shown = b""
    while select.select([master], [], [], 0.5)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    return shown


class TestProgress:
    def run_on_terminal(self, *options, stdout):
        """sable on the samples with standard error on a terminal, and what
        the terminal showed."""
        master, slave = pty.openpty()
        try:
            proc = subprocess.run(
                [sys.executable, "-m", "sable", *options, *map(str, SAMPLES)],
                stdout=slave if stdout == "terminal" else stdout, stderr=slave,
                env=child_env(), timeout=120)
            os.close(slave)
            slave = -1
            shown = read_terminal(master)
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        assert proc.returncode == 0
        return shown

    def test_no_bar_when_standard_error_is_not_a_terminal(self):
        proc = run(*SAMPLES)
        assert proc.stderr == b"" and len(lines(proc)) == len(SAMPLES)

    def test_bar_when_standard_output_is_a_file(self, tmp_path):
        with open(tmp_path / "out", "wb") as out:
            shown = self.run_on_terminal(stdout=out)
        assert f"] 0/{len(SAMPLES)}".encode() in shown
        assert shown.endswith(b"\r\x1b[K")        # cleared at the end
        assert len((tmp_path / "out").read_bytes().splitlines()) == len(SAMPLES)

    def test_bar_is_cleared_before_each_line_on_the_same_terminal(self):
        shown = self.run_on_terminal(stdout="terminal")
        assert f"] 0/{len(SAMPLES)}".encode() in shown
        result_lines = [line for line in shown.split(b"\n") if b": " in line]
        assert len(result_lines) == len(SAMPLES)
        for line, path in zip(result_lines, SAMPLES):
            # What the bar drew is erased: the line starts after "\r\x1b[K".
            assert line.rsplit(b"\r\x1b[K", 1)[-1].startswith(str(path).encode())
            assert b"\r\x1b[K" in line

    @pytest.mark.parametrize("options, stdout", [
        ([], subprocess.PIPE),          # the pipe's reader may write to the same terminal
        (["--no-progress"], "terminal"),
        (["--no-progress"], subprocess.DEVNULL),
    ])
    def test_no_bar(self, options, stdout):
        shown = self.run_on_terminal(*options, stdout=stdout)
        assert b"]" not in shown.replace(b"[K", b"") and b"/6" not in shown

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
            import threading, sable, sable._native as n
            loads = []
            real = n.engine.load
            def counting(path):
                loads.append(path)
                return real(path)
            n.engine.load = counting
            start = threading.Barrier(8)
            results, kept = [], []
            def work():
                start.wait()
                results.append(sable.detect("Привет, мир".encode("koi8-r")))
                kept.append(id(n.models()))
            threads = [threading.Thread(target=work) for _ in range(8)]
            for t in threads: t.start()
            for t in threads: t.join()
            assert len(results) == 8 and len(set(results)) == 1, results
            # Threads that map the file at once keep one mapping.
            assert 1 <= len(loads) <= 8 and len(set(kept)) == 1, (loads, kept)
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
        assert lines(proc) == [as_line(p, sable.detect_file(p)) for p in good]
        assert proc.stderr.decode().splitlines() == [
            f"sable: cannot read {paths[33]}: No such file or directory",
            f"sable: cannot read {tmp_path}: Is a directory (-r reads the files in it)"]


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
            data = ("Grüße aus Köln " * 4000).encode("cp1252")
            sable.detect(data)
            started, done = threading.Event(), threading.Event()
            def detect_on():
                # Detections in the engine, the interpreter lock released:
                # a fork lands in one or between two; either way the child
                # must be able to detect.
                while not done.is_set():
                    sable.detect(data)
                    started.set()
            thread = threading.Thread(target=detect_on)
            thread.start()
            started.wait()
            pid = os.fork()
            if pid == 0:
                os._exit(0 if sable.detect("Grüße aus Köln".encode("cp1252")).encoding == "cp1252" else 1)
            _, status = os.waitpid(pid, 0)
            done.set()
            thread.join()
            assert os.waitstatus_to_exitcode(status) == 0, status
        """)
        subprocess.run([sys.executable, "-W", "ignore", "-c", code], check=True, timeout=60)
