"""sable: what encoding is this text in, and what language?

    >>> import sable
    >>> sable.detect("Grüße aus Köln".encode("cp1252")).encoding
    'cp1252'

`detect` rates candidate decodings of a bounded sample with the native
core `_sable_core` and trained models of 41 languages; `detect_file` reads
a bounded prefix of a file; `detect_files` detects many files on several
processes; `decode` returns the text.
"""

from ._api import DEFAULT_MAX_BYTES, decode, detect, detect_file
from ._detect import SAMPLE_BYTES
from ._result import Detection
from ._many import detect_files

__all__ = ["DEFAULT_MAX_BYTES", "SAMPLE_BYTES", "Detection", "decode", "detect", "detect_file",
           "detect_files"]
