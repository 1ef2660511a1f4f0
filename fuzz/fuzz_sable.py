"""Fuzzing of sable's library surface with atheris.

Each input is either raw bytes or a recipe for data that looks like text: a
text encoded with one of the codecs sable detects, with a mark in front,
bytes overwritten or put in, NUL bytes, a cut, and repeated past the 64 KiB
sample so that the statistics of the rest count. The data goes through
detect() in several buffer layouts (bytes, bytearray, memoryview slices
strided and reversed, 2-D C and Fortran views, views with a zero dimension
or none, array.array, numpy arrays of other item sizes, an mmap), through
detect_stream on io.BytesIO (whole and cut by max_bytes), through a Detector
fed in pieces the input chooses, and through decode and detect_encoding,
with and without hints. Nothing may raise but what the API documents, and
every way in must give the Detection that detect(bytes) gives.

Run:  python fuzz/fuzz_sable.py [libFuzzer flags] [corpus dirs or files]
"""

import array
import codecs
import io
import json
import mmap
import sys

import atheris

try:
    import numpy as np
except ImportError:  # the numpy layouts are then left out
    np = None

with atheris.instrument_imports():
    import sable

SAMPLE = sable.SAMPLE_BYTES
CODECS = [
    "ascii", "utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le",
    "utf-32-be", "cp1252", "iso8859-1", "iso8859-15", "cp1250", "iso8859-2", "cp1251", "koi8-r",
    "koi8-u", "iso8859-5", "cp866", "mac-cyrillic", "cp1253", "iso8859-7", "cp1254", "iso8859-9",
    "cp1257", "iso8859-13", "iso8859-4", "cp1255", "iso8859-8", "cp1256", "iso8859-6", "cp874",
    "tis-620", "cp1258", "cp850", "cp437", "mac-roman", "gb18030", "gbk", "gb2312", "big5",
    "cp950", "cp932", "shift_jis", "euc_jp", "cp949", "euc_kr", "iso2022_jp", "iso2022_kr",
]
LANGUAGES = ["en", "de", "fr", "pl", "ru", "uk", "el", "tr", "he", "ar", "th", "vi", "ja", "ko"]
# Public-domain lines (Tolstoy, Mickiewicz, Goethe, Cervantes, Natsume
# Soseki, the Daodejing) and a few scripts more.
TEXTS = [
    "Все счастливые семьи похожи друг на друга, каждая несчастливая семья несчастлива по-своему.",
    "Litwo! Ojczyzno moja! ty jesteś jak zdrowie. Ile cię trzeba cenić, ten tylko się dowie.",
    "Habe nun, ach! Philosophie, Juristerei und Medizin, und leider auch Theologie studiert.",
    "En un lugar de la Mancha, de cuyo nombre no quiero acordarme, no ha mucho tiempo.",
    "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。",
    "道可道非常道名可名非常名無名天地之始有名萬物之母",
    "Ελληνικά γράμματα και λέξεις. Türkçe ğış. עברית. العربية. ภาษาไทย. 한국어 문장.",
    "plain ASCII text, with digits 0123 and punctuation; nothing else.\n",
]
MARKS = [b"", codecs.BOM_UTF8, codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE, codecs.BOM_UTF32_LE,
         codecs.BOM_UTF32_BE]


class Mismatch(AssertionError):
    pass


def make_data(fdp):
    if fdp.ConsumeBool():
        return fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 8192))
    text = TEXTS[fdp.ConsumeIntInRange(0, len(TEXTS) - 1)]
    text = text * fdp.ConsumeIntInRange(1, 8)
    codec = CODECS[fdp.ConsumeIntInRange(0, len(CODECS) - 1)]
    data = bytearray(MARKS[fdp.ConsumeIntInRange(0, len(MARKS) - 1)]
                     + text.encode(codec, errors="replace"))
    for _ in range(fdp.ConsumeIntInRange(0, 4)):
        if not data:
            break
        at = fdp.ConsumeIntInRange(0, len(data) - 1)
        kind = fdp.ConsumeIntInRange(0, 2)
        if kind == 0:
            data[at] = fdp.ConsumeInt(1) & 0xFF
        elif kind == 1:
            data[at:at] = fdp.ConsumeBytes(fdp.ConsumeIntInRange(1, 16))
        else:
            data[at:at] = bytes(fdp.ConsumeIntInRange(1, 8))
    if data and fdp.ConsumeBool():
        del data[fdp.ConsumeIntInRange(0, len(data) - 1):]
    if fdp.ConsumeIntInRange(0, 3) == 0 and data:
        # Past the sample: the rest is only counted.
        data = data * (SAMPLE // len(data) + fdp.ConsumeIntInRange(1, 3))
        data += fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 64))
    return bytes(data)


