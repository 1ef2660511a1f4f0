"""Argument binding, conversion errors and reference handling of _sable_core callables."""

import gc
import sys

import numpy as np
import pytest

import _sable_core as core
import oracle_bytes as oracle

NAMES = list(oracle.FUNCTIONS)
HAS_MODEL = hasattr(core, "NgramModel")
needs_model = pytest.mark.skipif(not HAS_MODEL, reason="NgramModel is not part of this build")


def raised(call, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        call(*args, **kwargs)
    return info.value


def assert_type_error(exc, message):
    assert type(exc) is TypeError, repr(exc)
    assert str(exc) == message
    assert exc.__cause__ is None and exc.__context__ is None


class StrKey(str):
    """A str subclass key; its string form differs from its characters."""

    def __str__(self):
        return "shown-" + str.__str__(self)


# ---------------------------------------------------------------------------
# Binding of the seven functions: (positional, keywords, message template)

D = b"xy"
FUNCTION_BINDING_ERRORS = [
    ((), {}, "{f}() missing 1 required positional argument: 'data'"),
    ((D, D), {}, "{f}() takes 1 positional arguments but 2 were given"),
    ((D, D, D), {}, "{f}() takes 1 positional arguments but 3 were given"),
    ((D, D), {"data": D}, "{f}() takes 1 positional arguments but 2 were given"),
    ((D, D), {"bogus": D}, "{f}() takes 1 positional arguments but 2 were given"),
    ((1, "x"), {}, "{f}() takes 1 positional arguments but 2 were given"),
    ((D,), {"data": D}, "{f}() got multiple values for argument 'data'"),
    (("not bytes",), {"data": 5}, "{f}() got multiple values for argument 'data'"),
    ((D,), {"Data": D}, "{f}() got an unexpected keyword argument 'Data'"),
    ((), {"Data": D}, "{f}() got an unexpected keyword argument 'Data'"),
    ((), {"x": 1, "y": 2}, "{f}() got an unexpected keyword argument 'x'"),
    ((), {"y": 1, "x": 2}, "{f}() got an unexpected keyword argument 'y'"),
    ((D,), {"data": D, "x": 1}, "{f}() got multiple values for argument 'data'"),
    ((D,), {"x": 1, "data": D}, "{f}() got an unexpected keyword argument 'x'"),
    ((), {"data": D, "x": 1}, "{f}() got an unexpected keyword argument 'x'"),
    ((), {"dat": D}, "{f}() got an unexpected keyword argument 'dat'"),
    ((), {"datax": D}, "{f}() got an unexpected keyword argument 'datax'"),
    ((), {"data\x00": D}, "{f}() got an unexpected keyword argument 'data\x00'"),
    ((), {"data ": D}, "{f}() got an unexpected keyword argument 'data '"),
    ((), {"dätä": D}, "{f}() got an unexpected keyword argument 'dätä'"),
    ((), {"\ud800": D}, "{f}() got an unexpected keyword argument '\ud800'"),
    ((), {"data": D, "\udfff": D}, "{f}() got an unexpected keyword argument '\udfff'"),
    ((), {StrKey("zz"): D}, "{f}() got an unexpected keyword argument 'shown-zz'"),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("args,kwargs,template", FUNCTION_BINDING_ERRORS,
                         ids=[f"{len(a)}pos-{'-'.join(map(ascii, k))}" for a, k, _ in FUNCTION_BINDING_ERRORS])
def test_function_binding_errors(name, args, kwargs, template):
    exc = raised(getattr(core, name), *args, **kwargs)
    assert_type_error(exc, template.format(f=name))


@pytest.mark.parametrize("name", NAMES)
def test_function_accepts_data_by_keyword(name):
    f = getattr(core, name)
    data = "aé\x00€\x9f".encode() * 9
    expected = oracle.FUNCTIONS[name](data)
    assert f(data) == expected
    assert f(data=data) == expected
    assert f(data, **{}) == expected
    assert f(**{StrKey("data"): data}) == expected


# ---------------------------------------------------------------------------
# Conversion of `data`


class Outer:
    class Inner:
        pass


class Renamed:
    pass


Renamed.__qualname__ = "".join(["Some", ".", "Other"])


class NonStrQualnameMeta(type):
    name_object = ["not", "a", "str"]

    def __getattribute__(cls, name):
        if name == "__qualname__":
            return NonStrQualnameMeta.name_object
        return super().__getattribute__(name)


class NonStrQualname(metaclass=NonStrQualnameMeta):
    pass


class RaisingQualnameMeta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no name today")
        return super().__getattribute__(name)


class RaisingQualname(metaclass=RaisingQualnameMeta):
    pass


NOT_BYTES = [
    (bytearray(b"ab"), "'bytearray' object is not an instance of 'bytes'"),
    (memoryview(b"ab"), "'memoryview' object is not an instance of 'bytes'"),
    ("abc", "'str' object is not an instance of 'bytes'"),
    (5, "'int' object is not an instance of 'bytes'"),
    (True, "'bool' object is not an instance of 'bytes'"),
    (1.5, "'float' object is not an instance of 'bytes'"),
    ([97], "'list' object is not an instance of 'bytes'"),
    (np.frombuffer(b"ab", dtype=np.uint8), "'ndarray' object is not an instance of 'bytes'"),
    (None, "'None' is not an instance of 'bytes'"),
    (Outer.Inner(), "'Outer.Inner' object is not an instance of 'bytes'"),
    (Renamed(), "'Some.Other' object is not an instance of 'bytes'"),
    (NonStrQualname(), "'<failed to extract type name>' object is not an instance of 'bytes'"),
    (RaisingQualname(), "'<failed to extract type name>' object is not an instance of 'bytes'"),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("value,message", NOT_BYTES, ids=[type(v).__name__ for v, _ in NOT_BYTES])
def test_data_type_mismatch(name, value, message):
    f = getattr(core, name)
    assert_type_error(raised(f, value), "argument 'data': " + message)
    assert_type_error(raised(f, data=value), "argument 'data': " + message)


class LyingBytes(bytes):
    """A bytes subclass whose Python-level methods tell a different story."""

    def __len__(self):
        return 0

    def __iter__(self):
        return iter(())

    def __getitem__(self, index):
        return 0

    def __bytes__(self):
        return b""


class PlainBytes(bytes):
    pass


@pytest.mark.parametrize("name", NAMES)
def test_bytes_subclasses_are_read_as_their_bytes(name):
    raw = bytes.fromhex("00 41 00 42 e2 82 ac ff 80 9f c3 a9 00 00 00 41")
    expected = oracle.FUNCTIONS[name](raw)
    f = getattr(core, name)
    for value in (PlainBytes(raw), LyingBytes(raw), np.bytes_(raw + b"Z")):
        exp = expected if not isinstance(value, np.bytes_) else oracle.FUNCTIONS[name](raw + b"Z")
        assert f(value) == exp, type(value)


# ---------------------------------------------------------------------------
# Binding of the class and its methods


def never_called(text):
    raise AssertionError("classify must not be called")


@pytest.fixture
def model():
    if not HAS_MODEL:
        pytest.skip("NgramModel is not part of this build")
    return core.NgramModel("ab", [("ab", 2.0)])


F = never_called
METHOD_BINDING_ERRORS = [
    ("__new__", (), {}, "missing 2 required positional arguments: 'letters' and 'pairs'"),
    ("__new__", ("ab",), {}, "missing 1 required positional argument: 'pairs'"),
    ("__new__", (), {"pairs": []}, "missing 1 required positional argument: 'letters'"),
    ("__new__", ("ab", [], 1), {}, "takes 2 positional arguments but 3 were given"),
    ("__new__", ("ab", [], 1, 2), {"zz": 1}, "takes 2 positional arguments but 4 were given"),
    ("__new__", ("ab",), {"letters": "b", "pairs": []}, "got multiple values for argument 'letters'"),
    ("__new__", ("ab", []), {"weights": 1}, "got an unexpected keyword argument 'weights'"),
    ("__new__", (), {"Letters": "", "pairs": []}, "got an unexpected keyword argument 'Letters'"),
    ("__new__", (5, 6, 7), {}, "takes 2 positional arguments but 3 were given"),
    ("score", (), {}, "missing 3 required positional arguments: 'text', 'bad', and 'symbols'"),
    ("score", ("ab",), {}, "missing 2 required positional arguments: 'bad' and 'symbols'"),
    ("score", ("ab", 0.0), {}, "missing 1 required positional argument: 'symbols'"),
    ("score", (), {"bad": 0.0}, "missing 2 required positional arguments: 'text' and 'symbols'"),
    ("score", ("ab", 0.0, 0.0, 0.0), {}, "takes 3 positional arguments but 4 were given"),
    ("score", ("ab",), {"text": "b", "bad": 0, "symbols": 0}, "got multiple values for argument 'text'"),
    ("score", ("ab", 0, 0), {"symbols": 0}, "got multiple values for argument 'symbols'"),
    ("score", ("ab", 0, 0), {"Text": 1}, "got an unexpected keyword argument 'Text'"),
    ("score", (), {"penalty": 1, "text": "ab"}, "got an unexpected keyword argument 'penalty'"),
    ("score", (1, 2), {}, "missing 1 required positional argument: 'symbols'"),
    ("quality", (), {}, "missing 3 required positional arguments: 'raw', 'lower', and 'classify'"),
    ("quality", ("ab",), {"classify": F}, "missing 1 required positional argument: 'lower'"),
    ("quality", (), {"lower": "ab"}, "missing 2 required positional arguments: 'raw' and 'classify'"),
    ("quality", (), {"minimum": 1.0}, "missing 3 required positional arguments: 'raw', 'lower', and 'classify'"),
    ("quality", ("ab", "ab", F, None, None), {}, "takes from 3 to 4 positional arguments but 5 were given"),
    ("quality", (1, 2, 3, 4, 5, 6), {"x": 1}, "takes from 3 to 4 positional arguments but 6 were given"),
    ("quality", ("ab", "ab", F, None), {"minimum": 1}, "got multiple values for argument 'minimum'"),
    ("quality", ("ab", "ab"), {"classify": F, "maximum": 1}, "got an unexpected keyword argument 'maximum'"),
    ("quality", ("ab",), {"raw": "b", "lower": "b", "classify": F}, "got multiple values for argument 'raw'"),
    ("quality", (5,), {"\ud800": 1}, "got an unexpected keyword argument '\ud800'"),
]


@pytest.mark.parametrize("method,args,kwargs,tail", METHOD_BINDING_ERRORS,
                         ids=[f"{m}-{len(a)}pos-{'-'.join(map(ascii, k))}" for m, a, k, _ in METHOD_BINDING_ERRORS])
def test_class_binding_errors(model, method, args, kwargs, tail):
    call = core.NgramModel if method == "__new__" else getattr(model, method)
    exc = raised(call, *args, **kwargs)
    assert_type_error(exc, f"NgramModel.{method}() {tail}")


def test_class_accepts_every_argument_by_keyword(model):
    by_keyword = core.NgramModel(pairs=[("ab", 2.0)], letters="ab")
    assert type(by_keyword) is core.NgramModel
    assert model.score(text="ab a", symbols=0.5, bad=0.25) == model.score("ab a", 0.25, 0.5)
    assert by_keyword.score("ab a", 0.25, 0.5) == model.score("ab a", 0.25, 0.5)
    for call in (lambda: model.quality("", "", never_called),
                 lambda: model.quality("", "", never_called, None),
                 lambda: model.quality(minimum=None, classify=never_called, lower="", raw="")):
        assert call() == (0.0, 0.0)


# ---------------------------------------------------------------------------
# Argument-error rule


class FloatRaises:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class FloatRaisesFresh:
    """Raises a new exception from a factory on every conversion."""

    def __init__(self, make):
        self.make = make

    def __float__(self):
        raise self.make()


class FloatReturnsStr:
    def __float__(self):
        return "1.0"


class MyTypeError(TypeError):
    pass


def type_error_with_cause(message, cause):
    exc = TypeError(message)
    exc.__cause__ = cause
    return exc


def type_error_with_context():
    try:
        1 / 0
    except ZeroDivisionError:
        try:
            raise TypeError("raised while handling")
        except TypeError as exc:
            return exc


def interpreter_message(value):
    try:
        float(value)
    except Exception as exc:  # the interpreter's own wording for this object
        return str(exc)
    raise AssertionError("float() accepted the value")


def float_callers(model):
    """Ways to hand one object to a float conversion, with the parameter name."""
    return [
        ("bad", lambda v: model.score("ab", v, 0.0)),
        ("symbols", lambda v: model.score("ab", 0.0, v)),
        ("minimum", lambda v: model.quality("ab", "ab", never_called, v)),
        ("pairs", lambda v: core.NgramModel("ab", [("ab", v)])),
    ]


@pytest.mark.parametrize("slot", range(4), ids=["bad", "symbols", "minimum", "pairs"])
def test_type_errors_are_reworded_with_the_original_cause(model, slot):
    param, call = float_callers(model)[slot]
    root = ValueError("root cause")
    cases = [
        (FloatRaises(type_error_with_cause("boom", root)), "boom", root),
        (FloatRaises(TypeError("plain")), "plain", None),
        (FloatRaises(type_error_with_context()), "raised while handling", None),
        (FloatRaises(TypeError("two", "args")), "('two', 'args')", None),
        (FloatRaises(TypeError()), "", None),
        ("1", "must be real number, not str", None),
        (None, "must be real number, not NoneType", None),
        (FloatReturnsStr(), interpreter_message(FloatReturnsStr()), None),
    ]
    if param == "minimum":
        cases = [c for c in cases if c[0] is not None]  # None means absent there
    for value, text, cause in cases:
        original = value.exc if isinstance(value, FloatRaises) else None
        exc = raised(call, value)
        assert type(exc) is TypeError, (value, exc)
        assert exc is not original
        assert str(exc) == f"argument '{param}': {text}"
        assert exc.__cause__ is cause
        assert exc.__context__ is None


@pytest.mark.parametrize("slot", range(4), ids=["bad", "symbols", "minimum", "pairs"])
def test_other_conversion_errors_pass_unchanged(model, slot):
    param, call = float_callers(model)[slot]
    for original in (MyTypeError("subclass"), ValueError("value"), OverflowError("big"), KeyError("k")):
        assert raised(call, FloatRaises(original)) is original
    exc = raised(call, 10 ** 400)
    assert type(exc) is OverflowError
    assert str(exc) == interpreter_message(10 ** 400)


@needs_model
def test_str_conversion_errors(model):
    rows = [
        (lambda: model.score(5, 0.0, 0.0), TypeError, "argument 'text': 'int' object is not an instance of 'str'"),
        (lambda: model.score(b"ab", "x", "y"), TypeError, "argument 'text': 'bytes' object is not an instance of 'str'"),
        (lambda: model.score(None, 0, 0), TypeError, "argument 'text': 'None' is not an instance of 'str'"),
        (lambda: model.score("ab", "1", 0.0), TypeError, "argument 'bad': must be real number, not str"),
        (lambda: model.quality(5, 6, F, "x"), TypeError, "argument 'raw': 'int' object is not an instance of 'str'"),
        (lambda: model.quality("ab", 6, F, "x"), TypeError,
         "argument 'lower': 'int' object is not an instance of 'str'"),
        (lambda: model.quality("ab", "ab", F, "x"), TypeError, "argument 'minimum': must be real number, not str"),
        (lambda: core.NgramModel(b"ab", 5), TypeError, "argument 'letters': 'bytes' object is not an instance of 'str'"),
        (lambda: core.NgramModel("ab", 5), TypeError, "argument 'pairs': 'int' object is not an instance of 'Sequence'"),
        (lambda: core.NgramModel("ab", [["ab", 1.0]]), TypeError,
         "argument 'pairs': 'list' object is not an instance of 'tuple'"),
        (lambda: core.NgramModel("ab", [("ab", 1.0, 2.0)]), ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
    ]
    for call, kind, message in rows:
        exc = raised(call)
        assert type(exc) is kind and str(exc) == message, (message, exc)
    for call in (lambda: model.score("a\ud800", 0.0, 0.0), lambda: model.quality("ab", "\udfff", F),
                 lambda: core.NgramModel("\ud800", [])):
        assert type(raised(call)) is UnicodeEncodeError


# ---------------------------------------------------------------------------
# Reference counts on every path

IMMORTAL = 1 << 29


def fresh_bytes():
    return bytes(bytearray("aé\x00€\x9f\xff".encode() * 50))


def fresh_str(text):
    return "".join(list(text))


def assert_counts_unchanged(objects, call, times=300):
    objects = [o for o in objects if sys.getrefcount(o) < IMMORTAL]

    def run(n):
        for _ in range(n):
            try:
                call()
            except Exception:
                pass

    run(1)  # lazily created lookups are filled on first use
    gc.collect()
    before = [sys.getrefcount(o) for o in objects]
    run(times)
    gc.collect()
    after = [sys.getrefcount(o) for o in objects]
    assert after == before


def function_scenarios(f):
    d, d2, key = fresh_bytes(), fresh_bytes(), fresh_str("nodata")
    ba, obj, bad_name = bytearray(b"xyz"), NonStrQualname(), RaisingQualname()
    renamed = Renamed()
    data_key = StrKey("data")
    return {
        "ok": ([d], lambda: f(d)),
        "ok keyword": ([d], lambda: f(data=d)),
        "ok str subclass key": ([d, data_key], lambda: f(**{data_key: d})),
        "bytearray": ([ba], lambda: f(ba)),
        "renamed class": ([renamed, Renamed, Renamed.__qualname__], lambda: f(renamed)),
        "non-str type name": ([obj, NonStrQualname, NonStrQualnameMeta.name_object], lambda: f(obj)),
        "unreadable type name": ([bad_name, RaisingQualname], lambda: f(data=bad_name)),
        "too many": ([d, d2], lambda: f(d, d2)),
        "too many with keyword": ([d, d2], lambda: f(d, d2, data=d)),
        "multiple values": ([d, d2], lambda: f(d, data=d2)),
        "unexpected keyword": ([d, d2, key], lambda: f(d, **{key: d2})),
        "unexpected keyword only": ([d, key], lambda: f(**{key: d})),
        "missing": ([f], lambda: f()),
    }


SCENARIOS = list(function_scenarios(core.utf8_check))


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("scenario", SCENARIOS)
def test_function_reference_counts(name, scenario):
    objects, call = function_scenarios(getattr(core, name))[scenario]
    assert_counts_unchanged(objects, call)


@needs_model
def test_class_reference_counts(model):
    cls = core.NgramModel
    letters, text = fresh_str("abé"), fresh_str("ab ba é")
    pair = (fresh_str("ab"), 1.5)
    pairs = [pair]
    root = ValueError("root")
    with_cause = FloatRaisesFresh(lambda: type_error_with_cause(fresh_str("boom"), root))
    classify = lambda s: [(True, False, False)] * len(s)  # noqa: E731
    scenarios = [
        ([cls, letters, pairs, pair], lambda: cls(letters, pairs)),
        ([cls, letters, pairs], lambda: cls(letters, pairs, letters)),
        ([cls, letters, pairs], lambda: cls(letters, letters=letters, pairs=pairs)),
        ([cls, letters], lambda: cls(letters, 5)),
        ([cls, letters, with_cause, root], lambda: cls(letters, [("ab", with_cause)])),
        ([model, text], lambda: model.score(text, 0.0, 0.0)),
        ([model, text, with_cause, root], lambda: model.score(text, with_cause, 0.0)),
        ([model, text], lambda: model.score(text, "1", 0.0)),
        ([model, text], lambda: model.score(text, 0.0, 0.0, text)),
        ([model, text, classify], lambda: model.quality(text, text, classify)),
        ([model, text, classify], lambda: model.quality(text, text, classify, 10 ** 400)),
        ([model, text, classify, with_cause, root], lambda: model.quality(text, text, classify, with_cause)),
        ([model, text, classify], lambda: model.quality(text, classify=classify, raw=text)),
    ]
    for objects, call in scenarios:
        assert_counts_unchanged(objects, call, times=100)
