#!/usr/bin/env python3
"""Benchmark of _sable_core against the obvious Python/numpy way of getting
the same answer, measured side by side in one process.

    python bench/run.py             full run: 1 KiB, 64 KiB, 1 MiB, 16 MiB
    python bench/run.py --quick     1 MiB only, fewer repeats
    python bench/run.py --sizes 4K,1M --json out.json
    python bench/run.py --callgrind instruction counts under valgrind

Every ratio is baseline time / module time (> 1: the module is faster). Each
figure is the best of several repeats; each repeat runs enough calls to last
at least ~20 ms. Nothing here asserts: targets are reported as PASS / MISS.
"""

import argparse
import gc
import itertools
import json
import math
import multiprocessing
import os
import platform
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import types
import unicodedata
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(os.path.dirname(HERE), "tests")

# A callgrind worker imports only what its workload needs, so that the
# instruction counts of its setup do not vary from run to run.
_WORKER = "--callgrind-worker" in sys.argv
sc = np = None
SC_ERROR = "not imported"
# numpy's BLAS starts a pool of worker threads that spin on idle cores; the
# bench never calls BLAS, and those spinners would compete with the threads
# measured below. One BLAS thread means no pool.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")
if not _WORKER:
    try:
        import _sable_core as sc
        SC_ERROR = None
    except Exception as exc:  # not built yet: report baselines only
        SC_ERROR = f"{type(exc).__name__}: {exc}"
    try:
        import numpy as np
    except Exception:  # numpy rows become n/a
        np = None

KiB = 1024
MiB = 1024 * KiB
DEFAULT_SIZES = [1 * KiB, 64 * KiB, 1 * MiB, 16 * MiB]
MIN_REPEAT_NS = 20_000_000
SEED = 20240611

# --------------------------------------------------------------------------
# Inputs

LATIN_WORDS = (
    "le la les de des du et en un une pour dans avec sur pas plus que qui "
    "est sont nous vous ils elle cette mais comme tout bien fait "
    "être déjà français élève garçon où naïve cœur Noël hôpital forêt "
    "théâtre privé après très à côté fenêtre deuxième réponse goût "
    "der die das und mit nicht ist ein eine auch auf für von sich dem "
    "über Straße schön Mädchen Größe Käse fünf müssen können Übung Bär "
    "Fußball früh Tür natürlich grün spät Brötchen Äpfel heißen"
).split()

CYRILLIC_LETTERS = "оеаинтсрвлкмдпуяыьгзбчйхжшюцщэфъё"
CYRILLIC_WEIGHTS = [110, 85, 80, 74, 67, 63, 55, 47, 45, 44, 35, 32, 30, 28,
                    26, 20, 19, 17, 17, 16, 16, 14, 12, 10, 9, 7, 6, 6, 5, 4,
                    3, 3, 2]


def _cut(text_bytes, size):
    """Cut UTF-8 at a character boundary at or below size, pad with spaces."""
    if len(text_bytes) <= size:
        return text_bytes + b" " * (size - len(text_bytes))
    end = size
    while end > 0 and (text_bytes[end] & 0xC0) == 0x80:
        end -= 1
    return text_bytes[:end] + b" " * (size - end)


def latin_text(rng, nchars):
    out, n = [], 0
    while n < nchars:
        words = [rng.choice(LATIN_WORDS) for _ in range(rng.randint(4, 14))]
        s = " ".join(words)
        s = s[0].upper() + s[1:] + rng.choice([". ", ", ", "! ", "? ", ".\n"])
        out.append(s)
        n += len(s)
    return "".join(out)[:nchars]


def cyrillic_text(rng, nchars):
    out, n = [], 0
    while n < nchars:
        words = ["".join(rng.choices(CYRILLIC_LETTERS, CYRILLIC_WEIGHTS,
                                     k=rng.randint(1, 9)))
                 for _ in range(rng.randint(4, 12))]
        s = " ".join(words)
        s = s[0].upper() + s[1:] + rng.choice([". ", ", ", "! ", ".\n"])
        out.append(s)
        n += len(s)
    return "".join(out)[:nchars]


def cjk_pool(rng, count=800):
    return [chr(0x4E00 + rng.randrange(0x5000)) for _ in range(count)]


def cjk_text(rng, nchars, pool=None):
    pool = pool or cjk_pool(random.Random(SEED + 7))
    out, n = [], 0
    while n < nchars:
        s = "".join(rng.choices(pool, k=rng.randint(8, 30)))
        s += rng.choice(["，", "。", "。\n", "、", "！"])
        out.append(s)
        n += len(s)
    return "".join(out)[:nchars]


EMOJI = ([chr(c) for c in range(0x1F600, 0x1F650)]
         + [chr(c) for c in range(0x1F300, 0x1F380)]
         + [chr(c) for c in range(0x1F680, 0x1F6C0)])


def emoji_text(rng, nchars):
    out, n = [], 0
    while n < nchars:
        r = rng.random()
        if r < 0.55:
            tok = "".join(rng.choices(EMOJI, k=rng.randint(1, 3)))
        elif r < 0.65:
            tok = rng.choice(EMOJI) + "\u200d" + rng.choice(EMOJI) + "\ufe0f"
        else:
            tok = rng.choice(["lol", "ok", "so", "yes", "omg", "wow", "the", "it"])
        out.append(tok + " ")
        n += len(tok) + 1
    return "".join(out)[:nchars]


def ascii_text(rng, nchars):
    s = latin_text(rng, nchars)
    return unicodedata.normalize("NFKD", s).encode("ascii", "ignore").decode()


TEXT_KINDS = {
    "ascii": ascii_text,
    "latin": latin_text,
    "cyrillic": cyrillic_text,
    "cjk": cjk_text,
    "emoji": emoji_text,
}
KINDS = ["ascii", "latin", "cyrillic", "cjk", "emoji", "random", "zero"]
_input_cache = {}


