#!/usr/bin/env python3
"""Generate src/engine/decide_tables.inc, the tables of the engine's decision
that come from Python rather than from the codec tables or the models:

- the legacy codecs in sable's order of preference, with the models each one
  serves, read from sable/_codecs.py (so that the order is typed once);
- the marks that the misplaced-punctuation check looks for, with their
  classes, derived from the characters of the single-byte codecs (Python's
  own decoding tables) as the reference decision in the tests derives them;
- the white space of str.isspace;
- what NFC needs for text of windows-1258 (which writes Vietnamese tones as
  combining marks): the canonical decompositions, combining classes and
  primary compositions of its characters and of what they compose to.

    python3.13 tools/gen_decide_tables.py          # writes the file
    python3.13 tools/gen_decide_tables.py --check  # exit 1 when it would change

Run it with the newest supported interpreter, as tools/gen_unicode_tables.py.
The output is deterministic. Before writing, the NFC tables are checked
against unicodedata.normalize on every pair and many longer strings of the
windows-1258 repertoire.
"""

from __future__ import annotations

import argparse
import importlib
import itertools
import random
import sys
import types
import unicodedata
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "src" / "engine" / "decide_tables.inc"

# Mark classes (src/engine/decide.hpp repeats them).
MARK, JOINER, NOT_FINAL, NOT_INITIAL = 1, 2, 4, 8


def load_codecs():
    """sable/_codecs.py without the package's __init__ (which needs the
    native core): the package is a bare namespace for its submodules."""
    package = types.ModuleType("sable")
    package.__path__ = [str(ROOT / "sable")]
    sys.modules.setdefault("sable", package)
    return importlib.import_module("sable._codecs")


def punctuation(tables: list[str]) -> dict[str, int]:
    chars: set[str] = set()
    for table in tables:
        chars.update(ch for ch in table[128:]
                     if unicodedata.category(ch)[0] in "PS"
                     or unicodedata.category(ch) in ("No", "Lm"))
    quotes = {ch for ch in chars if unicodedata.category(ch) in ("Pi", "Pf")
              or "QUOTATION" in unicodedata.name(ch, "")}
    symbols = {ch for ch in chars if unicodedata.category(ch)[0] == "S"}
    rare = set("†‡¶§•‰¼½¾")
    not_final = (symbols | rare | set("¿¡")
                 | {ch for ch in chars if unicodedata.category(ch) == "Ps"}) - quotes
    not_initial = (symbols | rare
                   | {ch for ch in chars if unicodedata.category(ch) == "Pe"}) - quotes
    not_initial |= {"’"}
    # Between two letters: apostrophes (the acute accent often stands for
    # one: "commando´s"), the middle dot of Catalan, hyphens and dashes.
    joiners = set("’´·‐‑–—")
    out = {}
    for ch in chars:
        out[ch] = (MARK | (JOINER if ch in joiners else 0) | (NOT_FINAL if ch in not_final else 0)
                   | (NOT_INITIAL if ch in not_initial else 0))
    return out


def decomposition(ch: str) -> str:
    return unicodedata.normalize("NFD", ch)


def nfc_tables(repertoire: set[str]):
    """Full canonical decompositions of the repertoire, the combining
    classes of every mark met, and the primary compositions of the starters
    met (those of the decompositions and those composed from them) with
    those marks."""
    decompositions = {ch: decomposition(ch) for ch in repertoire if decomposition(ch) != ch}
    pieces = set(repertoire) | {c for d in decompositions.values() for c in d}
    marks = {c for c in pieces if unicodedata.combining(c)}
    starters = {c for c in pieces if not unicodedata.combining(c)}
    compositions: dict[tuple[str, str], str] = {}
    todo = sorted(starters)
    seen = set(todo)
    while todo:
        s = todo.pop()
        for m in sorted(marks):
            r = unicodedata.normalize("NFC", s + m)
            if len(r) == 1 and r != s:
                compositions[(s, m)] = r
                if r not in seen:
                    seen.add(r)
                    todo.append(r)
    for r in seen - starters:       # composed characters decompose too
        if decomposition(r) != r:
            decompositions[r] = decomposition(r)
    combining = {m: unicodedata.combining(m) for m in marks}
    return decompositions, combining, compositions


def nfc_model(text: str, decompositions, combining, compositions) -> str:
    """The normalisation that the engine does with the tables."""
    units = []
    for ch in text:
        units.extend(decompositions.get(ch, ch))
    # Canonical order: a stable sort of each run of marks by class.
    i = 0
    while i < len(units):
        if combining.get(units[i], 0):
            j = i
            while j < len(units) and combining.get(units[j], 0):
                j += 1
            units[i:j] = sorted(units[i:j], key=lambda c: combining[c])
            i = j
        else:
            i += 1
    out: list[str] = []
    starter = -1
    last_class = 0
    for ch in units:
        cls = combining.get(ch, 0)
        if starter >= 0 and (last_class < cls or (last_class == 0 and cls == 0 and len(out) - 1 == starter)):
            composed = compositions.get((out[starter], ch))
            if composed is not None:
                out[starter] = composed
                continue
        if cls == 0:
            starter = len(out)
            last_class = 0
        else:
            last_class = cls
        out.append(ch)
    return "".join(out)


