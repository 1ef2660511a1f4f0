import collections
import copy
import math
import random
import sys

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from model_helpers import (
    POOL,
    examples,
    Classify,
    NgramModel,
    category_record,
    letters_st,
    minimum_st,
    pairs_st,
    query_is,
    record_st,
    same_result,
    str_refusal_message,
    text_for,
    texts_st,
    weight_st,
)
from oracle_model import CEILING_SLACK, OracleModel

NAN = float("nan")
INF = float("inf")
ABSENT = object()


def example_record(ch):
    """Letters are letters, '-' is a symbol, '?' is bad, nothing else is anything."""
    return (ch.isalpha(), ch == "?", ch == "-")


def never_called(_query):
    raise AssertionError("classify must not be called")


def call(model, raw, lower, classify, minimum=ABSENT):
    if minimum is ABSENT:
        return model.quality(raw, lower, classify)
    return model.quality(raw, lower, classify, minimum)


@pytest.fixture(params=["oracle", "module"])
def build(request):
    return OracleModel if request.param == "oracle" else NgramModel


AB = ("ab", [("ab", 2.0)])
BREAKS = ("ab", [("a ", 1.0), (" b", 3.0), ("  ", 50.0)])


def ceiling(max_weight, symbol_term, bad_term):
    return (((max_weight * 0.75) + 0.25) - (symbol_term + bad_term)) + CEILING_SLACK


# (model, raw, lower, minimum, expected)
WORKED = [
    (AB, "", "", ABSENT, (0.0, 0.0)),
    (AB, "", "", None, (0.0, 0.0)),
    (AB, "", "", 1.75, (0.0, 0.0)),
    (AB, "", "", 1.76, None),
    (AB, "ab", "ab", ABSENT, (1.75, 0.0)),
    (AB, "a-b", "a-b", ABSENT, (-0.75, 0.0)),
    (AB, "?a", "?a", ABSENT, (-2.25, 0.5)),
    (AB, "a--b", "a--b", ABSENT, ((0.25 - 0.0) - (6.0 / 4.0), 0.0)),
    (BREAKS, "", "a-b", ABSENT, ((4.0 * 0.75) / 2.0 + 0.25, 0.0)),
    (BREAKS, "", "a--b", ABSENT, ((4.0 * 0.75) / 2.0 + 0.25, 0.0)),
    (BREAKS, "", "a?-?b", ABSENT, ((4.0 * 0.75) / 2.0 + 0.25, 0.0)),
    (BREAKS, "", "-a", ABSENT, (0.0 + 0.25, 0.0)),
    (("ab", [(" a", 2.0)]), "", "-a", ABSENT, (1.5 + 0.25, 0.0)),
    (("abé", [("ab", 2.0), ("éa", 1.0)]), "éab", "éab", ABSENT, ((0.75 * 6.0) / 5.0 + 0.25, 0.0)),
    (("aЖ", [("aЖ", 2.0)]), "aЖ", "aЖ", ABSENT, (1.75, 0.0)),
    (("aЖ", [("ab", 2.0)]), "aЖ", "aЖ", ABSENT, (0.25, 0.0)),
    (("a", [("ab", 2.0)]), "", "ab", ABSENT, (1.5 + 0.125, 0.0)),
    (("ab-", [("ab", 2.0)]), "", "a-b", ABSENT, (0.25, 0.0)),
    (AB, "???", "???", NAN, (-5.0, 1.0)),
    (AB, "???", "???", -INF, (-5.0, 1.0)),
    (AB, "ab", "ab", INF, None),
    (AB, "", "", INF, None),
    (AB, "a-b", "a-b", ceiling(2.0, 1.0, 0.0), (-0.75, 0.0)),
    (AB, "a-b", "a-b", math.nextafter(ceiling(2.0, 1.0, 0.0), INF), None),
    (AB, "?a", "ab", ceiling(2.0, 0.0, 2.5), (1.75 - 2.5, 0.5)),
    (AB, "?a", "ab", math.nextafter(ceiling(2.0, 0.0, 2.5), INF), None),
    # both penalties fractional: the ceiling subtracts their sum, not one after the other
    (AB, "?--ab", "ab", ceiling(2.0, 6.0 / 5.0, 5.0 * (1.0 / 5.0)), ((1.75 - 5.0 * (1.0 / 5.0)) - 6.0 / 5.0, 0.2)),
    (AB, "?--ab", "ab", math.nextafter(ceiling(2.0, 6.0 / 5.0, 5.0 * (1.0 / 5.0)), INF), None),
    (AB, "ab", "", ABSENT, (0.0, 0.0)),
    (AB, "", "ab", ABSENT, (1.75, 0.0)),
    (AB, "zz?", "ab", ABSENT, (1.75 - 5.0 * (1.0 / 3.0), 1.0 / 3.0)),
    (AB, "ab", "ABab", -1.0, (1.5 / 3.0 * 1.0 + 0.25 * 2.0 / 4.0, 0.0)),
    (("ab", [("ab", INF)]), "", "", INF, (0.0, 0.0)),
    (("ab", [("ab", NAN)]), "ab", "ab", ABSENT, (NAN, 0.0)),
    (("ab", [("ab", NAN)]), "ab", "ba", ABSENT, (0.25, 0.0)),
]