def make_input(kind, size):
    key = (kind, size)
    if key in _input_cache:
        return _input_cache[key]
    rng = random.Random(f"{SEED}-{kind}")
    if kind == "random":
        data = rng.randbytes(size)
    elif kind == "zero":
        data = bytes(size)
    else:
        # One block of up to 1 MiB generated, cut on a character boundary,
        # and repeated for larger sizes.
        block = min(size, MiB)
        raw = TEXT_KINDS[kind](rng, block).encode("utf-8")
        while len(raw) < block:
            raw += TEXT_KINDS[kind](rng, block).encode("utf-8")
        unit = _cut(raw, block)
        data = unit * (size // block) + _cut(unit, size % block)
    _input_cache[key] = data
    return data


def fmt_size(n):
    if n == 0:
        return "0 B"
    if n % MiB == 0:
        return f"{n // MiB} MiB"
    if n % KiB == 0:
        return f"{n // KiB} KiB"
    return f"{n} B"


def parse_size(s):
    s = s.strip().upper().replace("IB", "").replace("B", "")
    mult = 1
    if s.endswith("K"):
        mult, s = KiB, s[:-1]
    elif s.endswith("M"):
        mult, s = MiB, s[:-1]
    elif s.endswith("G"):
        mult, s = 1024 * MiB, s[:-1]
    return int(float(s) * mult)


# --------------------------------------------------------------------------
# Timing

_loop_cache = {}


def make_loop(stmt, names):
    """Compile `stmt` into a counted loop whose names are fast locals."""
    key = (stmt, tuple(names))
    fn = _loop_cache.get(key)
    if fn is None:
        params = "".join(f", {n}" for n in names)
        src = (f"def _loop(_n{params}):\n"
               f"    _r = range(_n)\n"
               f"    _t0 = _pc()\n"
               f"    for _ in _r:\n"
               f"        {stmt}\n"
               f"    return _pc() - _t0\n")
        ns = {"_pc": time.perf_counter_ns}
        exec(compile(src, f"<bench {stmt}>", "exec"), ns)
        fn = _loop_cache[key] = ns["_loop"]
    return fn


class Case:
    """One timed statement with its namespace."""

    def __init__(self, stmt, **ns):
        self.stmt = stmt
        self.names = sorted(ns)
        self.args = [ns[n] for n in self.names]
        self.loop = make_loop(stmt, self.names)
        self.inner = None

    def run(self, n):
        return self.loop(n, *self.args)

    def calibrate(self, min_ns):
        n = 1
        while True:
            t = self.run(n)
            if t >= min_ns:
                break
            # Grow towards the target with some margin, at most x100 at once.
            grow = min_ns * 1.2 / max(t, 1)
            n = max(n + 1, int(n * min(grow, 100)))
        self.inner = n
        return n


def best_pair(module_case, base_case, repeats, min_ns=MIN_REPEAT_NS):
    """Best-of-repeats ns per call for both cases, repeats interleaved."""
    cases = [c for c in (module_case, base_case) if c is not None]
    for c in cases:
        c.calibrate(min_ns)
    best = {id(c): math.inf for c in cases}
    gc_was = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeats):
            for c in cases:
                t = c.run(c.inner) / c.inner
                if t < best[id(c)]:
                    best[id(c)] = t
    finally:
        if gc_was:
            gc.enable()
    m = best[id(module_case)] if module_case is not None else None
    b = best[id(base_case)] if base_case is not None else None
    return m, b


# --------------------------------------------------------------------------
# Result rows

ROWS = []


def target_text(t):
    return "" if t is None else f">= {t:g}x"


def add_row(group, kernel, inp, size, module_ns, baseline, base_ns, target,
            note="", ratio=None, nbytes=None):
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


COLS = [("kernel", 24), ("input", 10), ("size", 8), ("module", 10),
        ("baseline", 34), ("base time", 10), ("ratio", 9), ("target", 9),
        ("result", 6), ("GB/s", 6)]


def print_header(title):
    print()
    print(f"== {title}")
    print("  ".join(name.ljust(w) for name, w in COLS))
    print("  ".join("-" * w for _, w in COLS))


def print_row(r):
    size = r["size"]
    cells = [
        r["kernel"], r["input"],
        fmt_size(size) if isinstance(size, int) else str(size),
        fmt_ns(r["module_ns"]), r["baseline"], fmt_ns(r["baseline_ns"]),
        "n/a" if r["ratio"] is None else f"{r['ratio']:.2f}x",
        target_text(r["target"]), r["verdict"],
        "" if r["module_gbps"] is None else f"{r['module_gbps']:.2f}",
    ]
    line = "  ".join(str(c).ljust(w) for c, (_, w) in zip(cells, COLS))
    if r["note"]:
        line += "  " + r["note"]
    print(line.rstrip(), flush=True)


def mod_fn(name):
    return getattr(sc, name, None) if sc is not None else None


def mod_case(name, data):
    fn = mod_fn(name)
    return Case("f(d)", f=fn, d=data) if fn is not None else None


# --------------------------------------------------------------------------
# Byte kernels

def bench_memory(sizes, repeats):
    print_header("memory-pass reference (what one pass over the data costs)")
    for size in sizes:
        a = make_input("random", size)
        b = bytes(bytearray(a))  # equal content, distinct buffer
        buf = bytearray(size)
        mv = memoryview(a)
        eq = Case("a == b", a=a, b=b)
        cp = Case("buf[:] = mv", buf=buf, mv=mv)
        t_eq, t_cp = best_pair(eq, cp, repeats)
        add_row("memory", "bytes.__eq__ (memcmp)", "random", size, t_eq,
                "-", None, None, note="read 2 buffers")
        add_row("memory", "memoryview copy", "random", size, t_cp,
                "-", None, None, note="read 1 + write 1")


