"""examples/dask_files.py and examples/spark_files.py run on a small tree, as
functions and as scripts, and answer what detect_file answers for each file.

Each is skipped, with the reason, where its packages or Java are missing;
with SABLE_SCALE_EXAMPLES=required (as CI sets it where it installs them) a
missing one fails instead."""

from __future__ import annotations

import importlib
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import sable

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
SAMPLES = EXAMPLES / "samples"
REQUIRED = os.environ.get("SABLE_SCALE_EXAMPLES") == "required"
FIELDS = ("encoding", "iana_name", "language", "confidence", "bom", "truncated")
LONG_TEXT = "Zażółć gęślą jaźń, a potem jeszcze raz, coraz dłużej. " * 200


def need(*modules):
    for module in modules:
        if REQUIRED:
            importlib.import_module(module)
        else:
            pytest.importorskip(module, reason=f"{module} is not installed")


def need_java():
    if shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
        if REQUIRED:
            pytest.fail("no Java runtime (java on PATH or JAVA_HOME), which Spark needs")
        pytest.skip("no Java runtime (java on PATH or JAVA_HOME), which Spark needs")


def example(name):
    """The example imported under its own name, from a path that worker
    processes started by spawning inherit, so that they can unpickle its
    functions; the path is on sys.path while the example is in use."""
    sys.path.insert(0, str(EXAMPLES))
    try:
        yield importlib.import_module(name)
    finally:
        sys.path.remove(str(EXAMPLES))


@pytest.fixture(scope="module")
def dask_files():
    need("dask.bag")
    yield from example("dask_files")


@pytest.fixture(scope="module")
def spark_files():
    need("pyspark", "pandas", "pyarrow")
    need_java()
    yield from example("spark_files")


def make_tree(root: Path) -> Path:
    """The samples at the top and again two folders down, a name with a space
    and letters beyond ASCII, an empty file, data that is no text, and a file
    longer than the limit the tests give."""
    for sample in SAMPLES.iterdir():
        shutil.copy(sample, root / sample.name)
    deeper = root / "sub" / "deeper"
    deeper.mkdir(parents=True)
    for name in ("french-cp1252.txt", "japanese-shiftjis.txt"):
        shutil.copy(SAMPLES / name, deeper / name)
    shutil.copy(SAMPLES / "russian-koi8r.txt", root / "sub" / "шрифт и ünï.txt")
    (root / "sub" / "empty.txt").write_bytes(b"")
    (root / "blob.bin").write_bytes(bytes(range(256)) * 8)
    (root / "long-utf8.txt").write_text(LONG_TEXT, encoding="utf-8")
    return root


def expected(path, max_bytes):
    result = sable.detect_file(path, max_bytes=max_bytes)
    return {field: getattr(result, field) for field in FIELDS}


def held_to_detect_file(records, paths, max_bytes):
    assert [record["path"] for record in records] == sorted(paths)
    for record in records:
        local = record["path"][len("file:"):] if record["path"].startswith("file:") else record["path"]
        assert {field: record[field] for field in FIELDS} == expected(local, max_bytes), local
    return {Path(record["path"]).name: record for record in records}


def run_script(script, *args):
    return subprocess.run([sys.executable, str(EXAMPLES / script), *map(str, args)],
                          capture_output=True, text=True, encoding="utf-8", timeout=600,
                          env=dict(os.environ, PYTHONIOENCODING="utf-8"))


def regular_files(root: Path, spark=False):
    """The files that each example reads: every regular file, except that
    Spark's file input leaves out empty files and names that start with "."
    or "_"."""
    return [str(p) for p in root.rglob("*")
            if p.is_file() and not p.is_symlink()
            and not (spark and (p.stat().st_size == 0
                                or any(part.startswith((".", "_")) for part in p.relative_to(root).parts)))]


@pytest.fixture(scope="module")
def spark_tree(tmp_path_factory):
    root = make_tree(tmp_path_factory.mktemp("spark-tree"))
    # Spark's file input leaves these out (and the empty file).
    (root / ".hidden.txt").write_bytes(b"hidden")
    (root / "_SUCCESS").write_bytes(b"")
    return root