@pytest.mark.parametrize("model, raw, lower, minimum, expected", WORKED)
def test_worked_examples(build, model, raw, lower, minimum, expected):
    got = call(build(*model), raw, lower, Classify(example_record), minimum)
    assert same_result(got, expected), (got, expected)


@settings(max_examples=examples(200), deadline=None)
@given(letters_st, pairs_st(), st.data())
def test_quality_matches_oracle(letters, pairs, data):
    model = NgramModel(letters, pairs)
    oracle = OracleModel(letters, pairs)
    for _ in range(data.draw(st.integers(min_value=1, max_value=4))):
        raw = data.draw(st.one_of(texts_st, text_for(letters, pairs)))
        lower = data.draw(st.one_of(text_for(letters, pairs), st.just(raw.lower()), st.just(raw)))
        record = data.draw(record_st)
        minimum = data.draw(minimum_st(oracle.max_weight))
        if minimum == "absent":
            minimum = ABSENT
        elif minimum == "edge":
            # exactly at the rejection ceiling of this call, or one step off
            probe = copy.deepcopy(oracle)
            probe.quality(raw, lower, Classify(record), -INF)
            edge = probe.last_ceiling
            minimum = data.draw(st.sampled_from([edge, math.nextafter(edge, INF), math.nextafter(edge, -INF)]))
        pending = oracle.pending(raw, lower)
        mine = Classify(record)
        got = call(model, raw, lower, mine, minimum)
        want = call(oracle, raw, lower, Classify(record), minimum)
        assert same_result(got, want), (raw, lower, minimum, got, want)
        if pending:
            assert len(mine.queries) == 1 and query_is(mine.queries[0], pending)
        else:
            assert mine.queries == []


# Mostly ASCII, or mostly two-byte letters (Cyrillic, Latin-1), with single
# and double spaces: long texts of these take the walks' paths for runs of
# ASCII bytes and for one- and two-byte scalars.
HEAVY = {
    "ascii": list("abcdexyz ABZ.,-?\t") + [" ", " ", "  "],
    "two-byte": list("жщЯёіéüß\xa0\u07ff") + [" ", " ", "  ", "a", "."],
}


