#!/usr/bin/env python3
"""Report the byte statistics of files and what sable makes of them.

For each file: the byte statistics of _sable_core (histogram summary, shares of
high, NUL and windows-1252-zone bytes, UTF-8 continuation score), its UTF-8
verdict and the UTF-16/32 layout read from its NUL bytes; then sable's guess
(encoding, language, confidence, the next-best guesses) and the start of the
text it decodes to.

    python examples/report.py                    # the files in examples/samples/
    python examples/report.py FILE... [--json]

Exit status: 0 when every file was read, 1 when a file could not be read (the
other files are still reported), 2 for a usage error.
"""

from __future__ import annotations

import argparse
import codecs
import io
import json
import os
import stat
import sys
from pathlib import Path
from typing import Any

import _sable_core as sc

import sable

SAMPLES_DIR = Path(__file__).resolve().parent / "samples"

# Only this much of a file is read: memory stays bounded for huge files.
DEFAULT_MAX_BYTES = 1 << 20

# detect_null_pattern code -> what it says
LAYOUTS = {
    32: "UTF-32 big-endian",
    -32: "UTF-32 little-endian",
    16: "UTF-16 big-endian",
    -16: "UTF-16 little-endian",
    0: "no UTF-16/32 NUL pattern",
}

PREVIEW_CHARS = 60


def histogram_summary(data: bytes) -> dict[str, Any]:
    histogram = sc.byte_histogram(data)
    common = sorted((n, -b) for b, n in enumerate(histogram) if n)[::-1][:3]
    return {"distinct": sum(1 for n in histogram if n),
            "most_common": [{"byte": -b, "count": n} for n, b in common]}


def guess(result: sable.Detection) -> dict[str, Any]:
    return {"encoding": result.encoding, "language": result.language,
            "confidence": result.confidence}


def analyse(data: bytes) -> dict[str, Any]:
    """The core's statistics of `data` and sable's verdict on it."""
    valid, prefix = sc.utf8_check(data)
    layout = sc.detect_null_pattern(data)
    result = sable.detect(data)
    preview = None
    if result.encoding is not None:
        # Only the start is decoded; a character that it cuts is held back.
        decoder = codecs.getincrementaldecoder(result.encoding)("replace")
        preview = decoder.decode(data[:4 * PREVIEW_CHARS + 4], final=False)[:PREVIEW_CHARS]
    return {
        "histogram": histogram_summary(data),
        "high_byte_ratio": sc.high_byte_ratio(data),
        "null_byte_ratio": sc.null_byte_ratio(data),
        "cp1252_zone_ratio": sc.cp1252_zone_ratio(data),
        "utf8_continuation_score": sc.utf8_continuation_score(data),
        "utf8": {"valid": valid, "valid_prefix": prefix},
        "null_pattern": {"code": layout, "layout": LAYOUTS[layout]},
        "guess": {**guess(result), "bom": result.bom},
        "alternatives": [guess(alt) for alt in result.alternatives],
        "preview": preview,
    }


def read_head(path: str, limit: int) -> tuple[bytes, int | None, bool]:
    """The first `limit` bytes of the file, its size (None if not a regular
    file) and whether it holds more than was read."""
    with open(path, "rb") as f:
        info = os.fstat(f.fileno())
        data = f.read(limit + 1)
    size = info.st_size if stat.S_ISREG(info.st_mode) else None
    return data[:limit], size, len(data) > limit


# --- output -------------------------------------------------------------------

def printable(text: str, width: int) -> str:
    shown = "".join(ch if ch.isprintable() else (" " if ch in "\t\n\r" else "·")
                    for ch in text[:width])
    return shown + ("…" if len(text) > width else "")


def percent(x: float) -> str:
    return f"{100 * x:.1f}%"


def named(entry: dict[str, Any]) -> str:
    return f"{entry['encoding']} ({entry['language'] or '-'}) {entry['confidence']:.2f}"


