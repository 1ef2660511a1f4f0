"""Rows of sable.detect on the worst inputs that can be built, each beside the
typical text of its kind and size, measured in the same run: no input may
cost more than SLOW_CEILING times its typical text."""

import random

from table import add_row, print_header

# A worst input may take at most this many times its typical text's time.
SLOW_CEILING = 3.0
SIZES = (300, 3000, 64 * 1024)
SMOKE_SIZES = (300,)

# Public-domain text: Tolstoy, Proust, the Daodejing.
RUSSIAN = ("Все счастливые семьи похожи друг на друга, каждая несчастливая семья "
           "несчастлива по-своему. Все смешалось в доме Облонских. Жена узнала, что "
           "муж был в связи с бывшею в их доме француженкою-гувернанткой, и объявила "
           "мужу, что не может жить с ним в одном доме. ")
FRENCH = ("Longtemps, je me suis couché de bonne heure. Parfois, à peine ma bougie "
          "éteinte, mes yeux se fermaient si vite que je n'avais pas le temps de me "
          "dire : « Je m'endors. » Et, une demi-heure après, la pensée qu'il était "
          "temps de chercher le sommeil m'éveillait. ")
CHINESE = ("道可道，非常道。名可名，非常名。無名天地之始；有名萬物之母。故常無欲，"
           "以觀其妙；常有欲，以觀其徼。此兩者，同出而異名，同謂之玄。玄之又玄，"
           "衆妙之門。天下皆知美之為美，斯惡已。")

# The typical texts: (label, text, codec).
TYPICAL = {
    "utf-8": ("Russian UTF-8", RUSSIAN, "utf-8"),
    "single": ("French cp1252", FRENCH, "cp1252"),
    "double": ("Chinese GBK", CHINESE, "gbk"),
    "wide": ("Russian UTF-16-LE", RUSSIAN, "utf-16-le"),
    "wide, no NUL": ("Chinese UTF-16-LE", CHINESE, "utf-16-le"),
}


def typical(kind, size):
    _label, text, codec = TYPICAL[kind]
    data = b""
    start = 0
    # Chinese is written without spaces (and in UTF-16 a space is a NUL byte).
    gap = "" if text is CHINESE else " "
    while len(data) < size:
        # Each repetition starts at another word, so that the text does not
        # repeat with the period of one paragraph.
        data += (text[start:] + gap).encode(codec)
        start = (start + 17) % (len(text) // 2)
    return data[:size]


def worst_inputs(size):
    """(name, kind of the typical text it is held to, data) for each
    hostile input of `size` bytes."""
    rng = random.Random(size)

    def draw(n, pick):
        return bytes(pick() for _ in range(n))

    rows = [
        ("CJK-like pairs A1-FE", "double", draw(size, lambda: rng.randrange(0xA1, 0xFF))),
        ("random A0-FF, spaces", "single",
         draw(size, lambda: 0x20 if rng.random() < 0.15 else rng.randrange(0xA0, 0x100))),
        ("random 80-FF", "double", draw(size, lambda: rng.randrange(0x80, 0x100))),
        ("one high byte", "single", b"\xe9" * size),
        ("one high byte, spaces", "single", (b"\xe9\xe9\xe9\xe9 " * size)[:size]),
        ("lead+trail 81-9F 40-7E", "double",
         b"".join(bytes((rng.randrange(0x81, 0xA0), rng.randrange(0x40, 0x7F)))
                  for _ in range(size // 2))),
        ("alternating 81 40", "double", (b"\x81\x40" * size)[:size]),
        ("random bytes", "double", draw(size, lambda: rng.randrange(256))),
        ("NUL-heavy", "wide", draw(size, lambda: 0 if rng.random() < 0.75 else rng.randrange(256))),
        ("UTF-16-like, no NUL", "wide, no NUL",
         b"".join(bytes((rng.randrange(0x21, 0x100), rng.randrange(0x4E, 0xA0)))
                  for _ in range(size // 2))),
        ("UTF-16-LE random <U+0100", "wide",
         b"".join(bytes((rng.randrange(0x20, 0x100), 0)) for _ in range(size // 2))),
        ("UTF-8 with stray bytes", "single",
         bytes(b if i % 97 else 0xFF for i, b in enumerate(typical("utf-8", size)))),
        ("C1 controls and letters", "single",
         draw(size, lambda: rng.choice(b"\x80\x85\x8a\x9c\x9f abcdefgh"))),
    ]
    return rows


def detect_rows(plan):
    """detect() on each worst input against the typical text of its kind,
    at each size."""
    try:
        import sable
    except Exception as exc:
        print_header("sable.detect, worst inputs against typical text")
        print(f"skipped: sable not importable ({type(exc).__name__}: {exc})")
        return
    from timing import Case

    smoke = plan.min_ns < 1_000_000
    sizes = SMOKE_SIZES if smoke else SIZES
    print_header(f"sable.detect, worst inputs against the typical text of their kind "
                 f"(ratio = typical / worst; target: at most {SLOW_CEILING:g}x the typical time)")
    detect = sable.detect
    for size in sizes:
        texts = {kind: typical(kind, size) for kind in TYPICAL}
        for kind, data in texts.items():
            detect(data)
            m, _ = plan.pair(Case("d(x)", d=detect, x=data), None)
            add_row("detect", "detect typical", TYPICAL[kind][0][:10], size, m, "-", None, None,
                    note=f"{TYPICAL[kind][0]}: {answer(detect(data))}")
        for name, kind, data in worst_inputs(size):
            detect(data)      # loads the models, fills the caches, as for the typical text
            m, b = plan.pair(Case("d(x)", d=detect, x=data), Case("d(x)", d=detect, x=texts[kind]))
            add_row("detect", "detect " + name, kind, size, m, "typical " + TYPICAL[kind][0], b,
                    round(1.0 / SLOW_CEILING, 2), note=answer(detect(data)))


def answer(found):
    return f"-> {found.encoding} {found.confidence:g}"
