import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from model_helpers import (
    examples,
    NgramModel,
    letters_st,
    pairs_st,
    penalty_st,
    same_result,
    text_for,
    texts_st,
)
from oracle_model import OracleModel

NAN = float("nan")
INF = float("inf")


@pytest.fixture(params=["oracle", "module"])
def build(request):
    return OracleModel if request.param == "oracle" else NgramModel


# (letters, pairs, text, bad, symbols, expected)
WORKED = [
    ("ab", [("ab", 2.0)], "", 0, 0, 0.0),
    ("ab", [("ab", 2.0)], "", 0.5, 0.25, (0.0 + (-5.0 * 0.5)) + (-3.0 * 0.25)),
    ("ab", [("ab", 2.0)], "   ", 0, 0, 0.0),
    ("ab", [("ab", 2.0), ("  ", 9.0)], "   ", 0.5, 0.25, -3.25),
    ("ab", [], "a", 0, 0, 0.25),
    ("ab", [], "q", 0, 0, 0.0),
    ("ab", [("ab", 2.0)], "ab", 0, 0, 0.75 * 2.0 + 0.25),
    ("ab", [("ab", 0.5)], "ab", 0, 0, 0.75 * 0.5 + 0.25),
    # word breaks: one pair on each side of a run of spaces
    ("ab", [("a ", 1.0), (" b", 3.0), ("  ", 100.0)], "a b", 0, 0, 1.75),
    ("ab", [("a ", 1.0), (" b", 3.0), ("  ", 100.0)], "a   b", 0, 0, 1.75),
    ("a", [(" a", 2.0)], " a", 0, 0, 1.75),
    ("a", [("a ", 2.0)], "a ", 0, 0, 1.75),
    ("a", [("a ", 2.0)], " a", 0, 0, 0.25),
    # factor 4 above U+007F, dense table below 256, map above
    ("é", [("é!", 2.0)], "é!", 0, 0, (8.0 * 0.75) / 4.0 + 0.125),
    ("", [("ab", 1.0), ("bé", 0.0)], "abé", 0, 0, 0.75 / 5.0),
    ("", [("ab", 1.0), ("b\x7f", 0.0)], "ab\x7f", 0, 0, 0.75 / 2.0),
    ("aЖ", [("aЖ", 2.0)], "aЖ", 0, 0, 1.75),
    ("aЖ", [("ab", 2.0)], "aЖ", 0, 0, 0.25),
    ("", [("aЖ", 2.0), ("Жa", 1.0)], "Жa", 0, 0, (4.0 * 0.75) / 4.0),
    ("", [("\U0001f600a", 3.0)], "\U0001f600a", 0, 0, (12.0 * 0.75) / 4.0),
    # tab is an ordinary scalar
    ("ab", [("a\t", 1.0), ("\tb", 1.0)], "a\tb", 0, 0, 0.75 + 0.5 / 3.0),
    ("ab", [("a\t", 1.0), ("\tb", 1.0)], "a\nb", 0, 0, 0.5 / 3.0),
    ("a", [], "aaa", 0, 0, 0.25),
    ("a", [], "aab", 0, 0, (2.0 * 0.25) / 3.0),
    # U+0020 in letters is never asked about
    (" a", [], "  ", 0, 0, 0.0),
    (" a", [], "a a", 0, 0, 0.25),
    # penalties
    ("a", [], "a", -1, 0, 0.25 + 5.0),
    ("a", [], "a", 0, -2, 0.25 + 6.0),
    ("a", [], "a", True, False, 0.25 - 5.0),
    ("a", [], "a", 0.7, 0.2, (0.25 + (-5.0 * 0.7)) + (-3.0 * 0.2)),  # != 0.25 + (-3.5 + -0.6)
    ("a", [], "a", NAN, 0, NAN),
    ("a", [], "a", INF, 0, -INF),
    ("a", [], "a", INF, -INF, NAN),
    ("a", [], "a", 0, INF, -INF),
    # stored NaN / inf weights propagate only where the pair occurs
    ("ab", [("ab", NAN)], "ab", 0, 0, NAN),
    ("ab", [("ab", NAN)], "ba", 0, 0, 0.25),
    ("ab", [("ab", INF)], "ab", 0, 0, INF),
    ("ab", [("ab", INF), ("ba", -INF)], "aba", 0, 0, NAN),
    # last duplicate wins; third scalar ignored; short strings add no pair
    ("", [("ab", 1.0), ("ab", 2.0)], "ab", 0, 0, 1.5),
    ("", [("aЖ", 1.0), ("aЖ", 2.0)], "aЖ", 0, 0, 1.5),
    ("", [("abc", 2.0)], "ab", 0, 0, 1.5),
    ("", [("abc", 2.0)], "bc", 0, 0, 0.0),
    ("", [("a", 7.5), ("", 3.0)], "aa", 0, 0, 0.0),
    ("", [("ab", 3), ("ba", True)], "aba", 0, 0, (4.0 * 0.75) / 2.0),
]


