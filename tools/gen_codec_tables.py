#!/usr/bin/env python3
"""Generate src/engine/codec_tables.inc, the tables that the engine decodes
legacy codecs with, from the codecs of the interpreter that runs it.

    python3 tools/gen_codec_tables.py          # writes src/engine/codec_tables.inc
    python3 tools/gen_codec_tables.py --check  # exit 1 when the file would change

Nothing in the tables is typed by hand: every entry is what Python's codec
gives for the bytes, read by decoding them.

- Single-byte codecs (those of sable's LEGACY, in its order): the code point of
  each of the 256 bytes (0xFFFF where the codec leaves it undefined), and of
  each high byte whether it is undefined or a C1 control (bytes no real text
  holds).
- Double-byte codecs (GB18030, GBK, GB2312, Big5, CP950, CP932, Shift_JIS,
  EUC-JP, CP949, EUC-KR): the class of every byte (a character alone, the
  lead of a longer sequence, or invalid) and, per lead byte, a row over the
  span of trail bytes it has characters for. Rows are kept once in a common
  pool, shared wherever two codecs (or two charsets) have the same row.
- GB18030's four-byte sequences below U+10000, as ranges of consecutive code
  points over the linear index of a sequence; EUC-JP's three-byte JIS X 0212
  rows (after 0x8F); EUC-KR's make-up sequences (eight bytes spelling a
  syllable by its letters): the letters' indices.
- ISO-2022-JP's JIS X 0208 (both designations) and JIS X 0201 Roman, and
  ISO-2022-KR's KS X 1001, as the 7-bit rows their escapes select.

The decoders' control flow (which byte needs how many more, how many bytes
an error covers) is written in src/engine/codecs.cpp; this script checks, as
it reads each table, that the codec still behaves as that control flow
assumes, and fails loudly if not. The output is deterministic; CPython 3.9 to
3.13 give the same file.
"""

from __future__ import annotations

import argparse
import ast
import sys
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "src" / "engine" / "codec_tables.inc"

UNDEFINED = 0xFFFF
# Byte classes of a double-byte codec (codecs.hpp's ByteKind repeats them).
CHAR, LEAD, INVALID = 0, 1, 2
DOUBLE_BYTE = ("gb18030", "gbk", "gb2312", "big5", "cp950", "cp932", "shift_jis", "euc_jp",
               "cp949", "euc_kr")
# EUC-KR's make-up sequence: four pairs, the first a filler, each led by 0xA4.
JAMO_LEAD, JAMO_FILLER = 0xA4, 0xD4


def legacy_codecs() -> List[Tuple[str, bool]]:
    """sable's legacy codecs in its order, each with whether it is single-byte,
    read from the Codec(...) entries of LEGACY in sable/_codecs.py (parsed,
    not imported: the module belongs to the package)."""
    tree = ast.parse((ROOT / "sable" / "_codecs.py").read_text(encoding="utf-8"))
    for node in tree.body:
        if (isinstance(node, ast.Assign) and len(node.targets) == 1
                and isinstance(node.targets[0], ast.Name) and node.targets[0].id == "LEGACY"
                and isinstance(node.value, ast.Tuple)):
            codecs = []
            for item in node.value.elts:
                if not (isinstance(item, ast.Call) and isinstance(item.func, ast.Name)
                        and item.func.id == "Codec" and len(item.args) == 3):
                    raise SystemExit("sable/_codecs.py: LEGACY holds Codec(name, models, single_byte) only")
                name, single = item.args[0], item.args[2]
                if not (isinstance(name, ast.Constant) and isinstance(name.value, str)
                        and isinstance(single, ast.Constant) and isinstance(single.value, bool)):
                    raise SystemExit("sable/_codecs.py: a Codec's name and single_byte are literals")
                codecs.append((name.value, single.value))
            return codecs
    raise SystemExit("sable/_codecs.py has no LEGACY tuple")


