"""The public functions: argument checks, reading, and the streaming scan of
data beyond the rated sample."""

from __future__ import annotations

import os
import stat
from dataclasses import replace
from typing import BinaryIO, Union

import _sable_core as sc

from ._detect import SAMPLE_BYTES, Scan, analyse, decode_prefix
from ._result import Detection
from ._turns import TURNS

# detect_file reads at most this much of a file by default.
DEFAULT_MAX_BYTES = 1 << 20
# Data beyond the sample is scanned in pieces of this size.
PIECE_BYTES = 1 << 20

BytesLike = Union[bytes, bytearray, memoryview]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _type_error(name: str, expected: str, value: object) -> TypeError:
    return TypeError(f"{name} must be {expected}, not {type(value).__name__}")


def _as_view(data: object) -> memoryview:
    if isinstance(data, (bytes, bytearray)):
        return memoryview(data)
    if isinstance(data, memoryview):
        if data.contiguous:
            return data.cast("B") if data.format != "B" or data.ndim != 1 else data
        return memoryview(data.tobytes())
    raise _type_error("data", "bytes, bytearray or memoryview", data)


class _Scanner:
    """Byte statistics of a stream of pieces, in bounded memory: a summed
    histogram and whether the whole stream is well-formed UTF-8 (a character
    cut by the end of the stream does not count against it)."""

    def __init__(self) -> None:
        self.histogram = [0] * 256
        self.utf8_valid = True
        self.length = 0
        self._carry = b""
        self._utf8_seen = False     # a non-ASCII byte before the carry

    def feed(self, piece: bytes) -> None:
        self.length += len(piece)
        self.histogram = [a + b for a, b in zip(self.histogram, sc.byte_histogram(piece))]
        if not self.utf8_valid:
            return
        data = self._carry + piece
        cut = _incomplete_tail(data)
        self._carry = data[cut:]
        whole = data[:cut]
        if not sc.utf8_check(whole)[0]:
            self.utf8_valid = False
        self._utf8_seen = self._utf8_seen or not whole.isascii()

    def result(self) -> Scan:
        valid = self.utf8_valid and (not self._carry or (
            self._utf8_seen and decode_prefix(self._carry, "utf-8") is not None))
        return Scan(self.histogram, valid, self.length)


def _incomplete_tail(data: bytes) -> int:
    """Where a UTF-8 sequence that the end of `data` cuts begins, or len(data)."""
    for back in range(1, min(3, len(data)) + 1):
        byte = data[-back]
        if byte < 0x80:
            break
        if byte >= 0xC0:
            need = 2 if byte < 0xE0 else 3 if byte < 0xF0 else 4
            return len(data) - back if need > back else len(data)
    return len(data)


def _detect_view(view: memoryview, truncated: bool) -> Detection:
    sample = bytes(view[:SAMPLE_BYTES])
    scan = None
    if len(view) > SAMPLE_BYTES:
        scanner = _Scanner()
        for start in range(0, len(view), PIECE_BYTES):
            scanner.feed(bytes(view[start:start + PIECE_BYTES]))
        scan = scanner.result()
    result = analyse(sample, scan)
    if truncated:
        return _truncated(result)
    return result


def _truncated(result: Detection) -> Detection:
    return replace(result, truncated=True)


def detect(data: BytesLike) -> Detection:
    """The encoding and language of `data` (bytes, bytearray or memoryview).

    The first 64 KiB are decoded and rated; every byte is counted in the
    statistics that rule codecs out."""
    view = _as_view(data)
    with TURNS:
        return _detect_view(view, truncated=False)


def _check_max_bytes(max_bytes: object) -> int:
    if not isinstance(max_bytes, int) or isinstance(max_bytes, bool):
        raise _type_error("max_bytes", "int", max_bytes)
    if max_bytes <= 0:
        raise ValueError(f"max_bytes must be positive, not {max_bytes}")
    return max_bytes


def detect_stream(stream: BinaryIO, *, max_bytes: int = DEFAULT_MAX_BYTES) -> Detection:
    """detect() on the first `max_bytes` bytes of a binary stream, read in
    bounded pieces: the first SAMPLE_BYTES are rated, the rest only counted.
    `truncated` is true when the stream holds more."""
    max_bytes = _check_max_bytes(max_bytes)
    if _is_regular(stream):
        # Reading a regular file takes no time that another thread could
        # use, and is as well done in the thread's turn. A pipe, a terminal
        # or a socket may keep the reader waiting: it is read first.
        with TURNS:
            return _analyse_stream(stream, max_bytes)
    return _analyse_stream(stream, max_bytes)


def _is_regular(stream: object) -> bool:
    fileno = getattr(stream, "fileno", None)
    try:
        return fileno is not None and stat.S_ISREG(os.fstat(fileno()).st_mode)
    except (OSError, ValueError):       # no file descriptor: io.BytesIO, a closed file
        return False


def _analyse_stream(stream: BinaryIO, max_bytes: int) -> Detection:
    sample = stream.read(min(max_bytes, SAMPLE_BYTES))
    scanner = None
    left = max_bytes - len(sample)
    if len(sample) == SAMPLE_BYTES and left > 0:
        scanner = _Scanner()
        scanner.feed(sample)
        while left > 0:
            piece = stream.read(min(left, PIECE_BYTES))
            if not piece:
                break
            scanner.feed(piece)
            left -= len(piece)
    truncated = len(sample) == max_bytes or left == 0
    truncated = truncated and bool(stream.read(1))
    with TURNS:
        result = analyse(sample, scanner.result() if scanner else None)
    return _truncated(result) if truncated else result


def detect_file(path: PathLike, *, max_bytes: int = DEFAULT_MAX_BYTES) -> Detection:
    """detect() on the first `max_bytes` bytes of the file at `path` (default
    1 MiB), read in bounded pieces: the first 64 KiB are rated, the rest only
    counted. `truncated` is true when the file holds more."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise _type_error("path", "str, bytes or os.PathLike", path)
    max_bytes = _check_max_bytes(max_bytes)
    with TURNS:
        # Opening takes the thread's turn too (each wait for the interpreter
        # lock outside it is a thread switch), unless the path names a FIFO
        # or a device, whose opening may wait for another process.
        if stat.S_ISREG(os.stat(path).st_mode):
            with open(path, "rb") as f:
                return _analyse_stream(f, max_bytes)
    with open(path, "rb") as f:
        return detect_stream(f, max_bytes=max_bytes)


def decode(data: BytesLike) -> str:
    """`data` decoded with the encoding that detect() finds, its byte order
    mark removed. Bytes that the encoding cannot decode (beyond the rated
    sample, or in data that is no text) become U+FFFD."""
    view = _as_view(data)
    with TURNS:
        result = _detect_view(view, truncated=False)
    encoding = result.encoding or "utf-8"
    return bytes(view).decode(encoding, errors="replace")
