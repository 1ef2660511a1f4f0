"""sable._engine.Scanner, the decision on data fed in pieces: the answer of
sable._engine.detect on the pieces joined, wherever they are cut and
whatever their type; its errors; threads sharing one Scanner."""

from __future__ import annotations

import threading
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

import sable
from sable import _engine as engine

MODEL_FILE = Path(sable.__file__).resolve().parent / "data" / "models.bin"
SAMPLE = 64 * 1024


@pytest.fixture(scope="module")
def models():
    return engine.load(str(MODEL_FILE))


def fed(models, pieces, **hints):
    scanner = engine.Scanner()
    for piece in pieces:
        scanner.feed(piece)
    assert scanner.length == sum(len(p) for p in pieces)
    return scanner.detect(models, **hints)


def cut(data: bytes, sizes: list[int]) -> list[bytes]:
    pieces, start = [], 0
    for size in sizes:
        pieces.append(data[start:start + size])
        start += size
    pieces.append(data[start:])
    return pieces


TEXT = "Grüße aus Köln, wir haben schönes Wetter. Все счастливые семьи похожи друг на друга. "
# Data past the sample whose rest decides: a high byte, UTF-8 cut at the
# end, a character cut across pieces.
LONG = [
    b"plain words " * 6000 + "Grüße".encode("cp1252"),
    b"plain words " * 6000 + "Grüße".encode("utf-8"),
    b"plain words " * 6000 + "Grüße".encode("utf-8")[:-1],
    (TEXT * 900).encode("utf-8"),
    (TEXT * 900).encode("cp1251", errors="replace"),
    (TEXT * 900).encode("utf-16"),
]


@pytest.mark.parametrize("data", LONG, ids=range(len(LONG)))
@pytest.mark.parametrize("step", [1, 7, 4096, SAMPLE - 1, SAMPLE, 1 << 20])
def test_pieces_give_the_answer_of_the_whole(models, data, step):
    pieces = [data[i:i + step] for i in range(0, len(data), step)] if step > 1 else \
        [data[:SAMPLE - 3], *(data[i:i + 1] for i in range(SAMPLE - 3, SAMPLE + 5)), data[SAMPLE + 5:]]
    assert fed(models, pieces) == engine.detect(models, data)


@settings(max_examples=150, deadline=None)
@given(st.binary(max_size=400), st.lists(st.integers(0, 60), max_size=10), st.booleans(),
       st.sampled_from(["bytes", "bytearray", "memoryview"]))
def test_random_pieces_against_the_whole(models, tail, sizes, long, kind):
    data = (b"plain words " * (SAMPLE // 12 + 1) if long else b"") + tail
    pieces = cut(data, sizes) if not long else [data[:SAMPLE - 100], *cut(data[SAMPLE - 100:], sizes)]
    typed = {"bytes": bytes, "bytearray": bytearray, "memoryview": memoryview}[kind]
    assert fed(models, [typed(p) for p in pieces]) == engine.detect(models, data)


def test_hints_as_detect_takes_them(models):
    data = "Привет, мир".encode("koi8-r")
    for hints in ({"encodings": ["koi8-r", "cp1251"]}, {"languages": ["ru"]},
                  {"encodings": ["cp1251"], "languages": ["bg"]}):
        assert fed(models, [data[:4], data[4:]], **hints) == engine.detect(models, data, **hints)


@pytest.mark.parametrize("call, error, message", [
    (lambda m, s: s.feed("text"), TypeError, "data must be bytes, bytearray or memoryview, not str"),
    (lambda m, s: s.feed(), TypeError, None),
    (lambda m, s: s.detect(object()), TypeError, None),
    (lambda m, s: s.detect(m, encodings=["no-such-codec"]), ValueError, "unknown encoding: 'no-such-codec'"),
    (lambda m, s: engine.Scanner(1), TypeError, "Scanner() takes no arguments"),
])
def test_errors(models, call, error, message):
    scanner = engine.Scanner()
    scanner.feed(b"abc")
    with pytest.raises(error) as raised:
        call(models, scanner)
    if message is not None:
        assert str(raised.value) == message
    assert scanner.detect(models)[0] == "ascii"     # a refused call leaves the data as it was


def test_a_scanner_detects_once(models):
    scanner = engine.Scanner()
    scanner.feed(b"abc")
    assert scanner.detect(models)[0] == "ascii"
    for again in (lambda: scanner.detect(models), lambda: scanner.feed(b"x"), lambda: scanner.length):
        with pytest.raises(ValueError, match="the Scanner has detected already and holds no data"):
            again()


def test_threads_sharing_a_scanner_are_refused_not_mixed(models):
    # Pieces large enough that a feed lets the interpreter lock go: a second
    # thread then finds the Scanner busy and is refused; every feed that
    # went through is counted once.
    scanner = engine.Scanner()
    piece = b"\xe9" * (1 << 20)
    counted, refused = [], []
    start = threading.Barrier(4)

    def work():
        start.wait()
        for _ in range(20):
            try:
                scanner.feed(piece)
                counted.append(len(piece))
            except RuntimeError as error:
                assert str(error) == "the Scanner is in use by another thread"
                refused.append(error)
    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(counted) + len(refused) == 80 and counted
    assert scanner.length == sum(counted)
    assert scanner.detect(models)[0] is not None
