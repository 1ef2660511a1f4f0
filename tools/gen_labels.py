#!/usr/bin/env python3
"""Generate src/engine/labels.inc, the names a declared charset may have:

- the WHATWG Encoding Standard's labels and the encodings they name, as the
  `webencodings` package (BSD licence) carries them: the table that HTML's
  <meta charset>, XML declarations, CSS @charset and MIME charset
  parameters are read through (there "latin1" is windows-1252);
- for each WHATWG encoding, the Python codec that sable answers for its text
  (windows-1252 -> cp1252, GBK -> gb18030, Shift_JIS -> cp932, EUC-KR ->
  cp949, as sable.detect names those texts), none for the encodings sable
  does not detect;
- CPython's codec aliases (encodings.aliases and the codec modules' own
  names) of the codecs sable detects, by the key that codecs.lookup
  normalises a name to: what a Python coding line's label means.

    python3 tools/gen_labels.py          # writes the file
    python3 tools/gen_labels.py --check  # exit 1 when it would change

Run it with the newest supported interpreter (3.13 added the alias
windows_31j). The output is deterministic. Before writing, the alias table is checked
against codecs.lookup on many spellings of every name.
"""

from __future__ import annotations

import argparse
import codecs
import encodings
import encodings.aliases
import importlib
import pkgutil
import sys
import types
from pathlib import Path

import webencodings
import webencodings.labels

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "src" / "engine" / "labels.inc"

# The Python codec sable answers for the text of each WHATWG encoding that it
# detects. An encoding missing here is one sable cannot detect.
WHATWG_CODECS = {
    "utf-8": "utf-8",
    "utf-16le": "utf-16-le",
    "utf-16be": "utf-16-be",
    "ibm866": "cp866",
    "iso-8859-2": "iso8859-2",
    "iso-8859-4": "iso8859-4",
    "iso-8859-5": "iso8859-5",
    "iso-8859-6": "iso8859-6",
    "iso-8859-7": "iso8859-7",
    "iso-8859-8": "iso8859-8",
    "iso-8859-8-i": "iso8859-8",   # the same bytes, in logical order
    "iso-8859-13": "iso8859-13",
    "iso-8859-15": "iso8859-15",
    "koi8-r": "koi8-r",
    "koi8-u": "koi8-u",
    "macintosh": "mac-roman",
    "windows-874": "cp874",
    "windows-1250": "cp1250",
    "windows-1251": "cp1251",
    "windows-1252": "cp1252",
    "windows-1253": "cp1253",
    "windows-1254": "cp1254",
    "windows-1255": "cp1255",
    "windows-1256": "cp1256",
    "windows-1257": "cp1257",
    "windows-1258": "cp1258",
    "x-mac-cyrillic": "mac-cyrillic",
    "gbk": "gb18030",          # the standard decodes GBK with its GB18030 decoder
    "gb18030": "gb18030",
    "big5": "big5",
    "euc-jp": "euc_jp",
    "iso-2022-jp": "iso2022_jp",
    "shift_jis": "cp932",      # the standard's Shift_JIS is Windows-31J
    "euc-kr": "cp949",         # and its EUC-KR is Windows-949
}


def load_detected() -> frozenset[str]:
    """The codecs sable detects (sable/_hints.py DETECTED), read without the
    package's __init__ (which needs the native modules)."""
    package = types.ModuleType("sable")
    package.__path__ = [str(ROOT / "sable")]
    sys.modules.setdefault("sable", package)
    return importlib.import_module("sable._hints").DETECTED


def normalised(name: str) -> str:
    """The key codecs.lookup finds a codec by: lower case, each run of
    characters other than ASCII letters, digits and '.' one '_', none at
    either end (encodings.normalize_encoding)."""
    out: list[str] = []
    punct = False
    for c in name.lower():
        if c.isascii() and (c.isalnum() or c == "."):
            if punct and out:
                out.append("_")
            out.append(c)
            punct = False
        else:
            punct = True
    return "".join(out)


