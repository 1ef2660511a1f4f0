"""Declared charsets: held-out samples of the accuracy corpus wrapped in each
form of declaration (HTML <meta charset>, HTML http-equiv, XML declaration,
CSS @charset, a MIME header block, a Python coding line), once with a true
label and once with a wrong but plausible one (a codec of the same script or
the commonest real mislabel, that decodes the bytes to other text or not at
all).

    python bench/bench_declared.py [--cap N] [--sizes 30,300,3000]

Figures, per form and size:
- true label: right-and-followed (the answer decodes the document to its
  text and follows the declaration), and right;
- wrong label: overruled-and-reported (declared names the label's codec,
  overruled is true), and right;
beside, in the same run, sable with the declaration taken out (the word
"charset"/"coding"/"encoding" misspelt, the same bytes otherwise) and
charset-normalizer on the same documents (right only: it reports no
declaration).

A label is true when the WHATWG decoder of it (webencodings' Python codec)
decodes the document to its text, or for a coding line when Python's codec
does. Samples in codecs without a WHATWG label (cp850, cp437) have no true
label in the WHATWG forms; pure ASCII has no wrong label; UTF-16/32 are
left out (their declaration would be in UTF-16/32 too, and the byte order
mark or the layout decides).
"""

from __future__ import annotations

import argparse
import codecs
import sys
import time
from collections import defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus as corpus_mod  # noqa: E402
from samples import decodes_to, make_samples  # noqa: E402

import sable  # noqa: E402

try:
    import webencodings
except ImportError:  # pragma: no cover
    raise SystemExit("bench_declared needs webencodings (pip install webencodings)")

# The WHATWG label of each codec's text.
LABEL = {
    "ascii": "us-ascii", "utf-8": "utf-8", "utf-8-sig": "utf-8",
    "cp1252": "windows-1252", "iso8859-1": "iso-8859-1", "iso8859-15": "iso-8859-15",
    "mac-roman": "macintosh", "cp1250": "windows-1250", "iso8859-2": "iso-8859-2",
    "cp1257": "windows-1257", "iso8859-4": "iso-8859-4", "iso8859-13": "iso-8859-13",
    "cp1254": "windows-1254", "iso8859-9": "iso-8859-9", "cp1258": "windows-1258",
    "cp1253": "windows-1253", "iso8859-7": "iso-8859-7", "cp1251": "windows-1251",
    "koi8-r": "koi8-r", "koi8-u": "koi8-u", "cp866": "ibm866", "iso8859-5": "iso-8859-5",
    "mac-cyrillic": "x-mac-cyrillic", "cp1255": "windows-1255", "iso8859-8": "iso-8859-8",
    "cp1256": "windows-1256", "iso8859-6": "iso-8859-6", "tis-620": "tis-620",
    "cp874": "windows-874", "shift_jis": "shift_jis", "cp932": "windows-31j",
    "euc_jp": "euc-jp", "iso2022_jp": "iso-2022-jp", "gb2312": "gb2312", "gbk": "gbk",
    "gb18030": "gb18030", "big5": "big5", "euc_kr": "euc-kr", "cp949": "windows-949",
}

# Wrong but plausible labels of each codec's text, in order: the first that
# decodes the document to other text (or not at all) is taken.
_WEST = ("cp1250", "iso8859-2")
WRONG = {
    "utf-8": ("cp1252",), "utf-8-sig": ("cp1252",),
    "cp1252": _WEST, "iso8859-1": _WEST, "iso8859-15": _WEST, "cp850": ("cp1252",),
    "cp437": ("cp1252",), "mac-roman": ("cp1252",),
    "cp1250": ("iso8859-2", "cp1252"), "iso8859-2": ("cp1250", "cp1252"),
    "cp1257": ("iso8859-4", "cp1252"), "iso8859-4": ("cp1257", "cp1252"),
    "iso8859-13": ("iso8859-4", "cp1252"),
    "cp1254": ("cp1252",), "iso8859-9": ("cp1252",), "cp1258": ("cp1252",),
    "cp1253": ("iso8859-7", "cp1252"), "iso8859-7": ("cp1253", "cp1252"),
    "cp1251": ("koi8-r",), "koi8-r": ("cp1251",), "koi8-u": ("cp1251",), "cp866": ("cp1251",),
    "iso8859-5": ("cp1251",), "mac-cyrillic": ("cp1251", "koi8-r"),
    "cp1255": ("iso8859-8", "cp1252"), "iso8859-8": ("cp1255", "cp1252"),
    "cp1256": ("iso8859-6",), "iso8859-6": ("cp1256",),
    "tis-620": ("cp1252",), "cp874": ("cp1252",),
    "shift_jis": ("euc_jp",), "cp932": ("euc_jp",), "euc_jp": ("shift_jis",),
    "iso2022_jp": ("shift_jis",),
    "gb2312": ("big5",), "gbk": ("big5",), "gb18030": ("big5",), "big5": ("gbk",),
    "euc_kr": ("euc_jp", "gbk"), "cp949": ("euc_jp", "gbk"),
}
ALL_LABELS = {**LABEL, "cp850": None, "cp437": None}


