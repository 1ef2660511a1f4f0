"""What the `sable` command writes: paths quoted so that each file is one
line, the result lines and JSON objects, messages on standard error and the
progress bar."""

from __future__ import annotations

import errno
import os
import stat
import time

TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)

if TYPE_CHECKING:
    from typing import IO, Any, Optional, Union

    from ._result import Detection

    Outcome = Union[Detection, Exception]

# C's escapes for the control characters that have one, and for the two
# characters that quoting itself uses.
ESCAPES = {"\a": "\\a", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\v": "\\v", "\f": "\\f",
           "\r": "\\r", '"': '\\"', "\\": "\\\\"}

def quote(path: str, encoding: str) -> str:
    """`path` as it is when that is unambiguous and shows what is there;
    otherwise in double quotes with C's escapes: \\n and the like, \\xHH (two
    hex digits) for a control character or a byte the file system could not
    decode, \\uHHHH or \\UHHHHHHHH for a character that is not printable or
    that `encoding` lacks, \\" and \\\\. Quoted are the paths that need an
    escape, that are empty, hold ": " (which ends the path in a line), begin
    with a quote, or begin or end with a space."""
    if (path and path.isprintable() and ": " not in path and path[0] != '"'
            and path[0] != " " and path[-1] != " " and _encodable(path, encoding)):
        return path
    out = ['"']
    for char in path:
        code = ord(char)
        if char in ESCAPES:
            out.append(ESCAPES[char])
        elif 0xDC80 <= code <= 0xDCFF:
            # A byte that the file system's encoding could not decode
            # (os.fsdecode's surrogateescape).
            out.append(f"\\x{code - 0xDC00:02x}")
        elif code < 0x80:
            out.append(char if char.isprintable() else f"\\x{code:02x}")
        elif char.isprintable() and _encodable(char, encoding):
            out.append(char)
        elif code <= 0xFFFF:
            out.append(f"\\u{code:04x}")
        else:
            out.append(f"\\U{code:08x}")
    out.append('"')
    return "".join(out)


def _encodable(text: str, encoding: str) -> bool:
    try:
        text.encode(encoding)
    except (UnicodeError, LookupError):
        return False
    return True


def reason(error: BaseException) -> str:
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    return str(error) or type(error).__name__


def result_text(result: Detection, max_bytes: int, brief: bool, mime: bool) -> str:
    """The part of a line after the path (all of it with `brief`)."""
    if mime:
        name = result.iana_name
        if brief:
            return name or "binary"
        if name is None:
            return "application/octet-stream; charset=binary"
        return f"text/plain; charset={name}"
    if brief:
        return result.encoding or "binary"
    text = f"{result.encoding or 'binary'} {result.language or '-'} {result.confidence:.2f}"
    notes = []
    if result.bom:
        notes.append("BOM")
    if result.truncated:
        notes.append(f"first {max_bytes} bytes")
    return text + (f" ({', '.join(notes)})" if notes else "")


def json_entry(path: str, outcome: Outcome) -> dict[str, Any]:
    """The JSON object of one file. "path" is always valid Unicode: a name
    that is not (bytes the file system could not decode) has them as U+FFFD
    there, and its exact bytes in "path_base64"."""
    entry: dict[str, Any]
    try:
        path.encode("utf-8")
        entry = {"path": path}
    except UnicodeEncodeError:
        import base64
        raw = os.fsencode(path)
        entry = {"path": raw.decode("utf-8", "replace"),
                 "path_base64": base64.b64encode(raw).decode("ascii")}
    if isinstance(outcome, Exception):
        entry["error"] = reason(outcome)
        return entry
    entry.update(outcome.to_dict())
    entry["error"] = None
    return entry


def dump_json(value: Any) -> str:
    # ASCII only: valid JSON in whatever encoding the reader assumes.
    import json
    return json.dumps(value, ensure_ascii=True)


