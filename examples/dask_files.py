#!/usr/bin/env python3
"""Detect the encoding and language of every file under a folder, with a Dask bag.

    pip install sable-core "dask[bag]"
    python examples/dask_files.py FOLDER [--max-bytes N] [--workers K]

Prints one JSON object per file, in path order: the path, then what
sable.detect_file says of it (encoding, iana_name, language, confidence, bom,
truncated), or the reason it could not be read in "error". The bag runs on
Dask's processes scheduler: each task is a partition of paths, and each worker
process loads sable's models once, on its first file. Symbolic links are not
followed.

On one machine `sable.detect_files` does the same with less to install; a
bag is for when the files are already handled by Dask, or the same code must
run on a cluster (give `compute` a distributed client's scheduler instead).

Exit status: 0 when every file was read, 1 when one could not be read (the
others are still reported), 2 for a usage error.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import Any, Optional

import dask.bag as db

import sable

# The fields of each record, after "path" (and "error", None when the file
# was read).
FIELDS = ("encoding", "iana_name", "language", "confidence", "bom", "truncated")


def files_under(folder: str) -> list[str]:
    """The regular files under `folder`, sorted, without following links."""
    found = []
    for parent, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    return sorted(found)


def detect_one(path: str, max_bytes: int = sable.DEFAULT_MAX_BYTES) -> dict[str, Any]:
    """One file's record; an unreadable file is a record with its error, so
    that one bad file does not fail the whole computation."""
    try:
        result = sable.detect_file(path, max_bytes=max_bytes)
    except OSError as error:
        return {"path": path, "error": error.strerror or str(error),
                **dict.fromkeys(FIELDS)}
    found = result.to_dict()
    return {"path": path, "error": None, **{field: found[field] for field in FIELDS}}


def detect_tree(folder: str, *, max_bytes: int = sable.DEFAULT_MAX_BYTES,
                workers: Optional[int] = None, partition_size: int = 256) -> list[dict[str, Any]]:
    """A record for each file under `folder`, in path order, detected by a
    bag of `partition_size` paths a task on `workers` processes (by default
    one per processor)."""
    paths = files_under(folder)
    if not paths:
        return []
    bag = db.from_sequence(paths, partition_size=partition_size)
    return bag.map(detect_one, max_bytes=max_bytes).compute(
        scheduler="processes", num_workers=workers)


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("folder")
    parser.add_argument("--max-bytes", type=int, default=sable.DEFAULT_MAX_BYTES,
                        help="read at most N bytes of each file (default %(default)s)")
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: one per processor)")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.folder):
        parser.error(f"not a folder: {args.folder}")
    if args.max_bytes <= 0:
        parser.error("--max-bytes must be positive")
    records = detect_tree(args.folder, max_bytes=args.max_bytes, workers=args.workers)
    for record in records:
        print(json.dumps(record))
    return 1 if any(record["error"] for record in records) else 0


if __name__ == "__main__":
    sys.exit(main())
