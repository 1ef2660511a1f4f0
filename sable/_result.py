"""What detect() returns."""

# No `from __future__ import annotations`: the annotations stay objects, so
# that typing.get_type_hints(Detection) works although the class reports
# `sable` as its module, where Optional is not defined.

from dataclasses import dataclass
from typing import Any, Dict, Optional

from ._names import IANA_NAMES


@dataclass(frozen=True)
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

    `iana_name` is the encoding's name for iconv, browsers and HTTP headers;
    `to_dict()` is the whole answer as JSON-ready values.
    """

    __module__ = "sable"

    encoding: Optional[str]
    language: Optional[str]
    confidence: float
    bom: bool = False
    alternatives: tuple["Detection", ...] = ()
    truncated: bool = False
    language_confidence: float = 0.0

    @property
    def iana_name(self) -> Optional[str]:
        """The encoding's preferred MIME name in the IANA registry
        ("windows-1252", "Shift_JIS", "UTF-16LE", "macintosh"), or None when
        the data is not text. utf-8-sig is "UTF-8" (the mark is then part of
        the text); mac-cyrillic, which the registry lacks, is
        "x-mac-cyrillic", as browsers call it."""
        if self.encoding is None:
            return None
        return IANA_NAMES.get(self.encoding, self.encoding)

    def to_dict(self) -> Dict[str, Any]:
        """The fields, iana_name beside encoding, and the alternatives as
        dicts of their own: values that json.dumps takes as they are."""
        return {
            "encoding": self.encoding,
            "iana_name": self.iana_name,
            "language": self.language,
            "confidence": self.confidence,
            "bom": self.bom,
            "alternatives": [alternative.to_dict() for alternative in self.alternatives],
            "truncated": self.truncated,
            "language_confidence": self.language_confidence,
        }
