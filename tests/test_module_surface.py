"""What importing _sable_core exposes: names, signatures, docs, identity across imports."""

import importlib
import importlib.machinery
import importlib.util
import inspect
import sys
import types
from pathlib import Path

import pytest

import _sable_core as core

FUNCTIONS = ["byte_histogram", "utf8_check", "utf8_continuation_score", "high_byte_ratio",
             "null_byte_ratio", "cp1252_zone_ratio", "detect_null_pattern"]
HAS_MODEL = hasattr(core, "NgramModel")
SOURCE_TREE = Path(__file__).resolve().parents[1]


def expected_all():
    return (["NgramModel"] if HAS_MODEL else []) + FUNCTIONS


def test_imported_module_is_the_installed_extension():
    path = Path(core.__file__).resolve()
    assert path.name.endswith("_sable_core.abi3.so")
    assert not path.is_relative_to(SOURCE_TREE / "src"), path
    assert isinstance(core.__spec__.loader, importlib.machinery.ExtensionFileLoader)


def test_module_attributes():
    assert core.__name__ == "_sable_core"
    assert core.__doc__ == ""
    assert type(core.__all__) is list
    assert core.__all__ == expected_all()
    for name in core.__all__:
        assert hasattr(core, name)
    public = sorted(n for n in vars(core) if not n.startswith("_"))
    assert public == sorted(expected_all())


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_surface(name):
    f = getattr(core, name)
    assert isinstance(f, types.BuiltinFunctionType)
    assert f.__name__ == name
    assert f.__text_signature__ == "(data)"
    assert f.__doc__ is None
    assert f.__self__ is None
    assert f.__module__ == "_sable_core"
    sig = inspect.signature(f)
    assert str(sig) == "(data)"
    (param,) = sig.parameters.values()
    assert param.name == "data" and param.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert param.default is inspect.Parameter.empty


def test_reimport_gives_new_module_and_functions_but_same_class():
    old = sys.modules.pop("_sable_core")
    try:
        new = importlib.import_module("_sable_core")
    finally:
        sys.modules["_sable_core"] = old
    assert new is not old
    assert new.__all__ == old.__all__ and new.__all__ is not old.__all__
    assert new.__doc__ == ""
    for name in FUNCTIONS:
        f_new, f_old = getattr(new, name), getattr(old, name)
        assert f_new is not f_old
        assert f_new.__module__ == "_sable_core" and f_new.__self__ is None
        assert f_new(b"a\x00\xc3\xa9\xff" * 3) == f_old(b"a\x00\xc3\xa9\xff" * 3)
    if HAS_MODEL:
        assert new.NgramModel is old.NgramModel
    # the first module's functions keep working after the second import
    assert old.utf8_check(b"ab\xff") == (False, 2 / 3)


def test_functions_take_the_name_the_module_was_loaded_under():
    spec = importlib.util.spec_from_file_location("aliased._sable_core", core.__file__)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    assert mod.__name__ == "aliased._sable_core"
    assert mod.__all__ == expected_all()
    for name in FUNCTIONS:
        assert getattr(mod, name).__module__ == "aliased._sable_core"
    if HAS_MODEL:
        assert mod.NgramModel is core.NgramModel


@pytest.mark.skipif(not HAS_MODEL, reason="NgramModel is not part of this build")
def test_class_surface():
    cls = core.NgramModel
    assert cls.__module__ == "builtins"
    assert cls.__name__ == "NgramModel" and cls.__qualname__ == "NgramModel"
    assert cls.__doc__ == "Immutable corpus statistics only. No input text is retained between calls."
    assert cls.quality.__text_signature__ == "($self, raw, lower, classify, minimum=None)"
    assert cls.quality.__doc__ == "Cache bounded Unicode scalar metadata, never input strings or sequences."
    assert cls.score.__text_signature__ == "($self, text, bad, symbols)"
    assert cls.score.__doc__ == "Input is normalized by Python using the interpreter's Unicode tables."
    assert str(inspect.signature(cls.quality)) == "(self, /, raw, lower, classify, minimum=None)"
    assert str(inspect.signature(cls.score)) == "(self, /, text, bad, symbols)"
    own = sorted(n for n in vars(cls) if not n.startswith("__"))
    assert own == ["quality", "score"]


@pytest.mark.skipif(not HAS_MODEL, reason="NgramModel is not part of this build")
def test_class_is_final_and_slotless():
    import weakref

    with pytest.raises(TypeError):
        type("Derived", (core.NgramModel,), {})
    model = core.NgramModel("ab", [("ab", 2.0)])
    with pytest.raises(AttributeError):
        model.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(model)
    assert not hasattr(model, "__dict__")
