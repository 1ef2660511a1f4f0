"""sable._engine's model file and its rating: the file maps and is checked
(a corrupt one is a RuntimeError naming it), the models are the shipped
ones, the rating equals _sable_core's NgramModel.quality to the bit, and the
Unicode table is Python's."""

from __future__ import annotations

import glob
import gzip
import json
import os
import struct
import subprocess
import sys
import threading
import unicodedata
import zlib
from pathlib import Path

import pytest
from hypothesis import given, strategies as st

import _sable_core as core
import sable
from sable import _engine as engine

ROOT = Path(__file__).resolve().parent.parent
DATA = Path(sable.__file__).resolve().parent / "data"
MODEL_FILE = DATA / "models.bin"
INDEX = json.loads((DATA / "index.json").read_text(encoding="utf-8"))
WEIGHT_STEP = 1.5 / 255


def read_model(model_id: str) -> tuple[str, list[tuple[str, float]]]:
    """The letters and weighted pairs of a shipped gzip model, as sable
    builds an NgramModel from them."""
    lines = gzip.decompress((DATA / f"{model_id}.gz").read_bytes()).decode("utf-8").split("\n")
    pairs = []
    for line in lines[1:]:
        if line:
            level, _, run = line.partition("\t")
            pairs.extend((run[i:i + 2], int(level) * WEIGHT_STEP) for i in range(0, len(run), 2))
    return lines[0], pairs


def classify(chars: str) -> list[tuple[bool, bool, bool]]:
    """sable's classes (letter: L*, M*; bad: controls but tab, line feed,
    carriage return and form feed, surrogates, private use, unassigned, and
    U+FFFD; symbol: S*) of each character, from the engine's category table,
    so that the comparison below holds the walks to each other on every
    Python (whose own Unicode version may be older)."""
    records = []
    for ch in chars:
        category = engine.general_category(ch)
        bad = ch == "\ufffd" or (category in ("Cc", "Cs", "Co", "Cn") and ch not in "\t\n\r\f")
        records.append((category[0] in "LM", bad, not bad and category[0] == "S"))
    return records


@pytest.fixture(scope="module")
def models():
    return engine.load(MODEL_FILE)


@pytest.fixture(scope="module")
def core_models():
    return {model_id: core.NgramModel(*read_model(model_id)) for model_id in INDEX}


def real_texts() -> list[tuple[str, str]]:
    """(name, text): the example samples, CPython's CJK codec test texts and,
    when its cache is there, a slice of each language of the accuracy
    corpus (text nobody on the project wrote)."""
    texts = []
    codecs = {"utf16le": "utf-16-le", "shiftjis": "shift_jis", "koi8r": "koi8-r"}
    for path in sorted((ROOT / "examples" / "samples").glob("*.txt")):
        codec = path.stem.split("-", 1)[1]
        texts.append((path.name, path.read_bytes().decode(codecs.get(codec, codec))))
    cjk = os.path.join(os.path.dirname(os.__file__), "test", "cjkencodings")
    for path in sorted(glob.glob(os.path.join(cjk, "*-utf8.txt"))):
        texts.append((os.path.basename(path), Path(path).read_text(encoding="utf-8")))
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    corpora = sorted(glob.glob(os.path.join(cache, "sable-bench", "text-v*")))
    if corpora:
        for path in sorted(glob.glob(os.path.join(corpora[-1], "*.txt"))):
            with open(path, encoding="utf-8") as f:
                texts.append((os.path.basename(path), f.read(6000)))
    return texts


REAL_TEXTS = real_texts()