@settings(max_examples=examples(60), deadline=None)
@given(letters_st, pairs_st(), st.sampled_from(sorted(HEAVY)), st.data())
def test_long_texts_match_oracle(letters, pairs, heavy, data):
    extra = ["ab", "b ", " a", "  ", "жщ", " ж"]
    weights = data.draw(st.lists(weight_st, min_size=len(extra), max_size=len(extra)))
    pairs = pairs + list(zip(extra, weights))
    model, oracle = NgramModel(letters, pairs), OracleModel(letters, pairs)
    rng = random.Random(data.draw(st.integers(min_value=0, max_value=2**32)))
    rare = POOL + list(letters) + [p[0] for p in pairs if p[0]]
    common = HEAVY[heavy]

    def long_text():
        n = rng.randint(520, 3000)
        return "".join(rng.choice(rare) if rng.random() < 0.08 else rng.choice(common) for _ in range(n))

    raw = long_text()
    for lower in (raw, raw.lower(), long_text()):
        assert same_result(model.score(lower, 0.0, 0.0), oracle.score(lower, 0.0, 0.0)), lower
        record = data.draw(record_st)
        minimum = data.draw(st.sampled_from([ABSENT, -INF, None]))
        got = call(model, raw, lower, Classify(record), minimum)
        want = call(oracle, raw, lower, Classify(record), minimum)
        assert same_result(got, want), (raw, lower, minimum, got, want)


class StrSub(str):
    pass


# A lower text equal to raw, whatever object carries it, gives the result of
# raw itself; one with a different scalar anywhere does not.
@pytest.mark.parametrize("make_lower", [
    lambda raw: raw,
    lambda raw: "".join([raw[:1], raw[1:]]),
    StrSub,
    lambda raw: raw[:-1] + "Z",
    lambda raw: raw[:-1],
], ids=["same object", "equal copy", "equal subclass", "last differs", "shorter"])
@pytest.mark.parametrize("many", [0, 300], ids=["one alphabet", "large repertoire"])
def test_lower_equal_to_raw(make_lower, many):
    letters, pairs = "abcжщ中", [("ab", 1.5), ("жщ", 2.0), ("b ", 0.5), ("中a", -1.0)]
    pairs += [(chr(0x6000 + k) * 2, 1.0) for k in range(many)]
    raw = "abc жщ 中ab Жщ. " * 300
    lower = make_lower(raw)
    for minimum in (ABSENT, -INF):
        model, oracle = NgramModel(letters, pairs), OracleModel(letters, pairs)
        mine = Classify()
        got = call(model, raw, lower, mine, minimum)
        assert same_result(got, call(oracle, raw, str(lower), Classify(), minimum))
        assert len(mine.queries) == 1 and set(mine.queries[0]) == set(raw) | set(lower)


# A long raw text that is not ASCII is looked through for scalars to classify
# part by part, as it is copied: a scalar in one place only, on either side of
# a part boundary, is asked about with those of lower, cold; warm, nothing is
# asked, and both results are the oracle's.
@pytest.mark.parametrize("at", [0, 8191, 8192, 16385, 24999])
def test_long_raw_read_in_parts(at):
    letters, pairs = "abcжщ", [("ab", 1.5), ("жщ", 2.0), ("b ", 0.5), (" ж", -0.25)]
    chars = list(("abc жщ Ab. " * 2300)[:25000])
    chars[at] = "\xff"
    raw = "".join(chars)
    lower = raw.lower()[:-1] + "\u0451"
    model, oracle = NgramModel(letters, pairs), OracleModel(letters, pairs)
    want = call(oracle, raw, lower, Classify(), ABSENT)
    for cold in (True, False):
        mine = Classify()
        assert same_result(call(model, raw, lower, mine, ABSENT), want)
        if cold:
            assert len(mine.queries) == 1 and set(mine.queries[0]) == set(raw) | set(lower)
        else:
            assert mine.queries == []


# ------------------------------------------------------------------ cache

CACHE_TEXT = "abé\uffff\x00\U0001f600"


def test_classify_once_per_scalar():
    model = NgramModel("ab", [("ab", 2.0)])
    rec = Classify(example_record)
    assert model.quality("abca", "abca", rec) == OracleModel("ab", [("ab", 2.0)]).quality("abca", "abca", example_classify)
    assert len(rec.queries) == 1 and query_is(rec.queries[0], [0x61, 0x62, 0x63])
    again = model.quality("abca", "abca", never_called)
    assert again == model.quality("abca", "abca", 42)


