#!/usr/bin/env python3
"""Report the byte statistics of files and guess their text encoding.

For each file: the byte statistics of _sable_core (histogram summary, shares of
high, NUL and windows-1252-zone bytes, UTF-8 continuation score), its UTF-8
verdict and the UTF-16/32 layout read from its NUL bytes; then a handful of
candidate codecs decode the bytes and are ranked by NgramModel.quality against
small language models built at start from examples/corpus/*.txt.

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
import math
import os
import re
import stat
import sys
import unicodedata
from collections import Counter
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import _sable_core as sc

HERE = Path(__file__).resolve().parent
CORPUS_DIR = HERE / "corpus"
SAMPLES_DIR = HERE / "samples"

# Only this much of a file is read: memory stays bounded for huge files.
DEFAULT_MAX_BYTES = 1 << 20

# Tried for every file, in this order; on a tie the earlier one ranks first.
CANDIDATES = ("utf-8", "cp1252", "iso-8859-1", "cp1251", "koi8-r",
              "shift_jis", "euc-jp", "gb18030")

# detect_null_pattern code -> (description, codec tried for that layout)
LAYOUTS = {
    32: ("UTF-32 big-endian", "utf-32-be"),
    -32: ("UTF-32 little-endian", "utf-32-le"),
    16: ("UTF-16 big-endian", "utf-16-be"),
    -16: ("UTF-16 little-endian", "utf-16-le"),
    0: ("no UTF-16/32 NUL pattern", None),
}

# --- character classes handed to NgramModel.quality --------------------------
#
# letter: general category L* (the decoded text's letters take part in the
#         pair statistics; everything else acts as a word break);
# bad:    control, surrogate, private-use and unassigned characters
#         (Cc, Cs, Co, Cn) except tab, line feed and carriage return, and
#         U+FFFD, the mark of an earlier failed decoding;
# symbol: category S* (math, currency, modifier and other symbols) unless bad.
#         Punctuation (P*) is neither: prose is full of it in every encoding,
#         while mis-decoded bytes mostly come out as S* or C* characters.

BAD_CATEGORIES = frozenset({"Cc", "Cs", "Co", "Cn"})
ALLOWED_CONTROLS = frozenset("\t\n\r")


def is_letter(ch: str) -> bool:
    return unicodedata.category(ch)[0] == "L"


def classify(chars: str) -> list[tuple[bool, bool, bool]]:
    records = []
    for ch in chars:
        category = unicodedata.category(ch)
        bad = ch == "\ufffd" or (category in BAD_CATEGORIES
                                 and ch not in ALLOWED_CONTROLS)
        records.append((category[0] == "L", bad, not bad and category[0] == "S"))
    return records


# --- language models ----------------------------------------------------------

def fold(text: str) -> str:
    """Lower-case `text` and turn every run of non-letters into one space,
    the form in which NgramModel.quality walks its `lower` argument."""
    folded = "".join(ch if is_letter(ch) else " " for ch in text.lower())
    return re.sub(" +", " ", folded)


def build_model(text: str) -> sc.NgramModel:
    """A model of the language of `text`: its letters (in both cases) and,
    for every pair of adjacent characters of its folded form, the pair's
    frequency normalised to 0..1 on a log scale, log(1 + n) / log(1 + top)
    with top the count of the commonest pair.  The log scale keeps rare but
    genuine pairs well above the 0.0 of pairs that the corpus never shows."""
    text = unicodedata.normalize("NFC", text)
    letters = "".join(sorted({ch for ch in text + text.lower() if is_letter(ch)}))
    folded = fold(text)
    counts = Counter(zip(folded, folded[1:]))
    scale = math.log1p(max(counts.values(), default=1))
    pairs = [(a + b, math.log1p(n) / scale) for (a, b), n in counts.items()]
    return sc.NgramModel(letters, pairs)


def load_models(corpus_dir: Path) -> dict[str, sc.NgramModel]:
    return {path.stem: build_model(path.read_text(encoding="utf-8"))
            for path in sorted(corpus_dir.glob("*.txt"))}


# --- one file -----------------------------------------------------------------

@dataclass
class Candidate:
    encoding: str
    preview: str | None = None   # the start of the decoded text
    error: str | None = None     # why the bytes do not decode
    same_as: str | None = None   # an earlier candidate that gave the same text
    pruned: bool = False         # quality() said it cannot beat the leader
    language: str | None = None
    quality: float | None = None
    bad_share: float | None = None

    def as_json(self) -> dict[str, Any]:
        if self.error is not None:
            status = "undecodable"
        elif self.pruned:
            status = "pruned"
        else:
            status = "ok"
        return {"encoding": self.encoding, "status": status, "error": self.error,
                "same_as": self.same_as, "language": self.language,
                "quality": self.quality, "bad_share": self.bad_share,
                "preview": self.preview}


def candidate_encodings(data: bytes, layout: int) -> list[str]:
    names = []
    if data.startswith((codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)):
        names.append("utf-32" if data.startswith((codecs.BOM_UTF32_LE,
                                                  codecs.BOM_UTF32_BE)) else "utf-16")
    wide = LAYOUTS[layout][1]
    if wide is not None:
        names.append(wide)
    return names + list(CANDIDATES)


def decode(data: bytes, encoding: str, final: bool) -> str:
    # A file cut at the read limit may end inside a character: the incremental
    # decoder keeps such a tail back instead of calling it an error.
    decoder = codecs.getincrementaldecoder(encoding)("strict")
    return decoder.decode(data, final=final)


def rank(data: bytes, layout: int, models: dict[str, sc.NgramModel],
         final: bool, prune: bool) -> list[Candidate]:
    candidates = [Candidate(name) for name in candidate_encodings(data, layout)]
    seen: dict[str, Candidate] = {}    # decoded text -> first candidate giving it
    leader: float | None = None
    for cand in candidates:
        try:
            text = decode(data, cand.encoding, final)
        except UnicodeDecodeError as exc:
            byte = exc.object[exc.start:exc.start + 1].hex()
            cand.error = f"byte 0x{byte} at offset {exc.start}: {exc.reason}"
            continue
        text = unicodedata.normalize("NFC", text)
        cand.preview = text[:60]
        earlier = seen.get(text)
        if earlier is not None:
            cand.same_as = earlier.same_as or earlier.encoding
            cand.pruned, cand.language = earlier.pruned, earlier.language
            cand.quality, cand.bad_share = earlier.quality, earlier.bad_share
            continue
        seen[text] = cand
        lower = text.lower()
        for language, model in models.items():
            bests = [q for q in (leader, cand.quality) if q is not None]
            minimum = max(bests) if prune and bests else None
            result = model.quality(text, lower, classify, minimum)
            if result is not None and (cand.quality is None or result[0] > cand.quality):
                cand.language = language
                cand.quality, cand.bad_share = result
        if cand.quality is None:
            cand.pruned = True
        elif leader is None or cand.quality > leader:
            leader = cand.quality

    def order(cand: Candidate) -> tuple[int, float]:
        if cand.quality is not None:
            return (0, -cand.quality)
        return (1, 0.0) if cand.pruned else (2, 0.0)

    return sorted(candidates, key=order)   # stable: ties keep candidate order


def histogram_summary(data: bytes) -> dict[str, Any]:
    histogram = sc.byte_histogram(data)
    common = sorted((n, -b) for b, n in enumerate(histogram) if n)[::-1][:3]
    return {"distinct": sum(1 for n in histogram if n),
            "most_common": [{"byte": -b, "count": n} for n, b in common]}


def analyse(data: bytes, truncated: bool, models: dict[str, sc.NgramModel],
            prune: bool) -> dict[str, Any]:
    valid, prefix = sc.utf8_check(data)
    layout = sc.detect_null_pattern(data)
    report: dict[str, Any] = {
        "histogram": histogram_summary(data),
        "high_byte_ratio": sc.high_byte_ratio(data),
        "null_byte_ratio": sc.null_byte_ratio(data),
        "cp1252_zone_ratio": sc.cp1252_zone_ratio(data),
        "utf8_continuation_score": sc.utf8_continuation_score(data),
        "utf8": {"valid": valid, "valid_prefix": prefix},
        "null_pattern": {"code": layout, "layout": LAYOUTS[layout][0]},
        "candidates": [],
        "best": None,
    }
    if not data:
        return report
    ranked = rank(data, layout, models, final=not truncated, prune=prune)
    report["candidates"] = [cand.as_json() for cand in ranked]
    top = ranked[0]
    if top.quality is not None and top.quality > 0.0:
        report["best"] = {"encoding": top.encoding, "language": top.language}
    return report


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
    if not read:
        lines.append("best      none: the file is empty")
        return "\n".join(lines)
    best = entry["best"]
    lines.append(f"best      {best['encoding']} ({best['language']})" if best else
                 "best      none: no candidate scores above 0 (binary data, or no letters)")
    lines.append(f"  {'rank':<5} {'encoding':<11} {'lang':<5} {'quality':>8} {'bad':>6}  text")
    rank_no = 0
    for cand in entry["candidates"]:
        if cand["status"] == "undecodable":
            lines.append(f"  {'-':<5} {cand['encoding']:<11} undecodable: {cand['error']}")
            continue
        if cand["status"] == "pruned":
            lines.append(f"  {'-':<5} {cand['encoding']:<11} pruned: cannot beat the leader")
            continue
        rank_no += 1
        text = f"= {cand['same_as']}" if cand["same_as"] else printable(cand["preview"], 40)
        lines.append(f"  {rank_no:<5} {cand['encoding']:<11} {cand['language']:<5}"
                     f" {cand['quality']:8.3f} {percent(cand['bad_share']):>6}  {text}")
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
        description="Byte statistics and a ranked encoding guess for each FILE.")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="files to report (default: the files in examples/samples/)")
    parser.add_argument("--json", action="store_true",
                        help="print one JSON document instead of tables")
    parser.add_argument("--max-bytes", type=positive_int, default=DEFAULT_MAX_BYTES,
                        metavar="N", help="read at most N bytes of each file "
                        f"(default {DEFAULT_MAX_BYTES})")
    parser.add_argument("--prune", action="store_true",
                        help="pass the best quality so far as quality()'s minimum: "
                             "candidates that cannot beat it are not scored")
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
    models = load_models(CORPUS_DIR)
    if not models:
        print(f"report.py: no language corpus (*.txt) in {CORPUS_DIR}", file=sys.stderr)
        return 2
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
                 "error": None, **analyse(data, truncated, models, args.prune)}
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
