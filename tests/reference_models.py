"""The trained language models in sable/data/*.gz as the Python reference
decision (reference_decision.py) rates with them: NgramModels of
_sable_core, loaded once, on first need, and shared by every thread."""

from __future__ import annotations

import gzip
import json
import threading
import unicodedata
from importlib import resources
from typing import NamedTuple

import _sable_core

_lock = threading.Lock()

BAD_CATEGORIES = frozenset({"Cc", "Cs", "Co", "Cn"})
ALLOWED_CONTROLS = frozenset("\t\n\r\f")


def classify(chars: str) -> list[tuple[bool, bool, bool]]:
    """(letter, bad, symbol) for each character, the rule every model shares.

    Letters are general categories L* and M* (combining marks belong to the
    word they sit in: Thai vowels, Arabic harakat, Vietnamese tones). Bad are
    controls other than tab, line and form feed, surrogates, private-use and
    unassigned code points, and U+FFFD; symbols are S*. Punctuation is
    neither: prose is full of it in every encoding."""
    records = []
    for ch in chars:
        category = unicodedata.category(ch)
        bad = ch == "\ufffd" or (category in BAD_CATEGORIES and ch not in ALLOWED_CONTROLS)
        records.append((category[0] in "LM", bad, not bad and category[0] == "S"))
    return records


class Model(NamedTuple):
    id: str
    language: str                  # ISO 639-1
    script: str
    letters: frozenset[str]
    ngram: _sable_core.NgramModel
    typical: float                 # mean ln p(b | a) of the language's own pairs
    spread: float                  # nats below `typical` at which a weight is 0

    def log_probability(self, quality: float) -> float:
        """The mean ln p(b | a) that a quality stands for: qualities of
        different models compare only through this."""
        return (quality / 0.75 - 1.0) * self.spread + self.typical

    def quality_for(self, log_probability: float) -> float:
        return 0.75 * ((log_probability - self.typical) / self.spread + 1.0)


def _read(model_id: str) -> tuple[str, list[tuple[str, float]]]:
    raw = resources.files("sable").joinpath("data").joinpath(f"{model_id}.gz").read_bytes()
    lines = gzip.decompress(raw).decode("utf-8").split("\n")
    letters = lines[0]
    pairs: list[tuple[str, float]] = []
    for line in lines[1:]:
        if not line:
            continue
        level, _, run = line.partition("\t")
        weight = int(level) * WEIGHT_STEP
        pairs.extend((run[i:i + 2], weight) for i in range(0, len(run), 2))
    return letters, pairs


# Weights are stored as levels 1-255 of this step (tools/train_models.py).
WEIGHT_STEP = 1.5 / 255

class Index(NamedTuple):
    """What picks the models that a text may be in."""
    order: tuple[Model, ...]              # every model; bit i of a mask is order[i]
    masks: dict[str, int]                 # non-ASCII letter -> the models that hold it
    # What text_models chose for the letters of earlier texts.
    chosen: dict[tuple[tuple[tuple[int, int], ...], bool], tuple[Model, ...]]


_models: dict[str, Model] | None = None
_index: Index | None = None


def models() -> dict[str, Model]:
    """Every model by id. The first call loads them all (under a lock, so
    that threads calling at once load them once); later calls return the
    same objects."""
    loaded = _models
    if loaded is None:
        _load()
        loaded = _models
    assert loaded is not None
    return loaded


def _load() -> None:
    global _models, _index
    with _lock:
        if _models is not None:
            return
        index = json.loads(resources.files("sable").joinpath(
            "data").joinpath("index.json").read_text(encoding="utf-8"))
        table = {}
        for model_id, entry in index.items():
            letters, pairs = _read(model_id)
            table[model_id] = Model(model_id, entry["language"], entry["script"],
                                    frozenset(letters),
                                    _sable_core.NgramModel(letters, pairs),
                                    entry["typical"], entry["spread"])
        order = tuple(table.values())
        masks: dict[str, int] = {}
        for i, model in enumerate(order):
            for ch in model.letters:
                if ch >= "\x80":
                    masks[ch] = masks.get(ch, 0) | 1 << i
        _index = Index(order, masks, {})
        _models = table


def index() -> Index:
    models()
    assert _index is not None
    return _index