@pytest.fixture(scope="module")
def spark_session(spark_files):
    session = spark_files.local_session(cores=2)
    yield session
    session.stop()


class TestDask:
    @pytest.fixture
    def tree(self, tmp_path):
        root = make_tree(tmp_path)
        (root / ".hidden.txt").write_bytes("gęś".encode("utf-8"))
        # Links are not followed: neither a file's twin nor a loop.
        (root / "link.txt").symlink_to(root / "french-utf8.txt")
        (root / "sub" / "loop").symlink_to(root, target_is_directory=True)
        return root

    @pytest.mark.parametrize("max_bytes", [sable.DEFAULT_MAX_BYTES, 4096])
    def test_each_file_gets_what_detect_file_says(self, dask_files, tree, max_bytes):
        records = dask_files.detect_tree(str(tree), max_bytes=max_bytes, workers=2,
                                         partition_size=3)
        named = held_to_detect_file(records, regular_files(tree), max_bytes)
        assert all(record["error"] is None for record in records)
        assert named["blob.bin"]["encoding"] is None
        assert named["long-utf8.txt"]["truncated"] is (max_bytes == 4096)
        assert named["шрифт и ünï.txt"]["encoding"] == "koi8-r"

    def test_an_unreadable_file_is_a_record_with_its_error(self, dask_files, tmp_path):
        record = dask_files.detect_one(str(tmp_path / "gone.txt"))
        assert record == {"path": str(tmp_path / "gone.txt"), "error": "No such file or directory",
                          **dict.fromkeys(FIELDS)}

    def test_an_empty_folder_has_no_records(self, dask_files, tmp_path):
        assert dask_files.detect_tree(str(tmp_path)) == []

    def test_the_script_prints_the_records_as_json_lines(self, dask_files, tree):
        proc = run_script("dask_files.py", tree, "--workers", "2")
        assert proc.returncode == 0, proc.stderr
        printed = [json.loads(line) for line in proc.stdout.splitlines()]
        assert printed == dask_files.detect_tree(str(tree))

    @pytest.mark.parametrize("args, message", [
        (["nowhere"], "not a folder: nowhere"),
        ([".", "--max-bytes", "0"], "--max-bytes must be positive"),
    ])
    def test_the_script_refuses_bad_arguments(self, dask_files, args, message):
        proc = run_script("dask_files.py", *args)
        assert proc.returncode == 2 and message in proc.stderr and not proc.stdout


class TestSpark:
    @pytest.fixture
    def tree(self, spark_tree):
        return spark_tree

    @pytest.fixture
    def spark(self, spark_session):
        return spark_session

    @pytest.mark.parametrize("max_bytes", [sable.DEFAULT_MAX_BYTES, 4096])
    def test_each_file_gets_what_detect_file_says(self, spark_files, spark, tree, max_bytes):
        frame = spark_files.detections(spark, str(tree), max_bytes=max_bytes)
        records = sorted((row.asDict() for row in frame.collect()), key=lambda r: r["path"])
        assert all(record["path"].startswith("file:/") for record in records)
        named = held_to_detect_file(records, [f"file:{p}" for p in regular_files(tree, spark=True)],
                                    max_bytes)
        assert named["blob.bin"]["encoding"] is None
        assert named["long-utf8.txt"]["truncated"] is (max_bytes == 4096)
        assert named["шрифт и ünï.txt"]["encoding"] == "koi8-r"

    def test_the_columns_have_the_declared_types(self, spark_files, spark, tree):
        from pyspark.sql.types import StringType, StructField

        schema = spark_files.detections(spark, str(tree)).schema
        assert list(schema) == [StructField("path", StringType()), *spark_files.DETECTION]
        assert schema.fieldNames() == ["path", *FIELDS]

    def test_the_script_prints_the_records_as_json_lines(self, spark_files, spark, tree):
        proc = run_script("spark_files.py", tree, "--cores", "1")
        assert proc.returncode == 0, proc.stderr
        printed = [json.loads(line) for line in proc.stdout.splitlines()]
        frame = spark_files.detections(spark, str(tree)).orderBy("path")
        assert printed == [row.asDict() for row in frame.collect()]
