"""Interpreter-boundary fuzzing of _sable_core with atheris.

Each input is a short script of calls: the seven byte functions, NgramModel
construction, score and quality on the models built so far, with random
argument shapes (positional, keyword, surplus, duplicated, unknown, missing)
and random argument objects (right types, subclasses, wrong types, objects
whose conversion hooks raise, sequences that fail half way), and quality with
classify callables that answer well or badly in every way the protocol
allows. Arguments are given by keyword as often as by position, and some of
them are hostile: their conversion hooks (__float__, __index__, __len__, the
classify call itself) empty the keyword dict that holds the call's arguments,
run the cycle collector, replace class attributes, call into the module
again, or raise KeyboardInterrupt, SystemExit, MemoryError or another
BaseException. Every call is checked against a verdict computed in pure
Python: the binding and conversion rules are re-stated below, the
computations come from the oracles in tests/. The module must give the same
result (bit-identical floats, same types) or raise the same exception type
with the same message.

Run:  python fuzz/fuzz_module.py [libFuzzer flags] [corpus dirs or files]
"""

import gc
import os
import struct
import sys
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

import atheris  # noqa: E402

with atheris.instrument_imports():
    import oracle_bytes  # noqa: E402
    import oracle_model  # noqa: E402

import _sable_core as core  # noqa: E402

try:
    import numpy as np
except ImportError:  # numpy booleans are then left out
    np = None

FUNCTIONS = list(oracle_bytes.FUNCTIONS)
MISSING = object()


class Mismatch(AssertionError):
    pass


# --------------------------------------------------------------------------
# Verdicts


class Raised:
    """The expected outcome of a failing call."""

    def __init__(self, exc):
        # The traceback's frames would keep the call's arguments alive.
        self.exc = exc.with_traceback(None)

    def __repr__(self):
        return f"Raised({type(self.exc).__name__}: {self.exc!s})"


def same_float(a, b):
    if a != a and b != b:
        return True
    return struct.pack("<d", a) == struct.pack("<d", b)


def same_value(got, want):
    if type(got) is not type(want):
        return False
    if isinstance(want, float):
        return same_float(got, want)
    if isinstance(want, (tuple, list)):
        return len(got) == len(want) and all(same_value(g, w) for g, w in zip(got, want))
    if isinstance(want, bool):
        return got is want
    return got == want


def describe_exc(exc):
    cause = exc.__cause__
    tail = f" (cause {type(cause).__name__}: {cause})" if cause is not None else ""
    return f"{type(exc).__name__}: {exc!s}{tail}"


def compare(what, got, want):
    """got: ('ok', value) or ('raised', exc); want: a value or Raised."""
    kind, value = got
    if isinstance(want, Raised):
        w = want.exc
        if kind != "raised":
            raise Mismatch(f"{what}: expected {describe_exc(w)}, got result {value!r}")
        if type(value) is not type(w) or str(value) != str(w):
            raise Mismatch(f"{what}: expected {describe_exc(w)}, got {describe_exc(value)}")
        wc, gc = w.__cause__, value.__cause__
        if (wc is None) != (gc is None) or (
            wc is not None and (type(wc) is not type(gc) or str(wc) != str(gc))
        ):
            raise Mismatch(f"{what}: expected {describe_exc(w)}, got {describe_exc(value)}")
        return
    if kind != "ok":
        raise Mismatch(f"{what}: expected result {want!r}, got {describe_exc(value)}")
    if not same_value(value, want):
        raise Mismatch(f"{what}: expected {want!r}, got {value!r}")


# Raised by hostile arguments; a real interrupt or memory error is no verdict.
class InjectedInterrupt(KeyboardInterrupt):
    pass


class InjectedExit(SystemExit):
    pass


class InjectedMemoryError(MemoryError):
    pass


class InjectedBaseException(BaseException):
    pass


