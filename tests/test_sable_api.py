"""sable's library surface: any buffer, streams and files read no further
than asked, the incremental Detector, a strict decode, the codec name for
open/pandas/httpx, the IANA names, and data changed by another thread while
detect reads it."""

import array
import codecs
import encodings.aliases
import glob
import http.server
import io
import json
import mmap
import os
import pickle
import pkgutil
import random
import shutil
import subprocess
import sys
import threading
import time
import tracemalloc
import unicodedata
from importlib import metadata

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import sable

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = sorted(glob.glob(os.path.join(ROOT, "examples", "samples", "*")))

# Public-domain text: Tolstoy, Mickiewicz, Goethe, Natsume Soseki.
RUSSIAN = ("Все счастливые семьи похожи друг на друга, каждая несчастливая семья "
           "несчастлива по-своему. Все смешалось в доме Облонских. ")
POLISH = ("Litwo! Ojczyzno moja! ty jesteś jak zdrowie. Ile cię trzeba cenić, ten "
          "tylko się dowie, Kto cię stracił. ")
GERMAN = ("Habe nun, ach! Philosophie, Juristerei und Medizin, und leider auch "
          "Theologie durchaus studiert, mit heißem Bemühn. ")
JAPANESE = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"

MIB = 1 << 20


def generated():
    """Data whose answer depends on more than the 64 KiB sample: ASCII for
    100 kB and then a word in windows-1252; UTF-8 beyond the sample; long
    koi8-r; UTF-16 without a mark; data that is no text."""
    rng = random.Random(5)
    english = b"It is a truth universally acknowledged, that a single man in possession.\n"
    return {
        "late-cp1252": english * 1400 + " Grüße ".encode("cp1252"),
        "utf8-long": (RUSSIAN + GERMAN).encode("utf-8") * 500,
        "koi8r-long": RUSSIAN.encode("koi8-r") * 800,
        "utf16-long": (POLISH * 300).encode("utf-16-le"),
        "shift-jis": (JAPANESE * 40).encode("shift_jis"),
        "random": bytes(rng.randrange(256) for _ in range(70000)),
        "short": "café".encode("cp1252"),
        "empty": b"",
    }


GENERATED = generated()


def corpus():
    cases = {os.path.basename(p): open(p, "rb").read() for p in SAMPLES}
    cases.update(GENERATED)
    return cases


CORPUS = corpus()


# ---------------------------------------------------------------------------
# Any buffer


