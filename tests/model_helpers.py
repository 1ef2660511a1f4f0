"""Shared helpers for the NgramModel tests: module access, float comparison,
classify callables and hypothesis strategies."""

import importlib
import math
import struct
import unicodedata

import pytest
from hypothesis import settings
from hypothesis import strategies as st

from oracle_model import CEILING_SLACK


def core():
    """The extension module; a missing module or class fails the test."""
    try:
        mod = importlib.import_module("_sable_core")
    except ImportError as exc:  # pragma: no cover - depends on the build
        pytest.fail(f"_sable_core does not import: {exc}")
    if not hasattr(mod, "NgramModel"):  # pragma: no cover
        pytest.fail("_sable_core has no NgramModel yet")
    return mod


def NgramModel(*args, **kwargs):
    return core().NgramModel(*args, **kwargs)


PAIRS_PREFIX = "argument 'pairs': "


def str_refusal_message():
    """The module's own wording for refusing a str as a sequence of items."""
    with pytest.raises(TypeError) as info:
        NgramModel("", "ab")
    msg = str(info.value)
    assert msg.startswith(PAIRS_PREFIX), msg
    assert len(msg) > len(PAIRS_PREFIX)
    return msg[len(PAIRS_PREFIX):]


def same_float(a, b):
    """Bit-identical doubles; any NaN equals any NaN (payloads may differ)."""
    if not isinstance(a, float) or not isinstance(b, float):
        return False
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return struct.pack("<d", a) == struct.pack("<d", b)


def same_result(a, b):
    """Equality for score/quality results: float, None, or a tuple of floats."""
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, tuple) or isinstance(b, tuple):
        return (
            type(a) is tuple
            and type(b) is tuple
            and len(a) == len(b)
            and all(same_float(x, y) for x, y in zip(a, b))
        )
    return same_float(a, b)


def examples(n):
    """n examples, or more when the loaded hypothesis profile asks for more."""
    return max(n, settings.default.max_examples)


# ---------------------------------------------------------------- classify


def category_record(ch):
    """Letter/bad/symbol from the Unicode category of one character."""
    cat = unicodedata.category(ch)
    return (
        cat[0] == "L",
        cat in ("Cc", "Co", "Cn") or ch == "\ufffd",
        cat[0] in ("S", "P"),
    )


def seeded_record(seed):
    def record(ch):
        h = (ord(ch) * 2654435761 + seed * 40503) & 0xFFFFFFFF
        h ^= h >> 13
        return (bool(h & 1), bool(h & 2), bool(h & 4))

    return record


class Classify:
    """A classify callable answering per character with `record`; it keeps the
    query strings it was given."""

    def __init__(self, record=category_record, container=list):
        self.record = record
        self.container = container
        self.queries = []

    def __call__(self, query):
        self.queries.append(query)
        return self.container([self.record(ch) for ch in query])


def query_is(query, scalars):
    """The query holds each of `scalars` exactly once, in any order."""
    return len(query) == len(scalars) and set(map(ord, query)) == set(scalars)


# ---------------------------------------------------------------- strategies

# Characters the texts and models draw from: letters of several scripts,
# whitespace other than U+0020, punctuation and symbols, controls, the two
# ends of the cache range and scalars above it.
POOL = (
    list("abcdefghxyz ABZ")
    + list(" \t\n\r\x00\x7f-?!.,'\"()")
    + list("éüßçÿ\xa0\xa9\xad\xd7")
    + list("жЖщЯёі")
    + list("中文字")
    + ["\uffff", "\ufffd", "\u0100", "\u2028"]
    + ["\U00010000", "\U0001f600", "\U00020000", "\U0010ffff"]
)

pool_char = st.sampled_from(POOL)
any_char = st.characters(blacklist_categories=("Cs",))
text_char = st.one_of(pool_char, pool_char, pool_char, any_char)

letters_st = st.text(alphabet=text_char, max_size=12)
texts_st = st.text(alphabet=text_char, max_size=40)

weight_st = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(min_value=-3, max_value=3),
    st.integers(min_value=-(10**6), max_value=10**6),
    st.booleans(),
    st.sampled_from([0.0, -0.0, 1.0, 2.5, float("inf"), float("-inf"), float("nan")]),
)

pair_text_st = st.text(alphabet=text_char, min_size=0, max_size=3)


@st.composite
def pairs_st(draw):
    strings = draw(st.lists(pair_text_st, max_size=10))
    out = []
    n = draw(st.integers(min_value=0, max_value=16))
    for _ in range(n):
        if strings and draw(st.booleans()):
            s = draw(st.sampled_from(strings))  # duplicate keys: last wins
        else:
            s = draw(pair_text_st)
        out.append((s, draw(weight_st)))
    return out


penalty_st = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(min_value=-2, max_value=2),
    st.integers(min_value=-100, max_value=100),
    st.booleans(),
)

record_st = st.one_of(
    st.just(category_record),
    st.integers(min_value=0, max_value=2**16).map(seeded_record),
)


def minimum_st(max_weight):
    """Minimum values around the reachable ceiling of a model, plus the
    absent and special ones."""
    top = max_weight * 0.75 + 0.25
    near = [top, top + CEILING_SLACK, top - CEILING_SLACK, top + 2 * CEILING_SLACK, top - 5.0, top - 3.0,
            top - 8.0]
    near = [x for x in near if not math.isnan(x)]
    return st.one_of(
        st.just("absent"),
        st.just("edge"),
        st.none(),
        st.sampled_from([float("nan"), float("inf"), float("-inf"), -1.0, 0, True]),
        st.sampled_from(near) if near else st.nothing(),
        st.floats(min_value=-10, max_value=10),
    )


def text_for(letters, pairs):
    """Texts that often contain the model's pairs and letters."""
    pieces = [p[0] for p in pairs if p[0]] + list(letters)
    piece = st.one_of(
        st.sampled_from(pieces) if pieces else st.nothing(),
        st.text(alphabet=text_char, max_size=4),
        st.sampled_from([" ", "  ", "\t", "-", "?"]),
    )
    return st.lists(piece, max_size=14).map("".join)
