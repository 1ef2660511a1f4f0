"""examples/report.py run as users run it, and the type stubs checked the way
type checkers read them."""

import importlib.util
import json
import os
import subprocess
import sys
from collections import Counter
from pathlib import Path

import pytest

import sable

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
REPORT = EXAMPLES / "report.py"


def load_make_samples():
    spec = importlib.util.spec_from_file_location("make_samples", EXAMPLES / "make_samples.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


SAMPLES = load_make_samples().SAMPLES


def run_report(*args, cwd=ROOT):
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    return subprocess.run([sys.executable, str(REPORT), *map(str, args)], cwd=cwd,
                          env=env, capture_output=True, text=True, encoding="utf-8",
                          timeout=300)


def report_json(*args):
    proc = run_report("--json", *args)
    assert "Traceback" not in proc.stderr, proc.stderr
    return proc, {Path(entry["path"]).name: entry
                  for entry in json.loads(proc.stdout)["files"]}


@pytest.fixture(scope="module")
def samples_report():
    proc, entries = report_json()      # no FILE: the shipped samples
    assert proc.returncode == 0, proc.stderr
    return entries


def detection(entry):
    """The report's guess in the shape of sable's Detection fields."""
    guess = entry["guess"]
    return (guess["encoding"], guess["language"], guess["confidence"], guess["bom"],
            [(a["encoding"], a["language"], a["confidence"]) for a in entry["alternatives"]])


def sable_detection(data):
    result = sable.detect(data)
    return (result.encoding, result.language, result.confidence, result.bom,
            [(a.encoding, a.language, a.confidence) for a in result.alternatives])


class TestSamples:
    def test_samples_on_disk_are_what_make_samples_writes(self):
        for name, (encoding, _language, text) in SAMPLES.items():
            assert (EXAMPLES / "samples" / name).read_bytes() == text.encode(encoding), name
        shipped = {p.name for p in (EXAMPLES / "samples").iterdir()}
        assert shipped == set(SAMPLES)

    @pytest.mark.parametrize("name", sorted(SAMPLES))
    def test_guess_is_sables_and_decodes_the_sample(self, samples_report, name):
        encoding, language, text = SAMPLES[name]
        entry = samples_report[name]
        data = (EXAMPLES / "samples" / name).read_bytes()
        # The report shows what sable says, all of it.
        assert detection(entry) == sable_detection(data)
        guess = entry["guess"]
        # A codec that gives the same text is as right as the one that wrote
        # it (cp932 for Shift_JIS text without the characters they differ in).
        assert data.decode(guess["encoding"]) == text, guess
        assert guess["language"] == language
        assert entry["preview"] == text[:60]

    def test_statistics_describe_the_file_bytes(self, samples_report):
        for name, entry in samples_report.items():
            data = (EXAMPLES / "samples" / name).read_bytes()
            counts = Counter(data)
            assert (entry["size"], entry["read"], entry["truncated"]) == (len(data), len(data), False)
            assert entry["histogram"]["distinct"] == len(counts)
            common = entry["histogram"]["most_common"]
            assert [c["count"] for c in common] == sorted(counts.values(), reverse=True)[:3]
            assert all(counts[c["byte"]] == c["count"] for c in common)
            assert entry["high_byte_ratio"] == sum(b >= 0x80 for b in data) / len(data)
            assert entry["null_byte_ratio"] == data.count(0) / len(data)
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                assert not entry["utf8"]["valid"]
            else:
                assert entry["utf8"]["valid"]

    def test_layout_is_read_from_the_nul_bytes(self, samples_report):
        entry = samples_report["english-utf16le.txt"]
        assert entry["null_pattern"] == {"code": -16, "layout": "UTF-16 little-endian"}
        for name, other in samples_report.items():
            if name != "english-utf16le.txt":
                assert other["null_pattern"]["code"] == 0

    def test_table_names_every_file_and_its_guess(self):
        proc = run_report()
        assert proc.returncode == 0, proc.stderr
        assert proc.stderr == ""
        blocks = proc.stdout.split("\n== ")
        assert len(blocks) == len(SAMPLES)
        for name, (_encoding, language, text) in SAMPLES.items():
            block = next(b for b in blocks if f"{name}:" in b.splitlines()[0])
            encoding, _language, confidence, _bom, alternatives = sable_detection(
                (EXAMPLES / "samples" / name).read_bytes())
            assert f"sable     {encoding} ({language}) {confidence:.2f}" in block
            assert f"text      {text[:40]}…" in block
            if alternatives:
                alt, lang, conf = alternatives[0]
                assert f"or        {alt} ({lang or '-'}) {conf:.2f}" in block
            assert "layout    " in block and "UTF-8     " in block


class TestAwkwardFiles:
    def test_empty_file(self, tmp_path):
        empty = tmp_path / "empty.txt"
        empty.write_bytes(b"")
        proc, entries = report_json(empty)
        assert proc.returncode == 0
        entry = entries["empty.txt"]
        assert entry["read"] == 0 and entry["preview"] == ""
        assert detection(entry) == ("utf-8", None, 1.0, False, [])
        table = run_report(empty)
        assert table.returncode == 0 and "sable     utf-8 (-) 1.00: the file is empty" in table.stdout

    @pytest.mark.parametrize("content", [
        bytes(range(256)) * 8,                               # every byte value
        b"\x7fELF\x02\x01\x01\x00" + bytes(600) + b"\xff\xfe\x90\x00" * 50,
    ], ids=["all-bytes", "elf-like"])
    def test_binary_file_gets_no_text_verdict(self, tmp_path, content):
        path = tmp_path / "blob.bin"
        path.write_bytes(content)
        proc, entries = report_json(path)
        assert proc.returncode == 0
        entry = entries["blob.bin"]
        assert entry["guess"]["encoding"] is None and entry["preview"] is None
        assert detection(entry) == sable_detection(content)
        table = run_report(path)
        assert table.returncode == 0 and "Traceback" not in table.stderr
        assert "sable     no text (binary data)" in table.stdout

    @pytest.mark.parametrize("mode", [[], ["--json"]], ids=["table", "json"])
    def test_unreadable_files_fail_but_the_others_are_reported(self, tmp_path, mode):
        missing = tmp_path / "no-such-file.txt"
        sample = EXAMPLES / "samples" / "french-utf8.txt"
        proc = run_report(*mode, missing, sample, tmp_path)   # tmp_path: a directory
        assert proc.returncode == 1
        assert "Traceback" not in proc.stderr
        assert f"cannot read {missing}: No such file or directory" in proc.stderr
        assert f"cannot read {tmp_path}: Is a directory" in proc.stderr
        if mode:
            entries = json.loads(proc.stdout)["files"]
            assert [e["path"] for e in entries] == [str(missing), str(sample), str(tmp_path)]
            assert entries[1]["guess"]["encoding"] == "utf-8"
            assert entries[0]["error"] and entries[2]["error"]
        else:
            assert "french-utf8.txt" in proc.stdout and "sable     utf-8 (fr)" in proc.stdout

    def test_cut_inside_a_character_is_still_utf8(self, tmp_path):
        encoding, language, text = SAMPLES["french-utf8.txt"]
        data = (text * 4).encode(encoding)
        # the limit ends just after the lead byte of the last 2-byte character in the first 300 bytes
        limit = data.rindex(b"\xc3", 0, 300) + 1
        path = tmp_path / "long.txt"
        path.write_bytes(data)
        proc, entries = report_json("--max-bytes", limit, path)
        entry = entries["long.txt"]
        assert (entry["read"], entry["size"], entry["truncated"]) == (limit, len(data), True)
        assert not entry["utf8"]["valid"]   # the core sees the cut lead byte ...
        # ... sable knows that the limit cut it
        assert (entry["guess"]["encoding"], entry["guess"]["language"]) == (encoding, language)
        assert entry["preview"] == text[:60] and "\ufffd" not in entry["preview"]

    def test_huge_file_is_read_only_up_to_the_limit(self, tmp_path):
        path = tmp_path / "huge.bin"
        with open(path, "wb") as f:
            f.truncate(1 << 31)      # 2 GiB, sparse
        proc, entries = report_json(path)
        assert proc.returncode == 0
        entry = entries["huge.bin"]
        assert (entry["read"], entry["size"], entry["truncated"]) == (1 << 20, 1 << 31, True)
        assert entry["null_byte_ratio"] == 1.0 and entry["guess"]["encoding"] is None


class TestCommandLine:
    @pytest.mark.parametrize("flag, expect_lines", [
        ("--progress", True), ("--no-progress", False), (None, False)],
        ids=["forced", "off", "auto-not-a-tty"])
    def test_progress_line(self, flag, expect_lines):
        files = sorted((EXAMPLES / "samples").iterdir())[:2]
        proc = run_report(*([flag] if flag else []), "--json", *files)
        assert proc.returncode == 0
        if expect_lines:
            assert proc.stderr.splitlines() == [f"[1/2] {files[0]}", f"[2/2] {files[1]}"]
        else:
            assert proc.stderr == ""
        json.loads(proc.stdout)     # progress never reaches stdout

    @pytest.mark.parametrize("args", [["--max-bytes", "0"], ["--max-bytes", "x"], ["--colour"]])
    def test_usage_errors_exit_2(self, args):
        proc = run_report(*args)
        assert proc.returncode == 2
        assert "usage: report.py" in proc.stderr and "Traceback" not in proc.stderr


class TestTypeStubs:
    """The stub at the repository root against the built module."""

    def test_typing_usage_runs(self):
        proc = subprocess.run([sys.executable, str(ROOT / "tests" / "typing_usage.py")],
                              capture_output=True, text=True, timeout=120)
        assert proc.returncode == 0, proc.stderr

    def test_mypy_strict_accepts_usage_and_rejects_misuse(self, tmp_path):
        pytest.importorskip("mypy")
        proc = subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path),
             "tests/typing_usage.py", "examples/report.py", "examples/make_samples.py",
             "sable"],
            cwd=ROOT, capture_output=True, text=True, timeout=300)
        assert proc.returncode == 0, proc.stdout + proc.stderr

    @pytest.mark.skipif(sys.version_info < (3, 11), reason="stubtest is checked on 3.11+")
    def test_stubtest(self, tmp_path):
        pytest.importorskip("mypy.stubtest")
        proc = subprocess.run([sys.executable, "-m", "mypy.stubtest", "_sable_core"],
                              cwd=ROOT, capture_output=True, text=True, timeout=300)
        assert proc.returncode == 0, proc.stdout + proc.stderr