@pytest.mark.parametrize("letters, pairs, text, bad, symbols, expected", WORKED)
def test_worked_examples(build, letters, pairs, text, bad, symbols, expected):
    got = build(letters, pairs).score(text, bad, symbols)
    assert same_result(got, float(expected)), (got, expected)


@settings(max_examples=examples(300), deadline=None)
@given(letters_st, pairs_st(), st.data())
def test_score_matches_oracle(letters, pairs, data):
    model = NgramModel(letters, pairs)
    oracle = OracleModel(letters, pairs)
    text_st = st.one_of(texts_st, text_for(letters, pairs))
    calls = data.draw(st.lists(st.tuples(text_st, penalty_st, penalty_st), min_size=1, max_size=4))
    for text, bad, symbols in calls:
        got = model.score(text, bad, symbols)
        want = oracle.score(text, bad, symbols)
        assert type(got) is float
        assert same_result(got, want), (text, bad, symbols, got, want)


def test_score_keywords_and_number_kinds():
    model = NgramModel("ab", [("ab", 2.0)])

    class Idx:
        def __index__(self):
            return 2

    class Flt:
        def __float__(self):
            return 0.5

    want = OracleModel("ab", [("ab", 2.0)]).score("ab", 2, 0.5)
    assert same_result(model.score(symbols=Flt(), bad=Idx(), text="ab"), want)
    assert same_result(model.score("ab", symbols=0.5, bad=2), want)
    assert same_result(model.score(text="ab", bad=-1.0, symbols=-1.0), 1.75 + 5.0 + 3.0)


class StrSub(str):
    pass


def test_str_subclass_text():
    model = NgramModel("ab", [("ab", 2.0)])
    assert model.score(StrSub("ab"), 0, 0) == 1.75


def _raised(fn):
    """The message of the exception the interpreter itself raises in fn()."""
    try:
        fn()
    except Exception as exc:  # noqa: BLE001
        return str(exc)
    raise AssertionError("expected the interpreter to fail")


HUGE_MSG = _raised(lambda: float(10**400))
SURROGATE_MSG = _raised(lambda: "a\ud800".encode("utf-8"))

# (args, kwargs, exception type, exact message)
ERRORS = [
    ((), {}, TypeError, "NgramModel.score() missing 3 required positional arguments: 'text', 'bad', and 'symbols'"),
    (("a",), {"symbols": 0}, TypeError, "NgramModel.score() missing 1 required positional argument: 'bad'"),
    (("a", 0, 0, 0), {}, TypeError, "NgramModel.score() takes 3 positional arguments but 4 were given"),
    (("a", 0, 0, 0), {"zz": 1}, TypeError, "NgramModel.score() takes 3 positional arguments but 4 were given"),
    (("a", 0, 0), {"text": "a"}, TypeError, "NgramModel.score() got multiple values for argument 'text'"),
    (("a", 0, 0), {"Text": "a"}, TypeError, "NgramModel.score() got an unexpected keyword argument 'Text'"),
    ((b"a", 0, 0), {}, TypeError, "argument 'text': 'bytes' object is not an instance of 'str'"),
    ((None, 0, 0), {}, TypeError, "argument 'text': 'None' is not an instance of 'str'"),
    (("a", "1", 0), {}, TypeError, "argument 'bad': must be real number, not str"),
    (("a", 0, None), {}, TypeError, "argument 'symbols': must be real number, not NoneType"),
    (("a", 10**400, 0), {}, OverflowError, HUGE_MSG),
    (("a", 0, 10**400), {}, OverflowError, HUGE_MSG),
    (("a\ud800", 0, 0), {}, UnicodeEncodeError, SURROGATE_MSG),
    # conversion order: text first, then bad, then symbols
    ((1, "x", None), {}, TypeError, "argument 'text': 'int' object is not an instance of 'str'"),
    (("a", "x", None), {}, TypeError, "argument 'bad': must be real number, not str"),
    (("a\ud800", "x", None), {}, UnicodeEncodeError, SURROGATE_MSG),
]


@pytest.mark.parametrize("args, kwargs, exc_type, message", ERRORS)
def test_score_errors(args, kwargs, exc_type, message):
    model = NgramModel("ab", [("ab", 2.0)])
    with pytest.raises(exc_type) as info:
        model.score(*args, **kwargs)
    assert type(info.value) is exc_type
    assert str(info.value) == message


def test_score_converter_errors_pass_rule():
    model = NgramModel("a", [])

    class Boom:
        def __float__(self):
            raise ValueError("no float here")

    class Cause:
        def __float__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise TypeError("not today") from inner

    class SubTypeError(TypeError):
        pass

    class Sub:
        def __float__(self):
            raise SubTypeError("kept as is")

    with pytest.raises(ValueError, match="^no float here$"):
        model.score("a", Boom(), 0)
    with pytest.raises(TypeError) as info:
        model.score("a", 0, Cause())
    assert str(info.value) == "argument 'symbols': not today"
    assert isinstance(info.value.__cause__, KeyError)
    with pytest.raises(SubTypeError) as info:
        model.score("a", Sub(), 0)
    assert str(info.value) == "kept as is"


