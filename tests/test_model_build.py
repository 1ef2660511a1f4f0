import collections
import importlib
import inspect
import math
import sys
import weakref

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from model_helpers import PAIRS_PREFIX, examples, NgramModel, core, same_result, str_refusal_message
from oracle_model import CEILING_SLACK, OracleModel

INF = float("inf")
NAN = float("nan")

def never_called(_query):
    raise AssertionError("classify must not be called")


def max_weight_threshold(max_weight):
    return ((max_weight * 0.75) + 0.25) - (0.0 + 0.0) + CEILING_SLACK


# ------------------------------------------------------------------ surface


def test_class_surface():
    cls = core().NgramModel
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == "NgramModel"
    assert cls.__name__ == "NgramModel"
    assert cls.__doc__ == "Immutable corpus statistics only. No input text is retained between calls."
    if sys.version_info >= (3, 10):
        # 3.9 drops the signature line of a heap type's doc when it creates the type
        assert cls.__text_signature__ == "(letters, pairs)"
        assert str(inspect.signature(cls)) == "(letters, pairs)"
    assert cls.quality.__doc__ == "Cache bounded Unicode scalar metadata, never input strings or sequences."
    assert cls.quality.__text_signature__ == "($self, raw, lower, classify, minimum=None)"
    assert cls.score.__doc__ == "Input is normalized by Python using the interpreter's Unicode tables."
    assert cls.score.__text_signature__ == "($self, text, bad, symbols)"
    own = {name for name in vars(cls) if not name.startswith("__")}
    assert own == {"quality", "score"}
    assert "builtins.NgramModel" in repr(cls("", []))


def test_instances_are_closed():
    cls = core().NgramModel
    model = cls("ab", [("ab", 1.0)])
    with pytest.raises(TypeError):

        class Sub(cls):
            pass

    with pytest.raises(AttributeError):
        model.extra = 1
    with pytest.raises(AttributeError):
        model.score = None
    with pytest.raises(TypeError):
        weakref.ref(model)
    assert not hasattr(model, "__dict__")


def test_reimport_gives_same_class():
    first = core()
    cls = first.NgramModel
    saved = sys.modules.pop("_sable_core")
    try:
        again = importlib.import_module("_sable_core")
        assert again is not first
        assert again.NgramModel is cls
        assert again.__all__[0] == "NgramModel"
    finally:
        sys.modules["_sable_core"] = saved


def test_receiver_check():
    cls = core().NgramModel
    with pytest.raises(TypeError):
        cls.score(object(), "a", 0, 0)
    with pytest.raises(TypeError):
        cls.quality("not a model", "a", "a", never_called)


# ---------------------------------------------------------- what is built


class NamedPair(collections.namedtuple("NamedPair", "text weight")):
    pass


class StrSub(str):
    pass


class TupleSub(tuple):
    pass


class Indexed:
    def __index__(self):
        return 3


class Floaty:
    def __float__(self):
        return 0.5


class LenRaises:
    def __init__(self, items):
        self.items = items

    def __len__(self):
        raise RuntimeError("no length today")

    def __getitem__(self, i):
        return self.items[i]


class LenLies(LenRaises):
    def __len__(self):
        return sys.maxsize


class OldProtocol:
    """A sequence with only __getitem__: iterated by index until IndexError."""

    def __init__(self, items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]


ACCEPTED = [
    ("list", lambda: [("ab", 2.0)]),
    ("tuple", lambda: (("ab", 2.0),)),
    ("named tuple", lambda: [NamedPair("ab", 2.0)]),
    ("tuple subclass", lambda: [TupleSub(("ab", 2.0))]),
    ("str subclass", lambda: [(StrSub("ab"), 2.0)]),
    ("int weight", lambda: [("ab", 2)]),
    ("__index__ weight", lambda: [("ab", Indexed()), ("ab", 2.0)]),
    ("numpy float weight", lambda: [("ab", np.float64(2.0))]),
    ("len raises", lambda: LenRaises([("ab", 2.0)])),
    ("len too large", lambda: LenLies([("ab", 2.0)])),
    ("getitem only", lambda: OldProtocol([("ab", 2.0)])),
    ("longer string", lambda: [("abc", 2.0)]),
    ("duplicates", lambda: [("ab", 1.0), ("ab", 2.0)]),
    ("short strings", lambda: [("a", 9.0), ("", 9.0), ("ab", 2.0)]),
    ("deque", lambda: collections.deque([("ab", 2.0)])),
]


@pytest.mark.parametrize("name, make", ACCEPTED, ids=[a[0] for a in ACCEPTED])
def test_accepted_pair_forms(name, make):
    model = NgramModel("ab", make())
    assert model.score("ab", 0, 0) == 1.75


def test_weight_kinds():
    for weight, expected in [(3, 3.0), (True, 1.0), (False, 0.0), (Indexed(), 3.0), (Floaty(), 0.5)]:
        got = NgramModel("", [("ab", weight)]).score("ab", 0, 0)
        assert got == 0.75 * expected


