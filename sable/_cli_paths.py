"""The files that the `sable` command reads: its operands, and with -r the
files in the directories among them."""

from __future__ import annotations

import _thread
import os
import stat
import time
from collections import deque

TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)

if TYPE_CHECKING:
    from typing import Any, Iterator, Optional, Sequence

STDIN = "-"


class Note:
    """An operand or an entry of a walk that is not a path to detect: the
    standard input, or an error met on the walk."""

    def __init__(self, path: str, error: Optional[Exception] = None) -> None:
        self.path = path
        self.error = error


class Work:
    """The paths to detect, produced lazily by paths(), and the notes met
    among them, each kept with its place: the number of paths produced
    before it. A consumer that receives the detections in the order of the
    paths puts each note back in its place with notes_before().

    paths() may run in another thread than notes_before() (a consumer may
    take paths ahead of time on a thread of its own): the notes are handed
    over under a lock."""

    def __init__(self, operands: Sequence[str], recursive: bool, dereference: bool,
                 implicit_root: bool = False) -> None:
        self.operands = operands
        self.recursive = recursive or dereference
        self.dereference = dereference
        self.implicit_root = implicit_root
        self._notes: deque[tuple[int, Note]] = deque()
        # threading.Lock itself, without the import of threading.
        self._lock = _thread.allocate_lock()
        self._count = 0
        # (st_dev, st_ino) of each directory walked, of each operand, and
        # of each file read that another name may reach.
        self._seen: set[tuple[int, int]] = set()

    def notes_before(self, place: Optional[int]) -> list[Note]:
        """The notes whose place is at most `place` (all of them for None)."""
        found = []
        with self._lock:
            while self._notes and (place is None or self._notes[0][0] <= place):
                found.append(self._notes.popleft()[1])
        return found

    def _note(self, note: Note) -> None:
        with self._lock:
            self._notes.append((self._count, note))

    def _path(self, path: str) -> str:
        self._count += 1
        return path

    def paths(self) -> Iterator[str]:
        for operand in self.operands:
            if operand == STDIN:
                self._note(Note(STDIN))
            elif not self.recursive:
                yield self._path(operand)
            else:
                yield from self._operand(operand)

    def _operand(self, operand: str) -> Iterator[str]:
        # An operand is followed if it is a link, as GNU tools do.
        try:
            info = os.stat(operand)
        except (OSError, ValueError):
            # Reading it reports what is wrong.
            yield self._path(operand)
            return
        if not stat.S_ISDIR(info.st_mode):
            self._seen.add((info.st_dev, info.st_ino))
            yield self._path(operand)
            return
        yield from self._walk(operand, info)

    def _walk(self, root: str, info: os.stat_result) -> Iterator[str]:
        """Depth first, each directory's entries in the order of their names.
        A directory is listed at once and closed before its entries are
        taken, so that the walk holds no descriptor however deep it goes."""
        key = (info.st_dev, info.st_ino)
        if key in self._seen:
            return
        self._seen.add(key)
        shown = "" if self.implicit_root and root == "." else root
        # Each directory being walked, with the entries of it not yet taken.
        stack = [(shown, self._listing(root, shown))]
        while stack:
            directory, entries = stack[-1]
            entry = next(entries, None)
            if entry is None:
                stack.pop()
                continue
            path = os.path.join(directory, entry.name)
            link = entry.is_symlink()
            if link and not self.dereference:
                continue
            try:
                info = entry.stat(follow_symlinks=True) if link else entry.stat(
                    follow_symlinks=False)
            except OSError as error:
                # A dangling link, or a loop of links.
                self._note(Note(path, error))
                continue
            key = (info.st_dev, info.st_ino)
            if stat.S_ISDIR(info.st_mode):
                if key not in self._seen:
                    self._seen.add(key)
                    stack.append((path, self._listing(path, path)))
            elif stat.S_ISREG(info.st_mode):
                if key in self._seen:
                    continue
                # Kept only where another name may reach it: a link (when
                # links are followed) or a hard link.
                if self.dereference or info.st_nlink > 1:
                    self._seen.add(key)
                yield self._path(path)
            # FIFOs, sockets and devices met on a walk are not read: a FIFO
            # would wait for a writer.

    def _listing(self, directory: str, shown: str) -> Iterator[os.DirEntry[str]]:
        try:
            with os.scandir(directory) as entries:
                listed = sorted(entries, key=lambda entry: entry.name)
        except OSError as error:
            self._note(Note(shown or ".", error))
            return iter(())
        return iter(listed)



def read_stream(stream: Any, limit: Optional[int]) -> tuple[bytes, bool]:
    """At most `limit` bytes (all, for None) of a raw binary stream, read
    without reading past them, and whether the stream may hold more. A
    non-blocking stream that has nothing yet (read() gives None) is waited
    for."""
    chunks: list[bytes] = []
    left = limit
    while left is None or left > 0:
        try:
            piece = stream.read(1 << 16 if left is None else min(left, 1 << 16))
        except BlockingIOError:
            piece = None
        if piece is None:
            _wait_readable(stream)
            continue
        if not piece:
            return b"".join(chunks), False
        chunks.append(piece)
        if left is not None:
            left -= len(piece)
    return b"".join(chunks), _may_hold_more(stream)


def _wait_readable(stream: Any) -> None:
    import select
    try:
        select.select([stream], [], [])
    except (OSError, ValueError, TypeError):
        # No descriptor to wait on (or select cannot take it): poll.
        time.sleep(0.01)


def _may_hold_more(stream: Any) -> bool:
    """Whether a stream read up to a limit has more: known for a regular
    file, assumed for a pipe (which cannot be asked without reading)."""
    try:
        fd = stream.fileno()
        info = os.fstat(fd)
        if stat.S_ISREG(info.st_mode):
            return os.lseek(fd, 0, os.SEEK_CUR) < info.st_size
    except (OSError, ValueError, AttributeError):
        pass
    return True