def stream_kind(stream: Optional[IO[Any]]) -> str:
    """"tty", "pipe" (a pipe or socket, whose reader may write to a terminal),
    "file" (anything else) or "closed"."""
    if stream is None:
        return "closed"
    try:
        fd = stream.fileno()
        if os.isatty(fd):
            return "tty"
        mode = os.fstat(fd).st_mode
    except (OSError, ValueError, AttributeError):
        return "file"
    return "pipe" if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) else "file"


class Progress:
    """A bar on standard error, rewritten in place, or a count of the files
    done when their number is not known in advance.

    Drawn only when standard error is a terminal and standard output is not
    a pipe: the reader of a pipe may write to that same terminal at any time,
    in the middle of the bar. It is cleared before each line written to
    standard error, and to standard output when that is a terminal."""

    WIDTH = 30
    INTERVAL = 0.1      # seconds between redraws

    def __init__(self, stderr: Optional[IO[str]], total: Optional[int], wanted: bool,
                 stdout_kind: str) -> None:
        self.stderr = stderr
        self.total = total
        self.enabled = (wanted and stderr is not None and (total is None or total > 1)
                        and stream_kind(stderr) == "tty" and stdout_kind in ("tty", "file"))
        self.clears_for_output = stdout_kind == "tty"
        self.shown = False
        self.drawn_at = -1.0
        self.done = 0

    def show(self, done: int) -> None:
        self.done = done
        if not self.enabled:
            return
        now = time.monotonic()
        if self.shown and now - self.drawn_at < self.INTERVAL and done != self.total:
            return
        self.drawn_at = now
        if self.total is None:
            text = f"\r{done} files"
        else:
            filled = self.WIDTH * done // self.total
            text = f"\r[{'#' * filled}{'.' * (self.WIDTH - filled)}] {done}/{self.total}"
        self._write(text)
        self.shown = True

    def clear(self) -> None:
        if self.enabled and self.shown:
            self._write("\r\x1b[K")
            self.shown = False

    def _write(self, text: str) -> None:
        try:
            self.stderr.write(text)   # type: ignore[union-attr]
            self.stderr.flush()       # type: ignore[union-attr]
        except (OSError, ValueError):
            self.enabled = False


class Messages:
    """Lines on standard error; none when it is closed or fails."""

    def __init__(self, stderr: Optional[IO[str]]) -> None:
        self.stderr = stderr
        self.encoding = _encoding_of(stderr)
        self.progress: Optional[Progress] = None

    def say(self, text: str) -> None:
        if self.stderr is None:
            return
        if self.progress is not None:
            self.progress.clear()
        try:
            self.stderr.write(f"sable: {text}\n")
            self.stderr.flush()
        except (OSError, ValueError):
            self.stderr = None

    def cannot(self, verb: str, path: str, why: str) -> None:
        self.say(f"cannot {verb} {quote(path, self.encoding)}: {why}")


def _encoding_of(stream: Optional[IO[Any]]) -> str:
    encoding = getattr(stream, "encoding", None)
    return encoding if isinstance(encoding, str) else "utf-8"


class Output:
    """Records on standard output, each flushed as it is written, so that
    a reader sees every file as soon as it is done. Text goes through the
    text stream (its encoding, which quote() has allowed for); bytes (JSON,
    NUL-terminated records) go to the binary stream beneath it."""

    def __init__(self, stdout: Optional[IO[str]], progress: Optional[Progress] = None) -> None:
        self.stdout = stdout
        self.encoding = _encoding_of(stdout)
        self.progress = progress

    def _stream(self) -> IO[str]:
        if self.stdout is None:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        return self.stdout

    def text(self, text: str) -> None:
        stream = self._stream()
        if self.progress is not None and self.progress.clears_for_output:
            self.progress.clear()
        stream.write(text)
        stream.flush()

    def data(self, data: bytes) -> None:
        stream = self._stream()
        if self.progress is not None and self.progress.clears_for_output:
            self.progress.clear()
        binary = getattr(stream, "buffer", None)
        if binary is None:
            stream.write(data.decode("utf-8", "surrogateescape"))
        else:
            stream.flush()
            binary.write(data)
            binary.flush()
