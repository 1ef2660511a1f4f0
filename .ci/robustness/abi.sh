#!/usr/bin/env bash
# ABI checks of a built wheel: abi3audit in strict mode against the 3.9 stable
# ABI, and the dynamic symbol tables of its two extensions (_sable_core and
# sable._engine), each of which must export exactly one symbol, its PyInit_,
# and import no symbol version newer than manylinux2014 allows.
#
# Usage: .ci/robustness/abi.sh WHEEL [ABI3AUDIT]
#   ABI3AUDIT  an abi3audit executable; by default one is installed into a
#              venv under ROBUST_WORK.
set -euo pipefail
ROBUST_NAME=abi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

wheel="${1:?usage: abi.sh WHEEL [ABI3AUDIT]}"
[[ -f "$wheel" ]] || { say "no such wheel: $wheel"; exit 2; }
audit="${2:-}"
if [[ -z "$audit" ]]; then
    venv="$ROBUST_WORK/abi/venv"
    [[ -x "$venv/bin/python" ]] || "$ROBUST_PYTHON" -m venv "$venv"
    "$venv/bin/python" -m pip install -q abi3audit >"$ROBUST_WORK/abi/pip.log" 2>&1 \
        || { say "installing abi3audit failed"; tail -20 "$ROBUST_WORK/abi/pip.log"; exit 2; }
    audit="$venv/bin/abi3audit"
fi

failed=0
say "abi3audit --strict --assume-minimum-abi3 3.9 $(basename "$wheel")"
if ! "$audit" --strict --assume-minimum-abi3 3.9 --verbose --summary "$wheel"; then
    say "FAILED: abi3audit found violations"
    failed=1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$ROBUST_PYTHON" -m zipfile -e "$wheel" "$tmp"
# The two extensions, where an install puts them, and the one symbol each exports.
declare -A modules=([_sable_core.abi3.so]=PyInit__sable_core [sable/_engine.abi3.so]=PyInit__engine)
mapfile -t sos < <(cd "$tmp" && find . -name '*.so' | sed 's|^\./||' | sort)
if [[ "${sos[*]}" != "$(printf '%s\n' "${!modules[@]}" | sort | tr '\n' ' ' | sed 's/ $//')" ]]; then
    say "FAILED: expected exactly ${!modules[*]} in the wheel, found: ${sos[*]}"
    exit 1
fi

check_module() {
    local so="$tmp/$1" entry="$2"
    say "$1:"
    # Defined dynamic symbols (nm) and the same from readelf, as a cross-check.
    local exported from_readelf
    exported="$(nm -D --defined-only "$so" | awk '{print $NF}' | sort -u)"
    from_readelf="$(readelf -W --dyn-syms "$so" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" {print $8}' \
                    | sed 's/@.*//' | sort -u)"
    say "exported symbols (nm -D --defined-only): $(echo $exported)"
    if [[ "$exported" != "$entry" ]]; then
        say "FAILED: the extension must export only $entry"
        failed=1
    fi
    if [[ "$from_readelf" != "$entry" ]]; then
        say "FAILED: readelf sees other defined global symbols: $(echo $from_readelf)"
        failed=1
    fi
    # Every versioned symbol the extension imports (from the C library and the
    # C++ runtime) must be as old as manylinux2014's: glibc 2.17 and the
    # libstdc++ and libgcc of GCC 4.8. auditwheel judges from the same versions;
    # this reads them straight from the dynamic symbol table.
    declare -A newest=([GLIBC]=2.17 [GLIBCXX]=3.4.19 [CXXABI]=1.3.7 [GCC]=4.8.0)
    local imported too_new=() entry_version version prefix number limit
    mapfile -t imported < <(objdump -T "$so" | sed -n 's/.*\*UND\*.*(\([^)]*\)) *\([^ ]*\)$/\1 \2/p' | sort -u)
    for entry_version in "${imported[@]}"; do
        version="${entry_version% *}"
        prefix="${version%_*}" number="${version##*_}"
        limit="${newest[$prefix]:-}"
        if [[ -z "$limit" || "$(printf '%s\n' "$number" "$limit" | sort -V | tail -n 1)" != "$limit" ]]; then
            too_new+=("${entry_version#* }@$version")
        fi
    done
    say "imported symbol versions: $(printf '%s\n' "${imported[@]%% *}" | sort -uV | tr '\n' ' ')"
    if (( ${#too_new[@]} )); then
        say "FAILED: imports newer than manylinux2014 (glibc 2.17, GCC 4.8): ${too_new[*]}"
        failed=1
    fi
    # Every imported Python symbol must be part of the stable ABI: abi3audit
    # checks that; here only list what is imported, for the record.
    say "imported Py* symbols: $(nm -D --undefined-only "$so" | awk '{print $NF}' | grep -c '^_\?Py') "
}

for module in "${sos[@]}"; do
    check_module "$module" "${modules[$module]}"
done

if (( failed )); then exit 1; fi
say "ABI checks passed"
