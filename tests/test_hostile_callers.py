"""Callers that attack the module from Python: arguments whose conversion hooks
empty the keyword dict that holds the other arguments, instances made without
their tables, classify recursing into quality, interrupts raised where a
failure would be ignored.

A fault here would end the interpreter, so each scenario that could crash
runs in a child interpreter of its own, which must exit cleanly after its own
checks (under the sanitizer build the child is instrumented too).
"""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _sable_core as core

# Helpers every child starts with. `fresh` makes objects that nothing but the
# call's keyword dict refers to (no interned string, no code constant), so
# that emptying the dict frees them unless the module holds its own reference.
PREAMBLE = '''
import gc
import sys
import _sable_core as sc

def fresh(text):
    return "".join(list(text))

def fresh_float(text):
    return float(fresh(text))

def empty_dicts_holding(obj):
    """Empties every dict that has obj as a value (the call's keyword dict),
    then collects, so that what only the dict held is gone."""
    for d in gc.get_referrers(obj):
        if type(d) is dict and any(v is obj for v in list(d.values())):
            d.clear()
    gc.collect()

def records(chars):
    return [(ch.isalpha(), ch == "?", ch == "-") for ch in chars]

def fresh_classify():
    def classify(chars):
        return records(chars)
    return classify

class Hook:
    """Empties the keyword dict from its conversion hook, then answers value."""
    def __init__(self, value):
        self.value = value
    def answer(self):
        empty_dicts_holding(self)
        return self.value

class Float(Hook):
    def __float__(self):
        return self.answer()

class Index(Hook):
    def __index__(self):
        return self.answer()

class Pairs:
    """A sequence of pairs whose __len__ empties the keyword dict."""
    def __init__(self, items):
        self.items = items
    def __len__(self):
        empty_dicts_holding(self)
        return len(self.items)
    def __getitem__(self, i):
        return self.items[i]

class Classify:
    """A classify that empties the keyword dict holding it before it answers."""
    def __call__(self, chars):
        empty_dicts_holding(self)
        return records(chars)

def model():
    return sc.NgramModel("abc", [("ab", 2.0), ("bc", 0.5), ("b ", 0.25)])
'''


