"""`sable --to-utf8`: to standard output, to a file, in place; and what
must lose nothing: data that is no text, a byte that does not decode, a
full disk, a folder or a file that cannot be written."""

import os
import resource
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import sable
from test_sable_detect import GERMAN, JAPANESE, POLISH, RUSSIAN

SOURCE = str(Path(sable.__file__).resolve().parent.parent)
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


def run(*args, stdin=None, **kwargs):
    env = {**os.environ, "PYTHONIOENCODING": "utf-8"}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [SOURCE, os.environ.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-m", "sable", *map(str, args)], input=stdin,
                          capture_output=True, env=env, timeout=120, **kwargs)


TEXTS = [("german-cp1252", GERMAN * 5, "cp1252"), ("russian-koi8r", RUSSIAN * 5, "koi8-r"),
         ("russian-utf16", RUSSIAN * 5, "utf-16"), ("japanese-sjis", JAPANESE * 5, "shift_jis"),
         ("polish-utf8-bom", POLISH * 5, "utf-8-sig")]

# Shift_JIS text past the sample that detect() rates, then a lead byte with
# no valid second byte: the codec is found, the whole does not decode.
UNDECODABLE = (JAPANESE * 700).encode("shift_jis") + b"\x81\x20tail"
BINARY = bytes(range(256)) * 8


def listing(directory):
    return sorted(os.listdir(directory))


@pytest.fixture(params=TEXTS, ids=[name for name, _text, _codec in TEXTS])
def text_file(request, tmp_path):
    name, text, codec = request.param
    path = tmp_path / f"{name}.txt"
    path.write_bytes(text.encode(codec))
    return path


class TestConvert:
    def test_to_standard_output(self, text_file):
        proc = run("--to-utf8", text_file)
        assert (proc.returncode, proc.stderr) == (0, b"")
        assert proc.stdout == sable.read_text(text_file).encode("utf-8")

    @pytest.mark.parametrize("operands", [[], ["-"]])
    def test_standard_input(self, text_file, operands):
        proc = run("--to-utf8", *operands, stdin=text_file.read_bytes())
        assert proc.returncode == 0
        assert proc.stdout == sable.decode(text_file.read_bytes()).encode("utf-8")

    def test_to_a_file(self, text_file, tmp_path):
        out = tmp_path / "out.txt"
        proc = run("--to-utf8", text_file, "-o", out)
        assert (proc.returncode, proc.stdout, proc.stderr) == (0, b"", b"")
        assert out.read_bytes() == sable.read_text(text_file).encode("utf-8")
        umask = os.umask(0)
        os.umask(umask)
        assert stat.S_IMODE(out.stat().st_mode) == 0o666 & ~umask
        # Over a file that is there: its mode is kept.
        out.chmod(0o600)
        proc = run("--to-utf8", text_file, "--output", out)
        assert proc.returncode == 0 and stat.S_IMODE(out.stat().st_mode) == 0o600
        assert listing(tmp_path) == sorted([text_file.name, "out.txt"])

    def test_in_place(self, text_file, tmp_path):
        text = sable.read_text(text_file)
        text_file.chmod(0o640)
        proc = run("--to-utf8", "--in-place", text_file)
        assert (proc.returncode, proc.stdout, proc.stderr) == (0, b"", b"")
        assert text_file.read_bytes() == text.encode("utf-8")
        assert stat.S_IMODE(text_file.stat().st_mode) == 0o640
        assert listing(tmp_path) == [text_file.name]

    @pytest.mark.parametrize("options, suffix", [
        (["--backup"], "~"), (["--backup=.orig"], ".orig"), (["--backup", "--suffix=.bak"], ".bak"),
        (["-S", ".old"], ".old")])
    def test_in_place_with_a_backup(self, tmp_path, options, suffix):
        path = tmp_path / "f.txt"
        original = GERMAN.encode("cp1252")
        path.write_bytes(original)
        backup = tmp_path / f"f.txt{suffix}"
        backup.write_bytes(b"an older backup")
        proc = run("--to-utf8", "--in-place", *options, path)
        assert proc.returncode == 0, proc.stderr
        assert path.read_bytes() == GERMAN.encode("utf-8")
        assert backup.read_bytes() == original
        assert listing(tmp_path) == sorted(["f.txt", backup.name])

    def test_in_place_leaves_utf8_untouched(self, tmp_path):
        path = tmp_path / "f.txt"
        path.write_bytes(POLISH.encode("utf-8"))
        before = path.stat()
        proc = run("--to-utf8", "--in-place", "--backup", path)
        assert proc.returncode == 0
        after = path.stat()
        assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
        assert listing(tmp_path) == ["f.txt"]

    def test_in_place_through_a_link_converts_its_target(self, tmp_path):
        target = tmp_path / "target.txt"
        target.write_bytes(RUSSIAN.encode("cp1251"))
        link = tmp_path / "link.txt"
        link.symlink_to("target.txt")
        proc = run("--to-utf8", "--in-place", link)
        assert proc.returncode == 0
        assert link.is_symlink() and target.read_bytes() == RUSSIAN.encode("utf-8")

    def test_each_file_on_its_own(self, tmp_path):
        good, bad = tmp_path / "good.txt", tmp_path / "bad.bin"
        good.write_bytes(GERMAN.encode("cp1252"))
        bad.write_bytes(BINARY)
        proc = run("--to-utf8", "--in-place", bad, good)
        assert proc.returncode == 1
        assert proc.stderr.decode() == f"sable: cannot convert {bad}: it is not text\n"
        assert good.read_bytes() == GERMAN.encode("utf-8") and bad.read_bytes() == BINARY


