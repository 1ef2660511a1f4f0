"""Interpreter allocation failures at every point of every public call.

Each case is retried with the n-th interpreter allocation failing, for
n = 0, 1, 2, ... until the call completes as it does without injection: once
with only that one allocation failing, once with it and every later one
failing. Each attempt must either complete like the uninjected call or raise
MemoryError; it must not crash or raise anything else. After every attempt
the reference counts of the call's arguments (and of the class) are what
they were before it, and a failed quality call has stored all of its
property bytes or none: a later quality call whose classify records its
query is still asked about every scalar (or, when the failure came after the
store, only about the uncacheable ones).

The injection runs in a child interpreter per case, so that a crash is
reported as a failing case instead of ending the test session. The number
of failure points exercised is printed per case (pytest -s, or -rA).
"""

import json
import os
import re
import subprocess
import sys

import pytest

try:
    import _testcapi
except ImportError:  # pragma: no cover - interpreters built without it
    _testcapi = None

HAVE_NOMEMORY = (
    _testcapi is not None and hasattr(_testcapi, "set_nomemory") and sys.version_info < (3, 12)
)
pytestmark = pytest.mark.skipif(not HAVE_NOMEMORY, reason="needs _testcapi.set_nomemory (CPython 3.9-3.11)")

MAX_POINTS = 20000  # a call that still fails after this many points never completes


# ---------------------------------------------------------------- the cases


