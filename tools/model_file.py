#!/usr/bin/env python3
"""Write sable/data/models.bin, the language models in the binary form that
the native engine maps (src/engine/model_file.hpp describes the layout),
from the models that tools/train_models.py writes (sable/data/*.gz and
index.json).

    python tools/model_file.py            # writes sable/data/models.bin
    python tools/model_file.py --check    # exit 1 when the file is not what the models give

train_models.py calls write() after training, so the two forms never
disagree; run alone, this script rebuilds the binary file from the shipped
models without retraining. The output is deterministic: the same models give
the same file, byte for byte.
"""

from __future__ import annotations

import argparse
import gzip
import json
import math
import struct
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "sable" / "data"

MAGIC = b"SABLEMDL"
VERSION = 1
FILE_HEADER = 64
SECTION_ENTRY = 16
MODEL_HEADER = 128
MAX_SLOT_BITS = 28
MAX_DISPLACEMENT = (1 << 14) - 2
ASCII_GRID = 128 * 128
LETTER_BITMAP = 0x10000 // 8
FIBONACCI = 0x9E3779B97F4A7C15
MASK64 = (1 << 64) - 1
LEVELS = 255
TOP = 1.5
# The weight of a level (tools/train_models.py quantises to TOP / LEVELS).
WEIGHT_STEP = TOP / LEVELS
# Pairs per slot at most: the table doubles until it is at most half full.
LOAD = 0.5
ALIGN = 64


def read_gz(raw: bytes) -> tuple[str, dict[tuple[int, int], int]]:
    """The letters and {(previous, current): level} of one model file; a
    pair named twice keeps its last level, as NgramModel does."""
    lines = gzip.decompress(raw).decode("utf-8").split("\n")
    pairs: dict[tuple[int, int], int] = {}
    for line in lines[1:]:
        if not line:
            continue
        level_text, _, run = line.partition("\t")
        level = int(level_text)
        if not 1 <= level <= LEVELS:
            raise ValueError(f"level {level} out of range")
        for i in range(0, len(run), 2):
            pair = run[i:i + 2]
            if len(pair) != 2:
                raise ValueError(f"odd run of pairs at level {level}")
            pairs[(ord(pair[0]), ord(pair[1]))] = level
    return lines[0], pairs


def home_slot(key: int, bits: int) -> int:
    return (((key * FIBONACCI) & MASK64) >> 32) >> (32 - bits)


def pair_table(pairs: dict[tuple[int, int], int]) -> tuple[int, list[int], int]:
    """(slot bits, the table's entries, max displacement) for the pairs:
    Robin Hood insertion in key order, an entry that has come further from
    its home taking the slot of one that has come less far, past the end of
    the 2^bits home slots rather than around to the start."""
    bits = 0
    while (1 << bits) * LOAD < len(pairs):
        bits += 1
    if bits > MAX_SLOT_BITS:
        raise ValueError("too many pairs")
    home_slots = 1 << bits
    keys: list[int] = [0] * home_slots     # key << 8 | level
    distance: list[int] = [-1] * home_slots  # -1: empty
    for (previous, current), level in sorted(pairs.items()):
        if previous > 0x1FFFFF or current > 0x1FFFFF or (previous, current) == (0, 0):
            raise ValueError(f"pair {previous:#x} {current:#x} cannot be stored")
        key = previous << 21 | current
        entry, moved, at = key << 8 | level, 0, home_slot(key, bits)
        while True:
            if at == len(keys):
                keys.append(0)
                distance.append(-1)
            if distance[at] < 0:
                keys[at], distance[at] = entry, moved
                break
            if distance[at] < moved:
                keys[at], entry = entry, keys[at]
                distance[at], moved = moved, distance[at]
            at += 1
            moved += 1
    most = max([0] + distance)
    if most > MAX_DISPLACEMENT:
        raise ValueError("a pair too far from its home slot")
    keys.extend([0] * (home_slots + most - len(keys)))
    distance.extend([-1] * (home_slots + most - len(distance)))
    return bits, [(d + 1) << 50 | k if d >= 0 else 0 for k, d in zip(keys, distance)], most


