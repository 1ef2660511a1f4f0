import random
import sys
import threading

import pytest

from model_helpers import Classify, NgramModel, category_record, same_result
from oracle_model import OracleModel

LETTERS = "abcdefghijklmnopqrstuvwxyzéüжщя中文"
PAIRS = [
    (a + b, (i * 7 % 13) / 4.0 - 1.0)
    for i, (a, b) in enumerate((a, b) for a in "abcéжщ中 " for b in "abcdeжя文 ")
] + [("\U0001f600a", 2.0), ("a\U0001f600", -0.5)]
POOL = list("abcdefghij xyz  \t-?!.,éüжщя中文") + ["\U0001f600", "\U00020000", "\uffff"]


@pytest.fixture
def fast_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def make_calls(seed, count):
    rng = random.Random(seed)
    calls = []
    def length():  # now and then a text long enough to be copied out in full
        return rng.randrange(0, 300) if rng.random() < 0.9 else rng.randrange(1024, 3000)

    for _ in range(count):
        raw = "".join(rng.choice(POOL) for _ in range(length()))
        lower = raw.lower() if rng.random() < 0.5 else "".join(rng.choice(POOL) for _ in range(length()))
        if rng.random() < 0.5:
            calls.append(("score", raw, rng.choice([0, 0.25, -1.5]), rng.choice([0, 0.125])))
        else:
            calls.append(("quality", raw, lower, rng.choice([None, -1.0, 0.0, 0.5, 1.0])))
    return calls


def run(model, calls):
    out = []
    for kind, a, b, c in calls:
        if kind == "score":
            out.append(model.score(a, b, c))
        else:
            out.append(model.quality(a, b, Classify(category_record), c))
    return out


def test_shared_model_matches_single_thread(fast_switching):
    workers = 6
    call_lists = [make_calls(seed, 60) for seed in range(workers)]
    oracle = OracleModel(LETTERS, PAIRS)
    expected = [run(oracle, calls) for calls in call_lists]

    model = NgramModel(LETTERS, PAIRS)  # fresh cache: threads classify concurrently
    results = [None] * workers
    errors = []
    barrier = threading.Barrier(workers)

    def worker(i):
        try:
            barrier.wait()
            results[i] = run(model, call_lists[i])
        except BaseException as exc:  # noqa: BLE001
            errors.append(exc)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for got, want in zip(results, expected):
        assert len(got) == len(want)
        assert all(same_result(g, w) for g, w in zip(got, want))


@pytest.mark.parametrize("method", ["score", "quality"])
def test_lock_released_during_long_call(method):
    model = NgramModel(LETTERS, PAIRS)
    text = ("abc déf жщя 中文 \U0001f600 " * 200_000)[: 4 * 1024 * 1024]
    # every scalar below U+10000 cached, so the long quality call makes no
    # Python callback (astral scalars are asked for every call, so none are used)
    text = text.replace("\U0001f600", "x")
    model.quality(text[:64], text[:64], Classify(category_record))

    counter = [0]
    stop = threading.Event()
    started = threading.Event()

    def count():
        started.set()
        while not stop.is_set():
            counter[0] += 1

    old = sys.getswitchinterval()
    # a long interval: the counting thread can only run while the long call
    # has given the lock away, not by preemption of the main thread
    sys.setswitchinterval(0.5)
    thread = threading.Thread(target=count)
    thread.start()
    try:
        started.wait()
        progressed = False
        for _ in range(20):
            before = counter[0]
            if method == "score":
                model.score(text, 0, 0)
            else:
                model.quality(text, text, None)
            if counter[0] != before:
                progressed = True
                break
    finally:
        stop.set()
        sys.setswitchinterval(old)
        thread.join()
    assert progressed