def decode(data: bytes, codec: str) -> Tuple[Optional[str], str, int, int]:
    """(text, "", 0, 0), or (None, reason, start, end) of the error."""
    try:
        return data.decode(codec), "", 0, 0
    except UnicodeDecodeError as error:
        reason = "incomplete" if error.reason.startswith("incomplete") else "illegal"
        return None, reason, error.start, error.end


class Fault(Exception):
    pass


def expect(cond: bool, what: str) -> None:
    if not cond:
        raise Fault(what)


# --- single-byte codecs ------------------------------------------------------

def single_byte(name: str) -> Tuple[List[int], int, int]:
    """The 256 code points, and masks of the high bytes (bit b - 0x80) that are
    undefined and that are C1 controls."""
    points = []
    undefined = control = 0
    for b in range(256):
        text, _reason, _start, _end = decode(bytes([b]), name)
        if text is None:
            points.append(UNDEFINED)
            if b >= 0x80:
                undefined |= 1 << (b - 0x80)
            continue
        expect(len(text) == 1 and ord(text) < UNDEFINED - 1, f"{name}: byte {b:#x} is one character")
        points.append(ord(text))
        if b >= 0x80 and 0x80 <= ord(text) <= 0x9F:
            control |= 1 << (b - 0x80)
        if b < 0x80:
            expect(ord(text) == b, f"{name}: ASCII byte {b:#x} is itself")
    whole = bytes(range(256)).decode(name, errors="replace")
    expect([UNDEFINED if c == "\ufffd" else ord(c) for c in whole] == points,
           f"{name}: one byte decodes as it does alone")
    return points, undefined, control


# --- double-byte codecs ------------------------------------------------------

class Pool:
    """Rows of code points, each stored once."""

    def __init__(self) -> None:
        self.points: List[int] = []
        self.seen: Dict[Tuple[int, ...], int] = {}

    def add(self, row: Sequence[int]) -> int:
        key = tuple(row)
        offset = self.seen.get(key)
        if offset is None:
            offset = self.seen[key] = len(self.points)
            self.points.extend(key)
        return offset


class Rows:
    """A row per first byte: the span of `count` second bytes from `first` on
    that holds its characters, and where its code points start in the pool."""

    def __init__(self) -> None:
        self.first = [0] * 256
        self.count = [0] * 256
        self.offset = [0] * 256

    def set(self, key: int, points: Dict[int, int], pool: Pool) -> None:
        if not points:
            return
        first, last = min(points), max(points)
        self.first[key], self.count[key] = first, last - first + 1
        self.offset[key] = pool.add([points.get(t, UNDEFINED) for t in range(first, last + 1)])


def four_byte(lead: int) -> bool:
    """Whether a GB18030 second byte starts a four-byte sequence."""
    return 0x30 <= lead <= 0x39


def double_byte(name: str, pool: Pool) -> Tuple[List[int], List[int], Rows]:
    """The class and lone code point of every byte, and the two-byte rows."""
    kinds, lone = [], []
    for b in range(256):
        text, reason, start, end = decode(bytes([b]), name)
        if text is not None:
            expect(len(text) == 1, f"{name}: byte {b:#x} alone")
            expect(b >= 0x80 or ord(text) == b, f"{name}: ASCII byte {b:#x} is itself")
            kinds.append(CHAR)
            lone.append(ord(text))
        else:
            expect((start, end) == (0, 1), f"{name}: the error of byte {b:#x} covers it")
            expect(b >= 0x80, f"{name}: ASCII byte {b:#x} is a character")
            kinds.append(LEAD if reason == "incomplete" else INVALID)
            lone.append(UNDEFINED)
    rows = Rows()
    for lead in range(256):
        if kinds[lead] != LEAD:
            continue
        points: Dict[int, int] = {}
        for trail in range(256):
            data = bytes([lead, trail])
            text, reason, start, end = decode(data, name)
            special = ((name == "gb18030" and four_byte(trail))
                       or (name == "euc_jp" and lead == 0x8F)
                       or (name == "euc_kr" and (lead, trail) == (JAMO_LEAD, JAMO_FILLER)))
            if special:
                expect(text is None and reason == "incomplete" and (start, end) == (0, 2),
                       f"{name}: {data.hex()} starts a longer sequence")
            elif text is None:
                expect(reason == "illegal" and (start, end) == (0, 1),
                       f"{name}: the error of {data.hex()} covers its first byte")
            else:
                expect(len(text) == 1 and ord(text) < UNDEFINED - 1,
                       f"{name}: {data.hex()} is one character of the BMP")
                points[trail] = ord(text)
        rows.set(lead, points, pool)
    return kinds, lone, rows