def check_nfc(repertoire: list[str], tables) -> None:
    for a, b in itertools.product(repertoire, repeat=2):
        if nfc_model(a + b, *tables) != unicodedata.normalize("NFC", a + b):
            raise SystemExit(f"NFC tables disagree on {a + b!r}")
    rng = random.Random(1258)
    marks = [c for c in repertoire if unicodedata.combining(c)]
    for _ in range(50_000):
        s = "".join(rng.choice(marks if rng.random() < 0.4 else repertoire)
                    for _ in range(rng.randint(1, 7)))
        if nfc_model(s, *tables) != unicodedata.normalize("NFC", s):
            raise SystemExit(f"NFC tables disagree on {s!r}")


def cpp_string(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render() -> str:
    codecs_mod = load_codecs()
    legacy = codecs_mod.LEGACY
    single = [c for c in legacy if c.single_byte]
    tables = [bytes(range(256)).decode(c.name, errors="replace") for c in single]
    model_ids = sorted({m for c in legacy + codecs_mod.ISO2022 for m in c.models})

    out = [
        "// Generated by tools/gen_decide_tables.py from sable/_codecs.py and Python's",
        f"// codecs and unicodedata (Unicode {unicodedata.unidata_version}); do not edit.",
        "// Included by src/engine/decide_tables.cpp only, inside its namespace.",
        "",
        f"const char kTablesUnicodeVersion[] = {cpp_string(unicodedata.unidata_version)};",
        "",
        "// The legacy codecs in order of preference: name, single-byte, whether its",
        "// high bytes are letters of a script other than Latin, the models it serves.",
        f"const LegacyCodec kLegacy[{len(legacy)}] = {{",
    ]
    for c in legacy:
        models = ", ".join(cpp_string(m) for m in c.models)
        out.append(f"    {{{cpp_string(c.name)}, {str(c.single_byte).lower()}, "
                   f"{str(c.name in codecs_mod.NON_LATIN).lower()}, {len(c.models)}, {{{models}}}}},")
    out.append("};")
    out.append(f"const LegacyCodec kIso2022[{len(codecs_mod.ISO2022)}] = {{")
    for c in codecs_mod.ISO2022:
        models = ", ".join(cpp_string(m) for m in c.models)
        out.append(f"    {{{cpp_string(c.name)}, false, false, {len(c.models)}, {{{models}}}}},")
    out.append("};")
    out.append("")
    marks = punctuation(tables)
    out.append("// The characters that the misplaced-punctuation check counts, ascending,")
    out.append("// with their classes (kMark, kJoiner, kNotFinal, kNotInitial).")
    out.append(f"const MarkClass kMarks[{len(marks)}] = {{")
    for ch in sorted(marks):
        out.append(f"    {{0x{ord(ch):04X}, {marks[ch]}}},  // {unicodedata.name(ch, '?')}")
    out.append("};")
    out.append("")

    spaces = [cp for cp in range(0x110000) if chr(cp).isspace()]
    out.append("// str.isspace, ascending.")
    out.append(f"const char32_t kSpaces[{len(spaces)}] = {{")
    for i in range(0, len(spaces), 8):
        out.append("    " + ", ".join(f"0x{cp:04X}" for cp in spaces[i:i + 8]) + ",")
    out.append("};")
    out.append("")

    cp1258 = tables[[c.name for c in single].index("cp1258")]
    repertoire = sorted(set(cp1258) | {chr(i) for i in range(128)})
    nfc = nfc_tables(set(repertoire))
    check_nfc(repertoire, nfc)
    decompositions, combining, compositions = nfc
    out.append("// NFC of windows-1258 text: full canonical decompositions (at most three")
    out.append("// code points), combining classes, primary compositions; each ascending.")
    out.append(f"const Decomposition kDecompositions[{len(decompositions)}] = {{")
    for ch in sorted(decompositions):
        d = decompositions[ch]
        if len(d) > 3:
            raise SystemExit(f"decomposition of {ch!r} too long")
        parts = ", ".join(f"0x{ord(c):04X}" for c in d)
        out.append(f"    {{0x{ord(ch):04X}, {len(d)}, {{{parts}}}}},")
    out.append("};")
    out.append(f"const CombiningClass kCombining[{len(combining)}] = {{")
    for ch in sorted(combining):
        out.append(f"    {{0x{ord(ch):04X}, {combining[ch]}}},")
    out.append("};")
    out.append(f"const Composition kCompositions[{len(compositions)}] = {{")
    for (s, m) in sorted(compositions):
        out.append(f"    {{0x{ord(s):04X}, 0x{ord(m):04X}, 0x{ord(compositions[(s, m)]):04X}}},")
    out.append("};")
    out.append("")
    out.append(f"// Every model id that a codec serves: {', '.join(model_ids)}.")
    return "\n".join(out) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="exit 1 if the file is out of date")
    parser.add_argument("--output", type=Path, default=OUT)
    args = parser.parse_args()
    text = render()
    if args.check:
        current = args.output.read_text(encoding="utf-8") if args.output.exists() else ""
        if current != text:
            print(f"{args.output} is out of date", file=sys.stderr)
            return 1
        return 0
    args.output.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