class HasFloat:
    """A weight converted through Python code (which allocates in turn)."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return float(self.value) + 0.0


class RecordingClassify:
    """Answers from the character's category and records what it was asked;
    `returned` counts the answers that reached the module."""

    def __init__(self, container=list, extra=0):
        self.container = container
        self.extra = extra
        self.queries = []
        self.returned = 0

    def __call__(self, query):
        self.queries.append(query)
        answer = self.container(
            [(ch.isalpha(), ch == "?", ch in "-!.") for ch in query] + [(False, False, False)] * self.extra
        )
        self.returned += 1
        return answer


DATA = bytes(range(256)) + "aé€\U0001f600".encode() * 20 + b"\x00a" * 40 + b"\xc3\xa9\x80\xff"
LETTERS = "abcdeéжщ\U0001f600"
RAW = "Abc, жщ?\U0001f600 é-\U00020000 xa"
LOWER = RAW.lower()


def pairs():
    return [("ab", 1.5), ("bc", 2), ("жщ", 0.25), ("éa", True), ("a\U0001f600", -1.0), ("x", 7.0),
            ("cd", HasFloat(0.75))]


def model():
    import _sable_core

    return _sable_core.NgramModel(LETTERS, pairs())


def wide_model():
    """A model with more pair characters than the small-alphabet tables hold."""
    import _sable_core

    return _sable_core.NgramModel(LETTERS, pairs() + [(chr(0x6000 + k) * 2, 1.0) for k in range(300)])


# Long texts that are not ASCII are copied in parts, or whole as code points.
LONG = (RAW + " 中文字") * 600
LONG_CJK = "中文字文中。中文\u6001\u6001" * 1200


class Instance:
    """One attempt's call: fn(*args, **kwargs), the objects whose reference
    counts must not move, and for quality the model and classify."""

    def __init__(self, fn, args, kwargs=None, tracked=(), model=None, classify=None, texts=None):
        self.fn, self.args, self.kwargs = fn, tuple(args), dict(kwargs or {})
        # Singletons are shared with the whole interpreter; their counts move
        # for reasons of their own.
        self.tracked = [o for o in list(tracked) + list(self.args) + list(self.kwargs.values())
                        if o is not None and not isinstance(o, (bool, int, float))]
        self.model, self.classify, self.texts = model, classify, texts


def function_case(name, data_factory, by_keyword=False):
    def make():
        import _sable_core

        data = data_factory()
        fn = getattr(_sable_core, name)
        if by_keyword:
            return Instance(fn, (), {"data": data}, tracked=[fn])
        return Instance(fn, (data,), tracked=[fn])

    return make


def new_case(letters_factory, pairs_factory):
    def make():
        import _sable_core

        p = pairs_factory()
        items = list(p) if isinstance(p, list) else []
        return Instance(_sable_core.NgramModel, (letters_factory(), p), tracked=[_sable_core.NgramModel, *items])

    return make


def score_case(text, bad, symbols, make_model=model):
    def make():
        import _sable_core

        m = make_model()
        return Instance(m.score, (text, bad, symbols), tracked=[m, _sable_core.NgramModel])

    return make


def quality_case(raw, lower, minimum=None, container=list, extra=0, with_minimum=True, make_model=model):
    def make():
        import _sable_core

        m = make_model()
        classify = RecordingClassify(container, extra)
        args = (raw, lower, classify, minimum) if with_minimum else (raw, lower, classify)
        return Instance(m.quality, args, tracked=[m, _sable_core.NgramModel], model=m, classify=classify,
                        texts=(raw, lower))

    return make


CASES = {
    # the seven functions, on success
    "byte_histogram": function_case("byte_histogram", lambda: bytes(DATA)),
    "byte_histogram few values": function_case("byte_histogram", lambda: b"ab" * 200),
    "byte_histogram short": function_case("byte_histogram", lambda: b"hello"),
    "utf8_check": function_case("utf8_check", lambda: bytes(DATA)),
    "utf8_check valid": function_case("utf8_check", lambda: "aé€".encode() * 30),
    "utf8_continuation_score": function_case("utf8_continuation_score", lambda: bytes(DATA)),
    "high_byte_ratio": function_case("high_byte_ratio", lambda: bytes(DATA), by_keyword=True),
    "null_byte_ratio": function_case("null_byte_ratio", lambda: bytes(DATA)),
    "cp1252_zone_ratio": function_case("cp1252_zone_ratio", lambda: bytes(DATA)),
    "detect_null_pattern": function_case("detect_null_pattern", lambda: "ab".encode("utf-16-le") * 300),
    # error paths of the functions: the reworded TypeError, the binding errors
    "byte_histogram bytearray": function_case("byte_histogram", lambda: bytearray(DATA)),
    "utf8_check str": function_case("utf8_check", lambda: "abc"),
    "utf8_check missing": lambda: Instance(__import__("_sable_core").utf8_check, ()),
    "utf8_check unexpected keyword": lambda: Instance(__import__("_sable_core").utf8_check, (), {"Data": b"x"}),
    # construction, on success and failing at an item
    "NgramModel": new_case(lambda: LETTERS, pairs),
    "NgramModel tuple pairs": new_case(lambda: "", lambda: tuple(pairs())),
    "NgramModel bad weight": new_case(lambda: LETTERS, lambda: pairs()[:3] + [("ab", "1.0")]),
    "NgramModel list item": new_case(lambda: LETTERS, lambda: pairs()[:2] + [["ab", 1.0]]),
    "NgramModel surrogate": new_case(lambda: "ab\ud800", pairs),
    # score
    "score": score_case(RAW + " " + LOWER, 0.125, 1),
    "score bad penalty": score_case(RAW, "1", 0.0),
    "score long": score_case(LONG, 0.125, 1),
    "score long surrogate": score_case(LONG + "\ud800", 0.125, 1),
    "score long code points": score_case(LONG_CJK, 0.125, 1, make_model=wide_model),
    "score long code points surrogate": score_case(LONG_CJK + "\udc00", 0.125, 1, make_model=wide_model),
    # quality: classification, early rejection, failed classification
    "quality": quality_case(RAW, LOWER),
    "quality tuple answer": quality_case(RAW, LOWER, container=tuple, with_minimum=False),
    "quality rejected": quality_case(RAW, LOWER, minimum=50.0),
    "quality minimum": quality_case(RAW, LOWER, minimum=-1.0),
    "quality wrong count": quality_case(RAW, LOWER, extra=1),
    "quality long": quality_case(LONG, LONG.lower()),
    "quality long code points": quality_case(LONG_CJK, "".join(LONG_CJK), make_model=wide_model),
}


# ---------------------------------------------------------------- the child


class Model:
    """Stands for a successfully built model in an outcome."""


def outcome_of(inst):
    try:
        return ("ok", inst.fn(*inst.args, **inst.kwargs))
    except Exception as exc:  # noqa: BLE001 - the uninjected verdict
        return ("raised", type(exc), str(exc))


def same_outcome(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "raised":
        return a[1:] == b[1:]
    x, y = a[1], b[1]
    if x is Model or y is Model:
        return (x is Model or type(x).__name__ == "NgramModel") and (y is Model or type(y).__name__ == "NgramModel")
    return type(x) is type(y) and repr(x) == repr(y)


def probe_pending(inst):
    """The scalars a quality call on the attempt's model still asks about; the
    probe's classify raises, so the probe itself stores nothing."""
    seen = []

    def probe(query):
        seen.append(query)
        raise LookupError("probe")

    try:
        inst.model.quality(inst.texts[0], inst.texts[1], probe)
    except LookupError:
        pass
    return set(map(ord, seen[0])) if seen else set()


