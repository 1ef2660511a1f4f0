"""How _sable_core reads to a type checker: `mypy --strict tests/typing_usage.py`.

The top half is ordinary, correct use of every function and method; it also
runs as a script.  The block under TYPE_CHECKING holds misuse that the stubs
must reject: each line carries `# type: ignore[code]`, and because --strict
reports an ignore comment that silences nothing, a stub that accepted the
misuse would fail the check.
"""

from __future__ import annotations

import unicodedata
from typing import TYPE_CHECKING, NamedTuple, Sequence

import _sable_core
from _sable_core import (
    NgramModel,
    byte_histogram,
    cp1252_zone_ratio,
    detect_null_pattern,
    high_byte_ratio,
    null_byte_ratio,
    utf8_check,
    utf8_continuation_score,
)


class Record(NamedTuple):
    letter: bool
    bad: bool
    symbol: bool


def classify(chars: str) -> list[tuple[bool, bool, bool]]:
    return [(unicodedata.category(c)[0] == "L", unicodedata.category(c) == "Cc",
             unicodedata.category(c)[0] == "S") for c in chars]


def classify_records(chars: str) -> tuple[Record, ...]:
    return tuple(Record(*record) for record in classify(chars))


def best_of(model: NgramModel, texts: Sequence[str]) -> tuple[str, float] | None:
    best: tuple[str, float] | None = None
    for text in texts:
        minimum = None if best is None else best[1]
        result = model.quality(text, text.lower(), classify, minimum)
        if result is not None:
            quality, _bad_share = result
            best = (text, quality)
    return best


data: bytes = "naïve café".encode("utf-8")
histogram: list[int] = byte_histogram(data)
valid, prefix = utf8_check(data)
is_valid: bool = valid
prefix_share: float = prefix
shares: list[float] = [
    utf8_continuation_score(data),
    high_byte_ratio(data=data),
    null_byte_ratio(data),
    cp1252_zone_ratio(data),
]
layout: int = detect_null_pattern(data)
names: list[str] = _sable_core.__all__

model = NgramModel("abc", [("ab", 2.0), ("bc", 1)])
model_by_keyword = NgramModel(letters="ab", pairs=(("ab", 0.5),))
score: float = model.score("abc", 0.0, 0)
score_by_keyword: float = model.score(text="abc", bad=0, symbols=0.25)
quality = model.quality("abc", "abc", classify)
if quality is not None:
    value, bad_share = quality
    total: float = value + bad_share
model.quality("abc", "abc", classify_records, minimum=None)
model.quality(raw="abc", lower="abc",
              classify=lambda chars: [Record(True, False, False)] * len(chars),
              minimum=0.5)
winner = best_of(model_by_keyword, ["ab", "ba"])

if TYPE_CHECKING:
    byte_histogram("text")  # type: ignore[arg-type]
    utf8_check(None)  # type: ignore[arg-type]
    detect_null_pattern(data, data)  # type: ignore[call-arg]
    wrong_histogram: list[str] = byte_histogram(data)  # type: ignore[assignment]
    unchecked: tuple[float, float] = model.quality("a", "a", classify)  # type: ignore[assignment]
    model.quality("a", "a", classify, "0.5")  # type: ignore[arg-type]
    model.quality("a", "a", lambda chars: [(1, 0, 0)])  # type: ignore[list-item]
    model.quality("a", "a", str.upper)  # type: ignore[arg-type]
    model.score("a", 0.0)  # type: ignore[call-arg]
    model.score(b"a", 0.0, 0.0)  # type: ignore[arg-type]
    NgramModel("ab", [["ab", 1.0]])  # type: ignore[list-item]
    NgramModel("ab", [("ab", "1.0")])  # type: ignore[list-item]
    NgramModel(["a", "b"], [])  # type: ignore[arg-type]
    model.cache = {}  # type: ignore[attr-defined]

    class Derived(NgramModel):  # type: ignore[misc]
        pass
