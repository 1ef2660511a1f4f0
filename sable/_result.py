"""What detect() returns."""

from __future__ import annotations

import sys

from ._names import IANA_NAMES

if sys.version_info >= (3, 10):
    # The annotations are objects, so that typing.get_type_hints(Detection)
    # works although the class reports `sable` as its module. `str | None`
    # needs no import (and equals typing.Optional[str]); 3.9 has only typing's.
    _STR_OR_NONE: object = str | None
else:
    from typing import Optional
    _STR_OR_NONE = Optional[str]

_REQUIRED = object()

# The fields, in order: (name, annotation, default or _REQUIRED). The
# constructor, repr, equality, hash, pickling, __replace__, __match_args__,
# __annotations__ and to_dict() all follow this table: a new field is one
# line here (with a default, after the last required one). An annotation
# given as a string is evaluated once the class exists.
_FIELDS = (
    ("encoding", _STR_OR_NONE, _REQUIRED),
    ("language", _STR_OR_NONE, _REQUIRED),
    ("confidence", float, _REQUIRED),
    ("bom", bool, False),
    ("alternatives", "tuple[Detection, ...]", ()),
    ("truncated", bool, False),
)
_NAMES = tuple(name for name, _, _ in _FIELDS)


class Detection:
    """What detect() found.

    encoding: Python's canonical codec name, or None when the data is not text.
    language: ISO 639-1 code of the text's language, or None when unknown.
    confidence: 0.0-1.0.
    bom: the data starts with a byte order mark (which `encoding` removes).
    alternatives: the next-best guesses, best first.
    truncated: only a prefix of the data was read.

    `iana_name` is the encoding's name for iconv, browsers and HTTP headers;
    `to_dict()` is the whole answer as JSON-ready values.

    A Detection is immutable, compared and hashed by value, and pickles. It
    is not a dataclass: for a changed copy use copy.replace(detection,
    truncated=True) (Python 3.13) or detection.__replace__(truncated=True),
    and to_dict() for its fields (dataclasses.replace and asdict do not
    apply).
    """

    __module__ = "sable"
    __slots__ = _NAMES
    __match_args__ = _NAMES

    # __init__ is made from _FIELDS below.

    def __setattr__(self, name: str, value: object) -> None:
        if type(self) is Detection or name in _NAMES:
            raise AttributeError(f"cannot assign to field {name!r}")
        object.__setattr__(self, name, value)

    def __delattr__(self, name: str) -> None:
        if type(self) is Detection or name in _NAMES:
            raise AttributeError(f"cannot delete field {name!r}")
        object.__delattr__(self, name)

    def _values(self) -> tuple[object, ...]:
        return tuple([getattr(self, name) for name in _NAMES])

    def __repr__(self) -> str:
        fields = ", ".join([f"{name}={getattr(self, name)!r}" for name in _NAMES])
        return f"{type(self).__qualname__}({fields})"

    def __eq__(self, other: object) -> bool:
        if other.__class__ is not self.__class__:
            return NotImplemented
        return self._values() == other._values()  # type: ignore[attr-defined]

    def __hash__(self) -> int:
        return hash(self._values())

    def __reduce__(self) -> tuple[object, ...]:
        return type(self), self._values()

    def __setstate__(self, state: object) -> None:
        # Pickled by an earlier sable, whose Detection was a dataclass: the
        # fields come as a dict, and one added since takes its default.
        if not isinstance(state, dict):
            raise TypeError(f"Detection state must be a dict, not {type(state).__name__}")
        for name, _, default in _FIELDS:
            value = state.get(name, default)
            if value is _REQUIRED:
                raise TypeError(f"Detection state lacks the field {name!r}")
            _SETTERS[name](self, value)

    def __replace__(self, **changes: object) -> Detection:
        """A copy with the fields given changed (copy.replace's protocol)."""
        fields = {name: getattr(self, name) for name in _NAMES}
        fields.update(changes)
        return type(self)(**fields)

    @property
    def iana_name(self) -> str | None:
        """The encoding's preferred MIME name in the IANA registry
        ("windows-1252", "Shift_JIS", "UTF-16LE", "macintosh"), or None when
        the data is not text. utf-8-sig is "UTF-8" (the mark is then part of
        the text); mac-cyrillic, which the registry lacks, is
        "x-mac-cyrillic", as browsers call it."""
        encoding = self.encoding
        if encoding is None:
            return None
        return IANA_NAMES.get(encoding, encoding)

    def to_dict(self) -> dict[str, object]:
        """The fields, iana_name beside encoding, and the alternatives as
        dicts of their own: values that json.dumps takes as they are."""
        found: dict[str, object] = {}
        for name in _NAMES:
            value = getattr(self, name)
            if name == "alternatives":
                value = [alternative.to_dict() for alternative in value]
            found[name] = value
            if name == "encoding":
                found["iana_name"] = self.iana_name
        return found


# Each slot's own setter: it stores past the __setattr__ that refuses.
_SETTERS = {name: getattr(Detection, name).__set__ for name in _NAMES}


def _make_init() -> object:
    # As a dataclass does, the constructor is compiled from the table: a real
    # signature (help(), inspect, IDEs) and Python's own argument errors.
    parameters = ", ".join(
        name if default is _REQUIRED else f"{name}=_default_{name}"
        for name, _, default in _FIELDS)
    body = "".join(f"    _set_{name}(self, {name})\n" for name in _NAMES)
    source = f"def __init__(self, {parameters}):\n{body}"
    namespace: dict[str, object] = {}
    for name, _, default in _FIELDS:
        namespace[f"_set_{name}"] = _SETTERS[name]
        namespace[f"_default_{name}"] = default
    exec(compile(source, "<sable.Detection.__init__>", "exec", dont_inherit=True), namespace)
    init = namespace["__init__"]
    init.__qualname__ = "Detection.__init__"  # type: ignore[attr-defined]
    init.__module__ = "sable"  # type: ignore[attr-defined]
    return init


Detection.__init__ = _make_init()  # type: ignore[method-assign]
Detection.__annotations__ = {
    name: eval(annotation, {"Detection": Detection}) if isinstance(annotation, str) else annotation
    for name, annotation, _ in _FIELDS}
Detection.__init__.__annotations__ = {**Detection.__annotations__, "return": None}
