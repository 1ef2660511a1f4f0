"""The result table: every row is printed as it is measured and kept for the
summary of targets and the JSON output.

A row's ratio is baseline time / module time (> 1: the module is faster);
its verdict is PASS or MISS against its target, "info" for a row without
one, "n/a" when a side could not be timed.
"""

from inputs import fmt_size

ROWS = []

COLS = [("kernel", 24), ("input", 10), ("size", 8), ("module", 10),
        ("baseline", 34), ("base time", 10), ("ratio", 9), ("target", 9),
        ("result", 6), ("GB/s", 6)]


def fmt_ns(ns):
    if ns is None:
        return "n/a"
    if ns < 1e3:
        return f"{ns:.1f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.2f} us"
    if ns < 1e9:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e9:.2f} s"


def fmt_row_size(size):
    return fmt_size(size) if isinstance(size, int) else str(size)


def target_text(t):
    return "" if t is None else f">= {t:g}x"


def print_header(title):
    print()
    print(f"== {title}")
    print("  ".join(name.ljust(w) for name, w in COLS))
    print("  ".join("-" * w for _, w in COLS))


def print_row(r):
    cells = [
        r["kernel"], r["input"], fmt_row_size(r["size"]),
        fmt_ns(r["module_ns"]), r["baseline"], fmt_ns(r["baseline_ns"]),
        "n/a" if r["ratio"] is None else f"{r['ratio']:.2f}x",
        target_text(r["target"]), r["verdict"],
        "" if r["module_gbps"] is None else f"{r['module_gbps']:.2f}",
    ]
    line = "  ".join(str(c).ljust(w) for c, (_, w) in zip(cells, COLS))
    if r["note"]:
        line += "  " + r["note"]
    print(line.rstrip(), flush=True)


def add_row(group, kernel, inp, size, module_ns, baseline, base_ns, target,
            note="", ratio=None, nbytes=None):
    """Record and print one row. `size` is a byte count or a label; `nbytes`
    (default: size) is what the GB/s column divides by, 0 for none."""
    if ratio is None and module_ns and base_ns:
        ratio = base_ns / module_ns
    if target is None:
        verdict = "info"
    elif ratio is None:
        verdict = "n/a"
    else:
        verdict = "PASS" if ratio >= target else "MISS"
    nbytes = size if nbytes is None else nbytes
    gbps = (nbytes / module_ns) if (module_ns and nbytes) else None  # bytes/ns = GB/s
    row = dict(group=group, kernel=kernel, input=inp, size=size,
               module_ns=module_ns, baseline=baseline, baseline_ns=base_ns,
               ratio=ratio, target=target, verdict=verdict,
               module_gbps=gbps, note=note)
    ROWS.append(row)
    print_row(row)
    return row


def summary():
    print()
    print("== summary of targets")
    misses = [r for r in ROWS if r["verdict"] == "MISS"]
    passes = [r for r in ROWS if r["verdict"] == "PASS"]
    na = [r for r in ROWS if r["verdict"] == "n/a"]
    print(f"PASS {len(passes)}  MISS {len(misses)}  n/a {len(na)}")
    for r in misses:
        print(f"  MISS {r['kernel']} [{r['input']}, {fmt_row_size(r['size'])}]: {r['ratio']:.2f}x "
              f"vs target {r['target']:g}x ({r['ratio'] / r['target'] * 100:.0f}% of target)")


def broken_rows():
    """(row, what is wrong) for each row that did not run in full (a side
    with no time where it should have one) or whose module result differs
    from its reference."""
    broken = []
    for r in ROWS:
        if "DIFFER" in r["note"] or "module error" in r["note"]:
            broken.append((r, r["note"]))
        elif r["module_ns"] is None or (r["baseline"] != "-" and r["baseline_ns"] is None):
            broken.append((r, "a side was not timed"))
    return broken
