"""The exception that decode() and read_text() raise for data that is no text."""

from __future__ import annotations

TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)

if TYPE_CHECKING:
    from typing import Any

    from ._result import Detection


class NotTextError(ValueError):
    """The data is no text in any encoding that sable detects (detect()
    gives encoding None); `detection` is detect()'s answer. Raised by
    decode() and read_text() with errors="strict"."""

    __module__ = "sable"

    def __init__(self, message: str, detection: Detection) -> None:
        super().__init__(message)
        self.detection = detection

    def __reduce__(self) -> tuple[Any, ...]:
        # Unpickled (from a worker process, say) with its detection.
        return type(self), (str(self), self.detection)
