"""sable: what encoding is this text in, and what language?

    >>> import sable
    >>> sable.detect("Grüße aus Köln".encode("cp1252")).encoding
    'cp1252'

`detect` rates candidate decodings of a bounded sample of any object with
the buffer protocol in one call of the native engine `sable._engine`, with
trained models of 41 languages, and returns a `Detection` (`iana_name`, `to_dict()`);
`detect_stream` reads a bounded prefix of a binary stream, `detect_file`
of a file; a `Detector` is fed the data in pieces; `detect_files` detects
many files on several processes, `detect_many` many buffers.

`decode` and `read_text` return the text, and raise `NotTextError` for data
that is no text; `detect_encoding` and `detect_file_encoding` return only
the codec name (for `open(encoding=...)`, pandas, httpx).

`encodings=` (only these codecs) and `languages=` (prefer these ISO 639-1
codes) narrow any of them. `sable.__version__` is the installed
distribution's version ("0+unknown" when sable runs from a tree that was
never installed).
"""

from ._api import (
    DEFAULT_MAX_BYTES,
    SAMPLE_BYTES,
    Detector,
    decode,
    detect,
    detect_encoding,
    detect_file,
    detect_file_encoding,
    detect_stream,
    read_text,
)
from ._errors import NotTextError
from ._many import detect_files, detect_many
from ._result import Detection

__all__ = ["DEFAULT_MAX_BYTES", "SAMPLE_BYTES", "Detection", "Detector", "NotTextError",
           "__version__", "decode", "detect", "detect_encoding", "detect_file",
           "detect_file_encoding", "detect_files", "detect_many", "detect_stream", "read_text"]

_version: "str | None" = None


def __getattr__(name: str) -> str:
    # Looked up on first use: reading the distribution's metadata is no
    # work for import time.
    global _version
    if name != "__version__":
        raise AttributeError(f"module 'sable' has no attribute {name!r}")
    if _version is None:
        from importlib import metadata
        try:
            _version = metadata.version("sable-core")
        except metadata.PackageNotFoundError:
            _version = "0+unknown"
    return _version