def tool_env():
    """The environment for a system tool: without the runtimes that a
    sanitizer run preloads."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


@pytest.fixture
def immutable():
    """Make a file or folder that not even root may change (chattr +i), or
    for another user a folder without write permission; undone afterwards.
    Gives the error that writing there meets."""
    marked = []

    def mark(path):
        if not IS_ROOT:
            if path.is_dir():
                path.chmod(0o555)
                marked.append(path)
                return "Permission denied"
            pytest.skip("only root can make a file that no one may rename over")
        if shutil.which("chattr") is None:
            pytest.skip("no chattr")
        proc = subprocess.run(["chattr", "+i", str(path)], capture_output=True, env=tool_env(),
                              timeout=60)
        if proc.returncode != 0:
            pytest.skip(f"chattr +i fails here: {proc.stderr.decode().strip()}")
        marked.append(path)
        return "Operation not permitted"

    yield mark
    for path in marked:
        if IS_ROOT:
            subprocess.run(["chattr", "-i", str(path)], env=tool_env(), timeout=60)
        else:
            path.chmod(0o755)


def full_disk():
    # Files may not grow past 4 KiB: a write beyond fails as on a full disk
    # (EFBIG; Python ignores SIGXFSZ).
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


class TestLosesNothing:
    @pytest.mark.parametrize("data, mode, message", [
        (BINARY, "in-place", "it is not text"),
        (BINARY, "stdout", "it is not text"),
        (BINARY, "output", "it is not text"),
        (UNDECODABLE, "in-place", f"not valid cp932 at byte {len(UNDECODABLE) - 6}"),
        (UNDECODABLE, "stdout", f"not valid cp932 at byte {len(UNDECODABLE) - 6}"),
        (UNDECODABLE, "output", f"not valid cp932 at byte {len(UNDECODABLE) - 6}"),
        (GERMAN.encode("cp1252") * 60, "in-place", "File too large; {path} is left as it was"),
        (GERMAN.encode("cp1252") * 60, "output", "File too large; {out} is left as it was"),
    ], ids=["binary-in-place", "binary-stdout", "binary-output", "undecodable-in-place",
            "undecodable-stdout", "undecodable-output", "full-disk-in-place", "full-disk-output"])
    def test_a_failure_leaves_the_files_as_they_were(self, tmp_path, data, mode, message):
        path = tmp_path / "f.txt"
        path.write_bytes(data)
        out = tmp_path / "out.txt"
        args = {"in-place": ["--in-place", "--backup"], "stdout": [], "output": ["-o", out]}[mode]
        proc = run("--to-utf8", *args, path,
                   preexec_fn=full_disk if message.startswith("File too large") else None)
        assert proc.returncode == 1 and proc.stdout == b""
        assert proc.stderr.decode() == (
            f"sable: cannot convert {path}: {message.format(path=path, out=out)}\n")
        assert path.read_bytes() == data
        assert listing(tmp_path) == ["f.txt"]

    def test_a_folder_that_cannot_be_written(self, tmp_path, immutable):
        folder = tmp_path / "folder"
        folder.mkdir()
        path = folder / "f.txt"
        data = GERMAN.encode("cp1252")
        path.write_bytes(data)
        error = immutable(folder)
        proc = run("--to-utf8", "--in-place", path)
        assert proc.returncode == 1
        assert proc.stderr.decode() == (
            f"sable: cannot convert {path}: cannot write in {folder}: {error}\n")
        assert path.read_bytes() == data and listing(folder) == ["f.txt"]

    def test_a_file_that_cannot_be_replaced(self, tmp_path, immutable):
        # The new file is written, synced, and then cannot be renamed over
        # the original: it is removed.
        path = tmp_path / "f.txt"
        data = GERMAN.encode("cp1252")
        path.write_bytes(data)
        error = immutable(path)
        proc = run("--to-utf8", "--in-place", path)
        assert proc.returncode == 1
        assert proc.stderr.decode() == (
            f"sable: cannot convert {path}: {error}; {path} is left as it was\n")
        assert path.read_bytes() == data and listing(tmp_path) == ["f.txt"]

    @pytest.mark.parametrize("make, message", [
        (lambda path: None, "No such file or directory"),
        (lambda path: path.mkdir(), "not a regular file"),
        (lambda path: os.mkfifo(path), "not a regular file"),
    ], ids=["missing", "directory", "fifo"])
    def test_in_place_takes_only_regular_files(self, tmp_path, make, message):
        path = tmp_path / "f"
        make(path)
        proc = run("--to-utf8", "--in-place", path)
        assert proc.returncode == 1
        assert proc.stderr.decode() == f"sable: cannot convert {path}: {message}\n"

    @pytest.mark.parametrize("args, message", [
        (["--to-utf8", "--json", "f"], "--to-utf8 cannot be used with --json"),
        (["--to-utf8", "-b", "f"], "--to-utf8 cannot be used with -b"),
        (["--to-utf8", "-r", "f"], "--to-utf8 cannot be used with -r"),
        (["--to-utf8", "--in-place", "-o", "x", "f"], "--in-place cannot be used with -o"),
        (["--to-utf8", "-o", "x", "f", "g"], "-o takes one FILE"),
        (["--to-utf8", "--in-place"], "--in-place needs FILE operands (not standard input)"),
        (["--to-utf8", "--in-place", "-"], "--in-place needs FILE operands (not standard input)"),
        (["--to-utf8", "--backup", "f"], "--backup needs --in-place"),
        (["--to-utf8", "--suffix=.orig", "f"], "--suffix needs --in-place"),
        (["--to-utf8", "--in-place", "--suffix=", "f"], "--suffix must not be empty"),
        (["--to-utf8", "--in-place", "--backup=", "f"], "--suffix must not be empty"),
        (["--to-utf8", "--backup=.orig", "f"], "--backup needs --in-place"),
    ])
    def test_usage_errors(self, args, message):
        proc = run(*args)
        assert proc.returncode == 2 and proc.stdout == b""
        assert proc.stderr.decode().splitlines()[-1] == f"sable: error: {message}"
