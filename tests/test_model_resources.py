import gc
import os
import sys

import pytest

from model_helpers import NgramModel, core

ROUNDS = 2000
MiB = 1024 * 1024


def fresh_str(text):
    # built at run time, so neither interned nor immortal
    return "".join([text[:1], text[1:]]) + ""  # noqa: ISC003


def fresh_float(value):
    return float(str(value))


def refcounts(objs):
    return [sys.getrefcount(o) for o in objs]


def attempt(fn, *args):
    try:
        fn(*args)
    except Exception:  # noqa: BLE001
        pass


def test_class_refcount_after_many_models():
    cls = core().NgramModel
    gc.collect()
    before = sys.getrefcount(cls)
    for i in range(ROUNDS):
        model = cls("ab", [("ab", 1.0)])
        model.score("ab", 0, 0)
        del model
        attempt(cls, "ab", [("ab", 1.0), ["ab", 1.0]])
        attempt(cls, 1, [])
    gc.collect()
    assert sys.getrefcount(cls) == before


def test_constructor_argument_refcounts():
    cls = core().NgramModel
    letters = fresh_str("abcЖ")
    s1, s2 = fresh_str("aЖx"), fresh_str("bc")
    w1, w2 = fresh_float(2.5), fresh_float(-1.25)
    item1, item2 = (s1, w1), (s2, w2)
    good = [item1, item2]
    bad_item = [s1, w1]  # a list, refused
    bad_len = (s1, w1, w2)
    bad_weight = (s2, fresh_str("1.0"))
    failing = [
        [item1, item2, bad_item],
        [item1, bad_len],
        [item2, bad_weight],
        fresh_str("as str"),
    ]
    tracked = [letters, s1, s2, w1, w2, item1, item2, good, bad_item, bad_len, bad_weight] + failing
    before = refcounts(tracked)
    for _ in range(ROUNDS):
        cls(letters, good)
        cls(letters=letters, pairs=good)
        for pairs in failing:
            attempt(cls, letters, pairs)
        attempt(cls, bad_item, good)
    del pairs
    assert refcounts(tracked) == before


def test_method_argument_refcounts():
    model = NgramModel("abЖ", [("ab", 2.0), ("aЖ", 1.0)])
    text = fresh_str("ab Жa\U0001f600 c")
    bad, symbols, minimum = fresh_float(0.5), fresh_float(0.25), fresh_float(-3.5)
    records = [(True, False, False), (False, True, False), (False, False, True)]
    rec_items = [tuple(r) for r in records]
    answers = {}

    def classify(query):
        answer = [rec_items[ord(c) % 3] for c in query]
        answers[query] = answer
        return answer

    def bad_classify(query):
        return [rec_items[0]] * (len(query) + 1)

    def raising(query):
        raise KeyError(query)

    tracked = [text, bad, symbols, minimum, classify, bad_classify, raising] + rec_items
    before = refcounts(tracked)
    for i in range(ROUNDS):
        model.score(text, bad, symbols)
        model.score(text=text, bad=bad, symbols=symbols)
        attempt(model.score, text, bad, text)
        model.quality(text, text, classify, minimum)
        model.quality(text, text, classify)
        attempt(model.quality, text, text, bad_classify)
        attempt(model.quality, text, text, raising)
        attempt(model.quality, text, text, classify, text)
        attempt(model.quality, text, bad, classify)
    answers.clear()
    assert refcounts(tracked) == before

    # the query strings and the returned sequences are not kept by the model
    fresh = NgramModel("ab", [])
    answers.clear()
    fresh.quality("abcЖ\U0001f600", "xyzЖ\U0001f600", classify)
    (query, answer), = answers.items()
    # compare with objects held the same way that the module never saw
    control = {fresh_str(query): list(answer)}
    (c_query, c_answer), = control.items()
    assert sys.getrefcount(query) == sys.getrefcount(c_query)
    assert sys.getrefcount(answer) == sys.getrefcount(c_answer)


def test_reentrant_classify_refcounts():
    model = NgramModel("ab", [("ab", 2.0)])
    text = fresh_str("ab-\U0001f600")

    def classify(query):
        model.score(text, 0, 0)
        return [(c == "a", c == "\U0001f600", False) for c in query]

    before = refcounts([text, classify, model])
    for _ in range(ROUNDS // 4):
        model.quality(text, text, classify)
    assert refcounts([text, classify, model]) == before


def _under_address_sanitizer():
    try:
        with open("/proc/self/maps") as f:
            maps = f.read()
    except OSError:
        return False
    return "asan" in maps


# The sanitizer keeps freed blocks in quarantine, so RSS says nothing there.
needs_plain_rss = pytest.mark.skipif(
    not os.path.exists("/proc/self/statm") or _under_address_sanitizer(),
    reason="needs /proc and an allocator without quarantine",
)


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@needs_plain_rss
def test_rss_flat_over_many_models():
    cls = core().NgramModel
    many_pairs = [(chr(0x400 + i) + chr(0x500 + i % 97), i / 7.0) for i in range(3000)]
    failing = many_pairs + [None]

    def churn(n):
        for i in range(n):
            model = cls("abcЖ" * 10, many_pairs if i % 10 == 0 else [("ab", 1.0)])
            model.quality("ab\U0001f600", "abЖ", lambda q: [(True, False, False)] * len(q))
            del model
            if i % 5 == 0:
                attempt(cls, "ab", failing)

    churn(200)  # warm-up: allocator arenas reach their working size
    gc.collect()
    start = rss()
    churn(3000)
    gc.collect()
    # 3000 leaked models would be about 1.7 GiB
    assert rss() - start < 24 * MiB


@needs_plain_rss
def test_rss_flat_over_many_calls():
    model = NgramModel("abcЖ", [("ab", 1.0), ("bЖ", 2.0)])
    text = "abc Жab \U0001f600\U00020000 " * 6000  # ~100 KiB of UTF-8, astral scalars every call

    def classify(q):
        return [(True, False, False)] * len(q)

    def run(n):
        for _ in range(n):
            model.score(text, 0, 0)
            model.quality(text, text, classify)
            attempt(model.quality, text, text, lambda q: [])

    run(50)
    gc.collect()
    start = rss()
    run(600)
    gc.collect()
    assert rss() - start < 24 * MiB