def test_keywords_and_subclass_letters():
    model = core().NgramModel(pairs=[("ab", 2.0)], letters=StrSub("ab"))
    assert model.score("ab", 0, 0) == 1.75


def test_empty_model():
    model = NgramModel("", [])
    assert model.score("ab é\U0001f600", 0, 0) == 0.0
    model = NgramModel("", b"")
    assert model.score("ab", 0, 0) == 0.0


def test_dense_and_sparse_pairs_are_separate():
    # ('é!') is a dense-table pair, ('aЖ') a map pair, (U+0100, 'a') a map pair
    # whose scalar is just above the dense range.
    model = NgramModel("", [("é!", 1.0), ("aЖ", 2.0), ("\u0100a", 3.0), ("\xff\xff", 5.0)])
    assert model.score("é!", 0, 0) == 0.75
    assert model.score("aЖ", 0, 0) == 1.5
    assert model.score("\u0100a", 0, 0) == 2.25
    assert model.score("\xff\xff", 0, 0) == 3.75
    assert model.score("!é", 0, 0) == 0.0
    assert model.score("Жa", 0, 0) == 0.0
    assert model.score("\u0101a", 0, 0) == 0.0


# (pairs, max_weight)
MAX_WEIGHT = [
    ([], 1.0),
    ([("a", 7.5)], 7.5),
    ([("", 3)], 3.0),
    ([("ab", 0.5), ("cd", -3)], 1.0),
    ([("ab", -INF)], 1.0),
    ([("ab", INF)], INF),
    ([("ab", NAN), ("cd", 2)], 2.0),
    ([("ab", 2), ("cd", NAN)], 2.0),
    ([("ab", NAN)], 1.0),
    ([("ab", True)], 1.0),
    ([("ab", 10**20), ("ab", 0.0)], 1e20),
    ([("\U0001f600\U0001f600", 4.0), ("ab", 1.5)], 4.0),
]


@pytest.mark.parametrize("pairs, max_weight", MAX_WEIGHT)
def test_max_weight(pairs, max_weight):
    model = NgramModel("ab", pairs)
    threshold = max_weight_threshold(max_weight)
    assert model.quality("", "", never_called, threshold) == (0.0, 0.0)
    above = math.nextafter(threshold, INF)
    if math.isinf(threshold):
        assert model.quality("", "", never_called, INF) == (0.0, 0.0)
    else:
        assert model.quality("", "", never_called, above) is None


def test_pair_of_one_scalar_weighs_nothing():
    model = NgramModel("a", [("a", 7.5)])
    assert model.score("aa", 0, 0) == 0.25
    assert model.score("a a", 0, 0) == 0.25


@settings(max_examples=examples(60), deadline=None)
@given(st.lists(st.tuples(st.text(max_size=3), st.floats(allow_nan=True)), max_size=8))
def test_build_matches_oracle_on_pair_texts(pairs):
    model = NgramModel("", pairs)
    oracle = OracleModel("", pairs)
    for text, _ in pairs:
        assert same_result(model.score(text, 0, 0), oracle.score(text, 0, 0))


# ------------------------------------------------------------------ errors


def _raised(fn):
    try:
        fn()
    except Exception as exc:  # noqa: BLE001
        return type(exc), str(exc)
    raise AssertionError("expected the interpreter to fail")


HUGE = _raised(lambda: float(10**400))
SURROGATE = _raised(lambda: "\ud800".encode("utf-8"))


class NotIterable:
    __iter__ = None

    def __getitem__(self, i):
        return ("ab", 1.0)


def failing_iter(exc, after=1):
    class Seq:
        def __getitem__(self, i):
            return ("ab", 1.0)

        def __iter__(self):
            for i in range(after):
                yield ("ab", 1.0)
            raise exc

    return Seq()


class NoQualnameMeta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise AttributeError(name)
        return super().__getattribute__(name)


class Nameless(metaclass=NoQualnameMeta):
    pass