def _wrap(head: str, tail: str):
    return lambda label: (head.replace("LABEL", label), tail)


FORMS = {
    "html meta": _wrap('<!DOCTYPE html>\n<html><head><meta charset="LABEL">\n<title>t</title></head>\n<body>\n',
                       "\n</body></html>\n"),
    "html http-equiv": _wrap('<html>\n<head>\n<meta http-equiv="Content-Type" content="text/html; charset=LABEL">'
                             "\n</head>\n<body><p>", "</p></body>\n</html>\n"),
    "xml": _wrap('<?xml version="1.0" encoding="LABEL"?>\n<doc>', "</doc>\n"),
    "css": _wrap('@charset "LABEL";\nbody::before { content: "', '"; }\n'),
    "mime": _wrap("From: a@example.org\r\nTo: b@example.org\r\nSubject: a note\r\nMIME-Version: 1.0\r\n"
                  'Content-Type: text/plain; charset="LABEL"\r\n\r\n', ""),
    "python": _wrap("#!/usr/bin/env python3\n# -*- coding: LABEL -*-\nTEXT = '''", "'''\n"),
}
# The word each form's declaration goes by, and its misspelling for the
# undeclared baseline (the same length, so the bytes stay where they are).
DEFANGED = {"python": (b"coding", b"codinq"), "xml": (b"encoding", b"encodinq")}


def document(form: str, sample_codec: str, data: bytes, text: str, label: str) -> tuple[bytes, str]:
    head, tail = FORMS[form](label)
    bom = b""
    if data.startswith(codecs.BOM_UTF8):
        bom, data = codecs.BOM_UTF8, data[3:]
    return bom + head.encode("ascii") + data + tail.encode("ascii"), head + text + tail


def label_text(form: str, codec: str) -> str | None:
    return codec if form == "python" else ALL_LABELS.get(codec)


def label_decoder(form: str, label: str) -> str:
    """The Python codec that reads a label as the form means it."""
    if form == "python":
        name = codecs.lookup(label).name
    else:
        name = webencodings.lookup(label).codec_info.name
    # A byte order mark is no part of the text: decoders drop it.
    return "utf-8-sig" if name == "utf-8" else name