class TestFile:
    def test_the_shipped_models(self, models):
        assert models.ids == tuple(sorted(INDEX))
        assert models.name == str(MODEL_FILE)
        assert models.mapped

    @pytest.mark.parametrize("model_id", sorted(INDEX))
    def test_each_model_is_the_shipped_one(self, models, model_id):
        info = models.info(model_id)
        entry = INDEX[model_id]
        letters, pairs = read_model(model_id)
        assert (info["language"], info["script"], info["typical"], info["spread"]) == (
            entry["language"], entry["script"], entry["typical"], entry["spread"])
        assert info["letters"] == "".join(sorted(set(letters)))
        assert info["pairs"] == len({pair for pair, _ in pairs}) == entry["pairs"]
        assert info["max_weight"] == max([1.0] + [weight for _, weight in pairs])

    def test_bytes_load_as_the_mapping_does(self, models):
        copy = engine.load_bytes(MODEL_FILE.read_bytes(), "models.bin in memory")
        assert not copy.mapped and copy.name == "models.bin in memory"
        assert copy.ids == models.ids
        text = REAL_TEXTS[0][1]
        assert [copy.quality(m, text) for m in copy.ids] == [models.quality(m, text) for m in models.ids]

    def test_the_package_loads_it(self):
        found = subprocess.run(
            [sys.executable, "-c", "import sable._native as n; m = n.models(); "
             "print(m is n.models(), m.mapped, m.name == n.os.path.join(n.os.path.dirname(n.__file__), "
             "'data', 'models.bin'))"],
            capture_output=True, text=True, timeout=60, cwd=ROOT)
        assert found.stdout.split() == ["True", "True", "True"], found.stderr

    @pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")
    def test_a_forked_child_rates_with_the_parents_mapping(self):
        code = (
            "import os, sys\n"
            "from sable import _engine\n"
            f"models = _engine.load({str(MODEL_FILE)!r})\n"
            "text = 'Всё смешалось в доме Облонских. Жена узнала, что муж был в связи.'\n"
            "expected = models.quality('ru', text)\n"
            "pid = os.fork()\n"
            "if pid == 0:\n"
            "    os._exit(0 if models.quality('ru', text) == expected and models.mapped else 3)\n"
            "_, status = os.waitpid(pid, 0)\n"
            "sys.exit(os.waitstatus_to_exitcode(status) if hasattr(os, 'waitstatus_to_exitcode') "
            "else status >> 8)\n")
        child = subprocess.run([sys.executable, "-c", "import sable._native\n" + code], capture_output=True,
                               text=True, timeout=60, cwd=ROOT)
        assert child.returncode == 0, child.stderr

    @pytest.mark.skipif(not (ROOT / "tools" / "model_file.py").exists(), reason="no tools/ beside tests/")
    def test_the_file_is_what_the_shipped_models_give(self):
        check = subprocess.run([sys.executable, str(ROOT / "tools" / "model_file.py"), "--check"],
                               capture_output=True, text=True, timeout=300)
        assert check.returncode == 0, check.stderr


def rewrite(data: bytes, offset: int, fmt: str, *values, crc: bool = True) -> bytes:
    """data with the fields at offset replaced, its checksum made good again."""
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, *values)
    if crc:
        struct.pack_into("<I", out, 12, zlib.crc32(bytes(out[16:])))
    return bytes(out)


GOOD = MODEL_FILE.read_bytes()
FIRST_SECTION = struct.unpack_from("<Q", GOOD, 64)[0]