def example_classify(query):
    return [example_record(ch) for ch in query]


def test_cache_bound():
    model = NgramModel("", [])
    first = Classify(category_record)
    model.quality("\x00\uffff\U00010000", "", first)
    assert query_is(first.queries[0], [0, 0xFFFF, 0x10000])
    for _ in range(2):
        rec = Classify(category_record)
        model.quality("\uffff\U00010000\x00", "\U0001f600\x00", rec)
        assert len(rec.queries) == 1 and query_is(rec.queries[0], [0x10000, 0x1F600])


def test_cache_belongs_to_model():
    letters, pairs = "ab", [("ab", 2.0)]
    model, oracle = NgramModel(letters, pairs), OracleModel(letters, pairs)
    for m in (model, oracle):
        call(m, "a", "", Classify(lambda ch: (False, True, False)))
    # a different classify later is not asked about 'a', and 'a' stays bad
    rec = Classify(example_record)
    got = model.quality("ab", "ab", rec)
    assert len(rec.queries) == 1 and query_is(rec.queries[0], [0x62])
    assert same_result(got, oracle.quality("ab", "ab", Classify(example_record)))
    assert got == (-2.25, 0.5)


def test_astral_asked_every_call():
    model = NgramModel("\U0001f600", [])
    results = []
    for answer in [(True, False, False), (False, True, False), (True, False, False)]:
        rec = Classify(lambda ch, answer=answer: answer)
        results.append(model.quality("\U0001f600", "\U0001f600", rec))
        assert len(rec.queries) == 1 and query_is(rec.queries[0], [0x1F600])
    assert results == [(0.25, 0.0), (-5.0, 1.0), (0.25, 0.0)]


def test_rejected_call_still_caches():
    model = NgramModel("ab", [("ab", 2.0)])
    rec = Classify(example_record)
    assert model.quality("a?", "xyz", rec, INF) is None
    assert query_is(rec.queries[0], [ord(c) for c in "a?xyz"])
    assert model.quality("a?", "xyz", never_called) == OracleModel("ab", [("ab", 2.0)]).quality(
        "a?", "xyz", example_classify
    )


def test_all_false_record_is_cached():
    model = NgramModel("q", [])
    rec = Classify(lambda ch: (False, False, False))
    assert model.quality("q", "q", rec) == (0.0, 0.0)
    assert model.quality("q", "q", never_called) == (0.0, 0.0)


def test_empty_texts_never_call():
    model = NgramModel("ab", [])
    for classify in [42, None, "not callable", never_called]:
        assert model.quality("", "", classify) == (0.0, 0.0)


def test_numpy_and_tuple_forms_accepted():
    Rec = collections.namedtuple("Rec", "letter bad symbol")
    forms = {
        "tuple of tuples": lambda q: tuple(example_record(c) for c in q),
        "named tuples": lambda q: [Rec(*example_record(c)) for c in q],
        "numpy bool_": lambda q: [tuple(np.bool_(x) for x in example_record(c)) for c in q],
        "numpy array items": lambda q: [tuple(np.array(example_record(c))) for c in q],
        "deque": lambda q: collections.deque(example_record(c) for c in q),
        "len raises": lambda q: LenRaises([example_record(c) for c in q]),
        "len lies": lambda q: LenLies([example_record(c) for c in q]),
    }
    want = OracleModel(*AB).quality("a-b?é\U0001f600", "a-b?é", example_classify)
    for name, fn in forms.items():
        got = NgramModel(*AB).quality("a-b?é\U0001f600", "a-b?é", fn)
        assert same_result(got, want), name


# ------------------------------------------------------- classify failures


class LenRaises:
    def __init__(self, items):
        self.items = items

    def __len__(self):
        raise RuntimeError("length unknown")

    def __getitem__(self, i):
        return self.items[i]