INJECTED = (InjectedInterrupt, InjectedExit, InjectedMemoryError, InjectedBaseException)
# Makers of the exceptions a hook raises, a fresh one each time.
RAISERS = [
    lambda: InjectedInterrupt(), lambda: InjectedExit(2), lambda: InjectedMemoryError(),
    lambda: InjectedBaseException("stop"), lambda: RuntimeError("hook refused"),
    lambda: TypeError("hook type refused"),
]


def is_ordinary(exc):
    """An error that the module may ignore where a lookup is only a hint."""
    return isinstance(exc, Exception) and not isinstance(exc, MemoryError)


def run(call):
    try:
        return ("ok", call())
    except INJECTED as exc:
        return ("raised", exc)
    except MemoryError:
        raise
    except Exception as exc:  # noqa: BLE001 - every exception is a verdict
        return ("raised", exc)


# --------------------------------------------------------------------------
# Binding and conversion rules, in Python


def bind(full, params, required, args, kwargs):
    p, n = len(params), len(args)
    slots = [MISSING] * p
    for i in range(min(n, p)):
        slots[i] = args[i]
    if n > p:
        verb = "was" if n == 1 else "were"
        if p == required:
            raise TypeError(f"{full} takes {p} positional arguments but {n} {verb} given")
        raise TypeError(f"{full} takes from {required} to {p} positional arguments but {n} {verb} given")
    for key, value in kwargs.items():
        try:
            kb = str.encode(key, "utf-8")
        except UnicodeEncodeError:
            kb = None
        for i, name in enumerate(params):
            if kb == name.encode():
                if slots[i] is not MISSING:
                    raise TypeError(f"{full} got multiple values for argument '{name}'")
                slots[i] = value
                break
        else:
            raise TypeError(f"{full} got an unexpected keyword argument '{str(key)}'")
    if n < required:
        missing = [params[i] for i in range(required) if slots[i] is MISSING]
        if missing:
            k = len(missing)
            noun = "argument" if k == 1 else "arguments"
            quoted = [f"'{m}'" for m in missing]
            if k == 1:
                listed = quoted[0]
            elif k == 2:
                listed = f"{quoted[0]} and {quoted[1]}"
            else:
                listed = ", ".join(quoted[:-1]) + ", and " + quoted[-1]
            raise TypeError(f"{full} missing {k} required positional {noun}: {listed}")
    return slots


def mismatch(obj, target):
    """The exception for obj not being a target; the lookup of the type's
    name may raise one that must not be ignored instead."""
    if obj is None:
        return TypeError(f"'None' is not an instance of '{target}'")
    try:
        name = type(obj).__qualname__
    except BaseException as exc:  # noqa: BLE001
        if not is_ordinary(exc):
            return exc
        name = None
    if not isinstance(name, str):
        name = "<failed to extract type name>"
    return TypeError(f"'{name}' object is not an instance of '{target}'")


class ArgumentError(Exception):
    """Carries the exception that a conversion of argument `name` raised."""

    def __init__(self, name, exc):
        self.name, self.exc = name, exc


def argument_error(name, exc):
    if type(exc) is TypeError:
        new = TypeError(f"argument '{name}': {exc}")
        new.__cause__ = exc.__cause__
        return new
    return exc


def as_bytes(obj):
    if not isinstance(obj, bytes):
        raise mismatch(obj, "bytes")
    return bytes(memoryview(obj))


def as_str(obj):
    if not isinstance(obj, str):
        raise mismatch(obj, "str")
    str.encode(obj, "utf-8")  # a lone surrogate raises UnicodeEncodeError
    return str.__getitem__(obj, slice(None))


def as_double(obj):
    """The interpreter's float conversion (PyFloat_AsDouble), 3.10+ rules."""
    if isinstance(obj, float):
        return float.__float__(obj)
    t = type(obj)
    hook = getattr(t, "__float__", None)
    if hook is None:
        index = getattr(t, "__index__", None)
        if index is None:
            raise TypeError(f"must be real number, not {t.__name__}")
        value = index(obj)
        if not isinstance(value, int):
            raise TypeError(f"__index__ returned non-int (type {type(value).__name__})")
        return float(value)
    value = hook(obj)
    if not isinstance(value, float):
        raise TypeError(f"{t.__name__}.__float__ returned non-float (type {type(value).__name__})")
    return float.__float__(value)


