"""The native engine, sable._engine, and the model file that it maps
(sable/data/models.bin), loaded once, on first need, and shared by every
thread. Import the engine from here: `from ._native import engine`.

A sable imported from a source checkout (``python -m pytest tests`` run
from the repository root puts the root first on sys.path) has no compiled
module beside its Python files; the one of the sable installed in the same
environment is taken then, as _sable_core is from there too.
"""

from __future__ import annotations

import os
import sys

TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)

if TYPE_CHECKING:
    from types import ModuleType
    from typing import Optional

__all__ = ["MODEL_FILE", "engine", "models"]

MODEL_FILE = "models.bin"


def _installed_engine() -> Optional[ModuleType]:
    """sable._engine from another directory named sable on sys.path, the
    first that has it, or None."""
    import importlib.machinery
    import importlib.util

    here = os.path.dirname(os.path.realpath(__file__))
    for entry in sys.path:
        folder = os.path.join(entry or os.getcwd(), __package__)
        if not os.path.isdir(folder) or os.path.realpath(folder) == here:
            continue
        found = importlib.machinery.PathFinder.find_spec(f"{__package__}._engine", [folder])
        if found is None or found.loader is None:
            continue
        module = importlib.util.module_from_spec(found)
        sys.modules[found.name] = module
        try:
            found.loader.exec_module(module)
        except BaseException:
            del sys.modules[found.name]
            raise
        setattr(sys.modules[__package__], "_engine", module)
        return module
    return None


def _import_engine() -> ModuleType:
    name = f"{__package__}._engine"
    try:
        # __import__ rather than importlib.import_module: importlib's
        # package is no import of its own to pay for at start.
        __import__(name)
        return sys.modules[name]
    except ModuleNotFoundError as error:
        if error.name != name:
            raise
        found = _installed_engine()
        if found is None:
            raise
        return found


if TYPE_CHECKING:
    from . import _engine as engine
else:
    engine = _import_engine()

_models: Optional[engine.ModelSet] = None


def models() -> engine.ModelSet:
    """The model set of sable/data/models.bin. The first call maps it;
    threads that call at once may each map it, and one mapping is kept (the
    others close with their last reference). No lock, so that a process
    forked while another thread loads has nothing to wait for."""
    loaded = _models
    if loaded is None:
        loaded = _load()
    return loaded


def _load() -> engine.ModelSet:
    global _models
    path = os.path.join(os.path.dirname(__file__), "data", MODEL_FILE)
    if os.path.isfile(path):
        loaded = engine.load(path)
    else:
        # A package that is not on the file system (in a zip file): its
        # resource reader gives the bytes, and the engine keeps a copy.
        from importlib import resources
        resource = resources.files(__package__).joinpath("data").joinpath(MODEL_FILE)
        loaded = engine.load_bytes(resource.read_bytes(), str(resource))
    if _models is None:
        _models = loaded
    return _models