class LenLies(LenRaises):
    def __len__(self):
        return sys.maxsize


class BreaksMidway:
    def __init__(self, exc):
        self.exc = exc

    def __getitem__(self, i):
        if i == 1:
            raise self.exc
        return (True, False, False)


class bool_:  # a look-alike outside numpy
    def __bool__(self):
        return True


FakeNumpyBool = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: 1})

KEPT_TYPE_ERROR = TypeError("classify's own")
KEPT_KEY_ERROR = KeyError("classify's own")
MIDWAY_TYPE_ERROR = TypeError("mid-way")
MIDWAY_VALUE_ERROR = ValueError("mid-way")

ok = (True, False, False)
COUNT = (ValueError, "one property record per scalar is required")


def _raise(exc):
    raise exc


# (id, classify, exception type, message, exact exception object or None)
CLASSIFY_FAILURES = [
    ("str", lambda q: "x" * len(q), TypeError, "STR", None),
    ("str subclass", lambda q: type("S", (str,), {})("x" * len(q)), TypeError, "STR", None),
    ("generator", lambda q: (ok for _ in q), TypeError, "'generator' object is not an instance of 'Sequence'", None),
    ("set", lambda q: {ok}, TypeError, "'set' object is not an instance of 'Sequence'", None),
    ("dict", lambda q: {c: ok for c in q}, TypeError, "'dict' object is not an instance of 'Sequence'", None),
    ("int", lambda q: len(q), TypeError, "'int' object is not an instance of 'Sequence'", None),
    ("None", lambda q: None, TypeError, "'None' is not an instance of 'Sequence'", None),
    ("list of lists", lambda q: [list(ok) for _ in q], TypeError, "'list' object is not an instance of 'tuple'", None),
    ("2-tuples", lambda q: [(True, False)] * len(q), ValueError,
     "expected tuple of length 3, but got tuple of length 2", None),
    ("4-tuples", lambda q: [ok + (True,)] * len(q), ValueError,
     "expected tuple of length 3, but got tuple of length 4", None),
    ("ints", lambda q: [(1, 0, 0)] * len(q), TypeError, "'int' object is not an instance of 'bool'", None),
    ("None member", lambda q: [(True, False, None)] * len(q), TypeError, "'None' is not an instance of 'bool'", None),
    ("float64 member", lambda q: [(np.float64(1), False, False)] * len(q), TypeError,
     "'float64' object is not an instance of 'bool'", None),
    ("look-alike bool_", lambda q: [(bool_(), False, False)] * len(q), TypeError,
     "'bool_' object is not an instance of 'bool'", None),
    ("numpy-named, non-bool __bool__", lambda q: [(FakeNumpyBool(), False, False)] * len(q), TypeError,
     "ENDS is not an instance of 'bool'", None),
    ("too few", lambda q: [ok] * (len(q) - 1), *COUNT, None),
    ("too many", lambda q: [ok] * (len(q) + 1), *COUNT, None),
    ("empty", lambda q: [], *COUNT, None),
    ("huge", lambda q: [ok] * 200_000, *COUNT, None),
    ("bad item beats count", lambda q: [(1, 0, 0)], TypeError, "'int' object is not an instance of 'bool'", None),
    ("first bad item decides", lambda q: [ok, [1], (1, 2)] + [ok] * len(q), TypeError,
     "'list' object is not an instance of 'tuple'", None),
    ("raises TypeError", lambda q: _raise(KEPT_TYPE_ERROR), TypeError, "classify's own", KEPT_TYPE_ERROR),
    ("raises KeyError", lambda q: _raise(KEPT_KEY_ERROR), KeyError, str(KEPT_KEY_ERROR), KEPT_KEY_ERROR),
    ("iteration TypeError", lambda q: BreaksMidway(MIDWAY_TYPE_ERROR), TypeError, "mid-way", MIDWAY_TYPE_ERROR),
    ("iteration ValueError", lambda q: BreaksMidway(MIDWAY_VALUE_ERROR), ValueError, "mid-way", MIDWAY_VALUE_ERROR),
    ("not callable", 42, TypeError, "'int' object is not callable", None),
    ("wrong arity", lambda: [], TypeError, "CALL", None),
]


