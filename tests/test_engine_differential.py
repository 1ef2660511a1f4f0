"""The native decision, sable._engine.detect, against sable's Python one
(tests/reference_decision.py, the reference it was ported from, called here directly
so that the comparison holds whichever of the two sable.detect uses), on
the same bytes: the accuracy benchmark's whole corpus (when bench/corpus.py
has built its cache), random and adversarial bytes, the hints; and the
native decision on many threads at once against one thread.

The two decisions name the same encoding for at least 99.5% of the corpus's
samples; each disagreement is printed (`pytest -s`) with the sample's true
codec, so that it can be judged which one was right."""

from __future__ import annotations

import codecs
import os
import random
import sys
import threading
from pathlib import Path

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

import sable
import reference_decision as python_decision  # the Python reference (tests/reference_decision.py)
from sable import _engine as engine
from sable._hints import make_hints

ROOT = Path(__file__).resolve().parent.parent
MODEL_FILE = Path(sable.__file__).resolve().parent / "data" / "models.bin"
AGREEMENT = 0.995


@pytest.fixture(scope="module")
def models():
    return engine.load(str(MODEL_FILE))


def answer_of(detection: sable.Detection) -> tuple:
    """sable's Detection in the engine's form."""
    return (detection.encoding, detection.language, detection.confidence, detection.bom,
            tuple((a.encoding, a.language, a.confidence) for a in detection.alternatives))


def reference_scan(data: bytes):
    """The statistics of all the data, as the Python decision takes them:
    its histogram, whether it is UTF-8 but for a character cut at its end
    (which needs a non-ASCII byte before it: a lone lead byte at the end is
    no evidence), its length."""
    cut = len(data)
    for back in range(1, min(3, len(data)) + 1):
        if data[-back] < 0x80:
            break
        if data[-back] >= 0xC0:
            need = 2 if data[-back] < 0xE0 else 3 if data[-back] < 0xF0 else 4
            cut = len(data) - back if need > back else len(data)
            break
    try:
        data[:cut].decode("utf-8")
        valid = cut == len(data) or (not data[:cut].isascii() and python_decision.decode_prefix(
            data[cut:], "utf-8") is not None)
    except UnicodeDecodeError:
        valid = False
    return python_decision.Scan([data.count(bytes([b])) for b in range(256)], valid, len(data))


def python_answer(data: bytes, encodings=None, languages=None) -> tuple:
    """The Python decision on data, as sable.detect made it before the
    engine: the first SAMPLE_BYTES rated, every byte counted."""
    sample = data[:python_decision.SAMPLE_BYTES]
    scan = reference_scan(data) if len(data) > len(sample) else None
    return answer_of(python_decision.analyse(sample, scan, make_hints(encodings, languages)))


def same(python: tuple, native: tuple) -> bool:
    """The same ranked answer: encodings, languages and the mark exactly,
    confidences to their four places."""
    def key(answer: tuple) -> tuple:
        return (answer[0], answer[1], answer[3], tuple((a[0], a[1]) for a in answer[4]))
    confidences = [python[2]] + [a[2] for a in python[4]], [native[2]] + [a[2] for a in native[4]]
    return key(python) == key(native) and all(abs(a - b) < 1.5e-4 for a, b in zip(*confidences))


def corpus_samples() -> list:
    """The accuracy benchmark's samples (its default options), or a skip
    when the corpus's cache has not been built."""
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        import corpus as corpus_mod
        import samples as samples_mod
    finally:
        sys.path.pop(0)
    cache = corpus_mod.default_cache()
    if not any(cache.glob(f"text-v{corpus_mod.CORPUS_VERSION}/manifest.json")):
        pytest.skip(f"the accuracy corpus is not built ({cache}): python bench/corpus.py")
    corpus = corpus_mod.build(cache, log=lambda _message: None)
    return samples_mod.make_samples(corpus, cap=20, family_minimum=100, codec_minimum=50)


