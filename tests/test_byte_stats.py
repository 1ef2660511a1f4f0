"""Byte statistics of _sable_core checked against the pure-Python model."""

import itertools

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _sable_core as core
import oracle_bytes as oracle

NAMES = list(oracle.FUNCTIONS)
UTF8_NAMES = ["utf8_check", "utf8_continuation_score"]


def same(got, exp):
    """Identical results: same types, bool identity, floats equal bit for bit."""
    if type(got) is not type(exp):
        return False
    if isinstance(exp, tuple):
        return len(got) == len(exp) and all(same(g, e) for g, e in zip(got, exp))
    if isinstance(exp, bool):
        return got is exp
    if isinstance(exp, float):
        return got.hex() == exp.hex()
    if isinstance(exp, list):
        return len(got) == len(exp) and all(same(g, e) for g, e in zip(got, exp))
    return got == exp


def check(data, names=NAMES):
    for name in names:
        got = getattr(core, name)(data)
        exp = oracle.FUNCTIONS[name](data)
        assert same(got, exp), f"{name}({data[:80]!r}... len={len(data)}): got {got!r}, expected {exp!r}"


def mismatches(inputs, names):
    bad = []
    for data in inputs:
        for name in names:
            got = getattr(core, name)(data)
            exp = oracle.FUNCTIONS[name](data)
            if not same(got, exp):
                bad.append((name, data.hex(" ") if len(data) < 200 else f"{len(data)} bytes", got, exp))
    return bad


# ---------------------------------------------------------------------------
# Byte-sequence generators

CONT = st.integers(0x80, 0xBF)
NON_CONT = st.sampled_from([0x00, 0x41, 0x7F, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF])
EDGE_SCALARS = [0x00, 0x7F, 0x80, 0x7FF, 0x800, 0xFFF, 0x1000, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF,
                0x10000, 0x3FFFF, 0x40000, 0xFFFFF, 0x100000, 0x10FFFF]
SCALAR = st.one_of(
    st.integers(0x00, 0x7F), st.integers(0x80, 0x7FF), st.integers(0x800, 0xD7FF),
    st.integers(0xE000, 0xFFFF), st.integers(0x10000, 0x10FFFF), st.sampled_from(EDGE_SCALARS),
)
VALID = SCALAR.map(lambda cp: chr(cp).encode("utf-8"))
MULTI = SCALAR.filter(lambda cp: cp > 0x7F).map(lambda cp: chr(cp).encode("utf-8"))


def seq(*parts):
    return st.tuples(*parts).map(bytes)


TRUNCATED = st.tuples(MULTI, st.integers(1, 3)).map(lambda t: t[0][: min(t[1], len(t[0]) - 1)])
FAULT = st.one_of(
    TRUNCATED,
    seq(st.just(0xED), st.integers(0xA0, 0xBF), CONT),  # encoded surrogate
    seq(st.sampled_from([0xC0, 0xC1]), CONT),  # overlong 2-byte
    seq(st.just(0xE0), st.integers(0x80, 0x9F), CONT),  # overlong 3-byte
    seq(st.just(0xF0), st.integers(0x80, 0x8F), CONT, CONT),  # overlong 4-byte
    seq(st.just(0xF4), st.integers(0x90, 0xBF), CONT, CONT),  # above U+10FFFF
    st.tuples(st.integers(0xF5, 0xFF), st.lists(CONT, max_size=3)).map(lambda t: bytes([t[0], *t[1]])),
    st.lists(CONT, min_size=1, max_size=3).map(bytes),  # stray continuations
    st.tuples(MULTI, st.integers(1, 3), NON_CONT).map(  # lead whose follower is no continuation
        lambda t: t[0][: min(t[1], len(t[0]) - 1)] + bytes([t[2]])),
)
ASCII_RUN = st.integers(0, 70).map(lambda n: (b"abcdefghijklmnopqrstuvwxyz0123456789" * 2)[:n])
PIECE = st.one_of(VALID, VALID, ASCII_RUN, FAULT, st.just(b"\x00"), st.binary(max_size=4))
MIXTURE = st.lists(PIECE, max_size=60).map(b"".join)
MOSTLY_VALID = st.tuples(st.lists(st.one_of(VALID, ASCII_RUN), max_size=40), st.lists(FAULT, max_size=2)).map(
    lambda t: b"".join(t[0]) + b"".join(t[1]))

