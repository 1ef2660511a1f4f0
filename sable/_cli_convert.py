"""`sable --to-utf8`: files decoded with the codec that sable finds and
written as UTF-8, to standard output, to another file, or in place of the
original; a file is replaced only by a whole, clean conversion of it."""

from __future__ import annotations

import codecs
import errno
import os
import secrets
import shutil
import stat
import sys
import tempfile
from typing import Any, BinaryIO, Callable, Iterator, Optional

import sable

from ._cli_output import Messages, Output, reason
from ._cli_paths import STDIN, read_stream

# Files are read and decoded in pieces of this size.
PIECE = 1 << 20


class Failure(Exception):
    """A file that was not converted, with why."""


def convert_all(args: Any, hints: dict[str, Any], messages: Messages, output: Output) -> int:
    status = 0
    for path in args.files:
        try:
            if args.in_place:
                backup = args.suffix if args.suffix is not None else "~" if args.backup else None
                convert_in_place(path, hints, backup)
            else:
                convert_to(path, args.output, hints, output)
        except Failure as failure:
            messages.cannot("convert", path, str(failure))
            status = 1
    return status


def convert_in_place(path: str, hints: dict[str, Any], backup: Optional[str]) -> None:
    # A link stays a link: its target is converted.
    target = os.path.realpath(path)
    try:
        # Looked at before it is opened: opening a FIFO waits for a writer.
        if not stat.S_ISREG(os.stat(target).st_mode):
            raise Failure("not a regular file")
        source = open(target, "rb")
    except OSError as error:
        raise Failure(reason(error)) from None
    with source:
        info = os.fstat(source.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise Failure("not a regular file")
        encoding = _encoding(_detect_file(source, info, hints))
        if encoding in ("ascii", "utf-8"):
            # Already UTF-8 if it decodes: left as it is, links and times kept.
            _decode_pieces(source, encoding, None)
            return
        _replace(target, lambda out: _decode_pieces(source, encoding, out.write),
                 info.st_mode & 0o7777, (info.st_uid, info.st_gid),
                 None if backup is None else target + backup, path)


def convert_to(path: str, out_path: Optional[str], hints: dict[str, Any], output: Output) -> None:
    if path == STDIN:
        data = _read_stdin()
        text = _decode_whole(data, hints)
        _write_out(out_path, lambda out: out.write(text.encode("utf-8")), output)
        return
    try:
        source = open(path, "rb")
    except OSError as error:
        raise Failure(reason(error)) from None
    with source:
        info = os.fstat(source.fileno())
        if not stat.S_ISREG(info.st_mode):
            # A FIFO or a device cannot be read twice: it is read whole.
            try:
                data, _more = read_stream(source, None)
            except OSError as error:
                raise Failure(reason(error)) from None
            text = _decode_whole(data, hints)
            _write_out(out_path, lambda out: out.write(text.encode("utf-8")), output)
            return
        encoding = _encoding(_detect_file(source, info, hints))
        if out_path is None:
            # Checked whole before the first byte goes out: a file that does
            # not decode leaves nothing half written on standard output.
            _decode_pieces(source, encoding, None)
        _write_out(out_path, lambda out: _decode_pieces(source, encoding, out.write), output)


def _write_out(out_path: Optional[str], write: Callable[[BinaryIO], object], output: Output) -> None:
    if out_path is None or out_path == "-":
        write(_StdoutSink(output))   # type: ignore[arg-type]
        return
    target = os.path.realpath(out_path)
    try:
        mode = os.stat(target).st_mode & 0o7777
        owner: Optional[tuple[int, int]] = None
    except FileNotFoundError:
        mode = 0o666 & ~_umask()
        owner = None
    except OSError as error:
        raise Failure(f"cannot write {out_path}: {reason(error)}") from None
    _replace(target, write, mode, owner, None, out_path)


class _StdoutSink:
    def __init__(self, output: Output) -> None:
        self.output = output

    def write(self, data: bytes) -> None:
        self.output.data(data)


def _umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _detect_file(source: BinaryIO, info: os.stat_result, hints: dict[str, Any]) -> sable.Detection:
    """The Detection of the whole file, read in bounded pieces (every byte
    counts in the statistics), and the file rewound."""
    try:
        result = sable.detect_stream(source, max_bytes=max(info.st_size, 1), **hints)
        source.seek(0)
    except OSError as error:
        raise Failure(reason(error)) from None
    return result


def _encoding(result: sable.Detection) -> str:
    if result.encoding is None:
        raise Failure("it is not text")
    return result.encoding


def _decode_pieces(source: BinaryIO, encoding: str, sink: Optional[Callable[[bytes], Any]]) -> None:
    """Decode the rest of `source` strictly, giving the UTF-8 of each piece
    to `sink` (none: only check that it decodes), and rewind it."""
    decoder = codecs.getincrementaldecoder(encoding)("strict")
    offset = 0
    while True:
        try:
            piece = source.read(PIECE)
        except OSError as error:
            raise Failure(reason(error)) from None
        try:
            text = decoder.decode(piece, final=not piece)
        except UnicodeDecodeError as error:
            # The decoder's error counts from the bytes it held back.
            held = len(error.object) - len(piece)
            raise Failure(_undecodable(encoding, offset + error.start - held)) from None
        if sink is not None and text:
            sink(text.encode("utf-8"))
        if not piece:
            break
        offset += len(piece)
    source.seek(0)


def _undecodable(encoding: str, offset: int) -> str:
    return f"not valid {encoding} at byte {max(offset, 0)}"


def _decode_whole(data: bytes, hints: dict[str, Any]) -> str:
    try:
        return sable.decode(data, errors="strict", **hints)
    except sable.NotTextError:
        raise Failure("it is not text") from None
    except UnicodeDecodeError as error:
        raise Failure(_undecodable(error.encoding, error.start)) from None


def _read_stdin() -> bytes:
    stdin = sys.stdin
    if stdin is None:
        raise Failure("standard input is closed")
    stream = getattr(stdin, "buffer", stdin)
    try:
        data, _more = read_stream(getattr(stream, "raw", stream), None)
    except OSError as error:
        raise Failure(reason(error)) from None
    return data


def _replace(target: str, write: Callable[[BinaryIO], object], mode: int,
             owner: Optional[tuple[int, int]], backup: Optional[str], shown: str) -> None:
    """Write a new file beside `target` with `write`, give it `mode` (and
    `owner` where allowed), make it durable and rename it over `target`;
    with `backup`, `target` is kept under that name first. On any failure
    the new file is removed and `target` is as it was."""
    directory = os.path.dirname(target) or "."
    base = os.path.basename(target)
    try:
        fd, temp = tempfile.mkstemp(dir=directory, prefix=f".{base}.", suffix=".sable")
    except OSError as error:
        raise Failure(f"cannot write in {os.path.dirname(shown) or '.'}: {reason(error)}") from None
    try:
        with os.fdopen(fd, "wb") as out:
            write(out)
            out.flush()
            os.fchmod(out.fileno(), mode)
            if owner is not None:
                try:
                    os.fchown(out.fileno(), *owner)
                except OSError:
                    pass    # not ours to give away: the new file is the caller's
            os.fsync(out.fileno())
        if backup is not None:
            _keep(target, backup, directory)
        os.replace(temp, target)
    except OSError as error:
        _remove(temp)
        raise Failure(f"{reason(error)}; {shown} is left as it was") from None
    except BaseException:
        _remove(temp)
        raise
    _sync_directory(directory)


def _keep(target: str, backup: str, directory: str) -> None:
    """`target` also under the name `backup`, replacing what had that name:
    a hard link made under a new name and renamed, or where links are not
    allowed, a durable copy."""
    base = os.path.basename(backup)
    for name in _fresh_names(directory, base):
        try:
            os.link(target, name, follow_symlinks=False)
        except FileExistsError:
            continue
        except OSError as error:
            if error.errno not in (errno.EPERM, errno.EMLINK, errno.ENOTSUP, errno.EOPNOTSUPP,
                                   errno.EXDEV):
                raise
            _copy(target, backup, directory)
            return
        try:
            os.replace(name, backup)
        except BaseException:
            _remove(name)
            raise
        _sync_directory(directory)
        return


def _fresh_names(directory: str, base: str) -> Iterator[str]:
    while True:
        yield os.path.join(directory, f".{base}.{secrets.token_hex(4)}.sable")


def _copy(target: str, backup: str, directory: str) -> None:
    fd, temp = tempfile.mkstemp(dir=directory, prefix=f".{os.path.basename(backup)}.",
                                suffix=".sable")
    try:
        with os.fdopen(fd, "wb") as out, open(target, "rb") as source:
            shutil.copyfileobj(source, out, PIECE)
            out.flush()
            shutil.copystat(target, temp)
            os.fsync(out.fileno())
        os.replace(temp, backup)
    except BaseException:
        _remove(temp)
        raise


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def _sync_directory(directory: str) -> None:
    """Make a rename in `directory` durable; where a directory cannot be
    opened or synced (not on every system), the rename stands as it is."""
    try:
        fd = os.open(directory, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)