def test_minus_one_is_a_value():
    model = NgramModel("a", [])
    assert model.score("a", -1.0, -1) == 0.25 + 5.0 + 3.0


def test_score_does_not_touch_cache():
    """score never classifies: a later quality call still asks about every scalar."""
    model = NgramModel("ab", [("ab", 2.0)])
    model.score("abc", 0, 0)
    seen = []

    def classify(q):
        seen.append(q)
        return [(True, False, False)] * len(q)

    model.quality("abc", "abc", classify)
    assert len(seen) == 1 and sorted(seen[0]) == ["a", "b", "c"]


# Without and with enough distinct pair characters (CJK) that the model
# leaves the small-alphabet tables; texts with runs of ASCII and without.
@pytest.mark.parametrize("many", [0, 300], ids=["one alphabet", "large repertoire"])
@pytest.mark.parametrize("text", [
    "abc de жщ 中\tab\U0001f600 e\U0001f600é  中文字 文中" * 5000,
    "中文字文中。中文 \U0001f600字\u6001\u6001文中a中" * 5000,
], ids=["ascii runs", "cjk"])
def test_long_text_matches_oracle(many, text):
    letters = "abcdeжщ中"
    pairs = [("ab", 1.5), ("b ", 0.25), ("жщ", 3.0), (" 中", -1.0), ("e\U0001f600", 2.0), ("中文", 0.5)]
    pairs += [(chr(0x6000 + k) * 2, 1.0) for k in range(many)]
    got = NgramModel(letters, pairs).score(text, 0.125, 0.0625)
    want = OracleModel(letters, pairs).score(text, 0.125, 0.0625)
    assert same_result(got, want) and not math.isnan(got)


class Counted:
    """A number whose conversion is seen."""

    def __init__(self):
        self.calls = 0

    def __float__(self):
        self.calls += 1
        return 0.5


# Long texts that are not ASCII are copied out before they are encoded; a
# surrogate anywhere raises what the interpreter's encoder raises for the whole
# text, before the other arguments are converted (a failing one too).
@pytest.mark.parametrize("at", [0, 5000, 8191, 8192, 8193, 19999])
@pytest.mark.parametrize("filler", ["a", "ж", "中", "\U0001f600"], ids=["ascii", "cyrillic", "cjk", "emoji"])
def test_long_text_surrogate(at, filler):
    text = filler * 20000
    text = text[:at] + "\udc80" + text[at + 1:]
    with pytest.raises(UnicodeEncodeError) as want:
        text.encode("utf-8")
    for model in (NgramModel("ab", [("ab", 2.0)]), NgramModel("ab", [(chr(0x6000 + k) * 2, 1.0) for k in range(300)])):
        counted = Counted()
        for bad, symbols in ((0, 0), (0.5, 10**400), ("not a number", 0), (0, counted)):
            with pytest.raises(UnicodeEncodeError) as got:
                model.score(text, bad, symbols)
            assert got.value.args == want.value.args
        assert counted.calls == 0
    with pytest.raises(UnicodeEncodeError) as got:
        model.quality("ab", text, lambda q: [(True, False, False)] * len(q))
    assert got.value.args == want.value.args


class Disguised(str):
    """A str whose Python-level methods all fail."""

    def isascii(self):
        raise AssertionError("isascii called")

    def encode(self, *args, **kwargs):
        raise AssertionError("encode called")

    def __len__(self):
        return 1

    def __getitem__(self, key):
        raise AssertionError("indexed")

    def __iter__(self):
        raise AssertionError("iterated")


# The text of a str subclass is read as the str it holds, on the long-text
# path as on the short one.
@pytest.mark.parametrize("text", ["ab жщ 中 ab" * 300, "ab cd ab" * 300, "ab жщ"],
                         ids=["long mixed", "long ascii", "short"])
def test_disguised_str_text(text):
    letters, pairs = "abжщ中", [("ab", 1.5), ("жщ", 2.0), ("b ", 0.5), ("中 ", -1.0)]
    wide = NgramModel(letters, pairs + [(chr(0x6000 + k) * 2, 1.0) for k in range(300)])
    assert wide.score(Disguised(text), 0.25, 0) == wide.score(text, 0.25, 0)
    model = NgramModel(letters, pairs)
    assert model.score(Disguised(text), 0.25, 0) == model.score(text, 0.25, 0)
    assert same_result(model.score(text, 0.25, 0), OracleModel(letters, pairs).score(text, 0.25, 0))
    assert NgramModel(Disguised(letters * 300), pairs).score(text, 0, 0) == model.score(text, 0, 0)
