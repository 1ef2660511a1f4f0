"""The `sable` command with hostile standard streams and file names, in a
child process: standard input closed, non-blocking or shared with the next
reader; standard output on a full disk, closed, a pipe closed early, in an
encoding that is not UTF-8; standard error closed; an interrupt; names with
newlines, control characters, bytes that are not UTF-8 and ": "."""

import base64
import json
import os
import random
import select
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import sable
from test_sable_detect import GERMAN, POLISH, SPANISH

# The children import the sable that this process imported, wherever they run.
SOURCE = str(Path(sable.__file__).resolve().parent.parent)
CLOSED_STDIN = "sable: cannot read -: standard input is closed"


def child_env(**extra):
    env = {**os.environ, "PYTHONIOENCODING": "utf-8", **extra}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [SOURCE, os.environ.get("PYTHONPATH")]))
    return env


def command(*args):
    return [sys.executable, "-m", "sable", *args]


def with_redirect(redirect, *args):
    """The command run by a shell with `redirect` applied (e.g. "0<&-"). The
    shell runs without the sanitizers' runtimes that a sanitizer run
    preloads; sable gets them back."""
    return ["sh", "-c", f'LD_PRELOAD="$SABLE_TEST_PRELOAD" exec "$@" {redirect}', "sh",
            *command(*args)]


def shell_env():
    env = child_env(SABLE_TEST_PRELOAD=os.environ.get("LD_PRELOAD", ""))
    env.pop("LD_PRELOAD", None)
    return env


def run(cmd, **kwargs):
    kwargs.setdefault("env", shell_env() if cmd[0] == "sh" else child_env())
    kwargs.setdefault("stdout", subprocess.PIPE)
    return subprocess.run(cmd, stderr=subprocess.PIPE, timeout=120, **kwargs)


def line(path, data):
    result = sable.detect(data)
    return f"{path}: {result.encoding} {result.language} {result.confidence:.2f}"


def processes_in_group(group):
    """Whether any process is left in the process group `group`."""
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    return True


def wait_for_group_to_end(group, seconds=30):
    """True once no process of `group` is left (workers end with their
    parent, but not in the same instant); False after `seconds`."""
    deadline = time.monotonic() + seconds
    while processes_in_group(group):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


@pytest.fixture
def good(tmp_path):
    path = tmp_path / "good.txt"
    path.write_bytes(GERMAN.encode("cp1252"))
    return path


STDIN_DATA = POLISH.encode("cp1250")


def run_with_stdin(kind, args):
    cmd = command(*args)
    if kind == "pipe":
        return run(cmd, input=STDIN_DATA)
    if kind == "closed":
        return run(with_redirect("0<&-", *args))
    # Non-blocking: read() gives None until the data comes, written once the
    # child has had the time to start and to read.
    reader, writer = os.pipe()
    os.set_blocking(reader, False)
    proc = subprocess.Popen(cmd, stdin=reader, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=child_env())
    os.close(reader)
    try:
        try:
            proc.wait(timeout=1.5)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.write(writer, STDIN_DATA)
        except BrokenPipeError:     # the child ended without reading
            pass
        os.close(writer)
        writer = -1
        stdout, stderr = proc.communicate(timeout=120)
    finally:
        if writer >= 0:
            os.close(writer)
        proc.kill()
        proc.wait()
    return subprocess.CompletedProcess(cmd, proc.returncode, stdout, stderr)