# Fillers that keep the input well-formed up to a chosen byte offset.
FILLERS = [b"a", "é".encode(), "€".encode(), "😀".encode(), "aé€😀".encode()]


@st.composite
def fault_near_block_boundary(draw):
    head = b"".join(draw(st.lists(VALID, max_size=12)))
    target = draw(st.sampled_from([16, 32, 48, 64, 96, 128, 192, 256, 512])) + draw(st.integers(-6, 6))
    head += b"a" * max(0, target - len(head))
    tail = draw(st.one_of(st.just(b""), MIXTURE, st.lists(VALID, max_size=40).map(b"".join)))
    return head + draw(FAULT) + tail


@st.composite
def long_input(draw):
    size = draw(st.one_of(st.integers(1000, 8192), st.sampled_from([1 << 16, (1 << 20) - 3, 1 << 20])))
    unit = draw(st.sampled_from(FILLERS + ["abc€d😀xyzé".encode()]))
    body = unit * (size // len(unit))
    mode = draw(st.sampled_from(["clean", "fault", "truncated end"]))
    if mode == "clean":
        return body
    if mode == "truncated end":
        return body + draw(TRUNCATED)
    back = draw(st.integers(0, 100)) // len(unit) * len(unit)
    pos = len(body) - back
    return body[:pos] + draw(FAULT) + body[pos:]


# ---------------------------------------------------------------------------
# The model itself, against the interpreter's strict codec


def codec_prefix(data):
    try:
        data.decode("utf-8")
        return len(data)
    except UnicodeDecodeError as e:
        return e.start


REPRESENTATIVE = [0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF]


def short_inputs():
    for n in (1, 2):
        yield from map(bytes, itertools.product(range(256), repeat=n))
    for lead in range(0x80, 0x100):
        for rest in itertools.product(REPRESENTATIVE, repeat=3):
            yield bytes((lead, *rest))


def test_model_prefix_matches_codec_on_short_inputs():
    wrong = [d.hex() for d in short_inputs() if oracle.utf8_valid_prefix(d) != codec_prefix(d)]
    assert wrong == []


@given(st.one_of(MIXTURE, fault_near_block_boundary(), long_input()))
@settings(max_examples=80)
def test_model_prefix_matches_codec(data):
    assert oracle.utf8_valid_prefix(data) == codec_prefix(data)
    # the table walk and the expression built from the same table agree
    if len(data) <= 1 << 16:
        assert oracle._valid_prefix_walk(data) == oracle._WELL_FORMED_RE.match(data).end()


# ---------------------------------------------------------------------------
# Worked examples

A = b"a"
EXAMPLES = [
    ("byte_histogram", b"", [0] * 256),
    ("byte_histogram", bytes.fromhex("00 FF FF"), [1] + [0] * 254 + [2]),
    ("byte_histogram", b"\x07" * 1000, [0] * 7 + [1000] + [0] * 248),
    ("high_byte_ratio", b"", 0.0),
    ("null_byte_ratio", b"", 0.0),
    ("cp1252_zone_ratio", b"", 0.0),
    ("high_byte_ratio", bytes.fromhex("7F 80"), 0.5),
    ("null_byte_ratio", b"\x00", 1.0),
    ("null_byte_ratio", bytes.fromhex("61 00 62"), 0.3333333333333333),
    ("cp1252_zone_ratio", bytes.fromhex("7F 80 9F A0"), 0.5),
    ("high_byte_ratio", bytes.fromhex("A0 FF"), 1.0),
    ("cp1252_zone_ratio", bytes.fromhex("A0 FF"), 0.0),
    ("utf8_check", b"", (True, 1.0)),
    ("utf8_check", b"plain ascii \x00\x7f", (True, 1.0)),
    ("utf8_check", bytes.fromhex("61 62 63 FF"), (False, 0.75)),
    ("utf8_check", b"\xff", (False, 0.0)),
    ("utf8_check", bytes.fromhex("61 62 E2 82"), (False, 0.5)),
    ("utf8_check", bytes.fromhex("C0 80"), (False, 0.0)),
    ("utf8_check", bytes.fromhex("ED A0 80"), (False, 0.0)),
    ("utf8_check", bytes.fromhex("F4 90 80 80"), (False, 0.0)),
    ("utf8_check", A * 63 + b"\xff", (False, 0.984375)),
    ("utf8_check", A * 62 + b"\xff", (False, 62 / 63)),
    ("utf8_check", A * 70 + b"\xff" + A * 29, (False, 0.7)),
    ("utf8_continuation_score", b"", 0.0),
    ("utf8_continuation_score", b"only ascii", 0.0),
    ("utf8_continuation_score", bytes.fromhex("C3 A9"), 1.0),
    ("utf8_continuation_score", bytes.fromhex("C3 A9 80"), 0.5),
    ("utf8_continuation_score", bytes.fromhex("E2 82 41"), 0.0),
    ("utf8_continuation_score", bytes.fromhex("61 E2 82"), 0.0),
    ("utf8_continuation_score", bytes.fromhex("C0 80"), 0.0),
    ("utf8_continuation_score", bytes.fromhex("E0 80 80"), 1.0),
    ("utf8_check", bytes.fromhex("E0 80 80"), (False, 0.0)),
    ("utf8_continuation_score", bytes.fromhex("F0 9F 98 80 41"), 1.0),
    ("detect_null_pattern", bytes.fromhex("00 41 00 41 00 41 00"), 0),
    ("detect_null_pattern", bytes.fromhex("00 00 00 41 00 00 00"), 0),
    ("detect_null_pattern", b"\x00" * 8, 0),
    ("detect_null_pattern", bytes.fromhex("00 00 00 41 00 00 00 42"), 32),
    ("detect_null_pattern", bytes.fromhex("41 00 00 00 42 00 00 00"), -32),
    ("detect_null_pattern", bytes.fromhex("00 41 00 42 00 43 00 44"), 16),
    ("detect_null_pattern", bytes.fromhex("41 00 42 00 43 00 44 00"), -16),
    ("detect_null_pattern", bytes.fromhex("41 00 42 00 43 44 45 46"), 0),
    ("detect_null_pattern", bytes.fromhex("41 00 42 00 43 00 45 46"), -16),
    ("detect_null_pattern", bytes.fromhex("41 00 00 00 00 00 00 41"), 0),
    ("detect_null_pattern", bytes.fromhex("00000041 00000041 00000041 00410041"), 32),
    ("detect_null_pattern", A * 512 + "text".encode("utf-16-be") * 500, 0),
    # 64 groups Z Z Z X in the first 512 bytes sit at the threshold; more follow behind them
    ("detect_null_pattern", b"\x00\x00\x00A" * 64 + A * 256 + b"\x00\x00\x00A" * 100, 0),
    ("detect_null_pattern", b"\x00\x00\x00A" * 65 + A * 252, 32),
    ("detect_null_pattern", ("abcdefghij" * 500).encode("utf-16-le"), -16),
]


@pytest.mark.parametrize("name,data,expected", EXAMPLES,
                         ids=[f"{n}-{d[:12].hex()}-{len(d)}" for n, d, _ in EXAMPLES])
def test_worked_examples(name, data, expected):
    assert same(getattr(core, name)(data), expected)
    assert same(oracle.FUNCTIONS[name](data), expected)


# ---------------------------------------------------------------------------
# Differential tests


@given(MIXTURE)
@settings(max_examples=400)
def test_mixtures_match_model(data):
    check(data)


@given(st.binary(max_size=700))
@settings(max_examples=300)
def test_random_bytes_match_model(data):
    check(data)


@given(MOSTLY_VALID)
@settings(max_examples=300)
def test_mostly_valid_text_matches_model(data):
    check(data, UTF8_NAMES)


@given(fault_near_block_boundary())
@settings(max_examples=400)
def test_fault_near_block_boundary_matches_model(data):
    check(data, UTF8_NAMES)


@given(long_input())
@settings(max_examples=20)
def test_long_inputs_match_model(data):
    check(data)


FIXED_FAULTS = [bytes.fromhex(h) for h in (
    "FF", "80", "BF", "80 80", "C0 80", "C1 BF", "C2", "C2 41", "DF C0", "E0 80 80", "E0 9F BF", "E0 A0",
    "E1 80", "E1 41 80", "ED A0 80", "ED BF BF", "EF BF", "F0 80 80 80", "F0 8F BF BF", "F0 90 80",
    "F1 80 80", "F4 90 80 80", "F4 8F BF", "F5 80 80 80", "F8 88 80 80 80", "FE", "E2 82 41", "F0 9F 41 80",
)]


def test_every_offset_across_blocks():
    inputs = []
    for filler in FILLERS:
        for count in range(0, 140 // len(filler) + 2):
            head = filler * count
            for fault in FIXED_FAULTS:
                inputs.append(head + fault)  # fault (or truncation) at the very end
                inputs.append(head + fault + b"tail")
                inputs.append(head + fault + filler * 40)
            inputs.append(head)
    assert mismatches(inputs, UTF8_NAMES) == []


def test_every_short_input():
    assert mismatches(short_inputs(), UTF8_NAMES) == []


def test_fault_late_in_one_mebibyte():
    body = "abc€d😀xyzé".encode() * (1 << 17)
    inputs = [body[:-k or None] + fault for fault in (b"\xff", b"\xed\xa0\x80", b"\xf0\x9f\x98", b"\xe2")
              for k in (0, 1, 33)]
    inputs.append(body)
    assert mismatches(inputs, ["utf8_check"]) == []


# ---------------------------------------------------------------------------
# Where the lenient score and strict validation part ways

LENIENT_ONLY = [bytes.fromhex(h) for h in (
    "E0 80 80", "E0 9F BF", "ED A0 80", "ED BF BF", "F0 80 80 80", "F0 8F BF BF", "F4 90 80 80", "F4 BF BF BF",
)]


@pytest.mark.parametrize("data", LENIENT_ONLY, ids=lambda d: d.hex())
def test_score_accepts_what_validation_rejects(data):
    assert same(core.utf8_continuation_score(data), 1.0)
    assert same(core.utf8_check(data), (False, 0.0))
    assert same(core.utf8_check(b"ok" + data), (False, 0.4 if len(data) == 3 else 2 / 6))


@given(st.lists(st.one_of(st.sampled_from(LENIENT_ONLY), VALID), min_size=1, max_size=40).map(b"".join))
def test_lenient_sequences_score_as_well_formed(data):
    got = core.utf8_continuation_score(data)
    assert same(got, oracle.utf8_continuation_score(data))
    if any(b >= 0x80 for b in data):
        assert got == 1.0


# ---------------------------------------------------------------------------
# Histogram and ratio properties


@given(st.binary(max_size=3000))
def test_histogram_and_ratios_agree(data):
    hist = core.byte_histogram(data)
    assert sum(hist) == len(data)
    assert hist == oracle.byte_histogram(data)
    if data:
        assert core.high_byte_ratio(data) == float(sum(hist[0x80:])) / len(data)
        assert core.cp1252_zone_ratio(data) <= core.high_byte_ratio(data)


@pytest.mark.parametrize(
    "data",
    [
        bytes(range(255)),  # under 256 bytes: the counts are stored from the bytes
        b"abcabc\xff" * 36,  # 252 bytes, 4 values repeated
        bytes(range(127)) * 3,  # 127 values in 381 bytes: a list of zeros, 127 stored
        bytes(range(128)) * 2,  # 128 values: every count stored
        bytes(range(256)),
        bytes(range(0, 256, 2)) * 2 + b"\x01",  # 129 values, odd ones but 1 absent
    ],
    ids=lambda d: f"len{len(d)}-values{len(set(d))}",
)
def test_histogram_list_at_the_sparse_dense_edges(data):
    assert core.byte_histogram(data) == oracle.byte_histogram(data)


@pytest.mark.parametrize("value", [0x00, 0x7F, 0x80, 0x9F, 0xA0, 0xFF])
def test_one_repeated_byte(value):
    # long runs of one class outlast any narrow per-lane counter
    for n in (1, 3, 4, 7, 8, 9, 1000, 4099, 65537, 300001):
        data = bytes([value]) * n
        hist = core.byte_histogram(data)
        assert hist[value] == n and sum(hist) == n
        assert core.high_byte_ratio(data) == (1.0 if value >= 0x80 else 0.0)
        assert core.null_byte_ratio(data) == (1.0 if value == 0 else 0.0)
        assert core.cp1252_zone_ratio(data) == (1.0 if 0x80 <= value <= 0x9F else 0.0)
        mixed = data + b"a"
        assert core.high_byte_ratio(mixed) == oracle.high_byte_ratio(mixed)
        assert core.null_byte_ratio(mixed) == oracle.null_byte_ratio(mixed)
        assert core.cp1252_zone_ratio(mixed) == oracle.cp1252_zone_ratio(mixed)


# ---------------------------------------------------------------------------
# Null-byte pattern

NUL_HEAVY = st.lists(st.sampled_from([0, 0, 0, 0x41, 0xFF, 0x01]), max_size=1100).map(bytes)
ENCODED = st.tuples(
    st.binary(max_size=8),
    st.text(alphabet=st.characters(max_codepoint=0x2FF, exclude_categories=("Cs",)), max_size=300),
    st.sampled_from(["utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"]),
    st.binary(max_size=8),
).map(lambda t: t[0] + t[1].encode(t[2]) + t[3])
REPEATED = st.tuples(
    st.lists(st.sampled_from([0, 0x41]), min_size=1, max_size=8).map(bytes), st.integers(1, 300), NUL_HEAVY,
).map(lambda t: t[0] * t[1] + t[2])


LAYOUTS = [b"\x00\x00\x00A", b"A\x00\x00\x00", b"\x00A", b"A\x00"]


@st.composite
def near_threshold(draw):
    """Samples whose layout count lies within one of its threshold, then more bytes behind."""
    layout = draw(st.sampled_from(LAYOUTS))
    width = len(layout)
    slots = draw(st.one_of(st.integers(2, 512 // width), st.just(512 // width)))  # groups or units
    k = min(slots, max(0, slots // 2 + draw(st.integers(-1, 2))))
    fill = st.sampled_from([b"A" * width, b"\x00" * width, b"\x00A\x00A"[:width], b"AAA\x00"[-width:]])
    others = draw(st.lists(fill, min_size=slots - k, max_size=slots - k))
    order = draw(st.permutations([layout] * k + others))
    tail = draw(st.sampled_from([b"", layout * 80, b"A" * 8, b"\x00" * 40]))
    return b"".join(order) + draw(st.binary(max_size=3)) + tail


@given(st.one_of(NUL_HEAVY, ENCODED, REPEATED, near_threshold(), st.binary(max_size=600)))
@settings(max_examples=500)
def test_null_pattern_matches_model(data):
    check(data, ["detect_null_pattern", "null_byte_ratio"])


@given(st.one_of(NUL_HEAVY, ENCODED, REPEATED, near_threshold()).filter(len).map(lambda d: d * (512 // len(d) + 1)),
       st.binary(max_size=64))
def test_null_pattern_reads_only_first_512_bytes(data, extra):
    code = core.detect_null_pattern(data)
    assert core.detect_null_pattern(data[:512]) == code
    assert core.detect_null_pattern(data + extra) == code
    assert code in (32, -32, 16, -16, 0)


# ---------------------------------------------------------------------------
# Result objects

RESULT_INPUTS = [b"", b"\x00\x41" * 9, bytes(range(256)), "é€😀".encode()]


@pytest.mark.parametrize("data", RESULT_INPUTS, ids=lambda d: f"len{len(d)}")
def test_results_are_fresh_objects_of_exact_types(data):
    h1, h2 = core.byte_histogram(data), core.byte_histogram(data)
    assert type(h1) is list and len(h1) == 256 and all(type(x) is int for x in h1)
    assert h1 is not h2
    h1[0] = -1
    assert core.byte_histogram(data) == h2

    for name in ("high_byte_ratio", "null_byte_ratio", "cp1252_zone_ratio", "utf8_continuation_score"):
        f = getattr(core, name)
        r1, r2 = f(data), f(data)
        assert type(r1) is float and r1 is not r2, name

    t1, t2 = core.utf8_check(data), core.utf8_check(data)
    assert type(t1) is tuple and len(t1) == 2
    assert t1[0] is True or t1[0] is False
    assert type(t1[1]) is float
    assert t1 is not t2 and t1[1] is not t2[1]

    code = core.detect_null_pattern(data)
    assert type(code) is int and code in (32, -32, 16, -16, 0)