CORRUPT = [
    ("empty", b"", "truncated: 0 bytes, shorter than the header"),
    ("cut in the header", GOOD[:40], "truncated: 40 bytes, shorter than the header"),
    ("cut in half", GOOD[:len(GOOD) // 2], f"truncated: {len(GOOD) // 2} bytes of {len(GOOD)}"),
    ("bad magic", b"SABLEMDX" + GOOD[8:], "not a model file (bad magic)"),
    ("a gzip file", gzip.compress(GOOD[:4096]), "not a model file (bad magic)"),
    ("version 2", rewrite(GOOD, 8, "<I", 2, crc=False), "version 2, this build reads version 1"),
    ("longer", GOOD + b"\0", f"{len(GOOD) + 1} bytes where the header says {len(GOOD)}"),
    ("a flipped bit", GOOD[:-100] + bytes([GOOD[-100] ^ 4]) + GOOD[-99:], "checksum mismatch"),
    ("section table past the end", rewrite(GOOD, 28, "<I", len(GOOD) - 8), "section table out of range"),
    ("section past the end", rewrite(GOOD, 64, "<Q", len(GOOD) - 64), "model 0: section out of range"),
    ("pair table too large", rewrite(GOOD, FIRST_SECTION + 80, "<I", 20),
     "model 0 (ar): pair table out of range"),
    ("displaced past the section", rewrite(GOOD, FIRST_SECTION + 92, "<I", 16000),
     "model 0 (ar): pair table out of range"),
    ("displaced past 14 bits", rewrite(GOOD, FIRST_SECTION + 92, "<I", 1 << 14),
     "model 0 (ar): pair table out of range"),
    ("letters past the end", rewrite(GOOD, FIRST_SECTION + 64, "<I", 1 << 30), "model 0 (ar): letters out of range"),
    ("no weight step", rewrite(GOOD, 32, "<d", float("nan")), "weight step out of range"),
    ("a name without its end", rewrite(GOOD, FIRST_SECTION, "<16s", b"a" * 16), "model 0: bad name"),
    ("one id twice", rewrite(GOOD, struct.unpack_from("<Q", GOOD, 80)[0], "<16s", b"ar"),
     "model 1: id ar given twice"),
]


class TestCorruptFiles:
    @pytest.mark.parametrize("data, detail", [c[1:] for c in CORRUPT], ids=[c[0] for c in CORRUPT])
    def test_a_corrupt_file_is_a_runtime_error_naming_it(self, tmp_path, data, detail):
        path = tmp_path / "models.bin"
        path.write_bytes(data)
        with pytest.raises(RuntimeError) as raised:
            engine.load(path)
        message = str(raised.value)
        assert message.startswith(f"{path}: {detail}"), message
        with pytest.raises(RuntimeError) as raised:
            engine.load_bytes(data, "zip:sable/data/models.bin")
        assert str(raised.value).startswith(f"zip:sable/data/models.bin: {detail}")

    def test_a_missing_file_is_an_os_error(self, tmp_path):
        with pytest.raises(FileNotFoundError) as raised:
            engine.load(tmp_path / "nowhere.bin")
        assert raised.value.filename == str(tmp_path / "nowhere.bin")

    def test_a_directory_is_an_os_error(self, tmp_path):
        with pytest.raises(OSError) as raised:
            engine.load(tmp_path)
        assert raised.value.filename == str(tmp_path)

    @pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs")
    def test_a_fifo_is_not_waited_for(self, tmp_path):
        os.mkfifo(tmp_path / "fifo")
        with pytest.raises(OSError) as raised:
            engine.load(tmp_path / "fifo")
        assert raised.value.filename == str(tmp_path / "fifo")

    def test_every_cut_of_the_header_and_table(self, tmp_path):
        """Each length below the first model section is refused, never read past."""
        for size in range(0, FIRST_SECTION + 200, 7):
            with pytest.raises(RuntimeError, match="^cut: truncated"):
                engine.load_bytes(GOOD[:size], "cut")


class TestObjects:
    def test_no_reference_is_kept(self, models):
        text = "Всё смешалось в доме Облонских " * 3
        name = "a name of its own"
        data = MODEL_FILE.read_bytes()
        before = sys.getrefcount(text), sys.getrefcount(name), sys.getrefcount(data), sys.getrefcount(models)
        for _ in range(200):
            models.quality("ru", text)
            models.quality("ru", text, 5.0)
            models.info("ru")
        for _ in range(3):
            engine.load_bytes(data, name)
        with pytest.raises(RuntimeError):
            engine.load_bytes(data[:100], name)
        assert (sys.getrefcount(text), sys.getrefcount(name), sys.getrefcount(data),
                sys.getrefcount(models)) == before

    def test_a_sub_interpreter_cannot_import_it(self):
        pytest.importorskip("_testcapi")
        code = (
            "import _testcapi, os, tempfile\n"
            "import sable._native\n"
            "fd, out = tempfile.mkstemp(); os.close(fd)\n"
            "sub = ('import importlib.machinery as m, importlib.util as u\\n'\n"
            "       f'loader = m.ExtensionFileLoader(\"sable._engine\", {sable._native.engine.__file__!r})\\n'\n"
            "       'try:\\n'\n"
            "       '    loader.exec_module(loader.create_module(u.spec_from_loader(\"sable._engine\", loader)))\\n'\n"
            "       '    outcome = \"imported\"\\n'\n"
            "       'except ImportError as error:\\n'\n"
            "       '    outcome = str(error)\\n'\n"
            "       f'open({out!r}, \"w\").write(outcome)\\n')\n"
            "assert _testcapi.run_in_subinterp(sub) == 0\n"
            "print(open(out).read()); os.remove(out)\n"
            "print(sable._native.models().quality('en', 'the main one works') is not None)\n")
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, cwd=ROOT)
        assert child.stdout.splitlines() == ["sable._engine can only be imported in the main interpreter", "True"], \
            child.stderr


class TestArguments:
    @pytest.mark.parametrize("call, error, message", [
        (lambda m: m.quality("xx", "text"), ValueError, "model_id: no model 'xx' in "),
        (lambda m: m.quality(b"en", "text"), TypeError,
         "argument 'model_id': 'bytes' object is not an instance of 'str'"),
        (lambda m: m.quality("en", b"text"), TypeError, "argument 'text': 'bytes' object is not an instance of 'str'"),
        (lambda m: m.quality("en", "text", "high"), TypeError, "argument 'minimum': must be real number, not str"),
        (lambda m: m.quality("en"), TypeError, "ModelSet.quality() missing 1 required positional argument: 'text'"),
        (lambda m: m.info(), TypeError, "ModelSet.info() missing 1 required positional argument: 'model_id'"),
        (lambda m: engine.load(3), TypeError, "argument 'path': expected str, bytes or os.PathLike object, not int"),
        (lambda m: engine.load_bytes("data", "x"), TypeError,
         "argument 'data': 'str' object is not an instance of 'bytes'"),
        (lambda m: engine.ModelSet(), TypeError,
         "ModelSet objects are made by sable._engine.load() and load_bytes()"),
        (lambda m: engine.general_category("ab"), TypeError,
         "general_category() argument must be a unicode character"),
    ])
    def test_errors(self, models, call, error, message):
        with pytest.raises(error) as raised:
            call(models)
        assert str(raised.value).startswith(message)

    def test_minimum_none_is_no_minimum(self, models):
        assert models.quality("en", "some text", None) == models.quality("en", "some text")
        assert models.quality("en", "some text", minimum=None) == models.quality("en", "some text")


class TestRating:
    @pytest.mark.parametrize("name, text", REAL_TEXTS, ids=[name for name, _ in REAL_TEXTS])
    def test_real_text_rates_as_the_core_rates_it(self, models, core_models, name, text):
        for model_id in models.ids:
            expected = core_models[model_id].quality(text, text, classify)
            assert models.quality(model_id, text) == expected, model_id
            # With a minimum just above and just below the quality: the same
            # rejection, or the same rating.
            for minimum in (expected[0] - 1e-9, expected[0] + 0.2, 2.0):
                assert models.quality(model_id, text, minimum) == \
                    core_models[model_id].quality(text, text, classify, minimum), (model_id, minimum)

    @given(st.sampled_from(sorted(INDEX)), st.data(),
           st.one_of(st.none(), st.floats(allow_nan=False, min_value=-3, max_value=2)))
    def test_random_text_rates_as_the_core_rates_it(self, models, core_models, model_id, data, minimum):
        letters = models.info(model_id)["letters"]
        alphabet = st.one_of(st.sampled_from(letters + " .,-'\n\t\x00\ufffd\ue000€©"),
                             st.characters(blacklist_categories=("Cs",)))
        text = data.draw(st.text(alphabet=alphabet, max_size=300))
        expected = core_models[model_id].quality(text, text, classify, minimum)
        assert models.quality(model_id, text, minimum) == expected

    def test_surrogates_are_bad_and_no_letters(self, models):
        quality, bad = models.quality("en", "ab\ud800")
        assert bad == pytest.approx(1 / 3)
        assert quality < models.quality("en", "ab")[0]

    def test_threads_rate_as_one_thread(self, models):
        jobs = [(model_id, text) for _, text in REAL_TEXTS[:12] for model_id in ("en", "ru", "ja", "zh-hans")]
        expected = [models.quality(m, t) for m, t in jobs]
        results = {}

        def work(k):
            results[k] = [models.quality(m, t) for m, t in jobs[k % len(jobs):] + jobs[:k % len(jobs)]]

        threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for k, got in results.items():
            assert got == expected[k % len(jobs):] + expected[:k % len(jobs)]


class TestUnicodeTable:
    def test_categories_are_pythons(self):
        """The engine's table against unicodedata: every code point where
        the two Unicode versions are the same; else where Python's older one
        has the code point assigned, the classes the rating uses."""
        same_version = unicodedata.unidata_version == engine.UNICODE_VERSION
        differ = []
        for cp in range(0x110000):
            ch = chr(cp)
            ours, theirs = engine.general_category(ch), unicodedata.category(ch)
            if ours == theirs:
                continue
            if same_version or theirs != "Cn" and ours[0] != theirs[0]:
                differ.append((hex(cp), ours, theirs))
        assert differ == []

    @pytest.mark.skipif(unicodedata.unidata_version != engine.UNICODE_VERSION
                        or not (ROOT / "tools" / "gen_unicode_tables.py").exists(),
                        reason="the table is generated with another Unicode version, or no tools/")
    def test_the_table_is_what_the_generator_gives(self):
        check = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_unicode_tables.py"), "--check"],
                               capture_output=True, text=True, timeout=300)
        assert check.returncode == 0, check.stderr

    @pytest.mark.parametrize("char, category", [
        ("A", "Lu"), ("é", "Ll"), ("\u0301", "Mn"), ("7", "Nd"), (" ", "Zs"), ("\t", "Cc"), ("\ufffd", "So"),
        ("\ud800", "Cs"), ("\ue000", "Co"), ("\U0010ffff", "Cn"), ("日", "Lo"), ("€", "Sc"), ("\U0001f600", "So"),
    ])
    def test_known_categories(self, char, category):
        assert engine.general_category(char) == category
