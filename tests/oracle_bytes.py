"""Pure-Python reference model of the byte-statistics functions of _sable_core.

Every function here returns exactly what the native function must return:
the same types, and floats that are equal bit for bit (counts are converted
to float and divided once, as the native code does).

The UTF-8 validator is written from the table of well-formed byte sequences
(lead byte range followed by the allowed range of each following byte); it
does not use the interpreter's codec, so the codec can serve as an
independent cross-check of this model.
"""

import re

# Well-formed UTF-8 byte sequences: (first-byte range, ranges of the following
# bytes).  Every well-formed sequence matches exactly one row, and the rows
# are told apart by their first byte alone.
WELL_FORMED_ROWS = (
    ((0x00, 0x7F), ()),
    ((0xC2, 0xDF), ((0x80, 0xBF),)),
    ((0xE0, 0xE0), ((0xA0, 0xBF), (0x80, 0xBF))),
    ((0xE1, 0xEC), ((0x80, 0xBF), (0x80, 0xBF))),
    ((0xED, 0xED), ((0x80, 0x9F), (0x80, 0xBF))),
    ((0xEE, 0xEF), ((0x80, 0xBF), (0x80, 0xBF))),
    ((0xF0, 0xF0), ((0x90, 0xBF), (0x80, 0xBF), (0x80, 0xBF))),
    ((0xF1, 0xF3), ((0x80, 0xBF), (0x80, 0xBF), (0x80, 0xBF))),
    ((0xF4, 0xF4), ((0x80, 0x8F), (0x80, 0xBF), (0x80, 0xBF))),
)

# Lead byte -> the ranges its following bytes must lie in; None for bytes
# that never start a well-formed sequence (80-C1, F5-FF).
_FOLLOWERS = [None] * 256
for (_lo, _hi), _rest in WELL_FORMED_ROWS:
    for _b in range(_lo, _hi + 1):
        _FOLLOWERS[_b] = _rest


def _byte_class(lo, hi):
    return b"[" + re.escape(bytes([lo])) + b"-" + re.escape(bytes([hi])) + b"]"


# The same table as a regular expression: zero or more well-formed sequences.
# Because the rows are prefix-free, the greedy match from offset 0 ends exactly
# at the end of the longest well-formed prefix.  It is used for speed on long
# inputs; _valid_prefix_walk is the byte-by-byte reading of the same table.
_WELL_FORMED_RE = re.compile(
    b"(?:"
    + b"|".join(
        _byte_class(*lead) + b"".join(_byte_class(*r) for r in rest)
        for lead, rest in WELL_FORMED_ROWS
    )
    + b")*",
    re.DOTALL,
)


def _valid_prefix_walk(data):
    i, n = 0, len(data)
    while i < n:
        rest = _FOLLOWERS[data[i]]
        if rest is None or i + len(rest) >= n:
            return i  # no lead byte, or a sequence cut off by the end
        for k, (lo, hi) in enumerate(rest, start=1):
            if not lo <= data[i + k] <= hi:
                return i
        i += 1 + len(rest)
    return n


def utf8_valid_prefix(data):
    """Length of the longest prefix of data that is well-formed UTF-8."""
    data = bytes(data)
    if len(data) <= 4096:
        return _valid_prefix_walk(data)
    return _WELL_FORMED_RE.match(data).end()


def utf8_check(data):
    n = len(data)
    k = utf8_valid_prefix(data)
    if k == n:
        return (True, 1.0)
    return (False, float(k) / float(n))


# Continuation score: lead byte -> sequence length; 0 for bytes that are no lead.
_SCORE_LEN = [0] * 256
for _b in range(0xC2, 0xE0):
    _SCORE_LEN[_b] = 2
for _b in range(0xE0, 0xF0):
    _SCORE_LEN[_b] = 3
for _b in range(0xF0, 0xF5):
    _SCORE_LEN[_b] = 4

_NON_ASCII = re.compile(b"[\x80-\xff]")


def utf8_continuation_score(data):
    data = bytes(data)
    n = len(data)
    good = bad = 0
    i = 0
    while i < n:
        b = data[i]
        if b < 0x80:
            m = _NON_ASCII.search(data, i)  # skip the ASCII run in one step
            if m is None:
                break
            i = m.start()
            continue
        seq = _SCORE_LEN[b]
        if seq == 0 or i + seq > n:
            bad += 1
            i += 1
            continue
        if all(0x80 <= data[j] <= 0xBF for j in range(i + 1, i + seq)):
            good += 1
            i += seq
        else:
            bad += 1
            i += 1
    total = (good + bad) & 0xFFFFFFFF
    if total == 0:
        return 0.0
    return float(good) / float(total)


def byte_histogram(data):
    data = bytes(data)
    return [data.count(bytes([k])) for k in range(256)]


def _ratio(data, values):
    n = len(data)
    if n == 0:
        return 0.0
    hist = byte_histogram(data)
    return float(sum(hist[v] for v in values)) / float(n)


def high_byte_ratio(data):
    return _ratio(data, range(0x80, 0x100))


def null_byte_ratio(data):
    return _ratio(data, (0,))


def cp1252_zone_ratio(data):
    return _ratio(data, range(0x80, 0xA0))


def detect_null_pattern(data):
    data = bytes(data)
    if len(data) < 8:
        return 0
    n = min(len(data), 512)
    z = [b == 0 for b in data[:n]]
    groups = [z[4 * g:4 * g + 4] for g in range(n // 4)]
    units = [z[2 * u:2 * u + 2] for u in range(n // 2)]
    if sum(g == [True, True, True, False] for g in groups) > n // 8:
        return 32
    if sum(g == [False, True, True, True] for g in groups) > n // 8:
        return -32
    if sum(u == [True, False] for u in units) > n // 4:
        return 16
    if sum(u == [False, True] for u in units) > n // 4:
        return -16
    return 0


FUNCTIONS = {
    "byte_histogram": byte_histogram,
    "utf8_check": utf8_check,
    "utf8_continuation_score": utf8_continuation_score,
    "high_byte_ratio": high_byte_ratio,
    "null_byte_ratio": null_byte_ratio,
    "cp1252_zone_ratio": cp1252_zone_ratio,
    "detect_null_pattern": detect_null_pattern,
}
