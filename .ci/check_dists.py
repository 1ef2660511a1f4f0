"""Checks what a built wheel and sdist carry for the people who install them.

Usage: python .ci/check_dists.py WHEEL SDIST

- Licences: both hold every file that their License-File fields name, and the
  sdist holds no licence file that those fields leave out (a licence shipped
  with data is named, and so reaches the wheel). The License-Expression names
  exactly the licences of those files, read from their text, so that adding
  a data licence file without its identifier (or the reverse) fails here.
  The README, which is the description, gives that expression as it stands.
- Version: the same in both; CHANGELOG.md has an entry for it; no other file
  of the sdist spells it out (pyproject.toml is its one place).
- Contents: the wheel holds both extensions, the core at the top and the
  engine inside the package, the engine's type stub, and the model file that
  the engine maps, byte for byte the sdist's (from which it is built).
"""

from __future__ import annotations

import re
import sys
import tarfile
import zipfile
from email.message import Message
from email.parser import HeaderParser
from pathlib import PurePosixPath

# The SPDX identifier of a licence, from a phrase of its text (or of a notice
# that names it).
LICENCES = {
    "MIT": "Permission is hereby granted, free of charge, to any person obtaining a copy",
    "CC-BY-SA-4.0": "Attribution-ShareAlike 4.0 International",
    "CC-BY-3.0": "Attribution 3.0 Unported",
    "LGPL-2.1-or-later": "either version 2.1 of the License, or (at your option) any later version",
    "GPL-3.0-or-later": "GNU GENERAL PUBLIC LICENSE Version 3, 29 June 2007",
    # The Licence Agreement of the Institute of the Estonian Language, which
    # the Estonian word list carries and has no SPDX identifier.
    "LicenseRef-IEL-Estonian-Wordlist": "The present Licence Agreement gives the user of this Software Product",
}
TEXT_SUFFIXES = {".md", ".py", ".pyi", ".toml", ".txt", ".cfg", ".cpp", ".hpp", ".sh"}
LICENCE_NAME = re.compile(r"(LICEN[CS]E|COPYING|NOTICE)([.-].*)?", re.IGNORECASE)

# The engine's mapped models, in the wheel and in the sdist.
MODEL_FILE = "sable/data/models.bin"

problems: list[str] = []


def fail(message: str) -> None:
    problems.append(message)


def identify(path: str, text: str) -> set[str]:
    """The licences a licence file or notice gives (a notice may give several)."""
    words = " ".join(text.split())
    found = {spdx for spdx, phrase in LICENCES.items() if phrase in words}
    if not found:
        fail(f"{path}: cannot tell which licence this is (add its SPDX id and a phrase of it "
             f"to LICENCES in .ci/check_dists.py)")
    return found


def expression_ids(expression: str) -> set[str]:
    return set(re.findall(r"[A-Za-z0-9.+-]+", expression)) - {"AND", "OR", "WITH"}


def check_licences(kind: str, metadata: Message, read: dict[str, bytes]) -> None:
    """read maps each License-File path to the bytes the archive holds for it."""
    expression = metadata.get("License-Expression")
    if not expression:
        fail(f"{kind}: no License-Expression")
        return
    if metadata.get("License"):
        fail(f"{kind}: a legacy License field beside License-Expression")
    named = metadata.get_all("License-File") or []
    if not named:
        fail(f"{kind}: no License-File")
    shipped = set()
    for path in named:
        data = read.get(path)
        if data is None:
            fail(f"{kind}: License-File {path} is not in the archive")
            continue
        shipped |= identify(f"{kind}:{path}", data.decode("utf-8"))
    declared = expression_ids(expression)
    if shipped and declared != shipped:
        fail(f"{kind}: License-Expression {expression!r} names {sorted(declared)}, "
             f"the licence files are {sorted(shipped)}")


def main(wheel_path: str, sdist_path: str) -> int:
    with zipfile.ZipFile(wheel_path) as wheel:
        names = wheel.namelist()
        (dist_info,) = {n.split("/", 1)[0] for n in names if n.split("/", 1)[0].endswith(".dist-info")}
        wheel_meta = HeaderParser().parsestr(wheel.read(f"{dist_info}/METADATA").decode("utf-8"))
        licence_dir = f"{dist_info}/licenses/"
        wheel_licences = {n[len(licence_dir):]: wheel.read(n) for n in names if n.startswith(licence_dir)}
        for wanted in ("_sable_core.abi3.so", "sable/_engine.abi3.so", "sable/_engine.pyi", MODEL_FILE):
            if wanted not in names:
                fail(f"wheel: no {wanted}")
        wheel_models = wheel.read(MODEL_FILE) if MODEL_FILE in names else None
    check_licences("wheel", wheel_meta, wheel_licences)

    with tarfile.open(sdist_path) as sdist:
        members = {m.name.split("/", 1)[1]: m for m in sdist.getmembers() if m.isfile() and "/" in m.name}
        sdist_meta = HeaderParser().parsestr(sdist.extractfile(members["PKG-INFO"]).read().decode("utf-8"))
        named = set(sdist_meta.get_all("License-File") or [])
        # The named licence files, whatever their names, and every file that
        # looks like one.
        sdist_files = {name: sdist.extractfile(m).read() for name, m in members.items()
                       if name in named or LICENCE_NAME.fullmatch(PurePosixPath(name).name)}
        texts = {name: sdist.extractfile(m).read() for name, m in members.items()
                 if PurePosixPath(name).suffix in TEXT_SUFFIXES}
        sdist_models = sdist.extractfile(members[MODEL_FILE]).read() if MODEL_FILE in members else None
    check_licences("sdist", sdist_meta, sdist_files)
    if sdist_models is None:
        fail(f"sdist: no {MODEL_FILE}")
    elif wheel_models is not None and wheel_models != sdist_models:
        fail(f"wheel: {MODEL_FILE} differs from the sdist's")
    for path in sorted(set(sdist_files) - named):
        fail(f"sdist: {path} looks like a licence but is not in project.license-files")
    if set(wheel_licences) != set(wheel_meta.get_all("License-File") or []):
        fail(f"wheel: licenses/ holds {sorted(wheel_licences)}, "
             f"License-File names {wheel_meta.get_all('License-File')}")
    for field in ("Name", "Version", "License-Expression"):
        if wheel_meta.get(field) != sdist_meta.get(field):
            fail(f"{field}: wheel {wheel_meta.get(field)!r}, sdist {sdist_meta.get(field)!r}")
    stated = f"License-Expression: {wheel_meta.get('License-Expression')}"
    if stated not in " ".join(str(wheel_meta.get_payload()).split()):
        fail(f"README.md: the licence section does not say `{stated}`")

    version = wheel_meta["Version"]
    changelog = texts.get("CHANGELOG.md", b"").decode("utf-8")
    if not re.search(rf"^## \[{re.escape(version)}\]", changelog, re.MULTILINE):
        fail(f"CHANGELOG.md has no entry '## [{version}]'")
    spelled = re.compile(rf"(?<![\w.]){re.escape(version)}(?![\w.])".encode())
    for name, data in sorted(texts.items()):
        if name not in ("pyproject.toml", "CHANGELOG.md") and spelled.search(data):
            fail(f"sdist: {name} spells out the version {version}; pyproject.toml is its one place")

    for problem in problems:
        print(f"check_dists: {problem}", file=sys.stderr)
    if not problems:
        print(f"check_dists: {wheel_meta['Name']} {wheel_meta['Version']}, "
              f"{wheel_meta['License-Expression']}, licence files {sorted(wheel_licences)}: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
