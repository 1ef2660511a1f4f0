"""How well sable's confidences say how often it is right: a reliability
table and the expected calibration error (ECE) of `confidence` and of
`language_confidence`, per sample size, on one split of the corpus.

    python bench/calibration.py --split held-out        # measure
    python bench/calibration.py --split tune --fit      # fit the table
    python bench/calibration.py --split tune --fit --fit-bands 0   # only the shortest band

--fit measures the engine's raw scores (build it with the identity table
first: `python tools/gen_confidence_tables.py --identity`, reinstall) on the
"tune" split and writes tools/confidence_fit.json: for each kind of answer
(ranked legacy readings, UTF-8, UTF-16/32 without a byte order mark, the
language), band of sample size and band of raw score, the share of right
answers, made monotone in the score (pooled adjacent violators) and pulled
towards the size band's overall share where a band has few answers. Then
`python tools/gen_confidence_tables.py` writes the table and a reinstall
uses it. Measure on "held-out" only.
"""

from __future__ import annotations

import argparse
import codecs
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus as corpus_mod  # noqa: E402
import samples as samples_mod  # noqa: E402
from samples import decodes_to  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
import gen_confidence_tables as tables  # noqa: E402

FIT = ROOT / "tools" / "confidence_fit.json"
WIDE = {"utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"}
BINS = 10
PRIOR_COUNT = 20  # answers' worth of pull towards the size band's share
CAP = 0.999       # no guess is certain


def same_language(guess: str | None, truth: str) -> bool:
    return guess is not None and guess.replace("_", "-").split("-")[0].lower() == truth.split("-")[0]


def kind_of(d) -> str | None:
    """The calibration kind the engine gives this answer's confidence, or
    None for the answers that are certain or fixed (BOM, ASCII, ISO-2022)."""
    if d.encoding is None or d.bom or d.confidence in (0.0, 1.0) and d.encoding in ("ascii",):
        return None
    if d.encoding in WIDE:
        return "wide"
    if d.encoding == "utf-8":
        return "utf-8"
    if d.encoding in ("ascii", "iso2022_jp", "iso2022_kr"):
        return None
    return "ranked"


def collect(split: str, cap: int, sizes: tuple[int, ...]):
    import sable
    corpus = corpus_mod.build(corpus_mod.default_cache())
    found = samples_mod.make_samples(corpus, sizes=sizes, cap=cap, split=split, files=False)
    rows = []
    for s in found:
        d = sable.detect(s.data)
        rows.append({
            "size": s.size, "bytes": len(s.data), "kind": kind_of(d),
            "confidence": d.confidence, "right": decodes_to(s.data, d.encoding, s.text),
            "language": d.language, "language_confidence": d.language_confidence,
            "language_right": same_language(d.language, s.iso),
        })
    return rows


def reliability(pairs: list[tuple[float, bool]]):
    """(rows, ECE): per tenth of confidence, the answers, mean confidence and
    share right; ECE is their gaps weighted by the answers."""
    bins: list[list[tuple[float, bool]]] = [[] for _ in range(BINS)]
    for c, ok in pairs:
        bins[min(BINS - 1, int(c * BINS))].append((c, ok))
    rows, ece = [], 0.0
    for i, b in enumerate(bins):
        if not b:
            continue
        mean = sum(c for c, _ in b) / len(b)
        acc = sum(ok for _, ok in b) / len(b)
        ece += len(b) / max(1, len(pairs)) * abs(mean - acc)
        rows.append((i / BINS, (i + 1) / BINS, len(b), mean, acc))
    return rows, ece


