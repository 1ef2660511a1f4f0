"""The public functions: argument checks, reading buffers and streams in
bounded pieces, and the Detection of the native engine's answer.

Each detection is one call into the engine (sable._engine), which makes
the whole decision with the interpreter lock released: detect(models, data)
for bytes, or a contiguous buffer, which it reads itself; and for data that
comes in pieces (a stream, a file, a Detector's chunks, a buffer of another
layout) an engine Scanner, fed each piece, which keeps the first
SAMPLE_BYTES as the sample and counts the statistics of all the data from
the sample's copy on. Data that another thread changes meanwhile therefore
gives statistics that may describe no single state of it, but whose start is
the sample's exactly: the decision never finds the sample at odds with them.

No lock is taken: the engine holds no state between calls but its models,
mapped once, and the threads detect side by side."""

from __future__ import annotations

import codecs
import io
import os

from ._errors import NotTextError
from ._native import engine, models
from ._result import Detection, detection_of

TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)

# What a first detect() does not need is imported where it is used
# (threading, selectors, pickle, the hints' tables): `import sable` stays
# cheap.
if TYPE_CHECKING:
    from pickle import PickleBuffer
    from typing import Iterable, Iterator, Optional, Protocol, Tuple, Union

    from _typeshed import ReadableBuffer as BytesLike

    class ReadableStream(Protocol):
        """A binary stream: io.FileIO, io.BufferedReader, io.BytesIO, a
        socket's makefile("rb"); read() gives None when a non-blocking
        stream has nothing yet."""

        def read(self, size: int = ..., /) -> Optional[bytes]: ...

    PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
    Names = Optional[Iterable[str]]

# detect() rates at most this much of its input (the engine's sample).
SAMPLE_BYTES = 64 * 1024
# detect_file reads at most this much of a file by default.
DEFAULT_MAX_BYTES = 1 << 20
# Data beyond the sample is read and scanned in pieces of at most this size.
PIECE_BYTES = 1 << 20


def _type_error(name: str, expected: str, value: object) -> TypeError:
    return TypeError(f"{name} must be {expected}, not {type(value).__name__}")


# ---------------------------------------------------------------------------
# Buffers