def test_the_corpus_gets_the_same_encodings(models):
    samples = corpus_samples()
    disagreements = []
    answers_differ = 0
    for sample in samples:
        python = python_answer(sample.data)
        native = engine.detect(models, sample.data)
        if python[0] != native[0]:
            disagreements.append((sample, python, native))
        elif not same(python, native):
            answers_differ += 1
    for sample, python, native in disagreements:
        right = [name for name, guess in (("python", python[0]), ("native", native[0]))
                 if guess is not None and _decodes_to(sample.data, guess, sample.text)]
        print(f"{sample.name}: python {python[0]}, native {native[0]}; right: {', '.join(right) or 'neither'}")
    agreement = 1 - len(disagreements) / len(samples)
    print(f"{len(samples)} samples: the same encoding for {agreement:.4%}, "
          f"other differences (language, confidence, alternatives) for {answers_differ}")
    assert agreement >= AGREEMENT


def _decodes_to(data: bytes, encoding: str, text: str) -> bool:
    try:
        return data.decode(encoding) == text
    except UnicodeDecodeError:
        return False


# Text of many scripts, in the codecs sable names, for the adversarial cases.
TEXTS = (
    "Grüße aus Köln, wir haben schönes Wetter. Ça va très bien, merci à vous.",
    "Все счастливые семьи похожи друг на друга, каждая несчастливая семья несчастлива.",
    "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。",
    "道可道，非常道。名可名，非常名。无名天地之始；有名万物之母。",
    "Η γρήγορη καφέ αλεπού πηδάει πάνω από τον τεμπέλη σκύλο.",
    "שלום עולם, זהו טקסט בעברית לבדיקה.", "مرحبا بالعالم، هذا نص عربي للاختبار.",
    "สวัสดีชาวโลก นี่คือข้อความภาษาไทย", "Tiếng Việt có dấu rất đẹp và phong phú.",
    "Zażółć gęślą jaźń, źdźbło trawy.", "한국어 텍스트입니다. 안녕하세요, 세계.",
)
CODECS = ("utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le", "utf-32-be",
          "cp1252", "iso8859-15", "cp1250", "cp1251", "koi8-r", "koi8-u", "cp866", "mac-cyrillic", "cp1253",
          "cp1254", "cp1255", "cp1256", "cp1257", "cp874", "cp1258", "cp437", "mac-roman", "gb18030", "big5",
          "cp932", "shift_jis", "euc_jp", "euc_kr", "iso2022_jp", "iso2022_kr")
SPLICES = (b"\x00", b"\x80", b"\xff", b"\x1b", b"\x1b$B", b"\x1b(B", codecs.BOM_UTF8, codecs.BOM_UTF16_LE,
           codecs.BOM_UTF16_BE, codecs.BOM_UTF32_BE, b"\xc3", b"\xe3\x81", b"\xa0", b"\x81\x40")


@st.composite
def adversarial(draw) -> bytes:
    """Text in a codec (characters it lacks replaced), cut anywhere, with
    bytes that mislead spliced in: NULs, stray high bytes, marks, escapes,
    the first bytes of a multi-byte character."""
    text = draw(st.sampled_from(TEXTS)) * draw(st.integers(1, 30))
    data = bytearray(text.encode(draw(st.sampled_from(CODECS)), errors="replace"))
    for _ in range(draw(st.integers(0, 6))):
        at = draw(st.integers(0, len(data)))
        data[at:at] = draw(st.sampled_from(SPLICES))
    return bytes(data[:draw(st.integers(0, len(data)))])


@settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.one_of(st.binary(max_size=3000), adversarial()))
@example(data=b'\xff\x01\x01\x01 ?????????? ????? ?????? ???? ?? ?????, ?????? ???????????? ????? ???????????.??? ?????????? ???\xfe\xff?? ?????? ???? ?? ?????, ??                                                               \x01\x01\x01\x01\x01\x01\x01\x01\x01')
def test_random_and_adversarial_bytes_get_the_same_encoding(models, data):
    """The native decision rates fewer candidates on fewer characters than
    the reference (probes of long excerpts first, long texts on their first
    part unless two candidates are close), so that on bytes that leave the
    answer in doubt it may choose otherwise. No doubt: the reference is sure
    (confidence 0.9 or more) of an encoding that reads the data as mostly
    letters; there the native decision names the same one. Question marks
    and controls with two or three high bytes between them (the example)
    read as no language, and any single-byte codec will do. The mark always
    agrees."""
    python, native = python_answer(data), engine.detect(models, data)
    assert native[3] == python[3]
    if python[0] is not None and python[2] >= 0.9 and _mostly_letters(data.decode(python[0], "replace")):
        assert native[0] == python[0]


