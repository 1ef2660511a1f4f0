#!/usr/bin/env bash
# A virtual environment with sable as it was at a given commit, for the
# engine group's baseline columns (bench/bench_engine.py --baseline-python):
#
#   bash bench/baseline.sh COMMIT VENV [PYTHON]
#   python bench/bench_engine.py --baseline-python COMMIT=VENV/bin/python
#
# The commit's tree is exported with `git archive` into a temporary folder
# (the working tree, its index and its branches are left alone) and
# installed from there into VENV, made with PYTHON (default: python3.11).
# The folder, and the build directory inside it, go when the script ends.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 COMMIT VENV [PYTHON]" >&2
  exit 2
fi
commit=$1 venv=$2 python=${3:-python3.11}
root=$(cd "$(dirname "$0")/.." && pwd)
rev=$(git -C "$root" rev-parse --verify "$commit^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/sable-baseline.XXXXXX")
trap 'rm -rf "$work"' EXIT

git -C "$root" archive --format=tar "$rev" | tar -x -C "$work"
"$python" -m venv "$venv"
"$venv/bin/pip" install -q --disable-pip-version-check -Cbuild-dir="$work/build" "$work"
# Where the installed package came from, for the benchmark's header.
echo "$rev" >"$venv/sable-commit"
# (from the venv's folder: python -c imports from the folder it starts in)
cd "$venv" && "$venv/bin/python" -c 'import sable; print("sable", getattr(sable, "__version__", "?"), "from", sable.__file__)'