def layouts(fdp, data):
    """Buffers whose bytes (bytes(x)) are `data`, a few chosen by the input."""
    n = len(data)
    made = [
        lambda: data,
        lambda: bytearray(data),
        lambda: memoryview(data),
        lambda: memoryview(bytes(b for pair in zip(data, data) for b in pair))[::2],
        lambda: memoryview(data[::-1])[::-1],
    ]
    for k in (2, 3, 4, 8):
        if n and n % k == 0:
            made.append(lambda k=k: memoryview(data).cast("B", (k, n // k)))
    if n % 2 == 0:
        made.append(lambda: array.array("H", data))
    if n:
        made.append(lambda: anonymous_map(data))
    if np is not None:
        grid = np.frombuffer(data, dtype=np.uint8)
        for k in (2, 3, 5):
            if n and n % k == 0:
                made.append(lambda k=k: np.asfortranarray(grid.reshape(k, -1)))
                made.append(lambda k=k: np.ascontiguousarray(
                    np.repeat(grid.reshape(k, -1), 2, axis=1))[:, ::2])
        if n % 4 == 0:
            made.append(lambda: np.asfortranarray(np.frombuffer(data, dtype=">u2").reshape(2, -1)))
        if n in (1, 2, 4, 8):
            made.append(lambda: np.frombuffer(data, dtype=f"V{n}").reshape(()))
        if n == 0:
            made.append(lambda: np.zeros((3, 0), dtype=np.uint8, order="F"))
    picked = []
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        picked.append(made[fdp.ConsumeIntInRange(0, len(made) - 1)]())
    return picked


def anonymous_map(data):
    mapped = mmap.mmap(-1, len(data))
    mapped.write(data)
    return mapped


def same(what, got, expected):
    if got != expected:
        raise Mismatch(f"{what}: {got!r} != {expected!r}")


def check(result):
    if result.encoding is not None:
        same("canonical name", codecs.lookup(result.encoding).name, result.encoding)
        if not result.iana_name:
            raise Mismatch(f"no IANA name for {result.encoding}")
    if not 0.0 <= result.confidence <= 1.0:
        raise Mismatch(f"confidence {result.confidence}")
    json.dumps(result.to_dict())


def TestOneInput(raw):
    fdp = atheris.FuzzedDataProvider(raw)
    data = make_data(fdp)
    expected = sable.detect(data)
    check(expected)

    for value in layouts(fdp, data):
        same(f"detect({type(value).__name__})", sable.detect(value), expected)
        if isinstance(value, mmap.mmap):
            value.close()       # detect let go of it

    same("detect_stream", sable.detect_stream(io.BytesIO(data), max_bytes=len(data) + 1), expected)
    if len(data) > 1:
        limit = fdp.ConsumeIntInRange(1, len(data) - 1)
        cut = sable.detect_stream(io.BytesIO(data), max_bytes=limit)
        same("detect_stream cut", cut, sable.detect(data[:limit]).__replace__(truncated=True))

    detector = sable.Detector()
    start = 0
    while start < len(data):
        # Empty pieces too; the rest in one once the input is used up.
        size = fdp.ConsumeIntInRange(0, 1 << fdp.ConsumeIntInRange(0, 17))
        if fdp.remaining_bytes() == 0:
            size = len(data)
        detector.feed(memoryview(data)[start:start + size])
        start += size
    same("Detector", detector.close(), expected)

    try:
        text = sable.decode(data)
        same("decode", text, data.decode(expected.encoding))
    except sable.NotTextError as error:
        same("NotTextError.detection", error.detection, expected)
    except UnicodeDecodeError:
        if expected.encoding is None:
            raise
    sable.decode(data, errors="replace")
    same("detect_encoding", sable.detect_encoding(data), expected.encoding or "utf-8")

    hint = [CODECS[fdp.ConsumeIntInRange(0, len(CODECS) - 1)]
            for _ in range(fdp.ConsumeIntInRange(1, 3))]
    languages = [LANGUAGES[fdp.ConsumeIntInRange(0, len(LANGUAGES) - 1)]]
    hinted = sable.detect(data, encodings=hint, languages=languages)
    check(hinted)


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