def is_sequence(obj):
    if isinstance(obj, dict):
        return False
    return hasattr(type(obj), "__getitem__")


def as_items(obj, convert_item, str_message):
    if isinstance(obj, str):
        raise TypeError(str_message)
    if not is_sequence(obj):
        raise mismatch(obj, "Sequence")
    try:
        len(obj)  # the length hint: an ordinary error is ignored
    except BaseException as exc:  # noqa: BLE001
        if not is_ordinary(exc):
            raise
    out = []
    for item in iter(obj):
        out.append(convert_item(item))
    return out


def as_tuple(obj, n):
    if not isinstance(obj, tuple):
        raise mismatch(obj, "tuple")
    m = tuple.__len__(obj)
    if m != n:
        raise ValueError(f"expected tuple of length {n}, but got tuple of length {m}")
    return tuple(tuple.__getitem__(obj, i) for i in range(n))


def attr_is(t, name, expected):
    """Whether t.<name> is the str expected; an ordinary lookup error means no."""
    try:
        value = getattr(t, name)
    except BaseException as exc:  # noqa: BLE001
        if is_ordinary(exc):
            return False
        raise
    return isinstance(value, str) and str.__eq__(value, expected)


def as_bool(obj):
    if obj is True or obj is False:
        return obj
    t = type(obj)
    if (attr_is(t, "__name__", "bool_") or attr_is(t, "__name__", "bool")) and attr_is(t, "__module__", "numpy"):
        value = obj.__bool__()
        if value is True or value is False:
            return value
    raise mismatch(obj, "bool")


def convert(name, fn, obj):
    try:
        return fn(obj)
    except (Exception, *INJECTED) as exc:  # noqa: BLE001
        raise ArgumentError(name, exc) from None


# The wording that refuses a str where a sequence of items is wanted is the
# module's own; it is learnt once and must then be the same everywhere.
def _learn_str_refusal():
    try:
        core.NgramModel("", "ab")
    except TypeError as exc:
        text = str(exc)
    prefix = "argument 'pairs': "
    if not text.startswith(prefix):
        raise Mismatch(f"str refusal for pairs lacks the argument prefix: {text!r}")
    return text[len(prefix):]


STR_REFUSAL = _learn_str_refusal()


# --------------------------------------------------------------------------
# Argument objects


class BytesSub(bytes):
    def __len__(self):
        return 0


class StrSub(str):
    def __iter__(self):
        return iter("zz")


class StrKey(str):
    def __str__(self):
        return "shown-" + str.__str__(self)


class FloatSub(float):
    def __float__(self):
        return 99.0


class TupleSub(tuple):
    def __len__(self):
        return 7


class Outer:
    class Inner:
        pass


class HasFloat:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class HasIndex:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class MyTypeError(TypeError):
    pass


class FloatRaises:
    def __init__(self, make):
        self.make = make

    def __float__(self):
        raise self.make()


def _type_error_with_cause():
    try:
        raise KeyError("inner")
    except KeyError as inner:
        exc = TypeError("bad float")
        exc.__cause__ = inner
        return exc


FLOAT_FAILURES = [
    lambda: ValueError("float refused"),
    lambda: TypeError("float type refused"),
    lambda: MyTypeError("float subclass refused"),
    _type_error_with_cause,
    lambda: OverflowError("too big"),
]


class ItemSeq:
    """A sequence through __getitem__ only, that can fail at one index and
    whose __len__ can lie or raise."""

    def __init__(self, items, fail_at=None, length=None):
        self.items, self.fail_at, self.length = list(items), fail_at, length

    def __len__(self):
        if self.length is None:
            raise RuntimeError("len refused")
        return self.length

    def __getitem__(self, i):
        if i == self.fail_at:
            raise LookupError(f"item {i} refused")
        return self.items[i]  # IndexError ends the iteration


# --------------------------------------------------------------------------
# Hostile arguments

