from typing import Callable, Sequence, final

__all__ = [
    "NgramModel",
    "byte_histogram",
    "utf8_check",
    "utf8_continuation_score",
    "high_byte_ratio",
    "null_byte_ratio",
    "cp1252_zone_ratio",
    "detect_null_pattern",
]

# classify(chars) answers, for each character of `chars` in order, whether it
# is a letter, whether it is bad and whether it is a symbol.
_Classify = Callable[[str], Sequence[tuple[bool, bool, bool]]]

def byte_histogram(data: bytes) -> list[int]: ...
def utf8_check(data: bytes) -> tuple[bool, float]: ...
def utf8_continuation_score(data: bytes) -> float: ...
def high_byte_ratio(data: bytes) -> float: ...
def null_byte_ratio(data: bytes) -> float: ...
def cp1252_zone_ratio(data: bytes) -> float: ...
def detect_null_pattern(data: bytes) -> int: ...
@final
class NgramModel:
    """Immutable corpus statistics only. No input text is retained between calls."""

    def __new__(cls, letters: str, pairs: Sequence[tuple[str, float]]) -> NgramModel: ...
    def score(self, text: str, bad: float, symbols: float) -> float:
        """Input is normalized by Python using the interpreter's Unicode tables."""
    def quality(
        self,
        raw: str,
        lower: str,
        classify: _Classify,
        minimum: float | None = None,
    ) -> tuple[float, float] | None:
        """Cache bounded Unicode scalar metadata, never input strings or sequences."""