# (id, letters, pairs, exception type, message)
BUILD_ERRORS = [
    ("letters int", 1, [], TypeError, "argument 'letters': 'int' object is not an instance of 'str'"),
    ("letters None", None, [], TypeError, "argument 'letters': 'None' is not an instance of 'str'"),
    ("letters bytes", b"ab", [], TypeError, "argument 'letters': 'bytes' object is not an instance of 'str'"),
    ("letters surrogate", "\ud800", [], *SURROGATE),
    ("both bad", 1, 5, TypeError, "argument 'letters': 'int' object is not an instance of 'str'"),
    ("pairs int", "", 5, TypeError, "argument 'pairs': 'int' object is not an instance of 'Sequence'"),
    ("pairs None", "", None, TypeError, "argument 'pairs': 'None' is not an instance of 'Sequence'"),
    ("pairs dict", "", {"ab": 1.0}, TypeError, "argument 'pairs': 'dict' object is not an instance of 'Sequence'"),
    ("pairs set", "", {("ab", 1.0)}, TypeError, "argument 'pairs': 'set' object is not an instance of 'Sequence'"),
    ("pairs generator", "", (p for p in [("ab", 1.0)]), TypeError,
     "argument 'pairs': 'generator' object is not an instance of 'Sequence'"),
    ("pairs no qualname", "", Nameless(), TypeError,
     "argument 'pairs': '<failed to extract type name>' object is not an instance of 'Sequence'"),
    ("pairs not iterable", "", NotIterable(), TypeError, "argument 'pairs': 'NotIterable' object is not iterable"),
    ("iterator ValueError", "", failing_iter(ValueError("mid-way")), ValueError, "mid-way"),
    ("iterator TypeError", "", failing_iter(TypeError("mid-way"), 2), TypeError, "argument 'pairs': mid-way"),
    ("bytes item", "", b"a", TypeError, "argument 'pairs': 'int' object is not an instance of 'tuple'"),
    ("list item", "", [("ab", 1.0), ["ab", 1.0]], TypeError,
     "argument 'pairs': 'list' object is not an instance of 'tuple'"),
    ("str item", "", ["ab"], TypeError, "argument 'pairs': 'str' object is not an instance of 'tuple'"),
    ("None item", "", [None], TypeError, "argument 'pairs': 'None' is not an instance of 'tuple'"),
    ("3-tuple", "", [("ab", 1.0, 2.0)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ("1-tuple", "", [("ab",)], ValueError, "expected tuple of length 2, but got tuple of length 1"),
    ("0-tuple", "", [()], ValueError, "expected tuple of length 2, but got tuple of length 0"),
    ("first bad item decides", "", [("ab", 1), ["x"], ("a", "b", "c")], TypeError,
     "argument 'pairs': 'list' object is not an instance of 'tuple'"),
    ("bytes pair string", "", [(b"ab", 1.0)], TypeError,
     "argument 'pairs': 'bytes' object is not an instance of 'str'"),
    ("None pair string", "", [(None, 1.0)], TypeError, "argument 'pairs': 'None' is not an instance of 'str'"),
    ("surrogate pair string", "ab", [("ab", 1.0), ("\ud800b", 1.0)], *SURROGATE),
    ("str weight", "", [("ab", "1.0")], TypeError, "argument 'pairs': must be real number, not str"),
    ("None weight", "", [("ab", None)], TypeError, "argument 'pairs': must be real number, not NoneType"),
    ("huge weight", "", [("ab", 1.0), ("cd", 10**400)], *HUGE),
    ("weight before string", "", [(1.0, "ab")], TypeError,
     "argument 'pairs': 'float' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("name, letters, pairs, exc_type, message", BUILD_ERRORS,
                         ids=[e[0] for e in BUILD_ERRORS])
def test_build_errors(name, letters, pairs, exc_type, message):
    with pytest.raises(exc_type) as info:
        NgramModel(letters, pairs)
    assert type(info.value) is exc_type
    assert str(info.value) == message


def test_weight_error_rule():
    class Boom:
        def __float__(self):
            raise KeyError("kept")

    class Chained:
        def __float__(self):
            try:
                raise LookupError("root")
            except LookupError as root:
                raise TypeError("reworded") from root

    with pytest.raises(KeyError):
        NgramModel("", [("ab", Boom())])
    with pytest.raises(TypeError) as info:
        NgramModel("", [("ab", Chained())])
    assert str(info.value) == "argument 'pairs': reworded"
    assert isinstance(info.value.__cause__, LookupError)
    assert str(info.value.__cause__) == "root"


def test_str_pairs_refused():
    message = str_refusal_message()
    for pairs in ["", "ab", StrSub("ab")]:
        with pytest.raises(TypeError) as info:
            NgramModel("ab", pairs)
        assert type(info.value) is TypeError
        assert str(info.value) == PAIRS_PREFIX + message


BINDING = [
    ((), {}, "NgramModel.__new__() missing 2 required positional arguments: 'letters' and 'pairs'"),
    (("ab",), {}, "NgramModel.__new__() missing 1 required positional argument: 'pairs'"),
    ((), {"pairs": []}, "NgramModel.__new__() missing 1 required positional argument: 'letters'"),
    (("ab", [], []), {}, "NgramModel.__new__() takes 2 positional arguments but 3 were given"),
    (("ab", []), {"letters": "ab"}, "NgramModel.__new__() got multiple values for argument 'letters'"),
    (("ab", []), {"Pairs": []}, "NgramModel.__new__() got an unexpected keyword argument 'Pairs'"),
    (("ab",), {"x": 1, "y": 2}, "NgramModel.__new__() got an unexpected keyword argument 'x'"),
]


@pytest.mark.parametrize("args, kwargs, message", BINDING)
def test_build_binding(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        core().NgramModel(*args, **kwargs)
    assert str(info.value) == message