def report(rows) -> None:
    for what, conf, right in (("confidence", "confidence", "right"),
                              ("language_confidence", "language_confidence", "language_right")):
        print(f"\n== {what}")
        for size in sorted({r["size"] for r in rows}, key=int):
            pairs = [(r[conf], r[right]) for r in rows if r["size"] == size
                     and (what == "confidence" or r["language"] is not None)]
            table, ece = reliability(pairs)
            share = sum(ok for _, ok in pairs) / max(1, len(pairs))
            print(f"size {size} B: {len(pairs)} answers, {share:.1%} right, ECE {ece:.4f}")
            print("   band          n   mean conf   right")
            for lo, hi, n, mean, acc in table:
                print(f"   {lo:.1f}-{hi:.1f}  {n:7d}   {mean:9.4f}  {acc:6.4f}")


def pooled(values: list[tuple[float, float]]) -> list[float]:
    """Pool adjacent violators: (share, weight) per band to shares that do
    not fall as the score rises."""
    blocks = [[v, w, 1] for v, w in values]
    i = 0
    while i < len(blocks) - 1:
        if blocks[i][0] > blocks[i + 1][0]:
            a, b = blocks[i], blocks[i + 1]
            w = a[1] + b[1]
            blocks[i] = [(a[0] * a[1] + b[0] * b[1]) / w if w else a[0], w, a[2] + b[2]]
            del blocks[i + 1]
            i = max(0, i - 1)
        else:
            i += 1
    out = []
    for v, _w, n in blocks:
        out += [v] * n
    return out


def fit(rows) -> dict:
    edges = tables.SCORE_EDGES
    sizes = tables.SIZE_BANDS

    def band(x: float, bounds) -> int:
        k = 0
        while k + 1 < len(bounds) and x >= bounds[k + 1]:
            k += 1
        return k

    table = []
    for kind in tables.KINDS:
        conf, right = (("language_confidence", "language_right") if kind == "language"
                       else ("confidence", "right"))
        chosen = [r for r in rows if (r["language"] is not None if kind == "language" else r["kind"] == kind)]
        per_size = []
        shortest = 0
        for s in range(len(sizes)):
            mine = [r for r in chosen if band(r["bytes"], sizes) == s]
            shortest += s == 0 and len(mine)
            overall = (sum(r[right] for r in mine) + 1) / (len(mine) + 2)
            values = []
            for e in range(len(edges)):
                cell = [r[right] for r in mine if band(r[conf], edges) == e]
                share = (sum(cell) + PRIOR_COUNT * overall) / (len(cell) + PRIOR_COUNT)
                values.append((share, len(cell) + 1))
            per_size.append([round(min(CAP, v), 4) for v in pooled(values)])
        if not shortest:  # no tune sample that short: the next band's, less sure
            per_size[0] = [round(min(0.9, v), 4) for v in per_size[1]]
        table.append(per_size)
    return {"made": "bench/calibration.py --fit on the tune split (%d samples)." % len(rows),
            "table": table}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--split", choices=("tune", "held-out"), default="held-out")
    parser.add_argument("--cap", type=int, default=12, help="samples per language, codec and size")
    parser.add_argument("--sizes", default="6,10,14,30,300,3000")
    parser.add_argument("--fit", action="store_true", help="write tools/confidence_fit.json (tune split only)")
    parser.add_argument("--fit-bands", metavar="I,...",
                        help="refit only these size bands (0 is the shortest) and keep the others' rows")
    args = parser.parse_args(argv)
    if args.fit and args.split != "tune":
        parser.error("--fit takes the tune split only")
    rows = collect(args.split, args.cap, tuple(int(s) for s in args.sizes.split(",")))
    if args.fit:
        fitted = fit(rows)
        if args.fit_bands:
            bands = {int(b) for b in args.fit_bands.split(",")}
            kept = json.loads(FIT.read_text())["table"]
            for k, per_size in enumerate(fitted["table"]):
                for b in range(len(per_size)):
                    if b not in bands:
                        per_size[b] = kept[k][b]
            fitted["made"] = fitted["made"][:-1] + f", size bands {args.fit_bands} only."
        FIT.write_text(json.dumps(fitted, indent=1) + "\n")
        print(f"wrote {FIT}; now run tools/gen_confidence_tables.py and reinstall")
    report(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
