"""What detect() returns."""

# No `from __future__ import annotations`: the annotations of
# Detection.__init__, which are the fields', are objects when it is defined,
# so that typing.get_type_hints(Detection) works although the class reports
# `sable` as its module.

import sys

from ._names import IANA_NAMES

TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)
if TYPE_CHECKING or sys.version_info < (3, 10):
    from typing import Optional
else:
    class _OptionalOf:
        # Optional[X] as `X | None`, which equals typing.Optional[X] and
        # needs no import of typing (3.9 has no `X | None`: typing's there).
        def __getitem__(self, annotation: type) -> object:
            return annotation | None

    Optional = _OptionalOf()


class Detection:
    """What detect() found.

    encoding: Python's canonical codec name, or None when the data is not text.
    language: ISO 639-1 code of the text's language, or None when unknown.
    confidence: 0.0-1.0.
    bom: the data starts with a byte order mark (which `encoding` removes).
    alternatives: the next-best guesses, best first.
    truncated: only a prefix of the data was read.
    language_confidence: 0.0-1.0, how likely `language` is right (0.0 when
    it is None). Both confidences are calibrated: of the answers given at
    0.9, about nine in ten are right.
    declared: the charset the data declares in its first bytes (an HTML
        <meta>, an XML declaration, a Python coding line, a CSS @charset, a
        MIME Content-Type): the codec it names, as `encoding` would, or the
        label itself, lower-cased, when sable has no codec for it; None
        when it declares none.
    overruled: there was a declaration and the answer goes against it (the
        bytes contradict it, or sable cannot follow it).

    `iana_name` is the encoding's name for iconv, browsers and HTTP headers;
    `to_dict()` is the whole answer as JSON-ready values.

    A Detection is immutable, compared and hashed by value, and pickles. It
    is not a dataclass: for a changed copy use copy.replace(detection,
    truncated=True) (Python 3.13) or detection.__replace__(truncated=True),
    and to_dict() for its fields (dataclasses.replace and asdict do not
    apply).
    """

    __module__ = "sable"
    # The fields' values, in the order of __init__'s parameters.
    __slots__ = ("_values",)

    # The fields are __init__'s parameters: their names, order, defaults and
    # annotations make the properties, repr, equality, hash, pickling,
    # __replace__, __match_args__, __annotations__ and to_dict(), so that a
    # new field is one more parameter here (with a default, at the end), and
    # its line among the declarations for type checkers below.
    def __init__(self, encoding: Optional[str], language: Optional[str], confidence: float,
                 bom: bool = False, alternatives: "tuple[Detection, ...]" = (),
                 truncated: bool = False, language_confidence: float = 0.0,
                 declared: Optional[str] = None, overruled: bool = False) -> None:
        # locals() is the parameters alone here, self first.
        _set_values(self, tuple(locals().values())[1:])

    def __setattr__(self, name: str, value: object) -> None:
        if type(self) is Detection or name in _NAMES or name == "_values":
            raise AttributeError(f"cannot assign to field {name!r}")
        object.__setattr__(self, name, value)

    def __delattr__(self, name: str) -> None:
        if type(self) is Detection or name in _NAMES or name == "_values":
            raise AttributeError(f"cannot delete field {name!r}")
        object.__delattr__(self, name)

    def __repr__(self) -> str:
        fields = ", ".join([f"{name}={value!r}" for name, value in zip(_NAMES, self._values)])
        return f"{type(self).__qualname__}({fields})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Detection) or other.__class__ is not self.__class__:
            return NotImplemented
        return self._values == other._values

    def __hash__(self) -> int:
        return hash(self._values)

    def __reduce__(self) -> tuple[object, ...]:
        return type(self), self._values

    def __setstate__(self, state: object) -> None:
        # Pickled by an earlier sable, whose Detection was a dataclass: the
        # fields come as a dict, and one added since takes its default.
        if not isinstance(state, dict):
            raise TypeError(f"Detection state must be a dict, not {type(state).__name__}")
        values = []
        for place, name in enumerate(_NAMES):
            if name in state:
                values.append(state[name])
            elif place >= _FIRST_DEFAULT:
                values.append(_DEFAULTS[place - _FIRST_DEFAULT])
            else:
                raise TypeError(f"Detection state lacks the field {name!r}")
        _set_values(self, tuple(values))

    def __replace__(self, **changes: object) -> "Detection":
        """A copy with the fields given changed (copy.replace's protocol)."""
        fields = dict(zip(_NAMES, self._values))
        fields.update(changes)
        return type(self)(**fields)  # type: ignore[arg-type]

    @property
    def iana_name(self) -> Optional[str]:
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
        for name, value in zip(_NAMES, self._values):
            if name == "alternatives":
                value = [alternative.to_dict() for alternative in value]  # type: ignore[attr-defined]
            found[name] = value
            if name == "encoding":
                found["iana_name"] = self.iana_name
        return found

    if TYPE_CHECKING:
        _values: tuple[object, ...]
        # The fields as the properties made below give them (type checkers
        # do not see those).
        encoding: Optional[str]
        language: Optional[str]
        confidence: float
        bom: bool
        alternatives: "tuple[Detection, ...]"
        truncated: bool
        language_confidence: float
        declared: Optional[str]
        overruled: bool


# The slot's own setter: it stores past the __setattr__ that refuses.
_set_values = Detection.__dict__["_values"].__set__

_init = Detection.__init__.__code__
_NAMES: tuple[str, ...] = _init.co_varnames[1:_init.co_argcount]
_DEFAULTS: tuple[object, ...] = Detection.__init__.__defaults__ or ()
_FIRST_DEFAULT = len(_NAMES) - len(_DEFAULTS)
del _init


def _field(place: int) -> property:
    def get(self: Detection) -> object:
        return self._values[place]
    return property(get, doc=f"The field {_NAMES[place]!r} (read-only).")


for _place, _name in enumerate(_NAMES):
    setattr(Detection, _name, _field(_place))
del _place, _name
Detection.__match_args__ = _NAMES  # type: ignore[attr-defined, misc]


def _annotations() -> dict[str, object]:
    # Those given as strings (naming Detection before it was) evaluated.
    written = Detection.__init__.__annotations__
    return {name: eval(written[name], {"Detection": Detection})
            if isinstance(written[name], str) else written[name] for name in _NAMES}


Detection.__annotations__ = _annotations()


def detection_of(values: tuple[object, ...]) -> Detection:
    """Detection(*values), made without __init__'s handling of arguments
    (an answer of the engine has up to six Detections): the fields' values
    in order, the required ones at least, those left off at the end taking
    their defaults."""
    if len(values) < len(_NAMES):
        values = values + _DEFAULTS[len(values) - _FIRST_DEFAULT:]
    detection: Detection = _new(Detection)
    _set_values(detection, values)
    return detection


_new = object.__new__