def attempt(inst, n, persistent):
    """One call with allocation n failing (and every later one when
    persistent). Returns the outcome and the tracked reference counts before
    and after, both taken with the same local references alive."""
    fn, args, kwargs = inst.fn, inst.args, inst.kwargs
    # Empty the float free list and those of small tuples, so that the call's
    # results and argument tuples are real allocations that can fail.
    hold = [i + 0.5 for i in range(300)] + [(i,) for i in range(2100)] + [(i, i) for i in range(2100)]
    before = [sys.getrefcount(o) for o in inst.tracked]
    _testcapi.set_nomemory(n, 0 if persistent else n + 1)
    try:
        result = fn(*args, **kwargs)
    except MemoryError:
        _testcapi.remove_mem_hooks()
        got = ("memory",)
    except Exception as exc:  # noqa: BLE001
        _testcapi.remove_mem_hooks()
        got = ("raised", type(exc), str(exc))
    else:
        _testcapi.remove_mem_hooks()
        got = ("ok", result)
        del result
    finally:
        _testcapi.remove_mem_hooks()
    if got[0] == "ok" and not isinstance(got[1], (float, tuple, list, int, type(None))):
        got = ("ok", Model)  # a model stands for its type; the model itself is released here
    after = [sys.getrefcount(o) for o in inst.tracked]
    del hold
    return got, before, after


def degraded_message(got, expected):
    """The documented ways in which a failing allocation can change the text
    of the call's own error: a type name that cannot be read is replaced by
    "<failed to extract type name>", and a TypeError whose message the
    interpreter could not create is reworded around an empty message."""
    fallback = re.sub(r"'[^']*' object is not an instance of",
                      "'<failed to extract type name>' object is not an instance of", expected, count=1)
    if got == fallback:
        return True
    prefix = expected.split(": ", 1)[0] + ": "
    return expected.startswith("argument '") and got == prefix


def run_case(name):
    make = CASES[name]
    baseline = outcome_of(make())
    report = {"case": name, "points": {}, "degraded": {}, "attempts": 0, "problems": []}

    def problem(text):
        if len(report["problems"]) < 20:
            report["problems"].append(text)

    for mode in ("single", "persistent"):
        n = 0
        memory_errors = degraded = 0
        while True:
            if n > MAX_POINTS:
                problem(f"{mode}: still failing after {MAX_POINTS} points")
                break
            inst = make()
            got, before, after = attempt(inst, n, mode == "persistent")
            report["attempts"] += 1

            done = False
            if got[0] == "memory":
                memory_errors += 1
            elif same_outcome(got, baseline):
                done = True
            elif got[0] == "raised" and baseline[0] == "raised" and got[1] is baseline[1] \
                    and degraded_message(got[2], baseline[2]):
                degraded += 1
            else:
                shown = got[1] if got[0] == "ok" else f"{got[1].__name__}: {got[2]}"
                problem(f"{mode} n={n}: expected {baseline[0]} outcome, got {shown!r}")
                done = True
            got = None

            if after != before:
                moved = [(type(o).__name__, b, a) for o, b, a in zip(inst.tracked, before, after) if a != b]
                problem(f"{mode} n={n}: reference counts moved {moved}")

            if inst.model is not None and not done:
                full = {ord(c) for c in inst.texts[0] + inst.texts[1]}
                high = {s for s in full if s >= 0x10000}
                seen = probe_pending(inst)
                if inst.classify.returned == 0 and seen != full:
                    problem(f"{mode} n={n}: classify never answered, yet the cache changed "
                            f"(still pending {len(seen)} of {len(full)})")
                elif seen not in (full, high):
                    problem(f"{mode} n={n}: a failed call stored part of its answer "
                            f"(pending {len(seen)} of {len(full)})")
            if done:
                break
            n += 1
        report["points"][mode] = memory_errors
        report["degraded"][mode] = degraded
    return report


# ---------------------------------------------------------------- the tests


def run_child(name):
    proc = subprocess.run(
        [sys.executable, os.path.abspath(__file__), name],
        capture_output=True, text=True, timeout=600,
    )
    if proc.returncode != 0:
        pytest.fail(f"child for {name!r} ended with {proc.returncode}:\n{proc.stderr[-4000:]}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("name", list(CASES))
def test_every_allocation_failure_point(name, record_property):
    report = run_child(name)
    single, persistent = report["points"].get("single", 0), report["points"].get("persistent", 0)
    degraded = sum(report["degraded"].values())
    line = (f"{name}: {single} single-failure points, {persistent} failing-from-n points, "
            f"{report['attempts']} attempts, {degraded} with a degraded error message")
    print(line)
    record_property("allocation_failure_points", line)
    assert not report["problems"], "\n".join(report["problems"])
    # Every call allocates at least its result or its exception message, so
    # some point failed; a zero would mean the injection never took effect.
    assert single > 0 and persistent > 0, line


if __name__ == "__main__":
    print(json.dumps(run_case(sys.argv[1])))