def _call_message(fn):
    try:
        fn("x")
    except TypeError as exc:
        return str(exc)
    raise AssertionError("expected a TypeError")


FAIL_RAW, FAIL_LOWER = "ab?", "abé\U0001f600"
FAIL_PENDING = [ord(c) for c in "ab?é\U0001f600"]


@pytest.mark.parametrize("name, classify, exc_type, message, exc_obj", CLASSIFY_FAILURES,
                         ids=[f[0] for f in CLASSIFY_FAILURES])
def test_classify_failures_leave_cache_untouched(name, classify, exc_type, message, exc_obj):
    model = NgramModel(*AB)
    seed = Classify(example_record)
    model.quality("x", "", seed)  # one scalar cached before the failure
    with pytest.raises(exc_type) as info:
        model.quality(FAIL_RAW, FAIL_LOWER, classify)
    got = str(info.value)
    assert type(info.value) is exc_type
    if exc_obj is not None:
        assert info.value is exc_obj
    if message == "STR":
        assert got == str_refusal_message()
    elif message == "CALL":
        assert got == _call_message(classify)
    elif message.startswith("ENDS"):
        assert got.endswith(message[len("ENDS"):])
    else:
        assert got == message
    assert not got.startswith("argument ")
    # nothing was stored: every scalar is still pending, 'x' still cached
    rec = Classify(example_record)
    got = model.quality(FAIL_RAW, FAIL_LOWER + "x", rec)
    assert len(rec.queries) == 1 and query_is(rec.queries[0], FAIL_PENDING)
    want = OracleModel(*AB).quality(FAIL_RAW, FAIL_LOWER + "x", example_classify)
    assert same_result(got, want)


def test_str_refusal_same_for_pairs_and_classify():
    message = str_refusal_message()
    model = NgramModel(*AB)
    with pytest.raises(TypeError) as info:
        model.quality("a", "", lambda q: "x")
    assert str(info.value) == message
    with pytest.raises(TypeError) as info:
        NgramModel("", "x")
    assert str(info.value) == "argument 'pairs': " + message


# ------------------------------------------------------ argument errors

def _raised(fn):
    try:
        fn()
    except Exception as exc:  # noqa: BLE001
        return str(exc)
    raise AssertionError("expected the interpreter to fail")


HUGE_MSG = _raised(lambda: float(10**400))

# (args, kwargs, exception type, exact message)
QUALITY_ERRORS = [
    ((), {}, TypeError, "NgramModel.quality() missing 3 required positional arguments: 'raw', 'lower', and 'classify'"),
    (("a",), {"classify": never_called}, TypeError,
     "NgramModel.quality() missing 1 required positional argument: 'lower'"),
    (("a",), {}, TypeError, "NgramModel.quality() missing 2 required positional arguments: 'lower' and 'classify'"),
    (("a", "a", never_called, None, None), {}, TypeError,
     "NgramModel.quality() takes from 3 to 4 positional arguments but 5 were given"),
    (("a", "a", never_called), {"raw": "a"}, TypeError, "NgramModel.quality() got multiple values for argument 'raw'"),
    (("a", "a", never_called), {"maximum": 1}, TypeError,
     "NgramModel.quality() got an unexpected keyword argument 'maximum'"),
    ((b"a", "a", never_called), {}, TypeError, "argument 'raw': 'bytes' object is not an instance of 'str'"),
    ((None, 1, never_called), {}, TypeError, "argument 'raw': 'None' is not an instance of 'str'"),
    (("a", 1, never_called), {}, TypeError, "argument 'lower': 'int' object is not an instance of 'str'"),
    (("a", "a", never_called, "1"), {}, TypeError, "argument 'minimum': must be real number, not str"),
    (("a", "a", never_called, []), {}, TypeError, "argument 'minimum': must be real number, not list"),
    (("a", "a", never_called, 10**400), {}, OverflowError, HUGE_MSG),
    (("a\ud800", 1, never_called), {}, UnicodeEncodeError, _raised(lambda: "a\ud800".encode("utf-8"))),
    (("a", "\udfff", never_called, "x"), {}, UnicodeEncodeError, _raised(lambda: "\udfff".encode("utf-8"))),
    (("a", "b", never_called), {"minimum": 10**400}, OverflowError, HUGE_MSG),
]


