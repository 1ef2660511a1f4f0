"""The native decision, sable._engine.detect, on any bytes: random and
adversarial bytes, the edges of the sample, the hints; its answer is
well-formed and the same for every kind of buffer; many threads at once get
the answers of one thread, data written meanwhile cannot crash it, and its
memory stays bounded on large data."""

from __future__ import annotations

import codecs
import random
import sys
import threading
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import sable
from sable import _engine as engine

ROOT = Path(__file__).resolve().parent.parent
MODEL_FILE = Path(sable.__file__).resolve().parent / "data" / "models.bin"


@pytest.fixture(scope="module")
def models():
    return engine.load(str(MODEL_FILE))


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
def test_random_and_adversarial_bytes_get_a_well_formed_answer(models, data):
    assert_well_formed(data, engine.detect(models, data))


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
def test_edge_cases_get_a_well_formed_answer(models, data):
    assert_well_formed(data, engine.detect(models, data))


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
def test_hints_bound_the_answer(models, data, encodings, languages):
    answer = engine.detect(models, data, encodings, languages)
    assert_well_formed(data, answer, encodings, languages)
    allowed = {codecs.lookup(name).name for name in encodings} if encodings else None
    if allowed and answer[0] is not None:
        # A mark names its form: utf-8-sig for utf-8, utf-16 for either order.
        unmarked = {"utf-8-sig": "utf-8", "utf-16": "utf-16-le", "utf-32": "utf-32-le"}
        assert answer[0] in allowed or unmarked.get(answer[0]) in allowed or \
            (answer[0] in ("utf-16", "utf-32") and allowed & {answer[0] + "-be", answer[0] + "-le"})
        assert all(a[0] in allowed or a[0] is None for a in answer[4])


def assert_well_formed(data: bytes, answer: tuple, encodings=None, languages=None) -> None:
    """The engine's answer: (encoding, language, confidence, bom,
    alternatives, language_confidence, declared, overruled), each a value of
    its kind; the alternatives other codecs, ranked, none surer than the
    answer; the same answer for bytes, bytearray and memoryview."""
    encoding, language, confidence, bom, alternatives, language_confidence, declared, overruled = answer
    assert encoding is None or codecs.lookup(encoding)
    assert language is None or (isinstance(language, str) and 2 <= len(language) <= 7)
    assert 0.0 <= confidence <= 1.0 and 0.0 <= language_confidence <= 1.0
    assert isinstance(bom, bool) and isinstance(overruled, bool)
    assert declared is None or isinstance(declared, str)
    assert (encoding is None) <= (confidence == 0.0 and language is None)
    ranked = [confidence] + [a[2] for a in alternatives]
    assert ranked == sorted(ranked, reverse=True), answer
    names = [encoding] + [a[0] for a in alternatives]
    assert len(set(names)) == len(names), answer
    if bom:
        assert encoding in ("utf-8-sig", "utf-16", "utf-32"), answer
    for other in (bytearray(data), memoryview(data)):
        assert engine.detect(models_of_file(), other, encodings, languages) == answer


_loaded: list = []


def models_of_file():
    if not _loaded:
        _loaded.append(engine.load(str(MODEL_FILE)))
    return _loaded[0]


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
    # The same answer for all three; one that reads the text as it is.
    named = eval(answers)
    assert len(set(named)) == 1 and "Grüße aus Köln, ".encode("cp1252").decode(named[0]) == "Grüße aus Köln, "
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
