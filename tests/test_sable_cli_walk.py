"""`sable -r` and `sable -R` on a tree with links, a loop, a hard link, a
FIFO and entries that cannot be read, in a child process."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import sable
from test_sable_detect import GERMAN, POLISH, RUSSIAN

SOURCE = str(Path(sable.__file__).resolve().parent.parent)
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


def run(*args, cwd):
    env = {**os.environ, "PYTHONIOENCODING": "utf-8"}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [SOURCE, os.environ.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-m", "sable", *args], cwd=cwd, env=env,
                          capture_output=True, timeout=120)


@pytest.fixture
def tree(tmp_path):
    """tree/
        a.txt            German, cp1252
        dangling -> nowhere
        fifo             (a FIFO: a walk must not wait for a writer)
        link.txt -> sub/b.txt
        self -> self     (a loop of one link)
        sub/
          b.txt          Russian, KOI8-R
          c.txt          Polish, cp1250
          hard.txt       a hard link to a.txt
          up -> ..       (a loop back to tree/)
        z/               (empty)
    """
    root = tmp_path / "tree"
    sub = root / "sub"
    sub.mkdir(parents=True)
    (root / "z").mkdir()
    (root / "a.txt").write_bytes(GERMAN.encode("cp1252"))
    (sub / "b.txt").write_bytes(RUSSIAN.encode("koi8-r"))
    (sub / "c.txt").write_bytes(POLISH.encode("cp1250"))
    os.link(root / "a.txt", sub / "hard.txt")
    os.symlink("nowhere", root / "dangling")
    os.symlink("self", root / "self")
    os.symlink(os.path.join("sub", "b.txt"), root / "link.txt")
    os.symlink("..", sub / "up")
    os.mkfifo(root / "fifo")
    return root


def shown(proc):
    return [line.split(": ", 1)[0] for line in proc.stdout.decode().splitlines()]


class TestWalk:
    @pytest.mark.parametrize("option, paths, errors", [
        # Links met on the walk are not followed; the hard link is read once.
        ("-r", ["tree/a.txt", "tree/sub/b.txt", "tree/sub/c.txt"], []),
        ("--recursive", ["tree/a.txt", "tree/sub/b.txt", "tree/sub/c.txt"], []),
        # Every link followed: the file a link reaches is read under the
        # first name met, the loop back to tree/ is not walked again, and
        # links that lead nowhere are reported.
        ("-R", ["tree/a.txt", "tree/link.txt", "tree/sub/c.txt"],
         ["sable: cannot read tree/dangling: No such file or directory",
          "sable: cannot read tree/self: Too many levels of symbolic links"]),
        ("--dereference-recursive", ["tree/a.txt", "tree/link.txt", "tree/sub/c.txt"],
         ["sable: cannot read tree/dangling: No such file or directory",
          "sable: cannot read tree/self: Too many levels of symbolic links"]),
    ])
    def test_walk(self, tree, option, paths, errors):
        proc = run(option, "tree", cwd=tree.parent)
        assert shown(proc) == paths
        assert proc.stderr.decode().splitlines() == errors
        assert proc.returncode == (1 if errors else 0)
        for path, line in zip(paths, proc.stdout.decode().splitlines()):
            result = sable.detect_file(tree.parent / path)
            assert line == f"{path}: {result.encoding} {result.language} {result.confidence:.2f}"

    def test_errors_take_their_place_in_json_lines(self, tree):
        proc = run("-R", "--jsonl", "tree", cwd=tree.parent)
        entries = [json.loads(line) for line in proc.stdout.decode().splitlines()]
        assert [(e["path"], e["error"]) for e in entries] == [
            ("tree/a.txt", None), ("tree/dangling", "No such file or directory"),
            ("tree/link.txt", None), ("tree/self", "Too many levels of symbolic links"),
            ("tree/sub/c.txt", None)]
        assert proc.returncode == 1

    def test_operands_are_followed_and_read_in_their_order(self, tree):
        proc = run("-r", "tree/sub/b.txt", "tree/link.txt", "tree/sub", cwd=tree.parent)
        # Operands are read as given, a link among them too; the walk does
        # not read again what an operand read.
        assert shown(proc) == ["tree/sub/b.txt", "tree/link.txt", "tree/sub/c.txt",
                               "tree/sub/hard.txt"]
        assert proc.returncode == 0

    def test_no_file_walks_the_current_directory(self, tree):
        proc = run("-r", cwd=tree)
        assert shown(proc) == ["a.txt", "sub/b.txt", "sub/c.txt"]
        assert proc.returncode == 0

    def test_a_directory_without_r_is_a_clear_message(self, tree):
        proc = run("tree", "tree/a.txt", cwd=tree.parent)
        assert shown(proc) == ["tree/a.txt"]
        assert proc.stderr.decode().splitlines() == [
            "sable: cannot read tree: Is a directory (-r reads the files in it)"]
        assert proc.returncode == 1

    @pytest.mark.skipif(IS_ROOT, reason="root reads files and directories whatever their mode")
    def test_unreadable_file_and_directory_are_reported(self, tree):
        locked_file = tree / "sub" / "c.txt"
        locked_dir = tree / "z"
        (locked_dir / "inside.txt").write_bytes(b"never read")
        locked_file.chmod(0)
        locked_dir.chmod(0)
        try:
            proc = run("-r", "tree", cwd=tree.parent)
        finally:
            locked_dir.chmod(0o755)
            locked_file.chmod(0o644)
        assert shown(proc) == ["tree/a.txt", "tree/sub/b.txt"]
        assert proc.stderr.decode().splitlines() == [
            "sable: cannot read tree/sub/c.txt: Permission denied",
            "sable: cannot read tree/z: Permission denied"]
        assert proc.returncode == 1