def format_table(entry: dict[str, Any]) -> str:
    read = entry["read"]
    size = entry["size"]
    head = f"== {entry['path']}: {read} bytes"
    if entry["truncated"]:
        head += f" read of {size if size is not None else 'more'}"
    lines = [head]
    hist = entry["histogram"]
    common = ", ".join(
        f"0x{b:02x}{' ' + repr(chr(b)) if 0x20 < b < 0x7f else ''} {percent(n / read)}"
        for b, n in ((c["byte"], c["count"]) for c in hist["most_common"]))
    lines.append(f"bytes     {hist['distinct']} distinct values"
                 + (f"; most common {common}" if common else ""))
    lines.append(f"shares    high {percent(entry['high_byte_ratio'])}"
                 f"  NUL {percent(entry['null_byte_ratio'])}"
                 f"  cp1252 zone {percent(entry['cp1252_zone_ratio'])}"
                 f"  UTF-8 continuation score {entry['utf8_continuation_score']:.3f}")
    utf8 = entry["utf8"]
    lines.append("UTF-8     valid" if utf8["valid"] else
                 f"UTF-8     not valid; valid prefix {percent(utf8['valid_prefix'])}")
    lines.append(f"layout    {entry['null_pattern']['layout']}")
    best = entry["guess"]
    if best["encoding"] is None:
        lines.append("sable     no text (binary data)")
        return "\n".join(lines)
    lines.append(f"sable     {named(best)}" + (", byte order mark" if best["bom"] else "")
                 + ("" if read else ": the file is empty"))
    if entry["preview"]:
        lines.append(f"text      {printable(entry['preview'], 40)}")
    if entry["alternatives"]:
        lines.append(f"or        {', '.join(named(alt) for alt in entry['alternatives'])}")
    return "\n".join(lines)


class Progress:
    """One status line on stderr: rewritten in place on a terminal, one line
    per file otherwise."""

    def __init__(self, total: int, enabled: bool) -> None:
        self.total, self.enabled = total, enabled
        self.tty = sys.stderr.isatty()

    def show(self, index: int, path: str) -> None:
        if self.enabled:
            line = f"[{index}/{self.total}] {path}"
            sys.stderr.write(f"\r\x1b[K{line}" if self.tty else line + "\n")
            sys.stderr.flush()

    def clear(self) -> None:
        if self.enabled and self.tty:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()


# --- command line -------------------------------------------------------------

def positive_int(text: str) -> int:
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be positive: {text}")
    return value


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="report.py",
        description="Byte statistics and sable's encoding guess for each FILE.")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="files to report (default: the files in examples/samples/)")
    parser.add_argument("--json", action="store_true",
                        help="print one JSON document instead of tables")
    parser.add_argument("--max-bytes", type=positive_int, default=DEFAULT_MAX_BYTES,
                        metavar="N", help="read at most N bytes of each file "
                        f"(default {DEFAULT_MAX_BYTES})")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help="a progress line on stderr (default: with several files "
                             "and stderr a terminal)")
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    if isinstance(sys.stdout, io.TextIOWrapper):
        # Previews may hold characters that the terminal's encoding lacks.
        sys.stdout.reconfigure(errors="backslashreplace")
    paths = args.files or [os.path.relpath(p) for p in sorted(SAMPLES_DIR.iterdir())
                           if p.is_file()]
    progress = Progress(len(paths), args.progress if args.progress is not None
                        else len(paths) > 1 and sys.stderr.isatty())
    entries = []
    failed = False
    for index, path in enumerate(paths, 1):
        progress.show(index, path)
        try:
            data, size, truncated = read_head(path, args.max_bytes)
        except OSError as exc:
            progress.clear()
            failed = True
            reason = exc.strerror or str(exc)
            print(f"report.py: cannot read {path}: {reason}", file=sys.stderr)
            entries.append({"path": path, "error": reason})
            continue
        entry = {"path": path, "size": size, "read": len(data), "truncated": truncated,
                 "error": None, **analyse(data)}
        progress.clear()
        if args.json:
            entries.append(entry)
        else:
            print(format_table(entry) + "\n", flush=True)
    if args.json:
        print(json.dumps({"files": entries}, indent=2))
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:          # e.g. piped into `head`
        sys.stderr.close()
        sys.exit(1)
