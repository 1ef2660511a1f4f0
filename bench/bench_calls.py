"""Rows of the fixed cost of one call: every byte function on a 5-byte
input against b'hello'.decode(), and the floors no kernel work changes."""

from modules import mod_case
from table import add_row, print_header
from timing import Case

FUNCTIONS = ["utf8_check", "utf8_continuation_score", "byte_histogram",
             "high_byte_ratio", "null_byte_ratio", "cp1252_zone_ratio",
             "detect_null_pattern"]


def call_cost(plan):
    print_header("fixed cost of one call (5-byte input)")
    d = b"hello"
    base = Case("d.decode()", d=d)
    for name in FUNCTIONS:
        m, b = plan.pair(mod_case(name, d), base)
        add_row("call", name, "b'hello'", 5, m, "b'hello'.decode()", b, 1.0,
                nbytes=0)
    # The calling convention the functions must use (positional tuple plus
    # keyword dict) on its own: a built-in method of that convention that
    # does nothing.
    m, b = plan.pair(Case("f()", f="".format), base)
    add_row("call", "''.format()", "no args", 0, m, "b'hello'.decode()", b, None,
            nbytes=0, note="the same calling convention doing no work: the floor")
    # The same with one positional argument, as the functions take: the
    # interpreter builds a one-item tuple for it (format ignores it).
    m, b = plan.pair(Case("f(d)", f="".format, d=d), base)
    add_row("call", "''.format(d)", "b'hello'", 5, m, "b'hello'.decode()", b, None,
            nbytes=0, note="the floor with the functions' one argument")
    # byte_histogram must return a new list of 256 ints: making one (and
    # freeing it) in Python, with no call at all.
    m, b = plan.pair(Case("z * 256", z=[0]), base)
    add_row("call", "[0] * 256", "no call", 0, m, "b'hello'.decode()", b, None,
            nbytes=0, note="a new 256-item list, as byte_histogram returns: its floor")