def bench_utf8_check(sizes, repeats):
    print_header("utf8_check")
    for size in sizes:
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
            m, b = best_pair(mod_case("utf8_check", data), base, repeats)
            add_row("utf8_check", "utf8_check", kind, size, m, label, b, target, note)


def bench_continuation(sizes, repeats):
    print_header("utf8_continuation_score")
    for size in sizes:
        for kind in ("latin", "cyrillic", "cjk", "emoji", "random"):
            data = make_input(kind, size)
            base = Case("f(d, 'utf-8', 'replace')", f=bytes.decode, d=data)
            m, b = best_pair(mod_case("utf8_continuation_score", data), base, repeats)
            add_row("continuation", "utf8_continuation_score", kind, size, m,
                    "bytes.decode('utf-8','replace')", b, 4.0)


def bench_histogram(sizes, repeats):
    print_header("byte_histogram")
    for size in sizes:
        times = {}
        for kind in ("random", "zero"):
            data = make_input(kind, size)
            base = (Case("bc(fb(d, u8), minlength=256)", bc=np.bincount,
                         fb=np.frombuffer, u8=np.uint8, d=data)
                    if np is not None else None)
            m, b = best_pair(mod_case("byte_histogram", data), base, repeats)
            times[kind] = m
            add_row("histogram", "byte_histogram", kind, size, m,
                    "numpy.bincount(frombuffer)", b, 5.0)
        # All-zero input hits one counter only, the classic store-forwarding
        # stall; report it against the same function on random bytes, the
        # two measured in turn.
        if times["random"] and times["zero"]:
            z, r = best_pair(mod_case("byte_histogram", make_input("zero", size)),
                             mod_case("byte_histogram", make_input("random", size)), repeats)
            add_row("histogram", "byte_histogram zero/rand", "zero", size,
                    z, "byte_histogram(random)", r,
                    0.95, note="no slower than random (5% noise allowance)")


def bench_ratios(sizes, repeats):
    print_header("byte-class ratios")
    for size in sizes:
        for kind in ("random", "latin"):
            data = make_input(kind, size)
            if np is not None:
                ns = dict(cnz=np.count_nonzero, fb=np.frombuffer, u8=np.uint8,
                          ln=len, d=data)
                hb = Case("cnz(fb(d, u8) >= 128) / ln(d)", **ns)
                cz = Case("_a = fb(d, u8); cnz((_a >= 128) & (_a <= 159)) / ln(d)", **ns)
            else:
                hb = cz = None
            m, b = best_pair(mod_case("high_byte_ratio", data), hb, repeats)
            add_row("ratios", "high_byte_ratio", kind, size, m,
                    "count_nonzero(a >= 0x80)/len", b, 5.0)
            m, b = best_pair(mod_case("cp1252_zone_ratio", data), cz, repeats)
            add_row("ratios", "cp1252_zone_ratio", kind, size, m,
                    "count_nonzero(0x80<=a<=0x9F)/len", b, 5.0)
        for kind in ("random", "zero"):
            data = make_input(kind, size)
            base = Case("d.count(0) / ln(d)", ln=len, d=data)
            m, b = best_pair(mod_case("null_byte_ratio", data), base, repeats)
            add_row("ratios", "null_byte_ratio", kind, size, m,
                    "bytes.count(0)/len", b, 5.0)
            if np is not None:
                nb = Case("cnz(fb(d, u8) == 0) / ln(d)", cnz=np.count_nonzero,
                          fb=np.frombuffer, u8=np.uint8, ln=len, d=data)
                m2, b2 = best_pair(mod_case("null_byte_ratio", data), nb, repeats)
                add_row("ratios", "null_byte_ratio", kind, size, m2,
                        "count_nonzero(a == 0)/len", b2, None,
                        note="numpy alternative")


def bench_null_pattern(sizes, repeats):
    print_header("detect_null_pattern (reads at most 512 bytes)")
    s512 = make_input("random", 512)
    utf16 = (make_input("ascii", 64 * KiB).decode("ascii") * 300).encode("utf-16-le")
    for size in sorted(set(sizes) | {1 * KiB}):
        for kind, src in (("utf16-le", utf16), ("random", None)):
            data = (src[:size] if src is not None and len(src) >= size
                    else make_input("random", size))
            base = Case("d.count(0)", d=s512)
            m, b = best_pair(mod_case("detect_null_pattern", data), base, repeats)
            add_row("null_pattern", "detect_null_pattern", kind, size, m,
                    "bytes.count(0) on 512 B", b, None,
                    note="fixed cost: should not grow with size", nbytes=0)


FUNCTIONS = ["utf8_check", "utf8_continuation_score", "byte_histogram",
             "high_byte_ratio", "null_byte_ratio", "cp1252_zone_ratio",
             "detect_null_pattern"]


def bench_call_cost(repeats):
    print_header("fixed cost of one call (5-byte input)")
    d = b"hello"
    base = Case("d.decode()", d=d)
    for name in FUNCTIONS:
        m, b = best_pair(mod_case(name, d), base, repeats)
        add_row("call", name, "b'hello'", 5, m, "b'hello'.decode()", b, 1.0,
                nbytes=0)
    # The calling convention the functions must use (positional tuple plus
    # keyword dict) on its own: a built-in method of that convention that
    # does nothing.
    m, b = best_pair(Case("f()", f="".format), base, repeats)
    add_row("call", "''.format()", "no args", 0, m, "b'hello'.decode()", b, None,
            nbytes=0, note="the same calling convention doing no work: the floor")
    # The same with one positional argument, as the functions take: the
    # interpreter builds a one-item tuple for it (format ignores it).
    m, b = best_pair(Case("f(d)", f="".format, d=d), base, repeats)
    add_row("call", "''.format(d)", "b'hello'", 5, m, "b'hello'.decode()", b, None,
            nbytes=0, note="the floor with the functions' one argument")
    # byte_histogram must return a new list of 256 ints: making one (and
    # freeing it) in Python, with no call at all.
    m, b = best_pair(Case("z * 256", z=[0]), base, repeats)
    add_row("call", "[0] * 256", "no call", 0, m, "b'hello'.decode()", b, None,
            nbytes=0, note="a new 256-item list, as byte_histogram returns: its floor")


