"""Rows of the byte-statistics functions, each beside what a user would
otherwise call on the same bytes, at every size of the plan."""

import sys

from inputs import KINDS, KiB, make_input, utf16_text
from modules import mod_case, np
from table import add_row, print_header
from timing import Case


def memory(plan):
    print_header("memory-pass reference (what one pass over the data costs)")
    for size in plan.sizes:
        a = make_input("random", size)
        b = bytes(bytearray(a))  # equal content, distinct buffer
        buf = bytearray(size)
        mv = memoryview(a)
        eq = Case("a == b", a=a, b=b)
        cp = Case("buf[:] = mv", buf=buf, mv=mv)
        t_eq, t_cp = plan.pair(eq, cp)
        add_row("memory", "bytes.__eq__ (memcmp)", "random", size, t_eq,
                "-", None, None, note="read 2 buffers")
        add_row("memory", "memoryview copy", "random", size, t_cp,
                "-", None, None, note="read 1 + write 1")


def utf8_check(plan):
    print_header("utf8_check")
    for size in plan.sizes:
        for kind in KINDS:
            data = make_input(kind, size)
            note = ""
            if kind in ("ascii", "zero"):
                base, label, target = Case("f(d)", f=bytes.isascii, d=data), "bytes.isascii()", 1.0
            elif kind == "random":
                base, label, target = Case("f(d)", f=bytes.isascii, d=data), "bytes.isascii()", None
                note = "not comparable: both stop near the first bad byte"
            else:
                data.decode("utf-8")  # these inputs are valid by construction
                base, label, target = Case("f(d)", f=bytes.decode, d=data), "bytes.decode('utf-8')", 8.0
            m, b = plan.pair(mod_case("utf8_check", data), base)
            add_row("utf8_check", "utf8_check", kind, size, m, label, b, target, note)


def continuation(plan):
    print_header("utf8_continuation_score")
    for size in plan.sizes:
        for kind in ("latin", "cyrillic", "cjk", "emoji", "random"):
            data = make_input(kind, size)
            base = Case("f(d, 'utf-8', 'replace')", f=bytes.decode, d=data)
            m, b = plan.pair(mod_case("utf8_continuation_score", data), base)
            add_row("continuation", "utf8_continuation_score", kind, size, m,
                    "bytes.decode('utf-8','replace')", b, 4.0)


def continuation_vs_check(plan):
    """The score beside utf8_check on the same bytes: it asks less of each
    byte, so it should be no slower."""
    print_header("utf8_continuation_score beside utf8_check")
    for size in plan.sizes:
        for kind in KINDS:
            data = make_input(kind, size)
            m, b = plan.pair(mod_case("utf8_continuation_score", data), mod_case("utf8_check", data))
            if kind == "random":
                add_row("continuation", "score vs utf8_check", kind, size, m, "utf8_check", b, None,
                        note="not comparable: utf8_check stops at the first bad byte")
            else:
                add_row("continuation", "score vs utf8_check", kind, size, m, "utf8_check", b, 0.95,
                        note="no slower (5% noise allowance)")


# Where a bytes object's content starts: CPython keeps it inline, behind a
# header as long as an empty bytes object less its one NUL byte.
_BYTES_HEADER = sys.getsizeof(b"") - 1


def at_address(data, residue):
    """A bytes object equal to data whose content starts at `residue` mod 64,
    or None. Copies come from the C allocator in turn until one sits there;
    a freed larger block first lifts glibc's threshold for mapping each large
    block on its own (whose content would always start at the same offset in
    its page), so that the copies come from the heap."""
    bytearray(len(data) + 4096)  # allocated and freed at once
    spare = []
    for _ in range(64):
        copy = bytes(memoryview(data))
        if (id(copy) + _BYTES_HEADER) % 64 == residue:
            return copy
        spare.append(copy)
    return None


