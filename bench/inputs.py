"""Inputs of the benchmark: deterministic texts and bytes, the models built
from them, the classify callable, and the pure-Python model that the tests
use as their oracle.

Everything here is a function of fixed seeds, so every run times the same
data. Nothing here imports the module or numpy.
"""

import os
import random
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TESTS = os.path.join(ROOT, "tests")

KiB = 1024
MiB = 1024 * KiB
SEED = 20240611

# --------------------------------------------------------------------------
# Sizes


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
# Texts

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


def ascii_fold(text):
    """The text with its accents dropped and every other non-ASCII character removed."""
    return unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode()


def ascii_text(rng, nchars):
    return ascii_fold(latin_text(rng, nchars))


TEXT_KINDS = {
    "ascii": ascii_text,
    "latin": latin_text,
    "cyrillic": cyrillic_text,
    "cjk": cjk_text,
    "emoji": emoji_text,
}

# --------------------------------------------------------------------------
# Bytes

KINDS = ["ascii", "latin", "cyrillic", "cjk", "emoji", "random", "zero"]
_input_cache = {}


def _cut(text_bytes, size):
    """Cut UTF-8 at a character boundary at or below size, pad with spaces."""
    if len(text_bytes) <= size:
        return text_bytes + b" " * (size - len(text_bytes))
    end = size
    while end > 0 and (text_bytes[end] & 0xC0) == 0x80:
        end -= 1
    return text_bytes[:end] + b" " * (size - end)


def make_input(kind, size):
    """`size` bytes of one of KINDS: UTF-8 text cut on a character boundary
    and padded with spaces, random bytes, or zeros."""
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


def utf16_text():
    """ASCII text as UTF-16-LE, long enough for every size the NUL-pattern rows take."""
    return (make_input("ascii", 64 * KiB).decode("ascii") * 300).encode("utf-16-le")


# --------------------------------------------------------------------------
# The language model's inputs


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
LANGS = list(LANG_TEXT)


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


def model_texts(lang, nchars, count):
    """`count` distinct texts of the language, the first one seeded "bench"."""
    return [lang_corpus(lang, nchars, "bench" if i == 0 else f"bench{i}") for i in range(count)]


def reference_model():
    """The pure-Python model of the tests, the module's baseline here."""
    if TESTS not in sys.path:
        sys.path.append(TESTS)
    from oracle_model import OracleModel
    return OracleModel
