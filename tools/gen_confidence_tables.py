#!/usr/bin/env python3
"""Generate src/engine/confidence_tables.inc: what the engine's decision
knows before it reads a byte, and how its raw scores become confidences.

- Codec priors: how often each codec is met, as the natural log of its share.
  Where the evidence is thin (a few high bytes, a short sample) they decide
  between readings that rate alike; the more text, the less they weigh.
- Language priors: how many people read and write each language, likewise.
- The calibration: for each kind of answer, size of sample and band of raw
  score, the share of the answers that were right on the "tune" half of the
  accuracy benchmark's corpus. bench/calibration.py --fit measures it and
  writes tools/confidence_fit.json; this script turns that into the table.
  Without the file the table is the identity (the engine then reports its
  raw scores, which is what the fit measures).

    python tools/gen_confidence_tables.py          # writes the file
    python tools/gen_confidence_tables.py --check  # exit 1 when it would change

The output is deterministic.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "src" / "engine" / "confidence_tables.inc"
FIT = ROOT / "tools" / "confidence_fit.json"

# Share of web pages in each codec, in percent. Source: W3Techs, "Usage
# statistics of character encodings for websites" (w3techs.com, figures of
# 2024, rounded): UTF-8 98.2, ISO-8859-1 1.1 (browsers read it as
# windows-1252, so the two are one figure here), windows-1251 0.4,
# windows-1252 0.3, Shift_JIS 0.1, EUC-JP 0.1, GB2312 0.1, EUC-KR 0.1,
# GBK 0.1, windows-1250 0.1, ISO-8859-2 0.05, Big5 0.05, windows-1256 0.03,
# ISO-8859-9 0.02, windows-1254 0.02, ISO-8859-15 0.02, windows-1253 0.01,
# windows-874 0.01, KOI8-R 0.01, ISO-8859-7 0.01, windows-1255 0.01,
# windows-1257 0.01, GB18030 0.01. Codecs below the survey's resolution
# (the DOS and Mac code pages, which live in old files rather than on the
# web, and the rarer ISO parts) get FLOOR; the UTF-16/32 forms without a
# byte order mark are text files of Windows programs, not web pages, and get
# the share of the commonest legacy codec's tenth.
FLOOR = 0.003
CODEC_SHARES = {
    "cp1252": 1.4, "iso8859-1": 1.4, "iso8859-15": 0.02,
    "cp1250": 0.1, "iso8859-2": 0.05,
    "cp1251": 0.4, "koi8-r": 0.01, "koi8-u": FLOOR, "iso8859-5": FLOOR,
    "cp866": FLOOR, "mac-cyrillic": FLOOR,
    "cp1253": 0.01, "iso8859-7": 0.01,
    "cp1254": 0.02, "iso8859-9": 0.02,
    "cp1257": 0.01, "iso8859-13": FLOOR, "iso8859-4": FLOOR,
    "cp1255": 0.01, "iso8859-8": FLOOR,
    "cp1256": 0.03, "iso8859-6": FLOOR,
    "cp874": 0.01, "tis-620": 0.01,
    "cp1258": FLOOR,
    "cp850": FLOOR, "cp437": FLOOR, "mac-roman": FLOOR,
    "gb18030": 0.01, "gbk": 0.1, "gb2312": 0.1,
    "big5": 0.05, "cp950": 0.01,
    "cp932": 0.05, "shift_jis": 0.1, "euc_jp": 0.1,
    "cp949": 0.05, "euc_kr": 0.1,
    "iso2022_jp": 0.01, "iso2022_kr": FLOOR,
    "utf-8": 98.2,
    "utf-16-le": 0.14, "utf-16-be": 0.014, "utf-32-le": FLOOR, "utf-32-be": FLOOR,
}

# People who speak each language (first and second language), in millions.
# Source: Ethnologue, "What are the top 200 most spoken languages?" (2023
# edition, total speakers), rounded; for the languages below its top list,
# the national populations that speak them (Statistics offices of Estonia,
# Iceland, Latvia, Lithuania, Slovenia, North Macedonia, 2021-2022 censuses).
# Chinese is split by script: about 40 million read traditional characters
# (Taiwan, Hong Kong, Macau and their diaspora), the rest simplified ones.
SPEAKERS = {
    "ar": 274, "be": 5, "bg": 8, "ca": 10, "cs": 11, "da": 6, "de": 135,
    "el": 13, "en": 1500, "es": 560, "et": 1.1, "fa": 80, "fi": 5.8,
    "fr": 310, "he": 9, "hr": 5.6, "hu": 13, "id": 200, "is": 0.35,
    "it": 68, "ja": 125, "ko": 82, "lt": 3, "lv": 2, "mk": 2, "ms": 80,
    "nb": 5, "nl": 25, "pl": 41, "pt": 260, "ro": 25, "ru": 255, "sk": 7,
    "sl": 2.5, "sr": 12, "sv": 13, "th": 61, "tr": 90, "uk": 39, "vi": 86,
    "zh-hans": 1100, "zh-hant": 40,
}

# The kinds of answer that are calibrated apart, and the sample sizes (in
# bytes, the lower bound of each band) and raw-score bands of the table.
KINDS = ("ranked", "utf-8", "wide", "language")
SIZE_BANDS = (0, 16, 100, 1000)
SCORE_EDGES = (0.0, 0.2, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999, 0.9999, 0.99999)


def log_shares(shares: dict[str, float], top: float | None = None) -> dict[str, float]:
    """Natural logs of the shares relative to `top` (the largest), at most 0."""
    top = max(shares.values()) if top is None else top
    return {k: round(min(0.0, math.log(v / top)), 4) for k, v in shares.items()}


def identity() -> list[list[list[float]]]:
    """The raw score itself: the band's lower edge is not used, -1 marks it."""
    return [[[-1.0] * len(SCORE_EDGES) for _ in SIZE_BANDS] for _ in KINDS]