def _mostly_letters(text: str) -> bool:
    """Whether at least half of the characters of text that are no white
    space are letters."""
    seen = [c.isalpha() for c in text if not c.isspace()]
    return bool(seen) and 2 * sum(seen) >= len(seen)


@pytest.mark.parametrize("data", [
    pytest.param(b"\x00" * 100, id="NULs"),
    pytest.param(b"", id="empty"),
    pytest.param("Grüße".encode("cp1252") * 30000, id="beyond the sample"),
    pytest.param(b"a" * 70000 + "é".encode("utf-8"), id="UTF-8 beyond the sample"),
    pytest.param(b"a" * 70000 + b"\xe9", id="a high byte beyond the sample"),
    pytest.param(b"abc" * 30000 + "日本".encode("utf-8")[:-1], id="cut at the end"),
    pytest.param("日本語".encode("utf-8") * 30000, id="a character cut by the sample"),
    pytest.param(b"\x1b$B" + "日本".encode("iso2022_jp")[3:] * 10, id="ISO-2022 escapes"),
    pytest.param(b"abc \x1b$0123456789", id="an ISO-2022 escape cut, 8 bytes and more after it"),
    pytest.param(b"\x1b(J" * 3 + b"\x1b$", id="ISO-2022 escapes, the last cut"),
])
def test_edge_cases_get_the_same_answer(models, data):
    assert same(python_answer(data), engine.detect(models, data))


HINTED = (
    ("Grüße aus Köln".encode("cp1252"), ["iso8859-1"], None),
    ("Grüße aus Köln".encode("cp1252"), ["cp1251", "koi8-r"], None),
    ("Все счастливые семьи".encode("cp1251"), None, ["bg"]),
    ("Все счастливые семьи".encode("koi8-r"), ["cp1251", "koi8-r"], ["uk"]),
    (b"plain ASCII text", ["cp1252"], None),
    (b"plain ASCII text", ["utf-16-le"], None),
    ("道可道非常道".encode("utf-16"), ["utf-16-le"], None),
    ("道可道非常道".encode("utf-16"), ["utf-8"], None),
    ("テキスト".encode("utf-8-sig"), ["utf-8"], ["ja"]),
    ("テキスト".encode("shift_jis"), ["euc_jp"], None),
    (b"", ["cp1252"], None),
    (bytes(range(256)) * 4, ["utf-8"], None),
)


@pytest.mark.parametrize("data, encodings, languages", HINTED)
def test_hints_get_the_same_answer(models, data, encodings, languages):
    python = python_answer(data, encodings, languages)
    assert same(python, engine.detect(models, data, encodings, languages))


def test_threads_get_the_answers_of_one_thread(models):
    rng = random.Random(22)
    data = [(text * rng.randint(1, 40)).encode(codec, errors="replace")
            for text in TEXTS for codec in rng.sample(CODECS, 8)]
    data += [bytes(rng.randrange(256) for _ in range(rng.randrange(2000))) for _ in range(20)]
    alone = [engine.detect(models, d) for d in data]
    results: dict[int, list] = {}
    start = threading.Barrier(8)

    def work(k: int) -> None:
        order = list(range(len(data)))
        random.Random(k).shuffle(order)
        start.wait()
        got = [None] * len(data)
        for _ in range(3):
            for i in order:
                got[i] = engine.detect(models, data[i])
        results[k] = got

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(results[k] == alone for k in range(8))