def row_bytes(rows: Rows, key: int, pool: Pool) -> set:
    """The second bytes that have a character in the row of `key`."""
    first, offset = rows.first[key], rows.offset[key]
    return {first + t for t in range(rows.count[key]) if pool.points[offset + t] != UNDEFINED}


def impossible_bytes(kinds: Sequence[int], rows: Rows, pool: Pool,
                     prefixed: Optional[Tuple[int, Rows]] = None) -> int:
    """A mask of the bytes that no character of a double-byte codec holds:
    neither a character alone nor a byte of a defined pair (or of a defined
    triple after the prefix byte, EUC-JP's 0x8F). Its other long sequences,
    GB18030's four bytes and EUC-KR's make-ups, hold only bytes that its
    pairs hold already."""
    possible = {b for b in range(256) if kinds[b] == CHAR}
    for lead in range(256):
        trails = row_bytes(rows, lead, pool)
        if trails:
            possible |= {lead} | trails
    if prefixed is not None:
        prefix, inner = prefixed
        for second in range(256):
            trails = row_bytes(inner, second, pool)
            if trails:
                possible |= {prefix, second} | trails
    return sum(1 << b for b in range(256) if b not in possible)


def gb18030_ranges() -> Tuple[List[Tuple[int, int]], int]:
    """GB18030's four-byte sequences below U+10000: (linear index, code point)
    at the start of each run of consecutive code points, and how many
    sequences there are (every index below that count has a character, none
    above it)."""
    ranges: List[Tuple[int, int]] = []
    count: Optional[int] = None
    index = 0
    for b1 in range(0x81, 0x85):
        for b2 in range(0x30, 0x3A):
            for b3 in range(0x81, 0xFF):
                for b4 in range(0x30, 0x3A):
                    data = bytes([b1, b2, b3, b4])
                    text, reason, start, end = decode(data, "gb18030")
                    if text is None:
                        expect(reason == "illegal" and (start, end) == (0, 1),
                               f"gb18030: the error of {data.hex()} covers its first byte")
                        if count is None:
                            count = index
                    else:
                        expect(count is None, "gb18030: no gap among the BMP's sequences")
                        expect(len(text) == 1 and ord(text) < 0x10000,
                               f"gb18030: {data.hex()} is one character of the BMP")
                        point = ord(text)
                        if not ranges or ranges[-1][1] + (index - ranges[-1][0]) != point:
                            ranges.append((index, point))
                    index += 1
    return ranges, index if count is None else count