def defanged(form: str, doc: bytes) -> bytes:
    word, other = DEFANGED.get(form, (b"charset", b"charsat"))
    return doc.replace(word, other, 1)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cap", type=int, default=2, help="samples per language, codec and size")
    parser.add_argument("--sizes", default="30,300,3000")
    parser.add_argument("--no-peer", action="store_true", help="leave charset-normalizer out")
    args = parser.parse_args(argv)
    sizes = tuple(int(s) for s in args.sizes.split(","))
    peer = None
    if not args.no_peer:
        try:
            import charset_normalizer
            peer = charset_normalizer
        except ImportError:
            print("charset-normalizer is not installed: its column is left out", file=sys.stderr)
    corpus = corpus_mod.build(corpus_mod.default_cache())
    samples = [s for s in make_samples(corpus, sizes=sizes, cap=args.cap, split="held-out", files=False)
               if not s.label.startswith(("utf-16", "utf-32"))]
    # (form, size, kind) -> counters
    counts: dict[tuple[str, str, str], dict[str, int]] = defaultdict(lambda: defaultdict(int))
    skipped: dict[str, int] = defaultdict(int)
    failures: dict[tuple[str, str], list[str]] = defaultdict(list)
    missed: dict[tuple[str, str, str], int] = defaultdict(int)
    started = time.perf_counter()
    for sample in samples:
        for form in FORMS:
            cases = []
            true = label_text(form, sample.label)
            if true is None:
                skipped[f"{form}: no true label ({sample.label})"] += 1
            else:
                doc, text = document(form, sample.label, sample.data, sample.text, true)
                if decodes_to(doc, label_decoder(form, true), text):
                    cases.append(("true", true, doc, text))
                else:
                    skipped[f"{form}: the label's decoder reads other text ({sample.label})"] += 1
            wrong = None
            for codec in WRONG.get(sample.label, ()):
                label = label_text(form, codec)
                doc, text = document(form, sample.label, sample.data, sample.text, label)
                if not decodes_to(doc, label_decoder(form, label), text):
                    wrong = (label, doc, text)
                    break
            if wrong is None:
                skipped[f"{form}: no wrong label ({sample.label})"] += 1
            else:
                cases.append(("wrong", *wrong))
            for kind, label, doc, text in cases:
                c = counts[(form, sample.size, kind)]
                c["n"] += 1
                found = sable.detect(doc)
                right = decodes_to(doc, found.encoding, text)
                c["right"] += right
                if kind == "true":
                    good = right and found.declared is not None and not found.overruled
                else:
                    good = found.overruled and found.declared == label_decoder(form, label) \
                        if form == "python" else found.overruled and found.declared is not None
                c["good"] += good
                if not good:
                    missed[(kind, sample.label, label)] += 1
                if not good and len(failures[(form, kind)]) < 3:
                    failures[(form, kind)].append(
                        f"{sample.name} label {label}: {found.encoding} declared {found.declared} "
                        f"overruled {found.overruled}")
                c["ignored"] += decodes_to(doc, sable.detect(defanged(form, doc)).encoding, text)
                if peer is not None:
                    best = peer.from_bytes(doc).best()
                    c["peer"] += decodes_to(doc, best.encoding if best else None, text)
    elapsed = time.perf_counter() - started

    def pct(c: dict[str, int], key: str) -> str:
        return f"{100 * c[key] / c['n']:6.2f}" if c["n"] else "     -"

    print(f"sable {getattr(sable, '__version__', '?')}, "
          f"charset-normalizer {peer.__version__ if peer else '-'}; {len(samples)} held-out samples, "
          f"{elapsed:.1f} s")
    print()
    header = ("form", "size", "n", "followed&right", "right", "undeclared", "peer",
              "n", "overruled&reported", "right", "undeclared", "peer")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    totals = {kind: defaultdict(int) for kind in ("true", "wrong")}
    for form in FORMS:
        for size in [str(s) for s in sizes]:
            t, w = counts[(form, size, "true")], counts[(form, size, "wrong")]
            for kind, c in (("true", t), ("wrong", w)):
                for k, v in c.items():
                    totals[kind][k] += v
            print(f"| {form} | {size} | {t['n']} | {pct(t, 'good')} | {pct(t, 'right')} | {pct(t, 'ignored')} | "
                  f"{pct(t, 'peer') if peer else '-'} | {w['n']} | {pct(w, 'good')} | {pct(w, 'right')} | "
                  f"{pct(w, 'ignored')} | {pct(w, 'peer') if peer else '-'} |")
    t, w = totals["true"], totals["wrong"]
    print(f"| all | all | {t['n']} | {pct(t, 'good')} | {pct(t, 'right')} | {pct(t, 'ignored')} | "
          f"{pct(t, 'peer') if peer else '-'} | {w['n']} | {pct(w, 'good')} | {pct(w, 'right')} | "
          f"{pct(w, 'ignored')} | {pct(w, 'peer') if peer else '-'} |")
    print()
    for (form, kind), lines in sorted(failures.items()):
        for line in lines:
            print(f"missed ({form}, {kind} label): {line}")
    print()
    for (kind, codec, label), n in sorted(missed.items(), key=lambda item: -item[1])[:15]:
        print(f"missed {n}: {kind} label {label} on {codec}")
    print()
    for reason, n in sorted(skipped.items()):
        print(f"left out: {reason}: {n}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