class TestStandardInput:
    @pytest.mark.parametrize("kind, operands, read, errors", [
        ("pipe", ["-", "GOOD"], True, []),
        ("pipe", [], True, []),
        ("closed", ["-", "GOOD"], False, [CLOSED_STDIN]),
        ("closed", ["GOOD", "-"], False, [CLOSED_STDIN]),
        ("closed", [], False, [CLOSED_STDIN]),
        ("nonblocking", ["-", "GOOD"], True, []),
        ("nonblocking", [], True, []),
    ])
    def test_standard_input(self, good, kind, operands, read, errors):
        args = [str(good) if operand == "GOOD" else operand for operand in operands]
        proc = run_with_stdin(kind, args)
        expected = []
        for operand in args or ["-"]:
            if operand != "-":
                expected.append(line(good, good.read_bytes()))
            elif read:
                expected.append(line("-", STDIN_DATA))
        assert proc.stdout.decode().splitlines() == expected
        assert proc.stderr.decode().splitlines() == errors
        assert proc.returncode == (1 if errors else 0)

    @pytest.mark.parametrize("max_bytes, size", [(10, 60_000), (70_000, 100_000), (4096, 4097)])
    def test_reads_no_more_of_a_shared_standard_input_than_asked(self, max_bytes, size):
        """As `(sable --max-bytes N -; wc -c) < pipe`: the next reader of
        the pipe, this test, finds all that sable did not ask for."""
        data = (GERMAN.encode("cp1252") * (size // len(GERMAN) + 1))[:size]
        reader, writer = os.pipe()
        feeding = threading.Thread(target=feed, args=(writer, data))
        feeding.start()
        try:
            proc = run(command("--max-bytes", str(max_bytes), "-"), stdin=reader)
            left = b""
            while True:
                piece = os.read(reader, 1 << 16)
                if not piece:
                    break
                left += piece
        finally:
            feeding.join(timeout=60)
            os.close(reader)
        assert proc.returncode == 0, proc.stderr
        assert proc.stdout.decode().splitlines() == [
            line("-", data[:max_bytes]) + f" (first {max_bytes} bytes)"]
        assert left == data[max_bytes:]


def feed(fd, data):
    with open(fd, "wb") as f:
        try:
            f.write(data)
        except BrokenPipeError:
            pass


class TestStandardOutputAndError:
    def test_closed_standard_error_still_gives_the_results_and_the_status(self, good, tmp_path):
        proc = run(with_redirect("2>&-", str(good), str(tmp_path / "missing")))
        assert proc.stdout.decode().splitlines() == [line(good, good.read_bytes())]
        assert proc.returncode == 1
        proc = run(with_redirect("2>&-", str(good)))
        assert proc.returncode == 0 and proc.stdout.decode().splitlines() == [
            line(good, good.read_bytes())]

    @pytest.mark.parametrize("options", [[], ["--jsonl"], ["--json"], ["-0"], ["-b"],
                                         ["--to-utf8"], ["--version"]])
    def test_a_full_disk_is_a_message_and_status_1(self, good, options):
        with open("/dev/full", "wb") as full:
            proc = run(command(*options, str(good)), stdout=full)
        assert proc.returncode == 1
        assert proc.stderr.decode() == (
            "sable: cannot write to standard output: No space left on device\n")

    def test_closed_standard_output_is_a_message_and_status_1(self, good):
        proc = run(with_redirect("1>&-", str(good)))
        assert proc.returncode == 1
        assert proc.stderr.decode() == (
            "sable: cannot write to standard output: Bad file descriptor\n")


@pytest.mark.skipif(not os.path.isdir("/proc"), reason="finds worker processes in /proc")
class TestEndings:
    @pytest.fixture
    def many(self, tmp_path):
        texts = [GERMAN.encode("cp1252"), SPANISH.encode("cp1252"), POLISH.encode("cp1250")]
        paths = []
        for i in range(300):
            path = tmp_path / f"{i:03}.txt"
            path.write_bytes(texts[i % 3][:len(texts[i % 3]) - i % 7])
            paths.append(str(path))
        return paths

    @pytest.mark.parametrize("options", [[], ["--jsonl"], ["-0"]])
    def test_a_closed_pipe_ends_sable_quietly_by_sigpipe(self, many, options):
        """As `sable ... | head -1`: the reader goes after the first file.
        Standard input, the second operand, is given its data only then, so
        that the next write meets the closed pipe while the workers are busy
        with the other files."""
        proc = subprocess.Popen(command(*options, many[0], "-", *many[1:]),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=child_env(), start_new_session=True)
        try:
            assert select.select([proc.stdout], [], [], 60)[0], "no output in 60 s"
            assert os.read(proc.stdout.fileno(), 1)
            proc.stdout.close()
            proc.stdin.write(STDIN_DATA)
            proc.stdin.close()
            stderr = proc.stderr.read()
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            proc.stderr.close()
        assert (proc.returncode, stderr) == (-signal.SIGPIPE, b"")
        assert wait_for_group_to_end(proc.pid), "workers are left"

    @pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2 if hasattr(os, "sched_getaffinity")
                        else True, reason="one processor: detect_files starts no workers")
    def test_ctrl_c_stops_the_workers_and_exits_130(self, many):
        # Standard input first, never written: sable waits on it while the
        # workers detect the rest.
        proc = subprocess.Popen(command("-", *many), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=child_env(), start_new_session=True)
        try:
            deadline = time.monotonic() + 60
            while not children_of(proc.pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            assert children_of(proc.pid), "no worker started"
            # A terminal sends Ctrl-C's SIGINT to the whole foreground group.
            os.killpg(proc.pid, signal.SIGINT)
            stdout, stderr = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        assert (proc.returncode, stdout, stderr) == (130, b"", b"")
        assert wait_for_group_to_end(proc.pid), "workers are left"


# name, shown on a UTF-8 terminal, shown on an ASCII one
NAMES = [
    ("plain.txt", "plain.txt", "plain.txt"),
    ("new\nline", r'"new\nline"', r'"new\nline"'),
    ("tab\there", r'"tab\there"', r'"tab\there"'),
    ("bell\a\b\v\f\r", r'"bell\a\b\v\f\r"', r'"bell\a\b\v\f\r"'),
    ("esc\x1b[31mred", r'"esc\x1b[31mred"', r'"esc\x1b[31mred"'),
    ("del\x7f", r'"del\x7f"', r'"del\x7f"'),
    ("a: b", '"a: b"', '"a: b"'),
    ("a:b", "a:b", "a:b"),
    ("end:", "end:", "end:"),
    ('"quoted"', r'"\"quoted\""', r'"\"quoted\""'),
    ('in"side', 'in"side', 'in"side'),
    ("back\\slash", "back\\slash", "back\\slash"),
    ('"back\\slash', r'"\"back\\slash"', r'"\"back\\slash"'),
    (" lead", '" lead"', '" lead"'),
    ("trail ", '"trail "', '"trail "'),
    ("café", "café", r'"caf\u00e9"'),
    ("😀", "😀", r'"\U0001f600"'),
    ("nbsp\u00a0x", r'"nbsp\u00a0x"', r'"nbsp\u00a0x"'),
    ("next\u0085line", r'"next\u0085line"', r'"next\u0085line"'),
    ("line\u2028sep", r'"line\u2028sep"', r'"line\u2028sep"'),
    (b"bad\xff\xfe", r'"bad\xff\xfe"', r'"bad\xff\xfe"'),
    (b"caf\xc3\xa9\xff", r'"café\xff"', r'"caf\u00e9\xff"'),
]


def make_files(directory, names, data):
    for name in names:
        raw = name if isinstance(name, bytes) else name.encode("utf-8")
        with open(os.path.join(os.fsencode(directory), raw), "wb") as f:
            f.write(data)
    return [name if isinstance(name, bytes) else name.encode("utf-8") for name in names]


class TestNames:
    @pytest.mark.parametrize("encoding", ["utf-8", "ascii"])
    def test_each_file_is_one_line_that_shows_what_is_there(self, tmp_path, encoding):
        data = SPANISH.encode("cp1252")
        raw = make_files(tmp_path, [name for name, _utf8, _ascii in NAMES], data)
        proc = run(command(*raw), cwd=tmp_path, env=child_env(PYTHONIOENCODING=encoding))
        assert proc.returncode == 0 and proc.stderr == b""
        shown = proc.stdout.decode(encoding).split("\n")
        rest = line("", data)[2:]
        expected = [(utf8 if encoding == "utf-8" else ascii) + ": " + rest
                    for _name, utf8, ascii in NAMES]
        assert shown == expected + [""]

    def test_messages_quote_alike(self, tmp_path):
        proc = run(command("gone\nfile", "gone: too", "plain-gone"), cwd=tmp_path)
        assert proc.returncode == 1 and proc.stdout == b""
        assert proc.stderr.decode().split("\n") == [
            r'sable: cannot read "gone\nfile": No such file or directory',
            'sable: cannot read "gone: too": No such file or directory',
            "sable: cannot read plain-gone: No such file or directory", ""]

    @pytest.fixture
    def odd_names(self, tmp_path):
        """Random names of odd bytes and characters, and their files."""
        rng = random.Random(21)
        pieces = ([bytes([b]) for b in range(1, 256) if b != ord("/")]
                  + [c.encode("utf-8") for c in "é😀日\u2028\u00a0\u0085"]
                  + [b": ", b'"', b"\\", b" ", b"\\x41", b"\\u00e9"])
        names = set()
        while len(names) < 150:
            name = b"".join(rng.choice(pieces) for _ in range(rng.randint(1, 12)))[:200]
            if name not in (b".", b".."):
                names.add(name)
        names = sorted(names)
        make_files(tmp_path, names, SPANISH.encode("cp1252"))
        return names

    @pytest.mark.parametrize("encoding", ["utf-8", "ascii", "cp1252"])
    def test_random_names_read_back_by_the_quoting_rule(self, tmp_path, odd_names, encoding):
        # "--": a name may begin with "-".
        proc = run(command("--", *odd_names), cwd=tmp_path,
                   env=child_env(PYTHONIOENCODING=encoding))
        assert proc.returncode == 0, proc.stderr
        shown = proc.stdout.decode(encoding).split("\n")
        assert shown[-1] == "" and len(shown) == len(odd_names) + 1
        rest = line("", SPANISH.encode("cp1252"))[2:]
        assert [unquote(text, encoding) for text in shown[:-1]] == [
            (name, rest) for name in odd_names]

    def test_null_records_hold_the_names_as_they_are(self, tmp_path, odd_names):
        proc = run(command("-0", "--", *odd_names), cwd=tmp_path)
        assert proc.returncode == 0
        fields = proc.stdout.split(b"\0")
        assert fields[-1] == b"" and fields[:-1:2] == odd_names
        assert set(fields[1:-1:2]) == {line("", SPANISH.encode("cp1252"))[2:].encode()}
        proc = run(command("-0", "-b", "--", *odd_names[:3]), cwd=tmp_path)
        assert proc.stdout == b"cp1252\0" * 3


ESCAPED = {"a": b"\a", "b": b"\b", "t": b"\t", "n": b"\n", "v": b"\v", "f": b"\f", "r": b"\r",
           '"': b'"', "\\": b"\\"}


def unquote(text, encoding):
    """(the path's bytes, the rest) of a line, by the rule that `sable
    --help` states: as it is up to the first ": ", or quoted with C's
    escapes when it begins with '"'."""
    if not text.startswith('"'):
        path, rest = text.split(": ", 1)
        return path.encode("utf-8"), rest
    out = bytearray()
    i = 1
    while text[i] != '"':
        if text[i] != "\\":
            out += text[i].encode("utf-8")
            i += 1
            continue
        kind = text[i + 1]
        if kind in ESCAPED:
            out += ESCAPED[kind]
            i += 2
        elif kind == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            digits = 4 if kind == "u" else 8
            assert kind in "uU", text
            out += chr(int(text[i + 2:i + 2 + digits], 16)).encode("utf-8")
            i += 2 + digits
    assert text[i + 1:i + 3] == ": ", text
    return bytes(out), text[i + 3:]


JSON_NAMES = ["café.txt", "smile😀.txt", "line\nbreak.txt", b"latin\xe9.txt", "esc\x1b[1m.txt",
              "colon: space.txt", "日本語.txt"]


class TestJson:
    @pytest.mark.parametrize("options", [["--json"], ["--jsonl"]])
    @pytest.mark.parametrize("encoding", ["ascii", "cp1252", "latin-1", "utf-8", "utf-16"])
    def test_json_is_valid_whatever_standard_outputs_encoding(self, tmp_path, options, encoding):
        data = GERMAN.encode("cp1252")
        raw = make_files(tmp_path, JSON_NAMES, data)
        proc = run(command(*options, *raw, "missing😀"), cwd=tmp_path,
                   env=child_env(PYTHONIOENCODING=encoding))
        assert proc.returncode == 1
        text = proc.stdout.decode("ascii")
        if options == ["--json"]:
            entries = json.loads(text)["files"]
        else:
            assert text.endswith("\n")
            entries = [json.loads(item) for item in text.split("\n")[:-1]]
        expected = sable.detect(data).to_dict()
        assert len(entries) == len(raw) + 1
        for name, entry in zip(raw, entries):
            if "path_base64" in entry:
                assert base64.b64decode(entry["path_base64"]) == name
                assert entry["path"] == name.decode("utf-8", "replace")
            else:
                assert entry["path"].encode("utf-8") == name
            assert entry == {"path": entry["path"], **({"path_base64": entry["path_base64"]}
                             if "path_base64" in entry else {}), **expected, "error": None}
        assert entries[-1] == {"path": "missing😀", "error": "No such file or directory"}