def test_a_bytearray_written_meanwhile_cannot_crash_it(models):
    """Another thread resizes and rewrites the data while detect reads its
    pieces: any answer will do, no crash."""
    data = bytearray("Grüße aus Köln ".encode("cp1252") * 200_000)
    stop = threading.Event()

    def scribble() -> None:
        rng = random.Random(5)
        while not stop.is_set():
            try:
                if rng.random() < 0.5:
                    del data[rng.randrange(len(data) // 2 + 1):]
                else:
                    data.extend(b"\xff\x00" * rng.randrange(1, 1 << 20))
            except BufferError:     # a memoryview of it is alive
                pass

    writer = threading.Thread(target=scribble)
    writer.start()
    try:
        for _ in range(30):
            answer = engine.detect(models, data)
            assert answer[0] is None or isinstance(answer[0], str)
            answer = engine.detect(models, memoryview(data))
    finally:
        stop.set()
        writer.join()


MEMORY_CHILD = r"""
import resource, sys
try:
    import sable._native  # noqa: F401  (the source tree's sable finds the built engine so)
except ImportError:
    pass
from sable import _engine as engine
models = engine.load(sys.argv[1])
data = bytearray(b"Gr\xfc\xdfe aus K\xf6ln, " * (16 << 20))    # 288 MiB
data[-1:] = b"\xff"
views = {"bytes": bytes(data), "bytearray": data, "memoryview": memoryview(data)}
engine.detect(models, b"warm up " * 100)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
answers = [engine.detect(models, view)[0] for view in views.values()]
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(answers, grown)
"""


def under_address_sanitizer() -> bool:
    """Whether the sanitizer's runtime is loaded here (and so in the child):
    it keeps freed blocks in quarantine, and the peak resident size says
    nothing then."""
    try:
        with open("/proc/self/maps") as f:
            return "asan" in f.read()
    except OSError:
        return False


@pytest.mark.skipif(sys.platform != "linux" or under_address_sanitizer(),
                    reason="needs Linux's peak resident size and an allocator without quarantine")
def test_memory_stays_bounded_on_large_data():
    """288 MiB as bytes (read in place), a bytearray and a memoryview (read
    in copied pieces of 1 MiB): the decision's own memory stays within a
    few MiB, far below the data's size."""
    import subprocess
    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(MODEL_FILE)], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    answers, grown = done.stdout.rsplit(" ", 1)
    assert answers == "['cp1252', 'cp1252', 'cp1252']"
    assert int(grown) < 64 * 1024      # KiB: no copy of the data, whole or in many pieces


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("text",), {}, TypeError, "data must be bytes, bytearray or memoryview, not str"),
    ((b"a",), {"encodings": ["nope"]}, ValueError, "unknown encoding: 'nope'"),
    ((b"a",), {"encodings": 5}, TypeError, "argument 'encodings': 'int' object is not iterable"),
    ((b"a",), {"encodings": [5]}, TypeError, "encodings must hold names (str)"),
    ((b"a",), {"languages": [None]}, TypeError, "languages must hold names (str)"),
])
def test_the_entry_points_errors(models, args, kwargs, error, message):
    with pytest.raises(error) as raised:
        engine.detect(models, *args, **kwargs)
    assert str(raised.value) == message


def test_models_must_be_a_model_set():
    with pytest.raises(TypeError, match="argument 'models': 'str' object is not an instance of 'ModelSet'"):
        engine.detect("models", b"data")


def test_the_decisions_tables_are_generated():
    """src/engine/decide_tables.inc is what tools/gen_decide_tables.py makes
    of sable/_codecs.py and this interpreter's codecs and unicodedata, where
    its Unicode version is the file's."""
    import re
    import subprocess
    import unicodedata
    table = (ROOT / "src" / "engine" / "decide_tables.inc").read_text(encoding="utf-8")
    version = re.search(r'kTablesUnicodeVersion\[\] = "([^"]+)"', table).group(1)
    if version != unicodedata.unidata_version:
        pytest.skip(f"the tables are of Unicode {version}, this interpreter's {unicodedata.unidata_version}")
    done = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_decide_tables.py"), "--check"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
