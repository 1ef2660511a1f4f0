"""What the caller knows about the data: the codecs it may be in, and the
languages it is likely to be in. Names are checked here, once, so that the
decision only ever sees names it knows."""

from __future__ import annotations

import codecs

from . import _codecs

TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)

# The codecs detect() can answer, by Python's canonical name.
DETECTED = frozenset(
    [codec.name for codec in _codecs.LEGACY + _codecs.ISO2022]
    + ["ascii", "utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be",
       "utf-32", "utf-32-le", "utf-32-be"])

# Every message the hints give, in one place.
NOT_ITERABLE = "{argument} must be an iterable of names, not {type}"
NOT_A_NAME = "{argument} must hold names (str), not {type}"
EMPTY = "{argument} must name at least one {what}; use None for no hint"
UNKNOWN_ENCODING = "unknown encoding: {name!r}"
UNDETECTED_ENCODING = "sable does not detect the encoding {name!r}"
UNKNOWN_LANGUAGE = "unknown language: {name!r}"


if TYPE_CHECKING:
    from typing import Iterable, Optional


class Hints:
    """encodings: the only codecs the answer may be (sable's names), or
    None for any; languages: the ISO 639-1 codes to prefer, or None.
    Immutable, compared and hashed by value (not a dataclass)."""

    __slots__ = ("encodings", "languages")

    encodings: Optional[frozenset[str]]
    languages: Optional[frozenset[str]]

    def __init__(self, encodings: Optional[frozenset[str]] = None,
                 languages: Optional[frozenset[str]] = None) -> None:
        object.__setattr__(self, "encodings", encodings)
        object.__setattr__(self, "languages", languages)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"cannot assign to field {name!r}")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"cannot delete field {name!r}")

    def __repr__(self) -> str:
        return f"Hints(encodings={self.encodings!r}, languages={self.languages!r})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Hints) or other.__class__ is not Hints:
            return NotImplemented
        return (self.encodings, self.languages) == (other.encodings, other.languages)

    def __hash__(self) -> int:
        return hash((self.encodings, self.languages))

    def __reduce__(self) -> tuple[object, ...]:
        return Hints, (self.encodings, self.languages)


def make_hints(encodings: Optional[Iterable[str]],
               languages: Optional[Iterable[str]]) -> Optional[Hints]:
    """Hints from the caller's names, or None when there are none. Codec
    names may be any alias Python knows ("latin-1", "Shift_JIS"); language
    codes are matched without regard to case."""
    if encodings is None and languages is None:
        return None
    return Hints(None if encodings is None else _encodings(encodings),
                 None if languages is None else _languages(languages))


def _names(argument: str, names: Iterable[str], what: str) -> list[str]:
    if isinstance(names, (str, bytes, bytearray, memoryview)):
        raise TypeError(NOT_ITERABLE.format(argument=argument, type=type(names).__name__))
    try:
        items = list(names)
    except TypeError:
        raise TypeError(NOT_ITERABLE.format(argument=argument,
                                            type=type(names).__name__)) from None
    for name in items:
        if not isinstance(name, str):
            raise TypeError(NOT_A_NAME.format(argument=argument, type=type(name).__name__))
    if not items:
        raise ValueError(EMPTY.format(argument=argument, what=what))
    return items


def _encodings(names: Iterable[str]) -> frozenset[str]:
    found = set()
    for name in _names("encodings", names, "encoding"):
        try:
            canonical = codecs.lookup(name).name
        except LookupError:
            raise ValueError(UNKNOWN_ENCODING.format(name=name)) from None
        if canonical not in DETECTED:
            raise ValueError(UNDETECTED_ENCODING.format(name=name))
        found.add(canonical)
    return frozenset(found)


def _languages(names: Iterable[str]) -> frozenset[str]:
    known = model_languages()
    found = set()
    for name in _names("languages", names, "language"):
        code = name.lower()
        if code not in known:
            raise ValueError(UNKNOWN_LANGUAGE.format(name=name))
        found.add(code)
    return frozenset(found)


_languages_known: Optional[frozenset[str]] = None


def model_languages() -> frozenset[str]:
    """The languages of the engine's models, read from the model file on
    first use (mapping it, as the detection that follows needs it anyway).
    No lock: threads that read them at once find the same set, and a child
    forked meanwhile has nothing to wait for."""
    global _languages_known
    known = _languages_known
    if known is None:
        from ._native import models
        found = models()
        known = _languages_known = frozenset(
            str(found.info(model_id)["language"]) for model_id in found.ids)
    return known