def layouts(data):
    """The same bytes (those of bytes(x)) in many buffer layouts."""
    even = data[:len(data) // 8 * 8]
    doubled = bytes(b for pair in zip(data, data) for b in pair)
    grid = np.frombuffer(even, dtype=np.uint8).reshape(8, -1) if even else None
    out = {
        "bytes": (data, data),
        "bytearray": (bytearray(data), data),
        "memoryview": (memoryview(data), data),
        "strided": (memoryview(doubled)[::2], data),
        "reversed": (memoryview(data[::-1])[::-1], data),
        "array-H": (array.array("H", even), even),
        "numpy-big-endian": (np.frombuffer(even, dtype=">u4"), even),
    }
    if grid is not None:
        out.update({
            "2d-c": (memoryview(even).cast("B", (8, len(even) // 8)), even),
            "2d-fortran": (np.asfortranarray(grid), even),
            "2d-strided": (np.ascontiguousarray(np.repeat(grid, 2, axis=1))[:, ::2], even),
            "2d-fortran-u2": (np.asfortranarray(np.frombuffer(even, dtype="<u2").reshape(4, -1)),
                              even),
            "3d-transposed": (np.ascontiguousarray(grid.reshape(2, 4, -1).transpose(2, 1, 0))
                              .transpose(2, 1, 0), even),
        })
    return out


@pytest.mark.parametrize("name", ["french-cp1252.txt", "english-utf16le.txt", "koi8r-long",
                                  "late-cp1252", "random"])
@pytest.mark.parametrize("layout", list(layouts(b"abcdefgh")))
def test_every_layout_is_read_as_its_bytes(name, layout):
    data = CORPUS[name]
    value, same = layouts(data)[layout]
    assert memoryview(value).tobytes() == same      # the fixture's own claim
    expected = sable.detect(same)
    assert sable.detect(value) == expected
    assert sable.decode(value, errors="replace") == sable.decode(same, errors="replace")
    detector = sable.Detector()
    detector.feed(value)
    assert detector.close() == expected


@pytest.mark.parametrize("value", [
    memoryview(b"abcdef").cast("B", (2, 3))[1:1],
    np.zeros((0, 5), dtype=np.uint8),
    np.zeros((5, 0), dtype=np.uint8, order="F"),
    np.zeros((3, 0, 2), dtype=np.uint16)[:, :, ::2],
], ids=["2d-zero-rows", "numpy-zero-rows", "fortran-zero-columns", "3d-zero-strided"])
def test_zero_dimensions_are_empty_data(value):
    assert sable.detect(value) == sable.detect(b"")
    assert sable.decode(value) == ""


def test_zero_dimensional_views():
    value = np.array(0x61626364, dtype="<u4")       # ndim 0: four bytes, "dcba"
    assert memoryview(value).ndim == 0
    assert sable.detect(value) == sable.detect(b"dcba")
    assert sable.decode(value) == "dcba"


def test_mmap_is_read_in_place_and_let_go(tmp_path):
    path = tmp_path / "text"
    data = CORPUS["koi8r-long"]
    path.write_bytes(data)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert sable.detect(mapped) == sable.detect(data)
        assert sable.decode(mapped) == data.decode("koi8-r")
        assert sable.detect_encoding(mapped) == "koi8-r"
    # Left the with: mmap.close() would have raised BufferError had a view
    # been kept. A bytearray can grow again, also after a failed call.
    grown = bytearray(bytes(range(256)) * 4)
    with pytest.raises(sable.NotTextError):
        sable.decode(grown)
    grown += b"more"


@pytest.mark.parametrize("layout, size", [
    ("strided", 64 * MIB),          # 32 MiB of data
    ("fortran", 16 * MIB),
    ("2d-strided", 32 * MIB),
    ("3d-strided", 32 * MIB),
])
def test_non_contiguous_data_is_never_copied_whole(layout, size):
    line = GERMAN.encode("cp1252") + b"\n"
    text = line * (size // len(line) + 1)
    base = np.frombuffer(text[:size], dtype=np.uint8)
    if layout == "strided":
        value = memoryview(text[:size])[::2]
    elif layout == "fortran":
        value = np.asfortranarray(base.reshape(4096, -1))
    elif layout == "2d-strided":
        value = base.reshape(2048, -1)[:, ::2]
    else:
        value = base.reshape(64, 64, -1)[:, :, ::2]
    sable.detect(b"warm up: models loaded")
    tracemalloc.start()
    try:
        result = sable.detect(value)
        _current, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # The answer on the pieces is the answer on a contiguous copy.
    assert result == sable.detect(np.ascontiguousarray(value).tobytes())
    # A copy of the data would be 16-32 MiB; pieces are about 1 MiB.
    assert peak < 8 * MIB, peak
    assert memoryview(value).nbytes >= 16 * MIB


@pytest.mark.parametrize("call, message", [
    (lambda: sable.detect(3), "data must be a bytes-like object, not int"),
    (lambda: sable.detect("text"), "data must be a bytes-like object, not str"),
    (lambda: sable.detect(io.BytesIO(b"x")),
     "data must be a bytes-like object, not BytesIO (detect_stream reads a stream)"),
    (lambda: sable.decode([1]), "data must be a bytes-like object, not list"),
    (lambda: sable.Detector().feed("x"), "data must be a bytes-like object, not str"),
    (lambda: sable.detect_encoding(None), "data must be a bytes-like object, not NoneType"),
    (lambda: sable.detect_encoding(b"x", default=None), "default must be str, not NoneType"),
    (lambda: sable.detect_file_encoding("x", default=b"utf-8"), "default must be str, not bytes"),
    (lambda: sable.decode(b"x", errors=None), "errors must be str, not NoneType"),
    (lambda: sable.read_text(1), "path must be str, bytes or os.PathLike, not int"),
    (lambda: sable.read_text("x", max_bytes=2.0), "max_bytes must be int, not float"),
    (lambda: sable.detect_stream(b"x"), "stream must be a binary stream (with read()), not bytes"),
    (lambda: sable.detect_stream(io.StringIO("x")),
     "stream must be a binary stream: its read() returned str"),
    (lambda: sable.detect_stream(io.BytesIO(b"x"), max_bytes=None), "max_bytes must be int, not NoneType"),
])
def test_type_errors_name_the_type(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_value_errors():
    with pytest.raises(ValueError, match="^max_bytes must be positive, not 0$"):
        sable.read_text("x", max_bytes=0)
    with pytest.raises(ValueError, match="^max_bytes must be positive, not -1$"):
        sable.detect_stream(io.BytesIO(b"x"), max_bytes=-1)
    with pytest.raises(LookupError, match="unknown error handler name 'nonesuch'"):
        sable.decode(b"x", errors="nonesuch")


# ---------------------------------------------------------------------------
# Data that another thread changes


@pytest.mark.parametrize("tail, flipped, restored", [
    (b"", 0xE9, 0x61),                              # ASCII, and a byte that is not
    ("Grüße ".encode("utf-8") * 10, 0xFF, 0x61),    # UTF-8, and a byte that breaks it
], ids=["ascii", "utf-8"])
def test_data_changed_by_another_thread_never_makes_detect_raise(tail, flipped, restored):
    # A statistics pass that saw other bytes than the copy of the sample
    # made detect() decode the sample as ASCII or UTF-8 that it was not
    # (UnicodeDecodeError, AssertionError), about one call in twenty here.
    data = bytearray((("plain ascii line with nothing else " * 2 + "\n") * 3000).encode() + tail)
    spots = [100, 30000, 60000, 90000]
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            for value in (flipped, restored):
                for spot in spots:
                    data[spot] = value

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    flipper = threading.Thread(target=flip)
    flipper.start()
    try:
        for round in range(120):
            result = sable.detect(data)
            assert result.encoding is None or codecs.lookup(result.encoding)
            if round % 4 == 0:
                sable.detect(memoryview(data)[::2])
                sable.decode(data, errors="replace")
            elif round % 4 == 2:
                detector = sable.Detector()
                for start in range(0, len(data), 50000):
                    detector.feed(memoryview(data)[start:start + 50000])
                detector.close()
    finally:
        stop.set()
        flipper.join()
        sys.setswitchinterval(interval)


@pytest.mark.parametrize("data", [
    b"abc \x1b$0123456789",                  # an ISO-2022 escape cut with more than 8 bytes after it
    b"abc \x1b$B" + b"0123456789" * 500,     # the same past the size decoded in one pass
    b"\x1b(J" * 3 + b"\x1b$",
])
def test_no_content_makes_detect_raise(data):
    # Python's ISO-2022 decoders before 3.13 refuse such a tail with a plain
    # UnicodeError ("pending buffer overflow"), not a UnicodeDecodeError.
    for result in (sable.detect(data), sable.detect(memoryview(data)[::1])):
        assert result.encoding is None or codecs.lookup(result.encoding)


# ---------------------------------------------------------------------------
# Detector


def chunked(data, sizes):
    start = 0
    for size in sizes:
        if start >= len(data):
            return
        yield data[start:start + size]
        start += size
    yield data[start:]


@pytest.mark.parametrize("name", list(CORPUS))
@pytest.mark.parametrize("sizes", ["1", "7", "4096", "random"])
def test_detector_equals_detect_on_the_whole(name, sizes):
    data = CORPUS[name]
    if sizes == "1" and len(data) > 80000:
        data = data[:80000]         # one call a byte: the sample and some
    if sizes == "random":
        rng = random.Random(len(data))
        steps = [rng.choice([0, 1, 2, 3, 100, 5000, 65535, 65536, 65537, 200000])
                 for _ in range(200)]
    else:
        steps = [int(sizes)] * (len(data) // int(sizes) + 1)
    detector = sable.Detector()
    assert detector.result is None
    kinds = [bytes, bytearray, memoryview]
    for i, chunk in enumerate(chunked(data, steps)):
        assert detector.feed(kinds[i % 3](chunk)) is None
    expected = sable.detect(data)
    assert detector.close() == expected
    assert detector.result == expected and detector.close() == expected
    assert sable.detect_stream(io.BytesIO(data), max_bytes=len(data) + 1) == expected


@settings(max_examples=100)
@given(st.binary(max_size=400), st.integers(0, 3), st.lists(st.integers(0, 70000), max_size=8))
def test_detector_against_detect(data, repeat, sizes):
    # Repeated, the data reaches past the sample: the rest is only counted.
    if repeat and data:
        data = data * (65536 // len(data) * repeat + 1)
    detector = sable.Detector()
    for chunk in chunked(data, sizes):
        detector.feed(chunk)
    assert detector.close() == sable.detect(data)


def test_threads_feeding_one_detector():
    # The same piece from every thread: any order makes the same data.
    piece = (RUSSIAN * 3).encode("koi8-r")
    detector = sable.Detector()
    barrier = threading.Barrier(6)

    def feed():
        barrier.wait()
        for _ in range(40):
            detector.feed(piece)

    threads = [threading.Thread(target=feed) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert detector.close() == sable.detect(piece * 240)


def test_detector_after_close():
    detector = sable.Detector()
    detector.feed(b"caf\xe9")
    detector.close()
    with pytest.raises(ValueError, match="^feed\\(\\) on a closed Detector$"):
        detector.feed(b"x")


def test_detector_memory_is_bounded():
    data = (RUSSIAN.encode("cp1251") + b"\n") * (32 * MIB // 250)
    view = memoryview(data)
    detector = sable.Detector()
    tracemalloc.start()
    try:
        for start in range(0, len(data), 300000):
            detector.feed(view[start:start + 300000])
        result = detector.close()
        _current, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert result == sable.detect(data)
    assert peak < 4 * MIB, peak


# ---------------------------------------------------------------------------
# Streams and files read no more than asked


def test_detect_stream_leaves_the_rest_of_a_pipe():
    data = CORPUS["koi8r-long"][:60000]
    read_end, write_end = os.pipe()
    try:
        os.write(write_end, data)
        os.close(write_end)
        write_end = None
        with open(read_end, "rb", buffering=0, closefd=False) as stream:
            result = sable.detect_stream(stream, max_bytes=10)
        assert result == sable.detect(data[:10]).__replace__(truncated=True)
        assert os.read(read_end, 100000) == data[10:]
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs")
def test_detect_file_reads_at_most_max_bytes_of_a_fifo(tmp_path):
    # A second reader holds the FIFO open: what detect_file did not read
    # is still there for it.
    path = tmp_path / "fifo"
    os.mkfifo(path)
    data = CORPUS["late-cp1252"][:50000]
    keeper = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    writer = os.open(path, os.O_WRONLY)
    try:
        os.write(writer, data)
        result = sable.detect_file(path, max_bytes=40)
        assert (result.encoding, result.truncated) == ("ascii", True)
        assert os.read(keeper, 100000) == data[40:]
    finally:
        os.close(writer)
        os.close(keeper)


@pytest.mark.parametrize("size, limit, truncated", [
    (100, 40, True), (40, 40, False), (39, 40, False), (200000, 100000, True),
])
def test_a_regular_file_is_read_to_the_limit_only(tmp_path, size, limit, truncated):
    path = tmp_path / "text"
    data = (GERMAN.encode("cp1252") * (size // 100 + 1))[:size]
    path.write_bytes(data)
    with open(path, "rb", buffering=0) as f:
        result = sable.detect_stream(f, max_bytes=limit)
        assert f.tell() == min(size, limit)
    expected = sable.detect(data[:limit])
    assert result == expected.__replace__(truncated=truncated)
    assert sable.detect_file(path, max_bytes=limit) == result
    assert sable.detect_stream(io.BytesIO(data), max_bytes=limit) == result


def test_a_non_blocking_stream_is_waited_for():
    data = CORPUS["utf8-long"][:300000]
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    found = {}

    def write():
        view = memoryview(data)
        for start in range(0, len(view), 70000):
            time.sleep(0.02)
            os.write(write_end, view[start:start + 70000])   # the pipe holds 64 KiB: may block
        os.close(write_end)

    def detect():
        with open(read_end, "rb", buffering=0) as stream:
            assert stream.read(1) is None          # the case: no data yet
            found["result"] = sable.detect_stream(stream)

    threads = [threading.Thread(target=write, daemon=True), threading.Thread(target=detect, daemon=True)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads)
    assert found["result"] == sable.detect(data)


def test_a_stream_without_a_descriptor_that_has_no_data_yet():
    class Nothing(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            return None

    with pytest.raises(ValueError, match="^stream.read\\(\\) returned None"):
        sable.detect_stream(Nothing())


# ---------------------------------------------------------------------------
# Text


def no_text():
    return bytes(range(256)) * 8


@pytest.mark.parametrize("data, encoding", [
    (RUSSIAN.encode("koi8-r"), "koi8-r"),
    (codecs.BOM_UTF8 + GERMAN.encode("utf-8"), "utf-8-sig"),
    ((POLISH * 3).encode("utf-16"), "utf-16"),
    ((JAPANESE * 3).encode("euc_jp"), "euc_jp"),
    (b"", "utf-8"),
])
def test_decode_is_the_detected_codecs_decoding(data, encoding):
    assert sable.detect(data).encoding == encoding
    assert sable.decode(data) == data.decode(encoding)
    assert sable.decode(bytearray(data), errors="ignore") == data.decode(encoding)


def test_decode_of_no_text():
    data = no_text()
    with pytest.raises(sable.NotTextError) as info:
        sable.decode(data)
    error = info.value
    assert isinstance(error, ValueError)
    assert str(error) == "data is no text (detect() finds no encoding for it)"
    assert error.detection == sable.detect(data) and error.detection.encoding is None
    again = pickle.loads(pickle.dumps(error))
    assert (str(again), again.detection) == (str(error), error.detection)
    # Other handlers decode it as UTF-8, as decode did before errors=.
    for errors in ("replace", "ignore", "surrogateescape", "backslashreplace"):
        assert sable.decode(data, errors=errors) == data.decode("utf-8", errors)


@pytest.mark.parametrize("make", [bytes, lambda d: memoryview(bytes(b for p in zip(d, d) for b in p))[::2]],
                         ids=["contiguous", "strided"])
def test_strict_decode_raises_as_the_codec_does(make):
    # UTF-8 beyond the sample, with a stray byte after it.
    good = (RUSSIAN + GERMAN).encode("utf-8") * 400
    data = good + b" \xff " + good[:1000]
    assert sable.detect(make(data)).encoding == "utf-8"
    with pytest.raises(UnicodeDecodeError) as info:
        sable.decode(make(data))
    with pytest.raises(UnicodeDecodeError) as python:
        data.decode("utf-8")
    assert info.value.args == python.value.args
    assert sable.decode(make(data), errors="replace") == data.decode("utf-8", "replace")


def test_read_text(tmp_path):
    text = RUSSIAN * 20
    path = tmp_path / "text.txt"
    path.write_bytes(text.encode("utf-8").replace(b" ", b"\r\n"))
    assert sable.read_text(path) == text.replace(" ", "\r\n")         # line ends as they are
    assert sable.read_text(str(path).encode()) == text.replace(" ", "\r\n")
    # A limit inside a character leaves that character out.
    limit = len("Все\r\nс".encode("utf-8")) + 1         # inside the ч
    assert sable.read_text(path, max_bytes=limit) == "Все\r\nс"
    binary = tmp_path / "blob.bin"
    binary.write_bytes(no_text())
    with pytest.raises(sable.NotTextError) as info:
        sable.read_text(binary)
    assert str(info.value) == f"{str(binary)!r} is no text (detect() finds no encoding for it)"
    assert sable.read_text(binary, errors="replace") == no_text().decode("utf-8", "replace")
    with pytest.raises(FileNotFoundError):
        sable.read_text(tmp_path / "nowhere")


# ---------------------------------------------------------------------------
# The codec name, for open(), pandas and httpx


def test_detect_encoding_defaults():
    assert sable.detect_encoding(RUSSIAN.encode("cp1251")) == "cp1251"
    assert sable.detect_encoding(no_text()) == "utf-8"
    assert sable.detect_encoding(no_text(), default="latin-1") == "latin-1"


def test_codec_names_open_files(tmp_path):
    for name in sorted(CORPUS):
        path = tmp_path / name
        path.write_bytes(CORPUS[name])
        encoding = sable.detect_file_encoding(path)
        with open(path, encoding=encoding, errors="strict" if name != "random" else "replace",
                  newline="") as f:
            text = f.read()
        if name != "random":
            assert text == sable.read_text(path)


def test_pandas_reads_a_csv_with_the_detected_encoding(tmp_path):
    pd = pytest.importorskip("pandas")
    rows = [("Москва", "столица России"), ("Київ", "столиця України"), ("Минск", "сталіца")]
    text = "city,note\n" + "".join(f"{city},{note}\n" for city, note in rows)
    path = tmp_path / "cities.csv"
    path.write_bytes(text.encode("cp1251"))
    encoding = sable.detect_file_encoding(path)
    assert encoding == "cp1251"
    frame = pd.read_csv(path, encoding=encoding)
    assert list(frame.itertuples(index=False, name=None)) == rows


@pytest.mark.parametrize("text, encoding, expected", [
    (RUSSIAN * 3, "cp1251", "cp1251"),
    (JAPANESE * 3, "shift_jis", "cp932"),     # the same text in cp932, its superset
], ids=["windows-1251", "shift_jis"])
def test_httpx_uses_detect_encoding_for_a_body_without_charset(text, encoding, expected):
    body = text.encode(encoding)
    httpx = pytest.importorskip("httpx")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")      # no charset
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        with httpx.Client(default_encoding=sable.detect_encoding, trust_env=False) as client:
            response = client.get(f"http://127.0.0.1:{server.server_address[1]}/", timeout=30)
        assert response.encoding == expected
        assert response.text == text
    finally:
        server.shutdown()
        server.server_close()


# ---------------------------------------------------------------------------
# Names, dicts, modules, version

# Every codec that detect() can answer, with a text it holds.
CODEC_TEXTS = {
    "ascii": "plain", "utf-8": RUSSIAN, "utf-8-sig": RUSSIAN, "utf-16": POLISH,
    "utf-16-le": POLISH, "utf-16-be": POLISH, "utf-32": JAPANESE, "utf-32-le": JAPANESE,
    "utf-32-be": JAPANESE,
    "cp1252": GERMAN + "€", "iso8859-1": GERMAN, "iso8859-15": GERMAN + "€", "cp1250": POLISH,
    "iso8859-2": POLISH, "cp1251": RUSSIAN, "koi8-r": RUSSIAN, "koi8-u": RUSSIAN + "ї",
    "iso8859-5": RUSSIAN, "cp866": RUSSIAN, "mac-cyrillic": RUSSIAN, "cp1253": "Ελληνικά",
    "iso8859-7": "Ελληνικά", "cp1254": "Türkçe ğış", "iso8859-9": "Türkçe ğış",
    "cp1257": "Lietuvių kalba", "iso8859-13": "Lietuvių kalba", "iso8859-4": "Lietuviu kalba ą",
    "cp1255": "עברית", "iso8859-8": "עברית", "cp1256": "العربية", "iso8859-6": "العربية",
    "cp874": "ภาษาไทย", "tis-620": "ภาษาไทย", "cp1258": "Tiê\u0301ng Viê\u0323t", "cp850": GERMAN,
    "cp437": GERMAN, "mac-roman": GERMAN, "gb18030": "中文字符", "gbk": "中文字符",
    "gb2312": "中文字符", "big5": "中文字元", "cp950": "中文字元", "cp932": JAPANESE,
    "shift_jis": JAPANESE, "euc_jp": JAPANESE, "cp949": "한국어", "euc_kr": "한국어",
    "iso2022_jp": JAPANESE, "iso2022_kr": "한국어",
}
# Names that glibc's iconv does not know: the registry lacks Mac Cyrillic,
# and its name is the browsers'.
ICONV_LACKS = {"x-mac-cyrillic"}
# Names that this Python's codecs do not know (Windows-31J is an alias of
# cp932 from CPython 3.13 on).
PYTHON_LACKS = {"windows-874", "Windows-31J", "x-mac-cyrillic"}


def test_the_codec_list_is_what_sable_detects():
    # Every codec Python has, asked for as a hint: those that sable takes
    # are those that it can answer.
    names = set(encodings.aliases.aliases) | set(encodings.aliases.aliases.values())
    names |= {module.name for module in pkgutil.iter_modules(encodings.__path__)}
    detectable = set()
    for name in names:
        try:
            canonical = codecs.lookup(name).name
        except LookupError:
            continue
        try:
            sable.detect(b"x", encodings=[name])
        except ValueError:
            continue
        detectable.add(canonical)
    assert detectable == set(CODEC_TEXTS)


def test_every_detectable_codec_has_a_name():
    for encoding in CODEC_TEXTS:
        # A codec sable detects: it may be a hint.
        sable.detect(b"x", encodings=[encoding])
        name = sable.Detection(encoding, None, 1.0).iana_name
        assert name is not None and name != encoding      # never Python's own
    assert sable.Detection(None, None, 0.0).iana_name is None
    assert sable.detect(RUSSIAN.encode("utf-16-le")).iana_name == "UTF-16LE"
    assert sable.detect((JAPANESE * 3).encode("euc_jp")).iana_name == "EUC-JP"


@pytest.mark.parametrize("encoding", list(CODEC_TEXTS))
def test_iana_names_are_accepted_by_python_and_iconv(encoding):
    name = sable.Detection(encoding, None, 1.0).iana_name
    data = CODEC_TEXTS[encoding].encode(encoding)
    expected = data.decode(encoding)
    try:
        found = codecs.lookup(name).name
    except LookupError:
        assert name in PYTHON_LACKS
    else:
        text = data.decode(found)
        # "UTF-8" keeps the mark that utf-8-sig removes.
        assert text == ("\ufeff" + expected if encoding == "utf-8-sig" else expected)
    iconv = shutil.which("iconv")
    if iconv is None or name in ICONV_LACKS:
        return
    # iconv without the sanitizer runtimes that a sanitized run preloads.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    proc = subprocess.run([iconv, "-f", name, "-t", "UTF-8"], input=data, capture_output=True,
                          env=env, timeout=30)
    assert proc.returncode == 0, proc.stderr
    text = proc.stdout.decode("utf-8").lstrip("\ufeff")
    # glibc's windows-1258 composes the marks that Python's leaves combining.
    assert unicodedata.normalize("NFC", text) == unicodedata.normalize("NFC", expected)


def test_to_dict_is_json_ready():
    result = sable.detect(POLISH.encode("cp1250") * 3)
    assert result.alternatives
    value = result.to_dict()
    assert json.loads(json.dumps(value)) == value
    assert value == {
        "encoding": result.encoding, "iana_name": result.iana_name, "language": result.language,
        "confidence": result.confidence, "bom": result.bom, "truncated": result.truncated,
        "alternatives": [a.to_dict() for a in result.alternatives],
        "language_confidence": result.language_confidence, "declared": result.declared,
        "overruled": result.overruled}
    assert value["alternatives"][0]["iana_name"] == result.alternatives[0].iana_name
    assert sable.detect(no_text()).to_dict()["iana_name"] is None


def test_public_names():
    for name in sable.__all__:
        assert getattr(sable, name) is not None
    for cls in (sable.Detection, sable.Detector, sable.NotTextError):
        assert cls.__module__ == "sable" and getattr(sable, cls.__name__) is cls
    result = sable.detect(b"caf\xe9")
    assert repr(result).startswith("Detection(encoding='cp1252'")
    assert pickle.loads(pickle.dumps(result)) == result
    import typing
    assert typing.get_type_hints(sable.Detection)["encoding"] == typing.Optional[str]


def test_version():
    try:
        expected = metadata.version("sable-core")
    except metadata.PackageNotFoundError:
        expected = "0+unknown"
    assert sable.__version__ == expected
    from sable import __version__
    assert __version__ == expected
    with pytest.raises(AttributeError, match="has no attribute 'nonesuch'"):
        sable.nonesuch


# ---------------------------------------------------------------------------
# Hints reach every function


def call_with_hints(tmp_path, **hints):
    path = tmp_path / "text"
    path.write_bytes(b"caf\xe9")
    calls = [
        lambda: sable.detect(b"x", **hints),
        lambda: sable.detect_stream(io.BytesIO(b"x"), **hints),
        lambda: sable.detect_file(path, **hints),
        lambda: sable.Detector(**hints),
        lambda: sable.decode(b"x", **hints),
        lambda: sable.read_text(path, **hints),
        lambda: sable.detect_encoding(b"x", **hints),
        lambda: sable.detect_file_encoding(path, **hints),
    ]
    return calls


@pytest.mark.parametrize("hints, error, message", [
    ({"encodings": ["no-such-codec"]}, ValueError, "no-such-codec"),
    ({"languages": ["xx"]}, ValueError, "xx"),
    ({"encodings": "utf-8"}, TypeError, "encodings"),
])
def test_hints_are_checked_by_every_function(tmp_path, hints, error, message):
    for call in call_with_hints(tmp_path, **hints):
        with pytest.raises(error, match=message):
            call()


def test_hints_reach_the_decision(tmp_path):
    # No byte in 0x80-0x9F: windows-1252 and ISO-8859-1 give the same text,
    # and only the hint makes the answer ISO-8859-1.
    data = GERMAN.encode("iso8859-1") * 3
    path = tmp_path / "text"
    path.write_bytes(data)
    assert sable.detect(data).encoding == "cp1252"
    only = {"encodings": ["latin-1"]}
    detector = sable.Detector(**only)
    detector.feed(data)
    results = [sable.detect(data, **only), sable.detect_stream(io.BytesIO(data), **only),
               sable.detect_file(path, **only), detector.close()]
    assert [r.encoding for r in results] == ["iso8859-1"] * 4
    assert results[1:] == results[:1] * 3
    assert sable.detect_encoding(data, **only) == sable.detect_file_encoding(path, **only) == "iso8859-1"
    # A codec that cannot hold the data: no text, for decode and read_text too.
    with pytest.raises(sable.NotTextError):
        sable.decode(data, encodings=["ascii"])
    with pytest.raises(sable.NotTextError):
        sable.read_text(path, encodings=["ascii"])
    assert sable.read_text(path, **only) == data.decode("iso8859-1")
