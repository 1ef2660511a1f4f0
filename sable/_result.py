"""What detect() returns."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional


@dataclass(frozen=True)
class Detection:
    """What detect() found.

    encoding: Python's canonical codec name, or None when the data is not text.
    language: ISO 639-1 code of the text's language, or None when unknown.
    confidence: 0.0-1.0.
    bom: the data starts with a byte order mark (which `encoding` removes).
    alternatives: the next-best guesses, best first.
    truncated: only a prefix of the data was read.
    """

    encoding: Optional[str]
    language: Optional[str]
    confidence: float
    bom: bool = False
    alternatives: tuple["Detection", ...] = ()
    truncated: bool = False