ARMED = [False]  # the hooks' side effects run only during the module's call
SAVED_METHODS = {name: core.NgramModel.__dict__[name] for name in ("score", "quality")}


def empty_dicts_holding(obj):
    """Empties the dicts that hold obj as a value: the call's keyword dict."""
    for d in gc.get_referrers(obj):
        if type(d) is dict and any(v is obj for v in list(d.values())):
            d.clear()


def replace_attributes(obj):
    """Replaces class attributes by equal ones: the module's methods, and the
    hooks of obj's class, the one that runs among them."""
    for name, method in SAVED_METHODS.items():
        setattr(core.NgramModel, name, method)
    cls = type(obj)
    for name in ("__float__", "__index__", "__len__", "__call__"):
        f = cls.__dict__.get(name)
        if isinstance(f, types.FunctionType):
            setattr(cls, name, types.FunctionType(f.__code__, f.__globals__, f.__name__, f.__defaults__,
                                                  f.__closure__))


def call_module_again(obj):
    """Calls into the module from the hook, on a model of its own (a call on
    the caller's model would change what its classify is asked)."""
    core.utf8_check(b"ab\xff")
    model = core.NgramModel("ab", [("ab", 1.0)])
    model.score("ab ba", 0.5, 0.25)
    model.quality("ab\U0001f600", "ab", lambda chars: [(True, False, False)] * len(chars))


ACTIONS = {
    "empty": empty_dicts_holding,
    "collect": lambda obj: gc.collect(),
    "replace": replace_attributes,
    "reenter": call_module_again,
}


class Hostile:
    """From its conversion hook: runs its actions (when armed), then raises a
    fresh exception from `raiser`, if any, or answers."""

    def __init__(self, actions, raiser):
        self.actions, self.raiser = actions, raiser

    def act(self):
        if ARMED[0]:
            for action in self.actions:
                ACTIONS[action](self)
        if self.raiser is not None:
            raise self.raiser()

    def __repr__(self):
        raises = "" if self.raiser is None else f" raising {type(self.raiser()).__name__}"
        return f"<{type(self).__name__} {'+'.join(self.actions)}{raises}>"


class HostileNumber(Hostile):
    def __init__(self, value, actions, raiser):
        super().__init__(actions, raiser)
        self.value = value


class HostileFloat(HostileNumber):
    def __float__(self):
        self.act()
        return self.value


class HostileIndex(HostileNumber):
    def __index__(self):
        self.act()
        return self.value


class HostilePairs(Hostile):
    """A sequence whose __len__ (the length hint) is the hook."""

    def __init__(self, items, actions, raiser):
        super().__init__(actions, raiser)
        self.items = items

    def __len__(self):
        self.act()
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def odd_class(raiser, names, name="Odd"):
    """A class whose metaclass raises a fresh raiser() for the attribute names
    given: the module's lookups of a type's names meet the exception."""

    class Meta(type):
        def __getattribute__(cls, attr):
            if attr in names:
                raise raiser()
            return super().__getattribute__(attr)

    return Meta(name, (), {})


SPECIAL_FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 7.5, 1e308, -1e308, 5e-324,
                  float("inf"), float("-inf"), float("nan"), 1.75, 1.76,
                  1.75 + oracle_model.CEILING_SLACK]
CHARS = list("abcdezAB \t-?!.") + list("éüÿ\xa0\x7f\x80") + list("жЖщ") + ["中", "\uffff", "\u0100",
         "\U00010000", "\U0001f600", "\U0010ffff", "\x00"]