def python_aliases(detected: frozenset[str]) -> dict[str, tuple[str, bool]]:
    """Normalised key -> (Python's canonical name, whether the key is an
    alias rather than a codec module's name), for the codecs sable detects.
    codecs.lookup tries the key as an alias, then with each '.' made '_' as
    an alias, then as a module's name; an alias wins over a module."""
    modules = {m.name for m in pkgutil.iter_modules(encodings.__path__)}
    table: dict[str, tuple[str, bool]] = {}
    for name in sorted(modules):
        try:
            found = codecs.lookup(name).name
        except LookupError:
            continue
        if found in detected:
            table[name] = (found, False)
    for alias, module in sorted(encodings.aliases.aliases.items()):
        try:
            found = codecs.lookup(module).name
        except LookupError:
            continue
        if found in detected:
            table[alias] = (found, True)
        else:
            table.pop(alias, None)
    return table


def lookup(table: dict[str, tuple[str, bool]], label: str) -> str | None:
    """The engine's lookup, as declared.cpp searches labels.inc."""
    key = normalised(label)
    for k, alias_only in ((key, False), (key.replace(".", "_"), True)):
        found = table.get(k)
        if found and (found[1] or not alias_only):
            return found[0]
    return None


def check_aliases(table: dict[str, tuple[str, bool]], detected: frozenset[str]) -> None:
    spellings = set()
    for name in set(encodings.aliases.aliases) | set(table):
        for variant in (name, name.upper(), name.replace("_", "-"), name.replace("_", " "),
                        name.replace("_", "--"), f"-{name}-", name.replace("_", ".")):
            spellings.add(variant)
    for label in sorted(spellings):
        try:
            expected = codecs.lookup(label).name
        except LookupError:
            expected = None
        if expected not in detected:
            expected = None
        got = lookup(table, label)
        if got != expected:
            raise SystemExit(f"gen_labels: {label!r} looks up as {got!r}, codecs.lookup says {expected!r}")


def c_string(s: str) -> str:
    return '"' + s + '"'


def render() -> str:
    detected = load_detected()
    labels = webencodings.labels.LABELS
    whatwg = sorted(set(labels.values()))
    for name, codec in WHATWG_CODECS.items():
        if name not in whatwg:
            raise SystemExit(f"gen_labels: {name} is no WHATWG encoding")
        if codec not in detected:
            raise SystemExit(f"gen_labels: sable does not detect {codec}")
    aliases = python_aliases(detected)
    check_aliases(aliases, detected)
    lines = [
        f"// Generated by tools/gen_labels.py from the WHATWG Encoding Standard's label",
        f"// table as the webencodings package {webencodings.VERSION} carries it (BSD licence,",
        f"// webencodings.labels.LABELS) and from CPython's encodings.aliases; do not edit.",
        "// Included by src/engine/declared.cpp only, inside its namespace.",
        "",
        "// The WHATWG encodings, by name, with the Python codec sable answers for",
        "// their text (null: one sable does not detect).",
        f"const WhatwgEncoding kWhatwgEncodings[{len(whatwg)}] = {{",
    ]
    for name in whatwg:
        codec = WHATWG_CODECS.get(name)
        lines.append(f"    {{{c_string(name)}, {c_string(codec) if codec else 'nullptr'}}},")
    lines += [
        "};",
        "",
        "// Every label, in byte order, with the index of its encoding above.",
        f"const WhatwgLabel kWhatwgLabels[{len(labels)}] = {{",
    ]
    for label in sorted(labels, key=lambda s: s.encode("ascii")):
        lines.append(f"    {{{c_string(label)}, {whatwg.index(labels[label])}}},")
    lines += [
        "};",
        "",
        "// CPython's names of the codecs sable detects, normalised as codecs.lookup",
        "// normalises a name, in byte order: the codec's canonical name, and whether",
        "// the name is an alias (else a codec module's name, which is no alias).",
        f"const PythonAlias kPythonAliases[{len(aliases)}] = {{",
    ]
    for key in sorted(aliases, key=lambda s: s.encode("ascii")):
        codec, alias = aliases[key]
        lines.append(f"    {{{c_string(key)}, {c_string(codec)}, {'true' if alias else 'false'}}},")
    lines += ["};", ""]
    return "\n".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="exit 1 when the file would change")
    args = parser.parse_args()
    text = render()
    if args.check:
        current = OUT.read_text("utf-8") if OUT.exists() else ""
        if current != text:
            print(f"{OUT} is not what tools/gen_labels.py writes", file=sys.stderr)
            return 1
        return 0
    OUT.write_text(text, "utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