def gb18030_supplementary() -> int:
    """The first lead byte of the four-byte sequences of U+10000 and above,
    which follow each other from U+10000 on; checked on a sample."""
    first = 0x90
    for b1 in (0x8F, 0x90, 0x91, 0xA0, 0xE3, 0xE4, 0xFE):
        for b2, b3, b4 in ((0x30, 0x81, 0x30), (0x31, 0x82, 0x35), (0x39, 0xFE, 0x39)):
            index = (((b1 - first) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30)
            text, _reason, _start, _end = decode(bytes([b1, b2, b3, b4]), "gb18030")
            if b1 < first or 0x10000 + index > 0x10FFFF:
                expect(text is None, f"gb18030: {bytes([b1, b2, b3, b4]).hex()} is not a character")
            else:
                expect(text == chr(0x10000 + index), "gb18030: code points follow the index")
    return first


def jisx0212_rows(pool: Pool) -> Rows:
    """EUC-JP's three-byte sequences 0x8F b2 b3, as a row per second byte."""
    rows = Rows()
    for b2 in range(256):
        points: Dict[int, int] = {}
        for b3 in range(256):
            data = bytes([0x8F, b2, b3])
            text, reason, start, end = decode(data, "euc_jp")
            if text is None:
                expect(reason == "illegal" and (start, end) == (0, 1),
                       f"euc_jp: the error of {data.hex()} covers its first byte")
            else:
                expect(len(text) == 1, f"euc_jp: {data.hex()} is one character")
                points[b3] = ord(text)
        rows.set(b2, points, pool)
    return rows


def jamo() -> Tuple[List[int], List[int], List[int]]:
    """EUC-KR make-up sequences A4D4 A4 x A4 y A4 z: for each byte, its index
    as the initial (x), the medial (y) and the final (z) letter, 0xFF where
    it is none. The final filler A4D4 is index 0."""
    none = 0xFF
    initial, medial, final = [none] * 256, [none] * 256, [none] * 256

    def syllable(x: int, y: int, z: int) -> Optional[int]:
        data = bytes([JAMO_LEAD, JAMO_FILLER, JAMO_LEAD, x, JAMO_LEAD, y, JAMO_LEAD, z])
        text, reason, start, end = decode(data, "euc_kr")
        if text is None:
            expect(reason == "illegal" and (start, end) == (0, 1),
                   f"euc_kr: the error of {data.hex()} covers its first byte")
            return None
        if len(text) != 1 or not 0xAC00 <= ord(text) < 0xAC00 + 11172:
            expect(False, f"euc_kr: {data.hex()} is a syllable")
        return ord(text) - 0xAC00

    # A known good letter in the other places: the first initial, the first
    # medial, no final.
    good_x = next(x for x in range(256) if syllable(x, 0xBF, JAMO_FILLER) is not None)
    good_y = next(y for y in range(256) if syllable(good_x, y, JAMO_FILLER) is not None)
    for b in range(256):
        s = syllable(b, good_y, JAMO_FILLER)
        if s is not None:
            initial[b] = s // 588
        s = syllable(good_x, b, JAMO_FILLER)
        if s is not None:
            medial[b] = s % 588 // 28
        s = syllable(good_x, good_y, b)
        if s is not None:
            final[b] = s % 28
    expect(final[JAMO_FILLER] == 0, "euc_kr: the final filler is no letter")
    # The three indices are independent: spot checks of the sum.
    for x in (0xA1, 0xA8, 0xBE):
        for y in (0xBF, 0xC8, 0xD3):
            for z in (0xA1, 0xB0, 0xBE, JAMO_FILLER):
                s = syllable(x, y, z)
                if none in (initial[x], medial[y], final[z]):
                    expect(s is None, "euc_kr: a make-up of a non-letter is invalid")
                else:
                    expect(s == initial[x] * 588 + medial[y] * 28 + final[z],
                           "euc_kr: a make-up is its letters' syllable")
    return initial, medial, final


def iso2022_rows(name: str, prefix: bytes, pool: Pool) -> Rows:
    """The 7-bit double-byte charset that `prefix` selects, a row per first
    byte; every pair of bytes 0x21-0x7E either is one character or is an
    error over both."""
    rows = Rows()
    for b1 in range(0x21, 0x7F):
        points: Dict[int, int] = {}
        for b2 in range(0x21, 0x7F):
            text, reason, start, end = decode(prefix + bytes([b1, b2]), name)
            if text is None:
                expect(reason == "illegal" and (start, end) == (len(prefix), len(prefix) + 2),
                       f"{name}: the error of {bytes([b1, b2]).hex()} covers both bytes")
            else:
                expect(len(text) == 1, f"{name}: {bytes([b1, b2]).hex()} is one character")
                points[b2] = ord(text)
        rows.set(b1, points, pool)
    return rows


def jisx0201_roman() -> List[int]:
    """ISO-2022-JP's JIS X 0201 Roman, bytes 0x20-0x7F (0 for the controls
    below, which the decoder passes through in any charset)."""
    points = [0] * 128
    for b in range(0x20, 0x80):
        text, _reason, _start, _end = decode(b"\x1b(J" + bytes([b]), "iso2022_jp")
        expect(text is not None and len(text) == 1, f"iso2022_jp: Roman byte {b:#x}")
        assert text is not None
        points[b] = ord(text)
    return points


# --- output --------------------------------------------------------------------

def array(decl: str, values: Sequence[int], digits: int = 0, per_line: int = 16) -> str:
    """A C array definition; hexadecimal with `digits` digits, or decimal."""
    def fmt(v: int) -> str:
        return f"0x{v:0{digits}X}," if digits else f"{v},"
    lines = [f"{decl} = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + " ".join(fmt(v) for v in values[i:i + per_line]))
    lines.append("};")
    return "\n".join(lines)


def rows_init(name: str, rows: Rows, kinds: Optional[Sequence[int]] = None) -> str:
    """A table of 256 Row entries (codecs.cpp's struct: offset, count, first,
    kind), one per first byte: all a lead byte needs in one load."""
    lines = [f"alignas(64) const Row {name}[256] = {{"]
    for b in range(256):
        kind = kinds[b] if kinds is not None else 0
        lines.append(f"    {{{rows.offset[b]}, {rows.count[b]}, 0x{rows.first[b]:02X}, {kind}}},  // {b:02X}")
    lines.append("};")
    return "\n".join(lines)


def generate() -> str:
    legacy = legacy_codecs()
    names = [name for name, single in legacy if single]
    if [name for name, single in legacy if not single] != list(DOUBLE_BYTE):
        raise Fault("sable's multi-byte codecs are those of DOUBLE_BYTE, in its order")
    out = [
        "// Generated by tools/gen_codec_tables.py from Python's codecs; do not edit.",
        "// Included by src/engine/codecs.cpp only, inside its namespace: the",
        "// declarations there name these arrays.",
        "",
        f"inline constexpr unsigned kSingleByteCount = {len(names)};",
        "// Python's names of the single-byte codecs, in sable's order.",
        f"inline constexpr const char* kSingleByteNames[{len(names)}] = {{",
    ]
    out += [f'    "{name}",' for name in names]
    out.append("};")
    points, undefined, control = [], [], []
    for name in names:
        p, u, c = single_byte(name)
        points += p
        undefined.append(u)
        control.append(c)
    out.append(array(f"alignas(64) const uint16_t kSingleBytePoints[{len(points)}]", points, 4))

    def masks(decl: str, values: List[int]) -> str:
        words = []
        for v in values:
            words += [v & 0xFFFFFFFFFFFFFFFF, v >> 64]
        return array(decl, words, 16, 2)

    out.append("// Bit b - 0x80 of word (b - 0x80) / 64: high byte b is undefined.")
    out.append(masks(f"inline constexpr uint64_t kSingleByteUndefined[{2 * len(names)}]", undefined))
    out.append("// Bit b - 0x80 of word (b - 0x80) / 64: high byte b is a C1 control.")
    out.append(masks(f"inline constexpr uint64_t kSingleByteControl[{2 * len(names)}]", control))

    pool = Pool()
    out.append("")
    out.append(f"inline constexpr unsigned kDoubleByteCount = {len(DOUBLE_BYTE)};")
    out.append(f"inline constexpr const char* kDoubleByteNames[{len(DOUBLE_BYTE)}] = {{")
    out += [f'    "{name}",' for name in DOUBLE_BYTE]
    out.append("};")
    lone: List[int] = []
    rows = []
    impossible: List[int] = []
    jisx0212 = jisx0212_rows(pool)
    for name in DOUBLE_BYTE:
        k, l, r = double_byte(name, pool)
        lone += l
        rows.append((name, r, k))
        impossible.append(impossible_bytes(k, r, pool, (0x8F, jisx0212) if name == "euc_jp" else None))
    out.append("// Bit b of word b / 64: byte b is in no character of the codec (see")
    out.append("// codecs.hpp's impossible_bytes).")
    words: List[int] = []
    for mask in impossible:
        words += [mask >> (64 * w) & 0xFFFFFFFFFFFFFFFF for w in range(4)]
    out.append(array(f"inline constexpr uint64_t kDoubleByteImpossible[{len(words)}]", words, 16, 2))
    out.append("// The code point of each byte that is a character alone.")
    out.append(array(f"alignas(64) const uint16_t kLonePoints[{len(lone)}]", lone, 4))
    out.append("// Per byte: its row, and its ByteKind (0 a character alone, 1 a lead, 2 invalid).")
    for name, r, k in rows:
        out.append(rows_init(f"kRows_{name}", r, k))

    ranges, count = gb18030_ranges()
    out.append("")
    out.append("// GB18030 four-byte sequences below U+10000: a sequence's linear index")
    out.append("// ((b1 - 0x81) * 10 + b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + b4 - 0x30 maps to")
    out.append("// the code point of the last range starting at or below it, plus the")
    out.append("// distance from that start.")
    out.append(f"inline constexpr uint32_t kGb18030BmpSequences = {count};")
    out.append(f"inline constexpr unsigned kGb18030RangeCount = {len(ranges)};")
    out.append(array(f"const uint16_t kGb18030RangeIndex[{len(ranges)}]", [i for i, _ in ranges], 4))
    out.append(array(f"const uint16_t kGb18030RangePoint[{len(ranges)}]", [p for _, p in ranges], 4))
    first = gb18030_supplementary()
    out.append("// Four-byte sequences from this lead byte on are U+10000 and above, in order.")
    out.append(f"inline constexpr uint8_t kGb18030SupplementaryLead = 0x{first:02X};")

    out.append("")
    out.append("// EUC-JP 0x8F b2 b3 (JIS X 0212), a row per b2.")
    out.append(rows_init("kRows_euc_jp_0212", jisx0212))
    initial, medial, final = jamo()
    out.append("// EUC-KR make-up sequences: each byte's index as an initial, a medial and a")
    out.append("// final letter (0xFF: none).")
    out.append(array("const uint8_t kJamoInitial[256]", initial, 2))
    out.append(array("const uint8_t kJamoMedial[256]", medial, 2))
    out.append(array("const uint8_t kJamoFinal[256]", final, 2))

    out.append("")
    out.append("// ISO-2022: 7-bit charsets, a row per first byte.")
    jis = iso2022_rows("iso2022_jp", b"\x1b$B", pool)
    jis_old = iso2022_rows("iso2022_jp", b"\x1b$@", pool)
    expect(jis.offset == jis_old.offset and jis.first == jis_old.first,
           "iso2022_jp: both JIS X 0208 designations decode alike")
    out.append(rows_init("kRows_jisx0208", jis))
    out.append(rows_init("kRows_ksx1001", iso2022_rows("iso2022_kr", b"\x1b$)C\x0e", pool)))
    out.append("// JIS X 0201 Roman (ESC ( J), bytes 0x20-0x7F.")
    out.append(array("const uint16_t kJisRoman[128]", jisx0201_roman(), 4))

    out.append("")
    out.append("// Every row's code points (0xFFFF: no character).")
    out.append(f"inline constexpr uint32_t kPoolSize = {len(pool.points)};")
    out.append(array(f"alignas(64) const uint16_t kPool[{len(pool.points)}]", pool.points, 4))
    return "\n".join(out) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="exit 1 if the file is out of date")
    parser.add_argument("--output", type=Path, default=OUT, help="the file to write or check")
    args = parser.parse_args()
    try:
        text = generate()
    except Fault as fault:
        print(f"gen_codec_tables: Python's codec does not behave as the engine assumes: {fault}",
              file=sys.stderr)
        return 2
    if args.check:
        current = args.output.read_text(encoding="utf-8") if args.output.exists() else ""
        if current != text:
            print(f"{args.output} is out of date: run tools/gen_codec_tables.py", file=sys.stderr)
            return 1
        return 0
    args.output.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