class Gen:
    def __init__(self, fdp):
        self.fdp = fdp

    def int(self, lo, hi):
        return self.fdp.ConsumeIntInRange(lo, hi)

    def chance(self, percent):
        return self.fdp.ConsumeIntInRange(0, 99) < percent

    def pick(self, items):
        return items[self.fdp.ConsumeIntInRange(0, len(items) - 1)]

    def actions(self):
        return [name for name in ACTIONS if self.chance(40)] or ["empty"]

    def raiser(self):
        return self.pick(RAISERS) if self.chance(30) else None

    def hostile_number(self):
        if self.chance(50):
            return HostileFloat(self.float(), self.actions(), self.raiser())
        return HostileIndex(self.int(-3, 3), self.actions(), self.raiser())

    def odd_object(self):
        return odd_class(self.pick(RAISERS), ("__qualname__",))()

    def float(self):
        if self.chance(60):
            return self.pick(SPECIAL_FLOATS)
        return self.fdp.ConsumeFloat()

    def text(self, max_len=24):
        if self.chance(15):
            return self.fdp.ConsumeUnicode(self.int(0, max_len))  # may hold lone surrogates
        return "".join(self.pick(CHARS) for _ in range(self.int(0, max_len)))

    def data(self):
        k = self.int(0, 5)
        if k == 0:
            return self.fdp.ConsumeBytes(self.int(0, 700))
        if k == 1:  # UTF-16/32-looking layouts and UTF-8 text
            text = self.text(80)
            enc = self.pick(["utf-8", "utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be", "latin-1"])
            return text.encode(enc, "surrogatepass" if enc.startswith("utf") else "replace")
        return self.fdp.ConsumeBytes(self.int(0, 64))

    # Values for one parameter kind; mostly right, sometimes wrong.
    def bytes_arg(self):
        if self.chance(80):
            return self.data()
        return self.pick([
            lambda: BytesSub(self.data()), lambda: bytearray(self.data()),
            lambda: memoryview(self.data()), lambda: self.text(), lambda: None,
            lambda: 3, lambda: [1, 2], lambda: Outer.Inner(), self.odd_object,
        ])()

    def str_arg(self):
        if self.chance(85):
            return self.text()
        return self.pick([
            lambda: StrSub(self.text()), lambda: self.data(), lambda: None, lambda: 5,
            lambda: ["a"], lambda: Outer.Inner(), lambda: "\ud800x", self.odd_object,
        ])()

    def float_arg(self):
        if self.chance(65):
            return self.float()
        if self.chance(25):
            return self.hostile_number()
        return self.pick([
            lambda: self.int(-5, 5), lambda: True, lambda: False, lambda: 10 ** 400,
            lambda: -(10 ** 309), lambda: FloatSub(self.float()), lambda: HasFloat(self.float()),
            lambda: HasFloat("no"), lambda: HasIndex(self.int(-3, 3)), lambda: HasIndex(10 ** 400),
            lambda: FloatRaises(self.pick(FLOAT_FAILURES)), lambda: "1.0", lambda: None,
            lambda: [1.0], lambda: b"1",
        ])()

    def minimum_arg(self):
        return None if self.chance(30) else self.float_arg()

    def pair_item(self, clean):
        if clean:
            text = "".join(self.pick(CHARS[:22]) for _ in range(self.int(0, 3)))
            return (text, self.float())
        if self.chance(80):
            text = "".join(self.pick(CHARS[:22]) for _ in range(self.int(0, 3)))
            return (text, self.float_arg() if self.chance(20) else self.float())
        return self.pick([
            lambda: [self.text(3), 1.0], lambda: (self.text(3),), lambda: ("ab", 1.0, 2.0),
            lambda: (5, 1.0), lambda: (StrSub("ab"), 2.0), lambda: TupleSub(("ab", 3.0)),
            lambda: ("\udc80b", 1.0), lambda: None, lambda: "ab",
        ])()

    def pairs_arg(self):
        clean = self.chance(70)
        items = [self.pair_item(clean) for _ in range(self.int(0, 12))]
        k = self.int(0, 19)
        if k < 11:
            return items
        if k < 13:
            return HostilePairs(items, self.actions(), self.raiser())
        return self.pick([
            lambda: tuple(items), lambda: ItemSeq(items, length=self.int(0, 10 ** 6)),
            lambda: ItemSeq(items), lambda: ItemSeq(items, fail_at=self.int(0, len(items))),
            lambda: b"", lambda: self.data(), lambda: "ab", lambda: {"ab": 1.0},
            lambda: {("ab", 1.0)}, lambda: (i for i in items), lambda: 5, lambda: None,
        ])()