def pad(blob: bytearray) -> None:
    blob.extend(b"\0" * (-len(blob) % ALIGN))


def name_field(text: str, size: int) -> bytes:
    raw = text.encode("ascii")
    if not raw or len(raw) >= size:
        raise ValueError(f"name {text!r} does not fit {size} bytes")
    return raw.ljust(size, b"\0")


def model_section(model_id: str, entry: dict, letters: str,
                  pairs: dict[tuple[int, int], int]) -> bytes:
    code_points = sorted({ord(ch) for ch in letters})
    first_astral = next((i for i, c in enumerate(code_points) if c >= 0x10000), len(code_points))
    bitmap = bytearray(LETTER_BITMAP)
    for c in code_points[:first_astral]:
        bitmap[c >> 3] |= 1 << (c & 7)
    bits, entries, most = pair_table(pairs)
    table = struct.pack(f"<{len(entries)}Q", *entries)
    ascii_pairs = {pc: level for pc, level in pairs.items() if max(pc) < 128}
    max_weight = max([1.0] + [level * WEIGHT_STEP for level in pairs.values()])

    body = bytearray(b"\0" * MODEL_HEADER)
    letters_at = len(body)
    body += struct.pack(f"<{len(code_points)}I", *code_points)
    pad(body)
    bitmap_at = len(body)
    body += bitmap
    pad(body)
    pairs_at = len(body)
    body += table
    ascii_at = 0
    if ascii_pairs:
        pad(body)
        ascii_at = len(body)
        grid = bytearray(ASCII_GRID)
        for (previous, current), level in ascii_pairs.items():
            grid[previous * 128 + current] = level
        body += grid
    pad(body)
    header = (name_field(model_id, 16) + name_field(entry["language"], 8)
              + name_field(entry["script"], 16)
              + struct.pack("<3d", entry["typical"], entry["spread"], max_weight)
              + struct.pack("<9I", len(code_points), letters_at, first_astral, bitmap_at,
                            bits, pairs_at, len(pairs), most, ascii_at))
    body[:len(header)] = header
    return bytes(body)


def build(data: Path = DATA) -> bytes:
    index = json.loads((data / "index.json").read_text(encoding="utf-8"))
    sections = []
    for model_id in sorted(index):
        letters, pairs = read_gz((data / f"{model_id}.gz").read_bytes())
        sections.append(model_section(model_id, index[model_id], letters, pairs))
    table_at = FILE_HEADER
    blob = bytearray(b"\0" * FILE_HEADER)
    blob += b"\0" * (SECTION_ENTRY * len(sections))
    pad(blob)
    entries = []
    for section in sections:
        entries.append((len(blob), len(section)))
        blob += section
    for i, (offset, size) in enumerate(entries):
        struct.pack_into("<2Q", blob, table_at + i * SECTION_ENTRY, offset, size)
    struct.pack_into("<8sII", blob, 0, MAGIC, VERSION, 0)
    struct.pack_into("<QIId", blob, 16, len(blob), len(sections), table_at, WEIGHT_STEP)
    struct.pack_into("<I", blob, 12, zlib.crc32(bytes(blob[16:])))
    if not math.isclose(WEIGHT_STEP * LEVELS, TOP):
        raise AssertionError("weight step")
    return bytes(blob)


def write(data: Path = DATA) -> Path:
    out = data / "models.bin"
    out.write_bytes(build(data))
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", type=Path, default=DATA, help="the models' folder (default: sable/data)")
    parser.add_argument("--check", action="store_true", help="exit 1 if models.bin is out of date")
    args = parser.parse_args()
    if args.check:
        out = args.data / "models.bin"
        if not out.exists() or out.read_bytes() != build(args.data):
            print(f"{out} is not what the models in {args.data} give", file=sys.stderr)
            return 1
        return 0
    out = write(args.data)
    print(f"{out}: {out.stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