# --------------------------------------------------------------------------
# Language model

def classify(s):
    """Letter / bad / symbol records from the interpreter's Unicode tables."""
    out = []
    for ch in s:
        cat = unicodedata.category(ch)
        letter = cat[0] == "L"
        bad = (cat in ("Cc", "Cs", "Co", "Cn") and ch not in "\t\n\r") or ch == "\ufffd"
        symbol = cat[0] == "S"
        out.append((letter, bad, symbol))
    return out


LANG_LETTERS = {
    "latin": "abcdefghijklmnopqrstuvwxyzàâäçéèêëîïôöùûüÿßæœ",
    "cyrillic": "абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
}
LANG_TEXT = {"latin": latin_text, "cyrillic": cyrillic_text, "cjk": cjk_text}


def lang_corpus(lang, nchars, seed):
    return LANG_TEXT[lang](random.Random(f"{seed}-{lang}"), nchars)


def model_inputs(lang, npairs=300):
    """Letters and the `npairs` most frequent folded pairs of a training text."""
    corpus = lang_corpus(lang, 200_000, "train").lower()
    if lang == "cjk":
        letters = "".join(cjk_pool(random.Random(SEED + 7)))
    else:
        letters = LANG_LETTERS[lang]
    folded = "".join(c if c.isalpha() else " " for c in corpus)
    counts = {}
    prev = None
    for c in folded:
        if prev is not None and not (prev == " " and c == " "):
            k = prev + c
            counts[k] = counts.get(k, 0) + 1
        prev = c
    top = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:npairs]
    hi = top[0][1]
    pairs = [(k, round(v / hi, 6)) for k, v in top]
    return letters, pairs


def load_reference():
    """The test suite's pure-Python model when it exists, else bench's own."""
    path = os.path.join(TESTS, "oracle_model.py")
    if os.path.exists(path):
        try:
            sys.path.insert(0, TESTS)
            import oracle_model  # noqa: F401
            ref = _adapt_oracle(oracle_model)
            if ref is not None:
                return ref, "tests/oracle_model.py"
        except Exception as exc:
            print(f"note: tests/oracle_model.py unusable ({type(exc).__name__}: {exc}); "
                  f"using bench/pure_python.py")
        finally:
            if sys.path and sys.path[0] == TESTS:
                sys.path.pop(0)
    sys.path.insert(0, HERE)
    from pure_python import PurePythonModel
    return PurePythonModel, "bench/pure_python.py"


def _adapt_oracle(mod):
    """Return a factory(letters, pairs) -> object with score/quality, or None."""
    for name in ("OracleModel", "NgramModel", "Model", "PurePythonModel"):
        cls = getattr(mod, name, None)
        if cls is not None and hasattr(cls, "score") and hasattr(cls, "quality"):
            return cls
    return None


# Distinct texts per language that the model rows take in turn: the same text
# scored over and over lets the branch predictor learn its pattern, which a
# caller's stream of texts never allows.
MODEL_TEXTS = 4