# --------------------------------------------------------------------------
# classify callables


def record_for(seed):
    def record(ch):
        h = (ord(ch) * 2654435761 + seed * 40503) & 0xFFFFFFFF
        h ^= h >> 13
        return (bool(h & 1), bool(h & 2), bool(h & 4))

    return record


class Record3(tuple):
    pass


class InterruptingLength(ItemSeq):
    """An answer whose __len__ raises what must not be ignored."""

    def __init__(self, items, raiser):
        super().__init__(items)
        self.raiser = raiser

    def __len__(self):
        raise self.raiser()


ANSWER_MODES = [
    "list", "list", "list", "tuple", "namedish", "itemseq", "numpy", "reenter",
    "short", "long", "str", "generator", "none", "set", "dict", "int",
    "item_list", "item_len2", "item_int", "item_none", "item_odd_class", "iter_fails",
    "len_interrupt", "raise_value", "raise_type", "raise_interrupt", "not_callable",
]


def make_answer(mode, query, record, pos, model):
    """The object that classify returns for `query` in `mode`; `pos` picks the
    record position that a faulty mode spoils."""
    recs = [record(ch) for ch in query]
    n = len(recs)
    p = pos % n if n else 0
    if mode in ("list", "reenter"):
        if mode == "reenter" and model is not None:
            model.score(query, 0, 0)  # the lock is held; a nested call must be fine
        return recs
    if mode == "tuple":
        return tuple(recs)
    if mode == "namedish":
        return [Record3(r) for r in recs]
    if mode == "itemseq":
        return ItemSeq(recs, length=n + 5)
    if mode == "numpy":
        if np is None:
            return recs
        return [tuple(np.bool_(x) for x in r) for r in recs]
    if mode == "short":
        return recs[:-1]
    if mode == "long":
        return recs + [(False, False, False)]
    if mode == "str":
        return "x" * n
    if mode == "generator":
        return (r for r in recs)
    if mode == "none":
        return None
    if mode == "set":
        return set(recs)
    if mode == "dict":
        return {}
    if mode == "int":
        return n
    if mode == "item_list":
        recs[p] = list(recs[p])
    elif mode == "item_len2":
        recs[p] = recs[p][:2]
    elif mode == "item_int":
        recs[p] = (1, False, False)
    elif mode == "item_none":
        recs[p] = (True, None, False)
    elif mode == "item_odd_class":  # the lookups of its class's names raise
        names = ("__name__",) if pos % 2 else ("__module__",)
        recs[p] = (odd_class(RAISERS[pos % len(RAISERS)], names, name="bool_")(), False, False)
    elif mode == "iter_fails":
        return ItemSeq(recs, fail_at=pos % (n + 1))
    elif mode == "len_interrupt":
        return InterruptingLength(recs, RAISERS[pos % 4])
    elif mode == "raise_value":
        raise ValueError("classify refused")
    elif mode == "raise_type":
        raise TypeError("classify type refused")
    elif mode == "raise_interrupt":
        raise InjectedInterrupt()
    return recs


class Classify:
    """Answers in `mode`; with actions, runs them first (when armed), as a
    hostile argument's hook does."""

    def __init__(self, mode, seed, pos, model=None, actions=()):
        self.mode, self.record, self.pos, self.model = mode, record_for(seed), pos, model
        self.actions = actions
        self.queries = []

    def __call__(self, query):
        self.queries.append(query)
        if ARMED[0]:
            for action in self.actions:
                ACTIONS[action](self)
        return make_answer(self.mode, query, self.record, self.pos, self.model)


def expected_records(mode, query, record, pos):
    """The verdict of the module's answer conversion, restated in Python."""
    if mode == "not_callable":
        raise TypeError("'int' object is not callable")
    answer = make_answer(mode, query, record, pos, None)

    def record3(item):
        return tuple(as_bool(x) for x in as_tuple(item, 3))

    recs = as_items(answer, record3, STR_REFUSAL)
    if len(recs) != len(query):
        raise ValueError("one property record per scalar is required")
    return recs