def render(fit: dict | None) -> str:
    # UTF-8 is settled before any prior is asked (well-formed, it is the
    # answer): the priors compare the other codecs, relative to the commonest.
    codecs = log_shares(CODEC_SHARES, max(v for k, v in CODEC_SHARES.items() if k != "utf-8"))
    speakers = log_shares(SPEAKERS)
    table = fit["table"] if fit else identity()
    lines = [
        "// Generated by tools/gen_confidence_tables.py; do not edit.",
        "// Priors: natural logs of each codec's share of web pages (W3Techs, 2024)",
        "// and of each language's speakers (Ethnologue, 2023), relative to the",
        "// commonest. Calibration: " + (fit["made"] if fit else "none (identity: raw scores)."),
        "",
        "struct CodecPrior {",
        "    const char* name;",
        "    double log_share;",
        "};",
        "inline constexpr CodecPrior kCodecPriors[] = {",
    ]
    lines += [f'    {{"{k}", {v!r}}},' for k, v in codecs.items()]
    lines += ["};", "", "struct LanguagePrior {", "    const char* model;", "    double log_share;", "};",
              "inline constexpr LanguagePrior kLanguagePriors[] = {"]
    lines += [f'    {{"{k}", {v!r}}},' for k, v in sorted(speakers.items())]
    lines += ["};", ""]
    lines.append(f"inline constexpr bool kCalibrated = {'true' if fit else 'false'};")
    lines.append(f"inline constexpr size_t kSizeBands = {len(SIZE_BANDS)};")
    lines.append(f"inline constexpr size_t kScoreBands = {len(SCORE_EDGES)};")
    lines.append("inline constexpr size_t kSizeBandBytes[kSizeBands] = {"
                 + ", ".join(map(str, SIZE_BANDS)) + "};")
    lines.append("inline constexpr double kScoreEdges[kScoreBands] = {"
                 + ", ".join(repr(e) for e in SCORE_EDGES) + "};")
    lines.append(f"// [kind: {', '.join(KINDS)}][size band][score band]: the confidence.")
    lines.append(f"inline constexpr double kCalibration[{len(KINDS)}][kSizeBands][kScoreBands] = {{")
    for kind, rows in zip(KINDS, table):
        lines.append(f"    {{  // {kind}")
        for row in rows:
            lines.append("        {" + ", ".join(f"{v:.4f}" for v in row) + "},")
        lines.append("    },")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--identity", action="store_true",
                        help="write the identity calibration whatever the fit says")
    args = parser.parse_args()
    fit = None if args.identity or not FIT.exists() else json.loads(FIT.read_text())
    text = render(fit)
    if args.check:
        return 0 if OUT.exists() and OUT.read_text() == text else 1
    OUT.write_text(text)
    print(OUT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