def run_child(code, timeout=300):
    proc = subprocess.run([sys.executable, "-c", PREAMBLE + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, f"child exited with {proc.returncode}\n{proc.stderr[-4000:]}"
    assert proc.stdout.strip().endswith("ok"), proc.stdout[-2000:]
    return proc.stdout


# ---------------------------------------------------------------------------
# Every bound argument is held for the whole call: (call by keyword, the same
# call by position with plain objects). The hook empties the dict and drops
# what only the dict held before the module has finished with it.

KEYWORD_DICT_EMPTIED = {
    "quality minimum __float__ frees classify": (
        'model().quality(**{"raw": fresh("abc ab-?"), "lower": fresh("abc ab-?"),'
        ' "classify": fresh_classify(), "minimum": Float(-1.0)})',
        'model().quality("abc ab-?", "abc ab-?", records, -1.0)'),
    "quality minimum __index__ frees classify": (
        'model().quality(**{"raw": fresh("cab"), "lower": fresh("cab"),'
        ' "classify": fresh_classify(), "minimum": Index(-3)})',
        'model().quality("cab", "cab", records, -3)'),
    "quality classify frees itself and the texts": (
        'model().quality(**{"raw": fresh("ab ba?"), "lower": fresh("ab ba?"), "classify": Classify()})',
        'model().quality("ab ba?", "ab ba?", records)'),
    "score bad __float__ frees symbols": (
        'model().score(**{"text": fresh("ab bc"), "bad": Float(0.125), "symbols": fresh_float("0.375")})',
        'model().score("ab bc", 0.125, 0.375)'),
    "score bad __index__ frees symbols": (
        'model().score(**{"text": fresh("ab bc" * 400 + "жж"), "bad": Index(2),'
        ' "symbols": fresh_float("0.375")})',
        'model().score("ab bc" * 400 + "жж", 2, 0.375)'),
    "constructor pairs __len__ frees pairs": (
        'sc.NgramModel(**{"letters": fresh("abc"), "pairs": Pairs([(fresh("ab"), fresh_float("2.0"))])})'
        '.score("ab", 0, 0)',
        'sc.NgramModel("abc", [("ab", 2.0)]).score("ab", 0, 0)'),
    "constructor weight __float__ frees letters and pairs": (
        'sc.NgramModel(**{"pairs": [(fresh("ab"), Float(2.0)), (fresh("bc"), 1.0)], "letters": fresh("abc")})'
        '.score("abc", 0, 0)',
        'sc.NgramModel("abc", [("ab", 2.0), ("bc", 1.0)]).score("abc", 0, 0)'),
}


@pytest.mark.parametrize("case", list(KEYWORD_DICT_EMPTIED))
def test_keyword_arguments_outlive_their_dict(case):
    hostile, plain = KEYWORD_DICT_EMPTIED[case]
    run_child(f"""
        for _ in range(20):
            got = {hostile}
            want = {plain}
            assert got == want, (got, want)
        print("ok")
        """)


# ---------------------------------------------------------------------------
# Caller code that changes what the module is reading, for each other place
# where it runs during a call.

def test_caller_code_changing_the_inputs_under_the_call():
    run_child("""
        m = model()

        # A weight's __float__ empties the list of pairs: the items met so far
        # make the model, the rest is never seen.
        class Clearing:
            def __float__(self):
                pairs.clear()
                gc.collect()
                return 2.0
        pairs = [(fresh("ab"), Clearing()), (fresh("bc"), 9.0)]
        built = sc.NgramModel("abc", pairs)
        assert built.score("abc", 0, 0) == sc.NgramModel("abc", [("ab", 2.0)]).score("abc", 0, 0)

        # A record member that numpy would convert (a class named bool_ in
        # module numpy) empties classify's answer from its __bool__: the
        # record being read is kept, the answer ends early.
        class bool_:
            __module__ = "numpy"
            def __bool__(self):
                answer.clear()
                gc.collect()
                return True
        answer = []
        def classify(chars):
            answer.extend((bool_(), False, False) for _ in chars)
            return answer
        try:
            sc.NgramModel("", []).quality("xy", "xy", classify)
        except ValueError as exc:
            assert str(exc) == "one property record per scalar is required"
        else:
            raise AssertionError("a short answer was accepted")

        # A metaclass whose attribute lookups give the object another class
        # and drop the last reference to the old one while its name is read.
        class Meta(type):
            def __getattribute__(cls, name):
                if name in ("__name__", "__module__", "__qualname__") and holder:
                    holder.pop().__class__ = Plain
                    gc.collect()
                return super().__getattribute__(name)
        class Plain:
            pass
        for target in ("bool", "bytes"):
            holder = []
            obj = Meta("Doomed", (), {})()
            holder.append(obj)
            try:
                if target == "bool":
                    sc.NgramModel("", []).quality("q", "q", lambda chars: [(obj, False, False)])
                else:
                    sc.utf8_check(data=obj)
            except TypeError as exc:
                assert "object is not an instance of" in str(exc), exc
            else:
                raise AssertionError("a foreign object was accepted")
            del obj

        # Conversion hooks that call into the module again, on the same model.
        class Reentering:
            def __float__(self):
                assert m.score("abc", 0, 0) == m.score(fresh("abc"), 0.0, 0.0)
                assert m.quality("ab?", "ab?", records) == m.quality(fresh("ab?"), "ab?", records)
                sc.NgramModel("xy", [("xy", 1.0)]).quality("xyz", "xyz", records, Reentering2())
                return 0.5
        class Reentering2:
            def __float__(self):
                return m.score("ab", 0, 0)
        for _ in range(5):
            assert m.score(text=fresh("abc"), bad=Reentering(), symbols=0.0) == m.score("abc", 0.5, 0.0)
            assert m.quality(fresh("ab"), fresh("ab"), records, Reentering()) == m.quality("ab", "ab", records)
        print("ok")
        """)


# ---------------------------------------------------------------------------
# An instance made without its tables


NO_TABLES = "NgramModel object has no tables: it was not made by NgramModel(letters, pairs)"


def test_instance_without_tables_is_refused():
    run_child(f"""
        M = sc.NgramModel
        made = M("ab", [("ab", 1.0)])
        M.__new__ = staticmethod(lambda cls, *args, **kwargs: object.__new__(cls))
        half = M("ab", [("ab", 1.0)])
        assert type(half) is M
        def never(chars):
            raise AssertionError("classify called")
        calls = [
            lambda: half.score("ab", 0.0, 0.0),
            lambda: half.score(text="ab", bad=0, symbols=0),
            lambda: half.quality("ab", "ab", never),
            lambda: half.quality("", "", never, 1.0),
            lambda: M.score(half, "ab", 0, 0),
            lambda: M.quality(half, raw="ab", lower="ab", classify=never),
        ]
        for call in calls:
            try:
                call()
            except TypeError as exc:
                assert str(exc) == {NO_TABLES!r}, exc
            else:
                raise AssertionError("a model without tables answered")
        # Binding errors still come first.
        try:
            half.score("ab")
        except TypeError as exc:
            assert "missing 2 required positional arguments" in str(exc), exc
        repr(half)
        # A model made before keeps working; releasing either kind is safe.
        assert made.score("ab", 0, 0) == 1.0
        for _ in range(100):
            M("ab", [])
        del half, made
        gc.collect()
        print("ok")
        """)


def test_class_flags_are_unchanged():
    flags = core.NgramModel.__flags__
    assert flags & (1 << 9)  # heap type
    assert not flags & (1 << 10)  # not a base type
    assert not flags & (1 << 14)  # not tracked by the cycle collector
    if sys.version_info >= (3, 10):
        assert not flags & (1 << 8)  # not immutable


# ---------------------------------------------------------------------------
# classify calling quality on the same model, without end


@pytest.mark.parametrize("limit", [None, 100_000])
def test_recursion_through_classify_ends_in_recursion_error(limit):
    run_child(f"""
        if {limit!r}:
            sys.setrecursionlimit({limit!r})
        m = model()
        depth = [0]
        def classify(chars):
            depth[0] += 1
            # Each call has a scalar above U+FFFF, which is asked about every time.
            m.quality(chr(0x10000 + depth[0] % 1000), "", classify)
            return records(chars)
        for attempt in range(2):
            depth[0] = 0
            try:
                m.quality("\\U00010000", "", classify)
            except RecursionError:
                pass
            else:
                raise AssertionError("unbounded recursion ended without RecursionError")
            reached = depth[0] if attempt == 0 else reached
            assert depth[0] == reached  # the guard is left on every level
        assert m.quality("ab", "ab", records) == model().quality("ab", "ab", records)
        print("ok")
        """)


# ---------------------------------------------------------------------------
# Failures the module may ignore: ordinary errors are ignored as before,
# anything else ends the call unchanged.


class Interrupt(BaseException):
    pass


ORDINARY = [RuntimeError("refused"), TypeError("refused"), LookupError("refused")]
NOT_ORDINARY = [KeyboardInterrupt(), SystemExit(3), MemoryError(), Interrupt("stop")]


class RaisingLength:
    """A sequence that iterates correctly and whose __len__ raises."""

    def __init__(self, items, exc):
        self.items, self.exc = items, exc

    def __len__(self):
        raise self.exc

    def __getitem__(self, i):
        return self.items[i]


def raising_lookup_class(exc, names, name="Odd"):
    """A class whose metaclass raises exc for the attribute names given."""

    class Meta(type):
        def __getattribute__(cls, attr):
            if attr in names:
                raise exc
            return super().__getattribute__(attr)

    return Meta(name, (), {})


def record_member(member):
    """quality on one new character that classify answers with (member, False, False)."""
    return core.NgramModel("", []).quality("q", "q", lambda chars: [(member, False, False)])


IGNORED_FAILURES = {
    # where: (call with exc raised by the lookup, its outcome when exc is ignored)
    "pairs length": (
        lambda exc: core.NgramModel("ab", RaisingLength([("ab", 2.0)], exc)).score("ab", 0, 0),
        1.75),
    "classify answer length": (
        lambda exc: core.NgramModel("ab", []).quality(
            "ab", "ab", lambda chars: RaisingLength([(True, False, False)] * len(chars), exc)),
        (0.25, 0.0)),
    "type name of a refused argument": (
        lambda exc: core.utf8_check(raising_lookup_class(exc, ("__qualname__",))()),
        TypeError("argument 'data': '<failed to extract type name>' object is not an instance of 'bytes'")),
    "name of a record member's class": (
        lambda exc: record_member(raising_lookup_class(exc, ("__name__",))()),
        TypeError("'Odd' object is not an instance of 'bool'")),
    "module of a record member's class": (
        lambda exc: record_member(raising_lookup_class(exc, ("__module__",), name="bool_")()),
        TypeError("'bool_' object is not an instance of 'bool'")),
}


@pytest.mark.parametrize("where", list(IGNORED_FAILURES))
def test_ordinary_lookup_failures_are_ignored(where):
    call, outcome = IGNORED_FAILURES[where]
    for exc in ORDINARY:
        if isinstance(outcome, BaseException):
            with pytest.raises(type(outcome)) as info:
                call(exc)
            assert str(info.value) == str(outcome)
        else:
            assert call(exc) == outcome


@pytest.mark.parametrize("where", list(IGNORED_FAILURES))
@pytest.mark.parametrize("exc", NOT_ORDINARY, ids=lambda e: type(e).__name__)
def test_interrupts_and_memory_errors_pass_through(where, exc):
    call, _ = IGNORED_FAILURES[where]
    with pytest.raises(BaseException) as info:
        call(exc)
    assert info.value is exc
    assert exc.__cause__ is None


def test_numpy_booleans_still_convert():
    answer = [(np.bool_(True), np.False_, np.True_)]
    assert core.NgramModel("", []).quality("q", "q", lambda chars: answer) == (-3.0, 0.0)