# --------------------------------------------------------------------------
# Calls


PARAMS = {
    "function": (("data",), 1),
    "new": (("letters", "pairs"), 2),
    "score": (("text", "bad", "symbols"), 3),
    "quality": (("raw", "lower", "classify", "minimum"), 3),
}
BAD_KEYS = ["Data", "x", "data ", "dätä", "\ud800", StrKey("zz"), "minimum_", "self"]


def shape(g, params, required, values):
    """Positional tuple and keyword dict for the parameter values: all by
    keyword (in some order) as often as all by position, otherwise any mix of
    positional, keyword, surplus, duplicated, unknown and missing arguments."""
    p = len(params)
    k = g.int(0, 9)
    if k < 4:
        n = p if g.chance(50) else required
        return tuple(values[:n]), {}
    if k < 8:
        shift = g.int(0, p - 1)
        order = list(range(shift, p)) + list(range(shift))
        if g.chance(50):
            order.reverse()
        return (), {params[i]: values[i] for i in order if i < required or g.chance(50)}
    n = g.int(0, p + 2)
    args = [values[i] if i < p else values[i % p] for i in range(n)]
    kwargs = {}
    order = list(range(n, p))
    if order and g.chance(30):
        order.reverse()
    for i in order:
        if i >= required and g.chance(50):
            continue  # optional, left out
        if g.chance(92):
            kwargs[params[i]] = values[i]
    if g.chance(8) and n > 0:
        kwargs[params[g.int(0, min(n, p) - 1)]] = values[0]  # given twice
    if g.chance(8):
        kwargs[g.pick(BAD_KEYS)] = values[0]
    return tuple(args), kwargs


def check_call(what, full, params, required, args, kwargs, convert_fns, compute):
    """Binds and converts in Python, runs compute(converted) for the verdict,
    and returns the converted values (or None when the call must fail)."""
    try:
        slots = bind(full, params, required, args, kwargs)
        converted = []
        for name, fn, obj in zip(params, convert_fns, slots):
            converted.append(convert(name, fn, obj))
    except ArgumentError as err:
        return None, Raised(argument_error(err.name, err.exc))
    except TypeError as exc:
        return None, Raised(exc)
    return converted, None


def module_call(fn, args, kwargs):
    """The module's call, with the hostile hooks' side effects on. The caller
    keeps no other reference to the keyword arguments, so a hook that empties
    kwargs frees whatever the module does not hold itself."""
    ARMED[0] = True
    try:
        return run(lambda: fn(*args, **kwargs))
    finally:
        ARMED[0] = False


def call_function(g):
    name = g.pick(FUNCTIONS)
    fn = getattr(core, name)
    params, required = PARAMS["function"]
    values = [g.bytes_arg()]
    args, kwargs = shape(g, params, required, values)
    converted, verdict = check_call(name, f"{name}()", params, required, args, kwargs, [as_bytes], None)
    if verdict is None:
        verdict = oracle_bytes.FUNCTIONS[name](converted[0])
        if name == "utf8_check":
            verdict = tuple(verdict)
    what = f"{name}(*{args!r:.200}, **{kwargs!r:.200})"
    del values, converted
    compare(what, module_call(fn, args, kwargs), verdict)


def convert_pairs(obj):
    def item(it):
        text, weight = as_tuple(it, 2)
        return (as_str(text), as_double(weight))

    return as_items(obj, item, STR_REFUSAL)


def call_new(g, models):
    params, required = PARAMS["new"]
    values = [g.text() if g.chance(80) else g.str_arg(), g.pairs_arg()]
    args, kwargs = shape(g, params, required, values)
    converted, verdict = check_call("new", "NgramModel.__new__()", params, required, args, kwargs,
                                    [as_str, convert_pairs], None)
    what = f"NgramModel(*{args!r:.300}, **{kwargs!r:.200})"
    del values
    got = module_call(core.NgramModel, args, kwargs)
    if verdict is not None:
        compare(what, got, verdict)
        return
    if got[0] != "ok" or type(got[1]) is not core.NgramModel:
        raise Mismatch(f"{what}: expected a model, got {got!r}")
    models.append((got[1], oracle_model.OracleModel(converted[0], converted[1])))