def bench_model(repeats, nchars=100_000):
    ref_factory, ref_name = load_reference()
    print_header(f"NgramModel, {MODEL_TEXTS} texts of {nchars:,} characters in turn, "
                 f"vs pure Python ({ref_name})")
    models = {}
    for lang in ("latin", "cyrillic", "cjk"):
        letters, pairs = model_inputs(lang)
        texts = [lang_corpus(lang, nchars, "bench" if i == 0 else f"bench{i}") for i in range(MODEL_TEXTS)]
        text = texts[0]
        pairs_of = [(t, t.lower()) for t in texts]
        lower = pairs_of[0][1]
        nbytes = sum(len(t.encode("utf-8")) for t in texts) // MODEL_TEXTS
        ref = ref_factory(letters, pairs)
        model = sc.NgramModel(letters, pairs) if sc is not None and hasattr(sc, "NgramModel") else None
        models[lang] = (letters, pairs, text)
        agree = ""
        if model is not None:
            try:
                same = all(model.score(t, 0.0, 0.0) == ref.score(t, 0.0, 0.0) for t in texts)
                agree = "results agree" if same else "results DIFFER"
            except Exception as exc:
                agree = f"module error {type(exc).__name__}"
        stmt = "m.score(next(ts), 0.0, 0.0)"
        mc = (Case(stmt, m=model, ts=itertools.cycle(texts))
              if model is not None and hasattr(model, "score") else None)
        rc = Case(stmt, m=ref, ts=itertools.cycle(texts))
        m, b = best_pair(mc, rc, repeats)
        add_row("model", "NgramModel.score", lang, f"{nchars // 1000}k ch", m,
                "pure Python score", b, 100.0, note=agree, nbytes=nbytes)

        # quality: steady state (every scalar cached), then the first call.
        has_q = model is not None and hasattr(model, "quality")
        agree = ""
        if has_q:
            try:
                same = all(model.quality(t, lo, classify) == ref.quality(t, lo, classify)
                           for t, lo in pairs_of)
                agree = "results agree" if same else "results DIFFER"
            except Exception as exc:
                has_q = False
                agree = f"module error {type(exc).__name__}: {exc}"
        else:
            for t, lo in pairs_of:
                ref.quality(t, lo, classify)
        stmt = "m.quality(*next(ts), c)"
        mc = (Case(stmt, m=model, ts=itertools.cycle(pairs_of), c=classify)
              if has_q else None)
        rc = Case(stmt, m=ref, ts=itertools.cycle(pairs_of), c=classify)
        m, b = best_pair(mc, rc, repeats)
        add_row("model", "NgramModel.quality", lang, f"{nchars // 1000}k ch", m,
                "pure Python quality (warm)", b, 100.0, note=agree, nbytes=nbytes)

        if ref_name != "bench/pure_python.py":
            # A second, plainer Python baseline, for context only.
            sys.path.insert(0, HERE)
            from pure_python import PurePythonModel
            plain = PurePythonModel(letters, pairs)
            for t, lo in pairs_of:
                plain.quality(t, lo, classify)
            for meth, stmt, items in (("score", "m.score(next(ts), 0.0, 0.0)", texts),
                                      ("quality", "m.quality(*next(ts), c)", pairs_of)):
                mc = (Case(stmt, m=model, ts=itertools.cycle(items), c=classify)
                      if model is not None and hasattr(model, meth) else None)
                pc = Case(stmt, m=plain, ts=itertools.cycle(items), c=classify)
                m, b = best_pair(mc, pc, repeats)
                add_row("model", f"NgramModel.{meth}", lang, f"{nchars // 1000}k ch", m,
                        f"bench/pure_python.py {meth}", b, None,
                        note="plainer Python baseline, context", nbytes=nbytes)

        m_first = b_first = None
        for _ in range(max(3, repeats // 2)):
            if has_q:
                fresh = sc.NgramModel(letters, pairs)
                t0 = time.perf_counter_ns()
                fresh.quality(text, lower, classify)
                t = time.perf_counter_ns() - t0
                m_first = t if m_first is None else min(m_first, t)
            fresh_ref = ref_factory(letters, pairs)
            t0 = time.perf_counter_ns()
            fresh_ref.quality(text, lower, classify)
            t = time.perf_counter_ns() - t0
            b_first = t if b_first is None else min(b_first, t)
        add_row("model", "quality first call", lang, f"{nchars // 1000}k ch",
                m_first, "pure Python first call", b_first, None,
                note="cold cache: includes the classify callback", nbytes=nbytes)
    return models


def bench_threads(repeats, nchars=1_000_000):
    ncpu = os.cpu_count() or 1
    ks = [k for k in (2, 4, 8, 16, 32, 64, 128) if k <= ncpu]
    if ncpu not in ks and ncpu > 1:
        ks.append(ncpu)
    if sc is None or not hasattr(sc, "NgramModel"):
        print_header("threads")
        print("n/a: module not importable")
        return
    letters, pairs = model_inputs("latin")
    model = sc.NgramModel(letters, pairs)
    latin = lang_corpus("latin", nchars, "threads")
    ascii_only = unicodedata.normalize("NFKD", latin).encode("ascii", "ignore").decode()
    # Latin text is the measured case; ASCII text (whose UTF-8 copy is a plain
    # memcpy) shows how far the walk itself scales.
    for kind, text, has_target in (("latin", latin, True), ("ascii", ascii_only, False)):
        _bench_threads_on(model, kind, text, ks, repeats, has_target)


def _bench_threads_on(model, kind, text, ks, repeats, has_target):
    nchars = len(text)
    nbytes = len(text.encode("utf-8"))
    one = Case("m.score(t, 0.0, 0.0)", m=model, t=text)
    one.calibrate(MIN_REPEAT_NS // 4)
    t_call = min(one.run(one.inner) for _ in range(repeats)) / one.inner
    m_calls = max(1, math.ceil(MIN_REPEAT_NS / t_call))
    t_copy = _locked_copy_ns(model, text, repeats)
    share = None if t_copy is None else min(1.0, t_copy / t_call)
    print()
    print(f"threads, {kind} text of {nchars:,} characters: one call {fmt_ns(t_call)}")
    if share is not None:
        print(f"  its copy of the text, made under the interpreter lock, timed right after a call: "
              f"{fmt_ns(t_copy)} ({100 * share:.1f}% of a call)")
    print_header(f"threads: score on one shared model, {kind} text, "
                 f"k threads vs k calls in a row; k processes (no shared lock) beside")
    for k in ks:
        serial = Case("m.score(t, 0.0, 0.0)", m=model, t=text)
        best_serial, best_threads, best_procs = parallel_times(
            serial, lambda: model.score(text, 0.0, 0.0), k, m_calls, repeats, processes=True)
        ratio = best_serial / best_threads
        procs = "" if best_procs is None else f"; {k} processes: {best_serial / best_procs:.2f}x"
        if share is not None:
            procs += f"; the copy under the lock allows {1 / (share + (1 - share) / k):.2f}x"
        add_row("threads", f"score x{k} threads", kind, f"{nchars // 1000}k ch",
                best_threads / (k * m_calls), f"{k} calls in a row, 1 thread",
                best_serial / (k * m_calls), 0.8 * k if has_target else None,
                ratio=ratio,
                note=f"ideal {k}x{procs}; {m_calls} calls/worker/repeat",
                nbytes=nbytes)
        if best_procs is not None:
            add_row("threads", f"score x{k} processes", kind, f"{nchars // 1000}k ch",
                    best_procs / (k * m_calls), f"{k} calls in a row, 1 thread",
                    best_serial / (k * m_calls), None, ratio=best_serial / best_procs,
                    note="the same calls in k forked processes, which share no lock: "
                         "what this machine allows this work",
                    nbytes=nbytes)


def _locked_copy_ns(model, text, repeats):
    """Best ns of the copy of text that score makes while it holds the
    interpreter lock, each timed right after a score call, as in a stream of
    calls: the interpreter's UCS-4 copy for a long text that is not ASCII,
    its UTF-8 copy (a memcpy) for an ASCII one. None where ctypes cannot
    reach the C API. The rest of what a call does under the lock is small,
    so 1 / (s + (1 - s) / k), with s this copy's share of a call, bounds
    the k-thread ratio from above (Amdahl's law)."""
    if text.isascii():
        copy = lambda: text.encode("utf-8")
    else:
        try:
            import ctypes
            as_ucs4 = ctypes.pythonapi.PyUnicode_AsUCS4Copy
            free = ctypes.pythonapi.PyMem_Free
        except (ImportError, AttributeError):
            return None
        as_ucs4.restype, as_ucs4.argtypes = ctypes.c_void_p, [ctypes.py_object]
        free.restype, free.argtypes = None, [ctypes.c_void_p]
        copy = lambda: free(as_ucs4(text))
    best = math.inf
    for _ in range(max(repeats, 10)):
        model.score(text, 0.0, 0.0)
        t0 = time.perf_counter_ns()
        copy()
        best = min(best, time.perf_counter_ns() - t0)
    return best


class _Workers:
    """k workers, threads or forked processes, that each make m_calls calls
    of call() per round; a round starts when the parent joins the start
    barrier and ends when all have joined the done barrier."""

    def __init__(self, call, k, m_calls, processes):
        if processes:
            ctx = multiprocessing.get_context("fork")
            self.start, self.done = ctx.Barrier(k + 1), ctx.Barrier(k + 1)
            self.stop = ctx.Value("b", 0, lock=False)
            make = lambda: ctx.Process(target=self._run, args=(call, m_calls, True), daemon=True)
        else:
            self.start, self.done = threading.Barrier(k + 1), threading.Barrier(k + 1)
            self.stop = types.SimpleNamespace(value=0)
            make = lambda: threading.Thread(target=self._run, args=(call, m_calls, False), daemon=True)
        self.workers = [make() for _ in range(k)]
        for w in self.workers:
            w.start()

    def _run(self, call, m_calls, in_child):
        if in_child:
            gc.disable()
        while True:
            self.start.wait()
            if self.stop.value:
                return
            for _ in range(m_calls):
                call()
            self.done.wait()

    def round_ns(self):
        self.start.wait()
        t0 = time.perf_counter_ns()
        self.done.wait()
        return time.perf_counter_ns() - t0

    def close(self):
        self.stop.value = 1
        self.start.wait()
        for w in self.workers:
            w.join()


def parallel_times(serial, call, k, m_calls, repeats, processes=False):
    """Best ns of k*m_calls calls on one thread, of k threads doing m_calls
    each, and (with processes, where fork exists) of k forked processes doing
    the same; the three are timed in turn in every repeat, so that all see
    the machine alike. The processes are forked before any thread starts."""
    forked = None
    if processes and "fork" in multiprocessing.get_all_start_methods():
        forked = _Workers(call, k, m_calls, processes=True)
    pools = [_Workers(call, k, m_calls, processes=False)] + ([forked] if forked else [])
    best_serial = math.inf
    best = [math.inf] * len(pools)
    gc.disable()
    try:
        for _ in range(repeats):
            best_serial = min(best_serial, serial.run(k * m_calls))
            for i, pool in enumerate(pools):
                best[i] = min(best[i], pool.round_ns())
    finally:
        gc.enable()
        for pool in pools:
            pool.close()
    return best_serial, best[0], (best[1] if forked else None)


def bench_thread_reference(repeats):
    """The same measurement for hashlib.sha256 of 1 MiB, which releases the
    lock too: how far this machine lets any such call scale."""
    import hashlib
    ncpu = os.cpu_count() or 1
    ks = [k for k in (2, 4, 8, 16, 32, 64, 128) if k <= ncpu]
    if ncpu not in ks and ncpu > 1:
        ks.append(ncpu)
    data = make_input("random", MiB)
    one = Case("h(d)", h=hashlib.sha256, d=data)
    one.calibrate(MIN_REPEAT_NS // 4)
    t_call = min(one.run(one.inner) for _ in range(repeats)) / one.inner
    m_calls = max(1, math.ceil(MIN_REPEAT_NS / t_call))
    print_header("threads reference: hashlib.sha256 of 1 MiB (releases the lock), "
                 "k threads vs k calls in a row")
    for k in ks:
        serial = Case("h(d)", h=hashlib.sha256, d=data)
        best_serial, best_par, _ = parallel_times(
            serial, lambda: hashlib.sha256(data), k, m_calls, repeats)
        add_row("threads", f"sha256 x{k} threads", "random", MiB,
                best_par / (k * m_calls), f"{k} calls in a row, 1 thread",
                best_serial / (k * m_calls), None, ratio=best_serial / best_par,
                note=f"ideal {k}x: what the machine allows")


# --------------------------------------------------------------------------
# Callgrind

CG_WORKLOADS = [
    # name, input kind, size, module stmt, baseline stmt, baseline label
    ("utf8_check", "ascii", 64 * KiB, "sc.utf8_check(d)", "bytes.isascii(d)", "bytes.isascii()"),
    ("utf8_check", "cyrillic", 64 * KiB, "sc.utf8_check(d)", "bytes.decode(d)", "bytes.decode('utf-8')"),
    ("utf8_continuation_score", "cyrillic", 64 * KiB, "sc.utf8_continuation_score(d)",
     "d.decode('utf-8', 'replace')", "decode('utf-8','replace')"),
    ("byte_histogram", "random", 64 * KiB, "sc.byte_histogram(d)",
     "np.bincount(np.frombuffer(d, np.uint8), minlength=256)", "numpy.bincount"),
    ("high_byte_ratio", "random", 64 * KiB, "sc.high_byte_ratio(d)",
     "np.count_nonzero(np.frombuffer(d, np.uint8) >= 128) / len(d)", "count_nonzero(a>=0x80)"),
    ("cp1252_zone_ratio", "random", 64 * KiB, "sc.cp1252_zone_ratio(d)",
     "a = np.frombuffer(d, np.uint8); np.count_nonzero((a >= 128) & (a <= 159)) / len(d)",
     "count_nonzero(zone)"),
    ("null_byte_ratio", "random", 64 * KiB, "sc.null_byte_ratio(d)", "d.count(0) / len(d)",
     "bytes.count(0)/len"),
    ("detect_null_pattern", "utf16-le", 64 * KiB, "sc.detect_null_pattern(d)",
     "d512.count(0)", "bytes.count on 512 B"),
    ("call (5 bytes)", "hello", 5, "sc.utf8_check(d)", "d.decode()", "b'hello'.decode()"),
    ("NgramModel.score", "latin-10k", 0, "m.score(t, 0.0, 0.0)", "m.score(t, 0.0, 0.0)",
     "pure Python score"),
    ("NgramModel.quality", "latin-10k", 0, "m.quality(t, l, classify)",
     "m.quality(t, l, classify)", "pure Python quality"),
    ("bytes.__eq__ (reference)", "random", 64 * KiB, None, "d == e", "memcmp of 2 buffers"),
]


def cg_input(kind, size):
    if kind == "hello":
        return b"hello"
    if kind == "utf16-le":
        return (make_input("ascii", size).decode("ascii")).encode("utf-16-le")[:size]
    if kind == "latin-10k":
        return lang_corpus("latin", 10_000, "bench").encode("utf-8")
    return make_input(kind, size)


def cg_worker(job_path):
    """Runs inside valgrind: set up one workload and call it n times."""
    with open(job_path) as f:
        job = json.load(f)
    with open(job["input"], "rb") as f:
        d = f.read()
    ns = {"d": d, "e": bytes(bytearray(d)), "d512": d[:512], "classify": classify}
    stmt = job["stmt"]
    if "np." in stmt:
        import numpy
        ns["np"] = numpy
    if job["side"] == "module":
        import _sable_core
        ns["sc"] = _sable_core
    if job["model"]:
        letters, pairs = model_inputs("latin")
        t = d.decode("utf-8")
        ns["t"], ns["l"] = t, t.lower()
        if job["side"] == "module":
            ns["m"] = ns["sc"].NgramModel(letters, pairs)
        else:
            factory, _ = load_reference()
            ns["m"] = factory(letters, pairs)
        exec(stmt, ns)  # warm the classification cache before counting
    gc.disable()
    loop = make_loop(stmt.replace("; ", "\n        "), sorted(ns))
    loop(job["n"], *[ns[k] for k in sorted(ns)])


def cg_run(job, tmpdir, tag):
    job_path = os.path.join(tmpdir, tag + ".json")
    out_path = os.path.join(tmpdir, tag + ".out")
    with open(job_path, "w") as f:
        json.dump(job, f)
    # Fixed hash seed and a single OpenBLAS thread: idle pool threads would
    # add a varying number of instructions to every run.
    env = dict(os.environ, PYTHONHASHSEED="0", OPENBLAS_NUM_THREADS="1")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_path}",
           sys.executable, os.path.abspath(__file__), "--callgrind-worker", job_path]
    p = subprocess.run(cmd, env=env, capture_output=True, text=True)
    total = None
    for line in p.stderr.splitlines():
        if "Collected :" in line:
            total = int(line.split("Collected :")[1].split()[0])
    if total is None:
        raise RuntimeError(f"callgrind failed ({p.returncode}): {p.stderr[-800:]}")
    return total


def run_callgrind(json_rows):
    if shutil.which("valgrind") is None:
        print("valgrind not found: install it (apt-get install valgrind)")
        return
    print()
    print("== callgrind: instructions per call (difference of two runs with n1 and n2 calls)")
    print("   valgrind presents a CPU without AVX-512; the module's dispatch sees that CPU.")
    counts = {}
    tmpdir = tempfile.mkdtemp(prefix="sable-bench-cg-")
    jobs = []
    for i, (name, kind, size, mstmt, bstmt, blabel) in enumerate(CG_WORKLOADS):
        data = cg_input(kind, size)
        inp = os.path.join(tmpdir, f"in{i}.bin")
        with open(inp, "wb") as f:
            f.write(data)
        model = name.startswith("NgramModel")
        counts[i] = (1, 5) if model else (2, 22)
        for side, stmt in (("module", mstmt), ("baseline", bstmt)):
            if stmt is None or (side == "module" and sc is None):
                continue
            for n in counts[i]:
                job = dict(input=inp, stmt=stmt, side=side, n=n, model=model)
                jobs.append(((i, side, n), job))
    workers = max(1, min(len(jobs), (os.cpu_count() or 2)))
    results = {}
    with ThreadPoolExecutor(workers) as ex:
        futs = {key: ex.submit(cg_run, job, tmpdir, f"{key[0]}-{key[1]}-{key[2]}")
                for key, job in jobs}
        for key, fut in futs.items():
            try:
                results[key] = fut.result()
            except Exception as exc:
                results[key] = exc
    shutil.rmtree(tmpdir, ignore_errors=True)

    cols = [("workload", 26), ("input", 10), ("size", 8), ("module Ir/call", 15),
            ("baseline", 28), ("base Ir/call", 14), ("ratio", 9)]
    print("  ".join(n.ljust(w) for n, w in cols))
    print("  ".join("-" * w for _, w in cols))

    def per_call(i, side):
        n1, n2 = counts[i]
        a, b = results.get((i, side, n1)), results.get((i, side, n2))
        if isinstance(a, int) and isinstance(b, int):
            return (b - a) / (n2 - n1)
        err = a if isinstance(a, Exception) else b
        if isinstance(err, Exception):
            print(f"   {CG_WORKLOADS[i][0]} {side}: {str(err).strip()[:300]}")
        return None

    for i, (name, kind, size, mstmt, bstmt, blabel) in enumerate(CG_WORKLOADS):
        m = per_call(i, "module") if mstmt else None
        b = per_call(i, "baseline")
        ratio = (b / m) if (m and b) else None
        size_txt = fmt_size(size) if size else "10k ch"
        cells = [name, kind, size_txt, "n/a" if m is None else f"{m:,.0f}", blabel,
                 "n/a" if b is None else f"{b:,.0f}",
                 "n/a" if ratio is None else f"{ratio:.2f}x"]
        print("  ".join(str(c).ljust(w) for c, (_, w) in zip(cells, cols)).rstrip())
        json_rows.append(dict(group="callgrind", kernel=name, input=kind, size=size,
                              module_ir=m, baseline=blabel, baseline_ir=b, ratio=ratio))


# --------------------------------------------------------------------------
# Main

def cpu_flags():
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    return flags


def machine_info(sizes, repeats):
    flags = cpu_flags()
    try:
        affinity = len(os.sched_getaffinity(0))
    except AttributeError:
        affinity = None
    info = dict(
        python=sys.version.split()[0],
        platform=platform.platform(),
        cpu_count=os.cpu_count(),
        cpus_usable=affinity,
        avx2="avx2" in flags,
        avx512bw="avx512bw" in flags,
        dispatch="avx2 if available",
        numpy=getattr(np, "__version__", None),
        module=getattr(sc, "__file__", None) if sc else None,
        module_error=SC_ERROR,
        sizes=[fmt_size(s) for s in sizes],
        repeats=repeats,
        min_repeat_ms=MIN_REPEAT_NS / 1e6,
    )
    print("_sable_core benchmark (ratio = baseline time / module time; > 1: module faster)")
    print(f"python {info['python']}  numpy {info['numpy']}  {info['platform']}")
    print(f"cores: os.cpu_count()={info['cpu_count']}  usable={affinity}")
    print(f"cpu flags: avx2={'yes' if info['avx2'] else 'no'}  "
          f"avx512bw={'yes' if info['avx512bw'] else 'no'}  dispatch: avx2 if available")
    print(f"module: {info['module'] or 'NOT IMPORTABLE: ' + str(SC_ERROR)}")
    print(f"sizes: {', '.join(info['sizes'])}  repeats: best of {repeats}, "
          f">= {info['min_repeat_ms']:.0f} ms each")
    return info


def summary():
    print()
    print("== summary of targets")
    misses = [r for r in ROWS if r["verdict"] == "MISS"]
    passes = [r for r in ROWS if r["verdict"] == "PASS"]
    na = [r for r in ROWS if r["verdict"] == "n/a"]
    print(f"PASS {len(passes)}  MISS {len(misses)}  n/a {len(na)}")
    for r in misses:
        size = fmt_size(r["size"]) if isinstance(r["size"], int) else r["size"]
        print(f"  MISS {r['kernel']} [{r['input']}, {size}]: {r['ratio']:.2f}x "
              f"vs target {r['target']:g}x ({r['ratio'] / r['target'] * 100:.0f}% of target)")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="1 MiB only, fewer repeats")
    ap.add_argument("--sizes", help="comma-separated sizes, e.g. 1K,64K,1M,16M")
    ap.add_argument("--repeats", type=int, help="repeats per measurement (best is kept)")
    ap.add_argument("--json", metavar="FILE", help="write all results as JSON")
    ap.add_argument("--callgrind", action="store_true",
                    help="also count instructions per call under valgrind")
    ap.add_argument("--only", help="comma-separated groups: memory,utf8,cont,hist,"
                                   "ratios,null,call,model,threads")
    ap.add_argument("--callgrind-worker", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)

    if args.callgrind_worker:
        cg_worker(args.callgrind_worker)
        return 0

    if args.sizes:
        sizes = [parse_size(s) for s in args.sizes.split(",") if s.strip()]
    elif args.quick:
        sizes = [1 * MiB]
    else:
        sizes = list(DEFAULT_SIZES)
    repeats = args.repeats or (3 if args.quick else 7)
    groups = set((args.only or "memory,utf8,cont,hist,ratios,null,call,model,threads").split(","))

    info = machine_info(sizes, repeats)
    t_start = time.perf_counter()
    if "memory" in groups:
        bench_memory(sizes, repeats)
    if "utf8" in groups:
        bench_utf8_check(sizes, repeats)
    if "cont" in groups:
        bench_continuation(sizes, repeats)
    if "hist" in groups and np is not None:
        bench_histogram(sizes, repeats)
    if "ratios" in groups:
        bench_ratios(sizes, repeats)
    if "null" in groups:
        bench_null_pattern(sizes, repeats)
    if "call" in groups:
        bench_call_cost(repeats)
    if "model" in groups:
        bench_model(repeats)
    if "threads" in groups:
        # A round of k workers lasts as long as its slowest one, so a slow
        # spell of any one core spoils it: these rows take twice the repeats.
        bench_threads(2 * repeats)
        bench_thread_reference(2 * repeats)
    summary()
    cg_rows = []
    if args.callgrind:
        run_callgrind(cg_rows)
    print(f"\ntotal time {time.perf_counter() - t_start:.1f} s")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(dict(machine=info, rows=ROWS, callgrind=cg_rows), f, indent=1)
        print(f"wrote {args.json}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
