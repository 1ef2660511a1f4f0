"""The `sable` command: the encoding and language of each file."""

from __future__ import annotations

import argparse
import io
import json
import sys
from typing import Any, Iterator, Optional, Sequence, Union

from ._api import DEFAULT_MAX_BYTES, detect_stream
from ._result import Detection
from ._many import detect_files, detect_or_error

EPILOG = """\
Each FILE gets one line: its path, the encoding (Python's codec name, or
"binary" for data that is no text), the language (ISO 639-1, or "-") and the
confidence. "-" reads standard input.
Exit status: 0 when every file was read, 1 when a file could not be read (the
others are still reported), 2 for a usage error."""


def positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {text!r}") from None
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be positive: {text}")
    return value


def parse_args(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="sable", description="Detect the encoding and language of text files.",
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="+", metavar="FILE", help='files to read ("-": standard input)')
    parser.add_argument("--json", action="store_true",
                        help="print one JSON document instead of one line per file")
    parser.add_argument("--max-bytes", type=positive_int, default=DEFAULT_MAX_BYTES, metavar="N",
                        help=f"read at most N bytes of each file (default {DEFAULT_MAX_BYTES})")
    return parser.parse_args(argv)


def as_json(path: str, result: Detection) -> dict[str, Any]:
    return {"path": path, "encoding": result.encoding, "language": result.language,
            "confidence": result.confidence, "bom": result.bom,
            "truncated": result.truncated, "error": None,
            "alternatives": [{"encoding": alt.encoding, "language": alt.language,
                              "confidence": alt.confidence} for alt in result.alternatives]}


def as_line(path: str, result: Detection, max_bytes: int) -> str:
    line = (f"{path}: {result.encoding or 'binary'} {result.language or '-'}"
            f" {result.confidence:.2f}")
    notes = []
    if result.bom:
        notes.append("BOM")
    if result.truncated:
        notes.append(f"first {max_bytes} bytes")
    return line + (f" ({', '.join(notes)})" if notes else "")


class Progress:
    """A bar on standard error, rewritten in place; only for several files
    and only when standard error is a terminal."""

    WIDTH = 30

    def __init__(self, total: int) -> None:
        self.total = total
        self.enabled = total > 1 and sys.stderr.isatty()

    def show(self, done: int) -> None:
        if self.enabled:
            filled = self.WIDTH * done // self.total
            bar = "#" * filled + "." * (self.WIDTH - filled)
            sys.stderr.write(f"\r[{bar}] {done}/{self.total}")
            sys.stderr.flush()

    def clear(self) -> None:
        if self.enabled:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()


def detections(paths: list[str], max_bytes: int) -> Iterator[tuple[str, Union[Detection, OSError]]]:
    """Each path with its Detection or the error that reading it raised, in
    order; many files are read on several processes (detect_files)."""
    if "-" not in paths:
        for path, (_same, result) in zip(paths, detect_files(paths, max_bytes=max_bytes)):
            yield path, result
        return
    for path in paths:
        if path != "-":
            yield path, detect_or_error(path, max_bytes)
            continue
        try:
            yield path, detect_stream(sys.stdin.buffer, max_bytes=max_bytes)
        except OSError as error:
            yield path, error


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    if isinstance(sys.stdout, io.TextIOWrapper):
        # Paths may hold characters that the terminal's encoding lacks.
        sys.stdout.reconfigure(errors="backslashreplace")
    progress = Progress(len(args.files))
    entries = []
    failed = False
    progress.show(0)
    for done, (path, result) in enumerate(detections(args.files, args.max_bytes), 1):
        if isinstance(result, OSError):
            failed = True
            reason = result.strerror or str(result)
            progress.clear()
            print(f"sable: cannot read {path}: {reason}", file=sys.stderr, flush=True)
            if args.json:
                entries.append({"path": path, "error": reason})
        elif args.json:
            entries.append(as_json(path, result))
        else:
            progress.clear()
            print(as_line(path, result, args.max_bytes), flush=True)
        progress.show(done)
    progress.clear()
    if args.json:
        print(json.dumps({"files": entries}, indent=2, ensure_ascii=False))
    return 1 if failed else 0


def run() -> None:
    try:
        sys.exit(main())
    except BrokenPipeError:          # e.g. piped into `head`
        sys.stderr.close()
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