def call_score(g, models):
    model, oracle = g.pick(models)
    params, required = PARAMS["score"]
    values = [g.str_arg(), g.float_arg(), g.float_arg()]
    args, kwargs = shape(g, params, required, values)
    converted, verdict = check_call("score", "NgramModel.score()", params, required, args, kwargs,
                                    [as_str, as_double, as_double], None)
    if verdict is None:
        verdict = oracle.score(*converted)
    what = f"score(*{args!r:.300}, **{kwargs!r:.200})"
    del values, converted
    compare(what, module_call(model.score, args, kwargs), verdict)


def call_quality(g, models):
    model, oracle = g.pick(models)
    params, required = PARAMS["quality"]
    mode = g.pick(ANSWER_MODES)
    seed, pos = g.int(0, 3), g.int(0, 64)
    actions = g.actions() if g.chance(20) else ()
    classify = 17 if mode == "not_callable" else Classify(mode, seed, pos, model, actions)
    queries = classify.queries if isinstance(classify, Classify) else None
    raw = g.str_arg()
    lower = raw.lower() if isinstance(raw, str) and g.chance(50) else g.str_arg()
    values = [raw, lower, classify, g.minimum_arg()]
    args, kwargs = shape(g, params, required, values)

    def opt_double(obj):
        return None if obj is MISSING or obj is None else as_double(obj)

    converted, verdict = check_call("quality", "NgramModel.quality()", params, required, args, kwargs,
                                    [as_str, as_str, lambda c: c, opt_double], None)
    pending = []
    if verdict is None:
        raw_s, lower_s, _, minimum = converted
        pending = oracle.pending(raw_s, lower_s)
        verdict = None
        if pending:
            query = "".join(map(chr, pending))
            try:
                expected_records(mode, query, record_for(seed), pos)
            except (Exception, *INJECTED) as exc:  # noqa: BLE001
                verdict = Raised(exc)
        if verdict is None:
            rec = record_for(seed)
            verdict = oracle.quality(raw_s, lower_s, lambda q: [rec(ch) for ch in q], minimum)

    what = f"quality(*{args!r:.300}, **{kwargs!r:.200}) mode={mode}"
    del values, converted, raw, lower, classify
    compare(what, module_call(model.quality, args, kwargs), verdict)
    if queries is not None:
        if not pending and queries:
            raise Mismatch(f"{what}: classify called with {queries!r} although nothing was pending")
        if pending:
            if len(queries) != 1:
                raise Mismatch(f"{what}: classify called {len(queries)} times, expected once")
            q = queries[0]
            if len(q) != len(pending) or set(map(ord, q)) != set(pending):
                raise Mismatch(f"{what}: query {q!r} is not the pending set {pending!r}")


def call_foreign_receiver(g):
    method = g.pick(["score", "quality"])
    obj = g.pick([1, "x", None, b"", Outer.Inner()])
    got = run(lambda: getattr(core.NgramModel, method)(obj, "a", 0, 0))
    if got[0] != "raised" or type(got[1]) is not TypeError:
        raise Mismatch(f"NgramModel.{method} on a {type(obj).__name__}: expected TypeError, got {got!r}")


def TestOneInput(data):
    fdp = atheris.FuzzedDataProvider(data)
    g = Gen(fdp)
    models = []
    for _ in range(g.int(1, 6)):
        if fdp.remaining_bytes() == 0:
            break
        k = g.int(0, 9)
        if k <= 2:
            call_function(g)
        elif k <= 4 or not models:
            call_new(g, models)
        elif k <= 6:
            call_score(g, models)
        elif k <= 8:
            call_quality(g, models)
        else:
            call_foreign_receiver(g)


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