class _Buffer:
    """The bytes of an object with the buffer protocol, in the order that
    bytes(data) gives them (C order, each item's bytes as they are in
    memory, whatever the format), read without copying it whole.

    A C-contiguous buffer is read in place. Any other is read in pieces of
    about PIECE_BYTES: a 1-D view in slices; a Fortran-contiguous 2-D view
    in blocks of rows and columns taken from its memory; any other view in
    groups of rows along its first dimension (a row larger than a piece is
    read in slices when it is contiguous, else whole: the bound is then one
    row)."""

    __slots__ = ("view", "flat", "_exports")

    def __init__(self, data: object) -> None:
        try:
            view = memoryview(data)  # type: ignore[arg-type]
        except TypeError:
            hint = " (detect_stream reads a stream)" if hasattr(data, "read") else ""
            raise TypeError(f"data must be a bytes-like object, not {type(data).__name__}{hint}"
                            ) from None
        self.view = view
        self._exports: list[Union[memoryview, PickleBuffer]] = [view]
        # A 1-D view of unsigned bytes over the same memory, in C order.
        self.flat: Optional[memoryview] = None
        if view.ndim == 1 and view.format == "B" and view.c_contiguous:
            self.flat = view
        elif view.nbytes == 0:
            self.flat = memoryview(b"")
        elif view.c_contiguous:
            # Any format and shape, zero dimensions too: PickleBuffer.raw()
            # is the memory as bytes (memoryview.cast takes native formats
            # only).
            self.flat = self._raw(view)

    def _raw(self, view: memoryview) -> memoryview:
        from pickle import PickleBuffer
        holder = PickleBuffer(view)
        raw = holder.raw()
        self._exports += [holder, raw]
        return raw

    def __len__(self) -> int:
        return self.view.nbytes

    def __enter__(self) -> _Buffer:
        return self

    def __exit__(self, *exc: object) -> None:
        self.release()

    def release(self) -> None:
        """Let go of the buffer at once (an mmap can then be closed, a
        bytearray resized), also when a traceback keeps this object."""
        for export in reversed(self._exports):
            try:
                export.release()
            except BufferError:
                # A piece that the caller's frame still holds (a traceback
                # may): the memory goes with the last of them.
                pass
        self._exports.clear()

    def pieces(self, size: int = PIECE_BYTES) -> Iterator[Union[bytes, bytearray, memoryview]]:
        """The bytes in order, in pieces of about `size` (views into the
        buffer where it is contiguous, copies elsewhere)."""
        flat = self.flat
        if flat is not None:
            for start in range(0, len(flat), size):
                yield flat[start:start + size]
            return
        view = self.view
        if view.ndim == 1:
            step = max(1, size // view.itemsize)
            for start in range(0, len(view), step):
                yield view[start:start + step].tobytes()
        elif view.ndim == 2 and view.f_contiguous:
            yield from self._fortran_blocks(size)
        else:
            yield from self._rows(size)

    def _fortran_blocks(self, size: int) -> Iterator[bytearray]:
        # Item (i, j) of a Fortran-contiguous view lies at (i + rows * j) *
        # itemsize in its memory; each block of rows i0.. and columns j0..
        # is put in C order by strided slices along its shorter side.
        view = self.view
        memory = self._raw(view)
        rows, columns = view.shape or (0, 0)
        item = view.itemsize
        row_bytes = columns * item
        if row_bytes <= size:
            block_rows, block_columns = max(1, size // row_bytes), columns
        else:
            block_rows, block_columns = 1, max(1, size // item)
        column_stride = rows * item
        for i0 in range(0, rows, block_rows):
            n_rows = min(block_rows, rows - i0)
            for j0 in range(0, columns, block_columns):
                n_columns = min(block_columns, columns - j0)
                block = bytearray(n_rows * n_columns * item)
                line = n_columns * item
                base = (i0 + rows * j0) * item
                for b in range(item):
                    if n_rows <= n_columns:
                        for r in range(n_rows):
                            start = base + r * item + b
                            block[r * line + b:(r + 1) * line:item] = memory[
                                start:start + (n_columns - 1) * column_stride + 1:column_stride]
                    else:
                        for c in range(n_columns):
                            start = base + c * column_stride + b
                            block[c * item + b::line] = memory[
                                start:start + (n_rows - 1) * item + 1:item]
                yield block

    def _rows(self, size: int) -> Iterator[Union[bytes, memoryview]]:
        view = self.view
        rows = view.shape[0] if view.shape else 0
        row_bytes = view.nbytes // rows if rows else 0
        if row_bytes <= size:
            group = max(1, size // max(1, row_bytes))
            for start in range(0, rows, group):
                yield view[start:start + group].tobytes()
            return
        for i in range(rows):
            row = view[i:i + 1]
            if row.c_contiguous:
                raw = self._raw(row)
                for start in range(0, len(raw), size):
                    yield raw[start:start + size]
                raw.release()
            else:
                yield row.tobytes()

    def whole(self) -> Union[bytes, memoryview]:
        """All the bytes: the buffer itself where it is contiguous, else a copy."""
        return self.flat if self.flat is not None else self.view.tobytes()


# ---------------------------------------------------------------------------
# The engine's answers

if TYPE_CHECKING:
    # The hints as the engine takes them: (encodings, languages), None for none.
    EngineHints = Tuple[Optional[Tuple[str, ...]], Optional[Tuple[str, ...]]]
    # encoding, language, confidence, bom, alternatives, language_confidence,
    # declared, overruled
    Answer = Tuple[Optional[str], Optional[str], float, bool,
                   Tuple[Tuple[Optional[str], Optional[str], float], ...], float, Optional[str], bool]
NO_HINTS: EngineHints = (None, None)


def _hints(encodings: Names, languages: Names) -> EngineHints:
    """The checked hints (make_hints' errors), sorted, for the engine."""
    if encodings is None and languages is None:
        return NO_HINTS
    from ._hints import make_hints
    hints = make_hints(encodings, languages)
    if hints is None:
        return NO_HINTS
    return (None if hints.encodings is None else tuple(sorted(hints.encodings)),
            None if hints.languages is None else tuple(sorted(hints.languages)))


def _detection(answer: Answer) -> Detection:
    encoding, language, confidence, bom, alternatives, language_confidence, declared, overruled = answer
    return detection_of((encoding, language, confidence, bom,
                         tuple([detection_of(alternative) for alternative in alternatives])
                         if alternatives else (), False, language_confidence, declared, overruled))


class _Reading:
    """One detection over data that comes in pieces of any size: an engine
    Scanner, which keeps the sample and counts every piece."""

    __slots__ = ("scanner",)

    def __init__(self) -> None:
        self.scanner = engine.Scanner()

    @property
    def length(self) -> int:
        return self.scanner.length

    def feed(self, piece: Union[bytes, bytearray, memoryview]) -> None:
        self.scanner.feed(piece)

    def result(self, hints: EngineHints) -> Detection:
        return _detection(self.scanner.detect(models(), *hints))


def _feed_buffer(reading: _Reading, buffer: _Buffer) -> None:
    # A function of its own: no piece outlives it to hold the buffer.
    for piece in buffer.pieces():
        reading.feed(piece)


def _read_buffer(buffer: _Buffer, hints: EngineHints) -> Detection:
    flat = buffer.flat
    if flat is not None:
        # Contiguous: the engine reads it itself (bytes in place, other
        # buffers in bounded copies).
        return _detection(engine.detect(models(), flat, *hints))
    reading = _Reading()
    _feed_buffer(reading, buffer)
    return reading.result(hints)


# ---------------------------------------------------------------------------
# Detection


def detect(data: BytesLike, *, encodings: Names = None, languages: Names = None) -> Detection:
    """The encoding and language of `data`: any object with the buffer
    protocol (bytes, bytearray, memoryview of any shape, strides and
    format, mmap, array.array, numpy arrays), whose bytes are those that
    bytes(data) gives. Non-contiguous data is read in bounded pieces, never
    copied whole.

    The first 64 KiB are decoded and rated; every byte is counted in the
    statistics that rule codecs out. `encodings`: the only codecs the
    answer may be (any names Python knows); `languages`: ISO 639-1 codes
    to prefer."""
    hints = _hints(encodings, languages)
    if type(data) is bytes:
        # The commonest call: the engine reads the bytes in place.
        return _detection(engine.detect(models(), data, *hints))
    with _Buffer(data) as buffer:
        return _read_buffer(buffer, hints)


class Detector:
    """detect() on data that comes in pieces: feed() each piece (any object
    with the buffer protocol, of any size, empty too), then close() gives
    the Detection that detect() gives for the pieces joined. It keeps the
    64 KiB sample and the statistics of the rest, not the data.

        detector = sable.Detector()
        for chunk in response.iter_bytes():
            detector.feed(chunk)
        result = detector.close()
    """

    __module__ = "sable"
    __slots__ = ("_reading", "_hints", "_result", "_lock")

    def __init__(self, *, encodings: Names = None, languages: Names = None) -> None:
        self._hints = _hints(encodings, languages)
        self._reading: Optional[_Reading] = _Reading()
        self._result: Optional[Detection] = None
        # Threads feeding one Detector take turns (the engine's Scanner
        # refuses a second caller while it counts without the interpreter
        # lock); re-entrant for a signal handler that feeds it.
        import threading
        self._lock = threading.RLock()

    def feed(self, chunk: BytesLike) -> None:
        """Count one more piece of the data."""
        if type(chunk) is bytes:
            with self._lock:
                self._open_reading().feed(chunk)
            return
        with _Buffer(chunk) as buffer, self._lock:
            _feed_buffer(self._open_reading(), buffer)

    def _open_reading(self) -> _Reading:
        reading = self._reading
        if reading is None:
            raise ValueError("feed() on a closed Detector")
        return reading

    def close(self) -> Detection:
        """The Detection of all that was fed; later calls give it again."""
        with self._lock:
            if self._result is None:
                reading = self._reading
                if reading is None:         # raised before: the data is gone
                    raise ValueError("the Detector failed and holds no data")
                self._reading = None
                self._result = reading.result(self._hints)
            return self._result

    @property
    def result(self) -> Optional[Detection]:
        """close()'s Detection once closed, else None."""
        return self._result

    def __repr__(self) -> str:
        return f"<sable.Detector {'closed' if self._result is not None else 'open'}>"


def _check_max_bytes(max_bytes: object) -> int:
    if not isinstance(max_bytes, int) or isinstance(max_bytes, bool):
        raise _type_error("max_bytes", "int", max_bytes)
    if max_bytes <= 0:
        raise ValueError(f"max_bytes must be positive, not {max_bytes}")
    return max_bytes


def detect_stream(stream: ReadableStream, *, max_bytes: int = DEFAULT_MAX_BYTES,
                  encodings: Names = None, languages: Names = None) -> Detection:
    """detect() on the first `max_bytes` bytes of a binary stream (default
    1 MiB), read in pieces: no more than `max_bytes` bytes are read in all,
    so that a shared stream (standard input) keeps the rest for its next
    reader; an unbuffered stream (`sys.stdin.buffer.raw`, a file opened
    with buffering=0) also reads no further ahead. A read() that gives None
    (a non-blocking stream with no data yet) waits until the stream is
    readable and reads again.

    `truncated` is true when the limit ended the reading before the end of
    the data: for a seekable stream, when it holds more; for a pipe, a
    terminal or a socket, which cannot tell without reading on, whenever
    `max_bytes` bytes were read."""
    max_bytes = _check_max_bytes(max_bytes)
    hints = _hints(encodings, languages)
    if not callable(getattr(stream, "read", None)):
        raise _type_error("stream", "a binary stream (with read())", stream)
    return _read_stream(stream, max_bytes, hints)


def _read_stream(stream: ReadableStream, max_bytes: int, hints: EngineHints) -> Detection:
    reading = _Reading()
    left = max_bytes
    while left > 0:
        wanted = SAMPLE_BYTES - reading.length
        piece = _read(stream, min(left, wanted if wanted > 0 else PIECE_BYTES))
        if not piece:
            break
        left -= len(piece)
        reading.feed(piece)
    truncated = left <= 0 and _holds_more(stream)
    result = reading.result(hints)
    return result.__replace__(truncated=True) if truncated else result


def _read(stream: ReadableStream, size: int) -> Union[bytes, memoryview]:
    """Up to `size` bytes of the stream (b"" at its end), waiting for a
    non-blocking stream to be readable."""
    while True:
        try:
            piece = stream.read(size)
        except BlockingIOError:         # a stream that says so instead of giving None
            piece = None
        if piece is None:
            _wait_readable(stream)
            continue
        if isinstance(piece, bytes):
            return piece[:size] if len(piece) > size else piece
        if isinstance(piece, str):
            raise TypeError("stream must be a binary stream: its read() returned str")
        try:
            view = memoryview(piece)
        except TypeError:
            raise _type_error("stream.read()'s result", "bytes", piece) from None
        return view.tobytes()[:size]


def _wait_readable(stream: ReadableStream) -> None:
    try:
        fd = stream.fileno()  # type: ignore[attr-defined]
    except (AttributeError, OSError, ValueError):
        raise ValueError("stream.read() returned None (no data yet) and the stream has "
                         "no file descriptor to wait on") from None
    import selectors
    with selectors.DefaultSelector() as selector:
        selector.register(fd, selectors.EVENT_READ)
        selector.select()


def _holds_more(stream: ReadableStream) -> bool:
    """Whether a stream read up to its limit holds more: known for a
    seekable stream; assumed for one that cannot tell without reading on."""
    try:
        if not stream.seekable():  # type: ignore[attr-defined]
            return True
        position = stream.tell()  # type: ignore[attr-defined]
        end = stream.seek(0, io.SEEK_END)  # type: ignore[attr-defined]
        stream.seek(position)  # type: ignore[attr-defined]
        return bool(end > position)
    except (AttributeError, OSError, ValueError):
        return True


def _check_path(path: object) -> None:
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise _type_error("path", "str, bytes or os.PathLike", path)


def detect_file(path: PathLike, *, max_bytes: int = DEFAULT_MAX_BYTES,
                encodings: Names = None, languages: Names = None) -> Detection:
    """detect() on the first `max_bytes` bytes of the file at `path` (default
    1 MiB), read unbuffered in pieces, no more than `max_bytes` in all:
    the first 64 KiB are rated, the rest only counted. `truncated` is true
    when the file holds more (for a FIFO or a device: when the limit was
    reached)."""
    _check_path(path)
    max_bytes = _check_max_bytes(max_bytes)
    hints = _hints(encodings, languages)
    with open(path, "rb", buffering=0) as f:
        return _read_stream(f, max_bytes, hints)


# ---------------------------------------------------------------------------
# Text


def _check_errors(errors: object) -> str:
    if not isinstance(errors, str):
        raise _type_error("errors", "str", errors)
    codecs.lookup_error(errors)         # LookupError for a handler Python lacks
    return errors


def _decoded(buffer: _Buffer, result: Detection, errors: str, what: str,
             final: bool = True) -> str:
    encoding = result.encoding
    if encoding is None:
        if errors == "strict":
            raise NotTextError(f"{what} is no text (detect() finds no encoding for it)", result)
        encoding = "utf-8"
    decoder = codecs.getincrementaldecoder(encoding)(errors)
    if buffer.flat is not None:
        return decoder.decode(buffer.flat, final)
    try:
        parts = [decoder.decode(piece) for piece in buffer.pieces()]
        parts.append(decoder.decode(b"", final))
    except UnicodeDecodeError:
        # Raised again on the whole data, for its positions in the data.
        decoder = codecs.getincrementaldecoder(encoding)(errors)
        decoder.decode(buffer.whole(), final)
        raise
    return "".join(parts)


def decode(data: BytesLike, *, errors: str = "strict", encodings: Names = None,
           languages: Names = None) -> str:
    """`data` (any object with the buffer protocol) decoded with the
    encoding that detect() finds, its byte order mark removed.

    errors="strict": data that is no text raises NotTextError (a
    ValueError, with the Detection as `detection`), and bytes that the
    encoding cannot decode (beyond the rated sample, say) raise
    UnicodeDecodeError. Any other handler Python knows ("replace",
    "ignore", "surrogateescape", ...) applies to those bytes, and data that
    is no text is decoded as UTF-8 with it: errors="replace" turns what
    does not decode into U+FFFD."""
    errors = _check_errors(errors)
    hints = _hints(encodings, languages)
    with _Buffer(data) as buffer:
        result = _read_buffer(buffer, hints)
        return _decoded(buffer, result, errors, "data")


def read_text(path: PathLike, *, errors: str = "strict", max_bytes: Optional[int] = None,
              encodings: Names = None, languages: Names = None) -> str:
    """The text of the file at `path`, as decode() gives it (line endings
    as they are), detected over all that is read: the whole file, or its
    first `max_bytes` bytes, of which a character cut by the limit is left
    out. NotTextError names the path."""
    _check_path(path)
    errors = _check_errors(errors)
    if max_bytes is not None:
        max_bytes = _check_max_bytes(max_bytes)
    hints = _hints(encodings, languages)
    with open(path, "rb", buffering=0) as f:
        chunks = []
        left = -1 if max_bytes is None else max_bytes
        while left:
            chunk = f.read(PIECE_BYTES if left < 0 else min(left, PIECE_BYTES))
            if not chunk:
                break
            chunks.append(chunk)
            if left > 0:
                left -= len(chunk)
        cut = left == 0 and _holds_more(f)
    data = b"".join(chunks)
    del chunks
    with _Buffer(data) as buffer:
        result = _read_buffer(buffer, hints)
        return _decoded(buffer, result, errors, repr(os.fsdecode(path)), final=not cut)


def detect_encoding(data: BytesLike, *, default: str = "utf-8", encodings: Names = None,
                    languages: Names = None) -> str:
    """detect(data).encoding, or `default` (UTF-8 unless given) for data
    that is no text: a codec name that codecs.lookup, open(encoding=),
    pandas and httpx take, e.g.
    httpx.Client(default_encoding=sable.detect_encoding)."""
    if not isinstance(default, str):
        raise _type_error("default", "str", default)
    return detect(data, encodings=encodings, languages=languages).encoding or default


def detect_file_encoding(path: PathLike, *, default: str = "utf-8",
                         max_bytes: int = DEFAULT_MAX_BYTES, encodings: Names = None,
                         languages: Names = None) -> str:
    """detect_file(path).encoding, or `default` (UTF-8 unless given) for a
    file that is no text, e.g.
    pandas.read_csv(path, encoding=sable.detect_file_encoding(path))."""
    if not isinstance(default, str):
        raise _type_error("default", "str", default)
    result = detect_file(path, max_bytes=max_bytes, encodings=encodings, languages=languages)
    return result.encoding or default