def alignment(plan):
    """utf8_check with the data at 16, 32 and 48 mod 64, against the same
    call with the data at 0 mod 64; a `bytes` object's content may start at
    any of the four."""
    print_header("utf8_check by data address (mod 64)")
    for size in plan.sizes:
        for kind in ("ascii", "latin", "cyrillic", "cjk", "emoji"):
            data = make_input(kind, size)
            base = at_address(data, 0)
            for residue in (16, 32, 48):
                copy = at_address(data, residue)
                if base is None or copy is None:
                    add_row("alignment", f"utf8_check @{residue}", kind, size, None, "utf8_check @0", None,
                            0.95, note="no copy at that address (not glibc?)")
                    continue
                m, b = plan.pair(mod_case("utf8_check", copy), mod_case("utf8_check", base))
                add_row("alignment", f"utf8_check @{residue}", kind, size, m, "utf8_check @0", b, 0.95,
                        note="within 5% of 0 mod 64")


def histogram(plan):
    if np is None:
        return
    print_header("byte_histogram")
    for size in plan.sizes:
        times = {}
        for kind in ("random", "zero"):
            data = make_input(kind, size)
            base = Case("bc(fb(d, u8), minlength=256)", bc=np.bincount,
                        fb=np.frombuffer, u8=np.uint8, d=data)
            m, b = plan.pair(mod_case("byte_histogram", data), base)
            times[kind] = m
            add_row("histogram", "byte_histogram", kind, size, m,
                    "numpy.bincount(frombuffer)", b, 5.0)
        # All-zero input hits one counter only, the classic store-forwarding
        # stall; report it against the same function on random bytes, the
        # two measured in turn.
        if times["random"] and times["zero"]:
            z, r = plan.pair(mod_case("byte_histogram", make_input("zero", size)),
                             mod_case("byte_histogram", make_input("random", size)))
            add_row("histogram", "byte_histogram zero/rand", "zero", size,
                    z, "byte_histogram(random)", r,
                    0.95, note="no slower than random (5% noise allowance)")


def ratios(plan):
    print_header("byte-class ratios")
    for size in plan.sizes:
        for kind in ("random", "latin"):
            data = make_input(kind, size)
            if np is not None:
                ns = dict(cnz=np.count_nonzero, fb=np.frombuffer, u8=np.uint8,
                          ln=len, d=data)
                hb = Case("cnz(fb(d, u8) >= 128) / ln(d)", **ns)
                cz = Case("_a = fb(d, u8); cnz((_a >= 128) & (_a <= 159)) / ln(d)", **ns)
            else:
                hb = cz = None
            m, b = plan.pair(mod_case("high_byte_ratio", data), hb)
            add_row("ratios", "high_byte_ratio", kind, size, m,
                    "count_nonzero(a >= 0x80)/len", b, 5.0)
            m, b = plan.pair(mod_case("cp1252_zone_ratio", data), cz)
            add_row("ratios", "cp1252_zone_ratio", kind, size, m,
                    "count_nonzero(0x80<=a<=0x9F)/len", b, 5.0)
        for kind in ("random", "zero"):
            data = make_input(kind, size)
            base = Case("d.count(0) / ln(d)", ln=len, d=data)
            m, b = plan.pair(mod_case("null_byte_ratio", data), base)
            add_row("ratios", "null_byte_ratio", kind, size, m,
                    "bytes.count(0)/len", b, 5.0)
            if np is not None:
                nb = Case("cnz(fb(d, u8) == 0) / ln(d)", cnz=np.count_nonzero,
                          fb=np.frombuffer, u8=np.uint8, ln=len, d=data)
                m2, b2 = plan.pair(mod_case("null_byte_ratio", data), nb)
                add_row("ratios", "null_byte_ratio", kind, size, m2,
                        "count_nonzero(a == 0)/len", b2, None,
                        note="numpy alternative")


def null_pattern(plan):
    print_header("detect_null_pattern (reads at most 512 bytes)")
    s512 = make_input("random", 512)
    utf16 = utf16_text()
    for size in sorted(set(plan.sizes) | {1 * KiB}):
        for kind, src in (("utf16-le", utf16), ("random", None)):
            data = (src[:size] if src is not None and len(src) >= size
                    else make_input("random", size))
            base = Case("d.count(0)", d=s512)
            m, b = plan.pair(mod_case("detect_null_pattern", data), base)
            add_row("null_pattern", "detect_null_pattern", kind, size, m,
                    "bytes.count(0) on 512 B", b, None,
                    note="fixed cost: should not grow with size", nbytes=0)
