"""Per-call resource growth of every public callable, on success and on every
error path.

Each case is called for a warm-up, then many more times; across the measured
calls the reference counts of its arguments (containers, items, callbacks,
exception objects its callbacks raise) and of the class must not move at all,
the interpreter's allocated blocks must not grow by more than a small fixed
slack, and neither must the process's resident memory (the str arguments
are long, so a leaked private copy or per-call table shows up in the RSS).
Every case prints its per-call deltas (visible with pytest -s; also recorded
as the `leak_deltas` property for -rA / junit reports).
"""

import gc
import os
import sys

import pytest

import _sable_core as core

try:
    import numpy as np
except ImportError:  # pragma: no cover
    np = None

HAS_MODEL = hasattr(core, "NgramModel")
WARMUP = 200
CALLS = int(os.environ.get("SABLE_LEAK_CALLS", "2000"))
BLOCK_SLACK = 300  # allocated blocks, in total over all measured calls
RSS_SLACK = 4 << 20  # bytes, in total over all measured calls
PAGE = os.sysconf("SC_PAGE_SIZE")
# Under AddressSanitizer freed memory sits in quarantine, so resident memory
# grows without a leak; LeakSanitizer covers that run instead.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def fresh_text(unit, length):
    """A new str object (not a shared constant) of about `length` characters."""
    return "".join([unit] * (length // len(unit) + 1))[:length]


# ------------------------------------------------------------- argument kit


class HasFloat:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Payload:
    """Carried by every exception that the callbacks raise: a reference that
    the module keeps to a caught exception shows in the payload's count.
    (The exceptions themselves are new each time: re-raising one object
    would grow its traceback with every call.)"""


def fresh_error(kind, payload):
    """A new exception of `kind` around `payload`; 'cause' gives a TypeError
    whose __cause__ holds the payload."""
    if kind == "cause":
        exc = TypeError("float refused")
        exc.__cause__ = KeyError(payload)
        return exc
    return kind(payload)


class RaisesOnFloat:
    def __init__(self, kind, payload):
        self.kind, self.payload = kind, payload

    def __float__(self):
        raise fresh_error(self.kind, self.payload)


class ItemSeq:
    """A sequence by __getitem__ whose __len__ raises, and which can fail at
    one index."""

    def __init__(self, items, fail_at=None, payload=None):
        self.items, self.fail_at, self.payload = items, fail_at, payload

    def __len__(self):
        raise RuntimeError(self.payload)

    def __getitem__(self, i):
        if i == self.fail_at:
            raise LookupError(self.payload)
        return self.items[i]


class SubTypeError(TypeError):
    pass


class Answer:
    """classify with a fixed answer shape; records nothing (no growth)."""

    def __init__(self, shape, payload=None):
        self.shape, self.payload = shape, payload

    def __call__(self, query):
        n = len(query)
        recs = [(ch.isalpha(), ch == "?", ch == "-") for ch in query]
        s = self.shape
        if s == "list":
            return recs
        if s == "tuple":
            return tuple(recs)
        if s == "numpy":
            return [tuple(np.bool_(x) for x in r) for r in recs]
        if s == "raise":
            raise LookupError(self.payload)
        if s == "str":
            return "x" * n
        if s == "generator":
            return (r for r in recs)
        if s == "short":
            return recs[:-1]
        if s == "long":
            return recs + [(False, False, False)]
        if s == "item list":
            return [list(recs[0])] + recs[1:]
        if s == "item len2":
            return [recs[0][:2]] + recs[1:]
        if s == "member int":
            return [(1, False, False)] + recs[1:]
        if s == "iteration raises":
            return ItemSeq(recs, fail_at=len(recs) // 2, payload=self.payload)
        raise AssertionError(s)


LETTERS = "abcdefghijklmnopqrstuvwxyzéüжщя中"
PAIRS_SPEC = [("ab", 1.5), ("bc", 2), ("жщ", 0.25), ("éa", True), ("a\U0001f600", -1.0), ("x", 7.0)]


def pairs():
    return [(a, b) for a, b in PAIRS_SPEC] + [("cd", HasFloat(0.75))]


def long_text():
    # Scalars of every width plus some above U+FFFF, which quality asks
    # classify about on every call.
    return fresh_text("the quick brown fox, жщя é-? 中文 \U0001f600\U00020000 ", 12000)


# ------------------------------------------------------------------ cases
# Each case: name -> function returning (call, tracked objects, expected
# exception type or None). `call()` makes one call.


def function_cases():
    cases = {}
    data = bytes(range(256)) * 40 + "aé€\U0001f600".encode() * 500

    class BytesSub(bytes):
        pass

    for name in ["byte_histogram", "utf8_check", "utf8_continuation_score", "high_byte_ratio",
                 "null_byte_ratio", "cp1252_zone_ratio", "detect_null_pattern"]:
        fn = getattr(core, name)

        def make(fn=fn, kind="ok"):
            d = bytes(data)
            sub = BytesSub(data)
            ba = bytearray(data)
            table = {
                "ok": (lambda: fn(d), [d], None),
                "keyword": (lambda: fn(data=d), [d], None),
                "subclass": (lambda: fn(sub), [sub], None),
                "bytearray": (lambda: fn(ba), [ba], TypeError),
                "None": (lambda: fn(None), [], TypeError),
                "missing": (lambda: fn(), [], TypeError),
                "too many": (lambda: fn(d, d), [d], TypeError),
                "multiple values": (lambda: fn(d, data=d), [d], TypeError),
                "unexpected keyword": (lambda: fn(d, Data=d), [d], TypeError),
            }
            return table[kind]

        for kind in ["ok", "keyword", "subclass", "bytearray", "None", "missing", "too many",
                     "multiple values", "unexpected keyword"]:
            cases[f"{name}: {kind}"] = (lambda make=make, kind=kind: make(kind=kind))
    return cases


def model_cases():
    if not HAS_MODEL:
        return {}
    cls = core.NgramModel

    def new(kind):
        letters = fresh_text(LETTERS, 30)
        p = pairs()
        pl = Payload()
        table = {
            "ok": (lambda: cls(letters, p), [letters, p, *p], None),
            "tuple pairs": (lambda: cls(letters, tuple(p)), [letters, *p], None),
            "keywords": (lambda: cls(pairs=p, letters=letters), [letters, p], None),
            "len raises": (lambda: cls(letters, ItemSeq(p)), [letters, *p], None),
            "letters not str": (lambda: cls(b"ab", p), [p], TypeError),
            "letters surrogate": (lambda: cls("ab\ud800", p), [p], UnicodeEncodeError),
            "pairs str": (lambda: cls(letters, "ab"), [letters], TypeError),
            "pairs dict": (lambda: cls(letters, {"ab": 1.0}), [letters], TypeError),
            "item list": (lambda: cls(letters, p[:3] + [["ab", 1.0]]), [letters, *p], TypeError),
            "item length 3": (lambda: cls(letters, p[:3] + [("ab", 1.0, 2.0)]), [letters, *p], ValueError),
            "item text not str": (lambda: cls(letters, p[:3] + [(5, 1.0)]), [letters, *p], TypeError),
            "pair text surrogate": (lambda: cls(letters, p[:3] + [("a\udc80", 1.0)]), [letters, *p],
                                    UnicodeEncodeError),
            "weight str": (lambda: cls(letters, p[:3] + [("ab", "1.0")]), [letters, *p], TypeError),
            "weight huge int": (lambda: cls(letters, p[:3] + [("ab", 10 ** 400)]), [letters, *p], OverflowError),
            "weight raises": (lambda: cls(letters, p + [("ab", RaisesOnFloat(ValueError, pl))]),
                              [letters, *p, pl], ValueError),
            "weight raises TypeError subclass": (lambda: cls(letters, p + [("ab", RaisesOnFloat(SubTypeError, pl))]),
                                                 [letters, *p, pl], SubTypeError),
            "weight raises TypeError with cause": (lambda: cls(letters, p + [("ab", RaisesOnFloat("cause", pl))]),
                                                   [letters, *p, pl], TypeError),
            "weight overflow from hook": (lambda: cls(letters, p + [("ab", RaisesOnFloat(OverflowError, pl))]),
                                          [letters, *p, pl], OverflowError),
            "iteration raises": (lambda: cls(letters, ItemSeq(p, fail_at=4, payload=pl)),
                                 [letters, *p, pl], LookupError),
            "missing": (lambda: cls(letters), [letters], TypeError),
            "too many": (lambda: cls(letters, p, p), [letters, p], TypeError),
        }
        call, tracked, expected = table[kind]
        return call, tracked + [cls], expected

    def score(kind):
        m = cls(LETTERS, pairs())
        text = long_text()
        pl = Payload()
        table = {
            "ok": (lambda: m.score(text, 0.5, 1), [text], None),
            "keywords": (lambda: m.score(symbols=0.0, bad=HasFloat(0.25), text=text), [text], None),
            "text not str": (lambda: m.score(b"ab", 0, 0), [], TypeError),
            "text surrogate": (lambda: m.score(text + "\ud800", 0, 0), [text], UnicodeEncodeError),
            "bad str": (lambda: m.score(text, "1", 0), [text], TypeError),
            "symbols huge int": (lambda: m.score(text, 0, 10 ** 400), [text], OverflowError),
            "bad raises": (lambda: m.score(text, RaisesOnFloat(ValueError, pl), 0), [text, pl], ValueError),
            "bad raises TypeError with cause": (lambda: m.score(text, RaisesOnFloat("cause", pl), 0),
                                                [text, pl], TypeError),
            "missing": (lambda: m.score(text), [text], TypeError),
            "foreign receiver": (lambda: cls.score(text, text, 0, 0), [text], TypeError),
        }
        call, tracked, expected = table[kind]
        return call, tracked + [m, cls], expected

    def quality(kind):
        m = cls(LETTERS, pairs())
        raw = long_text()
        lower = raw.lower()
        twin = "".join([raw[:1], raw[1:]])  # equal to raw, another object
        pl = Payload()
        answers = {k: Answer(k, pl) for k in ["list", "tuple", "numpy", "raise", "str", "generator", "short",
                                                 "long", "item list", "item len2", "member int",
                                                 "iteration raises"]}
        a = answers
        table = {
            "ok": (lambda: m.quality(raw, lower, a["list"]), None),
            "same text": (lambda: m.quality(raw, raw, a["list"]), None),
            "equal texts": (lambda: m.quality(raw, twin, a["list"]), None),
            "tuple answer": (lambda: m.quality(raw, lower, a["tuple"], None), None),
            "numpy answer": (lambda: m.quality(raw, lower, a["numpy"]), None),
            "rejected": (lambda: m.quality(raw, lower, a["list"], 1e9), None),
            "keywords": (lambda: m.quality(minimum=-1.0, classify=a["list"], lower=lower, raw=raw), None),
            "classify raises": (lambda: m.quality(raw, lower, a["raise"]), LookupError),
            "answer str": (lambda: m.quality(raw, lower, a["str"]), TypeError),
            "answer generator": (lambda: m.quality(raw, lower, a["generator"]), TypeError),
            "answer short": (lambda: m.quality(raw, lower, a["short"]), ValueError),
            "answer long": (lambda: m.quality(raw, lower, a["long"]), ValueError),
            "item list": (lambda: m.quality(raw, lower, a["item list"]), TypeError),
            "item length 2": (lambda: m.quality(raw, lower, a["item len2"]), ValueError),
            "member int": (lambda: m.quality(raw, lower, a["member int"]), TypeError),
            "iteration raises": (lambda: m.quality(raw, lower, a["iteration raises"]), LookupError),
            "not callable": (lambda: m.quality(raw, lower, 17), TypeError),
            "raw not str": (lambda: m.quality(b"x", lower, a["list"]), TypeError),
            "lower surrogate": (lambda: m.quality(raw, "\ud800", a["list"]), UnicodeEncodeError),
            "minimum str": (lambda: m.quality(raw, lower, a["list"], "1"), TypeError),
            "missing": (lambda: m.quality(raw, classify=a["list"]), TypeError),
        }
        if kind == "numpy answer" and np is None:
            pytest.skip("numpy is not installed")
        call, expected = table[kind]
        return call, [raw, lower, twin, pl, *answers.values(), m, cls], expected

    cases = {}
    for kind in ["ok", "tuple pairs", "keywords", "len raises", "letters not str", "letters surrogate",
                 "pairs str", "pairs dict", "item list", "item length 3", "item text not str",
                 "pair text surrogate", "weight str", "weight huge int", "weight raises",
                 "weight raises TypeError subclass", "weight raises TypeError with cause",
                 "weight overflow from hook", "iteration raises", "missing", "too many"]:
        cases[f"NgramModel: {kind}"] = (lambda kind=kind: new(kind))
    for kind in ["ok", "keywords", "text not str", "text surrogate", "bad str", "symbols huge int",
                 "bad raises", "bad raises TypeError with cause", "missing", "foreign receiver"]:
        cases[f"score: {kind}"] = (lambda kind=kind: score(kind))
    for kind in ["ok", "same text", "equal texts", "tuple answer", "numpy answer", "rejected", "keywords",
                 "classify raises", "answer str", "answer generator", "answer short", "answer long", "item list",
                 "item length 2", "member int", "iteration raises", "not callable", "raw not str",
                 "lower surrogate", "minimum str", "missing"]:
        cases[f"quality: {kind}"] = (lambda kind=kind: quality(kind))
    return cases


CASES = {**function_cases(), **model_cases()}


def run_calls(call, expected, n):
    for _ in range(n):
        try:
            call()
        except Exception as exc:  # noqa: BLE001
            if expected is None or type(exc) is not expected:
                raise
        else:
            if expected is not None:
                raise AssertionError(f"expected {expected.__name__}, the call succeeded")


def measure(case):
    call, tracked, expected = case()
    run_calls(call, expected, WARMUP)
    gc.collect()
    refs0 = [sys.getrefcount(o) for o in tracked]
    blocks0 = sys.getallocatedblocks()
    rss0 = rss()
    run_calls(call, expected, CALLS)
    gc.collect()
    refs1 = [sys.getrefcount(o) for o in tracked]
    blocks1 = sys.getallocatedblocks()
    rss1 = rss()
    moved = [(type(o).__name__, a, b) for o, a, b in zip(tracked, refs0, refs1) if a != b]
    return moved, blocks1 - blocks0, rss1 - rss0


@pytest.mark.parametrize("name", list(CASES))
def test_no_growth_per_call(name, record_property):
    moved, blocks, rss_growth = measure(CASES[name])
    ref_delta = max((b - a for _, a, b in moved), default=0) / CALLS
    line = (f"{name}: refcount/call {ref_delta:+.4f}, blocks/call {blocks / CALLS:+.4f}, "
            f"RSS bytes/call {rss_growth / CALLS:+.1f} over {CALLS} calls")
    print(line)
    record_property("leak_deltas", line)
    assert not moved, f"reference counts moved over {CALLS} calls: {moved}"
    assert blocks <= BLOCK_SLACK, line
    if not UNDER_ASAN:
        assert rss_growth <= RSS_SLACK, line