@pytest.mark.parametrize("args, kwargs, exc_type, message", QUALITY_ERRORS)
def test_quality_argument_errors(args, kwargs, exc_type, message):
    model = NgramModel(*AB)
    with pytest.raises(exc_type) as info:
        model.quality(*args, **kwargs)
    assert type(info.value) is exc_type
    assert str(info.value) == message
    rec = Classify(example_record)
    model.quality("a", "b", rec)
    assert query_is(rec.queries[0], [0x61, 0x62])


def test_quality_keywords_and_minimum_kinds():
    model = NgramModel(*AB)
    want = (1.75, 0.0)
    assert model.quality(minimum=None, classify=example_classify, lower="ab", raw="ab") == want
    assert model.quality("ab", "ab", example_classify, minimum=-1.0) == want
    assert model.quality("ab", "ab", never_called, True) == want
    assert model.quality("ab", "ab", never_called, 2) is None
    assert model.quality("ab", "ab", never_called, np.float64(1.75)) == want


def test_result_types():
    got = NgramModel(*AB).quality("ab", "ab", example_classify)
    assert type(got) is tuple and [type(x) for x in got] == [float, float]


# ---------------------------------------------------------- re-entrancy


def test_classify_reenters_the_model():
    model = NgramModel(*AB)
    inner = []

    def classify(query):
        inner.append(model.score("ab a", 0.5, 0))
        rec = Classify(example_record)
        inner.append(model.quality("a-b", "a?b", rec))
        inner.append(rec.queries)
        return [example_record(c) for c in query]

    got = model.quality("a-b", "a?bé", classify)
    oracle = OracleModel(*AB)
    want_inner = oracle.quality("a-b", "a?b", example_classify)
    want = oracle.quality("a-b", "a?bé", example_classify)
    assert same_result(got, want)
    assert same_result(inner[0], oracle.score("ab a", 0.5, 0))
    assert same_result(inner[1], want_inner)
    # the outer call had stored nothing yet when the inner one ran
    assert len(inner[2]) == 1 and query_is(inner[2][0], [ord(c) for c in "a-b?"])
    assert model.quality("a-b", "a?bé", never_called) == got


def test_classify_reenters_recursively():
    model = NgramModel(*AB)
    depth = []

    def classify(query):
        depth.append(query)
        if len(depth) == 1:
            nested = model.quality("ab", "ab", classify)
            assert nested == (1.75, 0.0)
        return [example_record(c) for c in query]

    got = model.quality("ab-", "ab", classify)
    assert same_result(got, OracleModel(*AB).quality("ab-", "ab", example_classify))
    assert len(depth) == 2 and query_is(depth[0], [0x61, 0x62, 0x2D]) and query_is(depth[1], [0x61, 0x62])


def test_reentrant_failure_propagates():
    model = NgramModel(*AB)

    def classify(query):
        model.quality("q", "", lambda q: "not records")

    with pytest.raises(TypeError) as info:
        model.quality("ab", "", classify)
    assert str(info.value) == str_refusal_message()
    rec = Classify(example_record)
    model.quality("ab", "q", rec)
    assert query_is(rec.queries[0], [0x61, 0x62, 0x71])
