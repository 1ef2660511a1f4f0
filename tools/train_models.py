#!/usr/bin/env python3
"""Train the language models that `sable` ships in sable/data/.

    pip install wordfreq==3.1.1 opencc==1.4.2
    apt-get install hunspell-th hunspell-be myspell-et hunspell-de-de   # Debian word lists
    python tools/train_models.py                         # writes sable/data/

For each language the script gathers words with a weight (a frequency from
wordfreq's "best" word list, or 1.0 for a word of a Debian spelling
dictionary, which carries no frequencies) and counts the character pairs
that NgramModel.quality will see in running text: the pairs inside each word
and the pairs across word breaks, in the forms that text takes (lower case,
Capitalised, UPPER CASE for scripts with case; no break at all between the
words of scripts written without spaces). A pair ab weighs by
ln p(b | a), the log probability of b after a, measured from the language's
typical pair, so that the text of every language scores about 1 in its own
model, whatever the size of its alphabet:

    weight = clamp(1 + (ln p(b | a) - typical) / SPREAD, 0, TOP)

where typical is the mean ln p(b | a) of the language's own pairs (weighted as
NgramModel.quality weighs them: four times for a pair with a character
above U+007F); weights are quantised to TOP/255, and pairs that come out at
0 are left out (the model gives them 0).
The output is deterministic: the same inputs give the same files, byte for
byte (sorted words, sorted pairs, gzip with a fixed timestamp). Last, it
writes sable/data/models.bin, every model in the binary form that the native
engine maps, with tools/model_file.py (which rebuilds that file alone from
the shipped models too).

Every source is recorded with its licence in sable/data/NOTICE, and every
model file names its source in sable/data/index.json, with the typical
ln p(b | a) and the spread of its weights: with them a quality converts back
to a mean log probability, which compares languages. None of the texts that
the accuracy benchmark uses (Debian's manual pages, CPython's cjkencodings
files) is read here.
"""

from __future__ import annotations

import argparse
import gzip
import io
import json
import math
import unicodedata
from collections import defaultdict
from pathlib import Path

import model_file  # tools/model_file.py, beside this script

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "sable" / "data"

SPREAD = 6.0          # nats below the typical pair at which a weight reaches 0
TOP = 1.5             # the largest weight
LEVELS = 255          # weight quantisation: TOP / LEVELS
MAX_PAIRS = 60000     # per model, the heaviest kept
WORDS = 50000         # wordfreq words per language, commonest first
CASE_FORMS = (("lower", 0.75), ("title", 0.20), ("upper", 0.05))
CROSS_TOP = 400       # unspaced scripts: commonest word ends x word starts
UNSPACED_BREAKS = 0.25  # unspaced scripts: share of words next to a break

WORDFREQ = "wordfreq 3.1.1 (PyPI), data CC BY-SA 4.0"
HUNSPELL = "/usr/share/hunspell"
# Debian's hunspell-de-de (igerman98, GPL-2+), whose stems say which German
# words are written with ß.
GERMAN_DICTIONARY = "de_DE"

# id: (ISO 639-1 code, script, source, source argument)
LANGUAGES = {
    "ar": ("ar", "arabic", "wordfreq", "ar"),
    "be": ("be", "cyrillic", "hunspell", "be_BY"),
    "bg": ("bg", "cyrillic", "wordfreq", "bg"),
    "ca": ("ca", "latin", "wordfreq", "ca"),
    "cs": ("cs", "latin", "wordfreq", "cs"),
    "da": ("da", "latin", "wordfreq", "da"),
    "de": ("de", "latin", "wordfreq-sharp-s", "de"),
    "el": ("el", "greek", "wordfreq", "el"),
    "en": ("en", "latin", "wordfreq", "en"),
    "es": ("es", "latin", "wordfreq", "es"),
    "et": ("et", "latin", "hunspell", "et_EE"),
    "fa": ("fa", "arabic", "wordfreq", "fa"),
    "fi": ("fi", "latin", "wordfreq", "fi"),
    "fr": ("fr", "latin", "wordfreq", "fr"),
    "he": ("he", "hebrew", "wordfreq", "he"),
    "hr": ("hr", "latin", "wordfreq", "sh"),
    "hu": ("hu", "latin", "wordfreq", "hu"),
    "id": ("id", "latin", "wordfreq", "id"),
    "is": ("is", "latin", "wordfreq", "is"),
    "it": ("it", "latin", "wordfreq", "it"),
    "ja": ("ja", "japanese", "wordfreq", "ja"),
    "ko": ("ko", "hangul", "wordfreq", "ko"),
    "lt": ("lt", "latin", "wordfreq", "lt"),
    "lv": ("lv", "latin", "wordfreq", "lv"),
    "mk": ("mk", "cyrillic", "wordfreq", "mk"),
    "ms": ("ms", "latin", "wordfreq", "ms"),
    "nb": ("nb", "latin", "wordfreq", "nb"),
    "nl": ("nl", "latin", "wordfreq", "nl"),
    "pl": ("pl", "latin", "wordfreq", "pl"),
    "pt": ("pt", "latin", "wordfreq", "pt"),
    "ro": ("ro", "latin", "wordfreq", "ro"),
    "ru": ("ru", "cyrillic", "wordfreq", "ru"),
    "sk": ("sk", "latin", "wordfreq", "sk"),
    "sl": ("sl", "latin", "wordfreq", "sl"),
    "sr": ("sr", "cyrillic", "serbian-cyrillic", "sh"),
    "sv": ("sv", "latin", "wordfreq", "sv"),
    "th": ("th", "thai", "hunspell", "th_TH"),
    "tr": ("tr", "latin", "wordfreq", "tr"),
    "uk": ("uk", "cyrillic", "wordfreq", "uk"),
    "vi": ("vi", "latin", "wordfreq", "vi"),
    "zh-hans": ("zh", "han", "wordfreq", "zh"),
    "zh-hant": ("zh", "han", "traditional", "zh"),
}

# Scripts written without spaces between words.
UNSPACED = {"han", "japanese", "thai"}
# Scripts with upper and lower case.
CASED = {"latin", "cyrillic", "greek"}

# Unicode character-name prefixes that each script admits.
SCRIPT_NAMES = {
    "latin": ("LATIN",),
    "cyrillic": ("CYRILLIC",),
    "greek": ("GREEK",),
    "hebrew": ("HEBREW",),
    "arabic": ("ARABIC",),
    "thai": ("THAI",),
    "han": ("CJK UNIFIED IDEOGRAPH",),
    "japanese": ("CJK UNIFIED IDEOGRAPH", "HIRAGANA", "KATAKANA"),
    "hangul": ("HANGUL",),
}

SERBIAN_DIGRAPHS = {"lj": "љ", "nj": "њ", "dž": "џ"}
SERBIAN_LETTERS = dict(zip("abcčćdđefghijklmnoprsštuvzž",
                           "абцчћдђефгхијклмнопрсштувзж"))


def is_letter(ch: str) -> bool:
    """The letter test of sable's classify: general category L* or M*."""
    return unicodedata.category(ch)[0] in "LM"


def in_script(word: str, script: str) -> bool:
    prefixes = SCRIPT_NAMES[script]
    for ch in word:
        if not is_letter(ch):
            return False
        name = unicodedata.name(ch, "")
        if not name.startswith(prefixes) and not (script == "japanese" and ch == "ー"):
            return False
    return True


# --- sources ------------------------------------------------------------------

def wordfreq_words(code: str) -> list[tuple[str, float]]:
    import wordfreq
    freqs = wordfreq.get_frequency_dict(code, wordlist="best")
    ranked = sorted(freqs.items(), key=lambda item: (-item[1], item[0]))
    return ranked


def hunspell_words(name: str) -> list[tuple[str, float]]:
    path = Path(HUNSPELL) / f"{name}.dic"
    aff = (Path(HUNSPELL) / f"{name}.aff").read_bytes()
    encoding = "utf-8"
    for line in aff.splitlines():
        if line.startswith(b"SET "):
            encoding = line.split()[1].decode("ascii")
            break
    lines = path.read_bytes().decode(encoding).splitlines()[1:]
    words = sorted({line.split("/")[0].strip() for line in lines})
    return [(word, 1.0) for word in words if word]


def sharp_s_stems(name: str) -> dict[str, str | None]:
    """The stems of a German spelling dictionary, keyed by their spelling
    with ss for every ß: the stem as written with ß, or None where a
    stem of that key is written with ss (both "masse" and "maße" are
    words)."""
    stems: dict[str, str | None] = {}
    for word, _weight in hunspell_words(name):
        word = unicodedata.normalize("NFC", word.lower())
        key = word.replace("ß", "ss")
        if "ß" not in word:
            stems[key] = None
        elif stems.get(key, word) is not None:
            stems[key] = word
    return stems


def with_sharp_s(word: str, stems: dict[str, str | None]) -> str:
    """wordfreq folds case the Unicode way, which writes German ß as ss:
    the word with ß restored where the longest dictionary stem that it
    starts with is written with ß ("grossen" -> "großen", "strasse" ->
    "straße"; "massen" and "wasser" stay)."""
    if "ss" not in word:
        return word
    for end in range(len(word), 1, -1):
        if word[:end] in stems:
            spelled = stems[word[:end]]
            return word if spelled is None else spelled + word[end:]
    return word


def serbian_cyrillic(word: str) -> str | None:
    """Latin-script Serbo-Croatian to Serbian Cyrillic, letter by letter;
    None for words with letters outside the Serbian Latin alphabet."""
    out = []
    i = 0
    while i < len(word):
        pair = word[i:i + 2]
        if pair in SERBIAN_DIGRAPHS:
            out.append(SERBIAN_DIGRAPHS[pair])
            i += 2
            continue
        letter = SERBIAN_LETTERS.get(word[i])
        if letter is None:
            return None
        out.append(letter)
        i += 1
    return "".join(out)


def words_for(model_id: str) -> list[tuple[str, float]]:
    _iso, script, source, arg = LANGUAGES[model_id]
    if source == "wordfreq":
        raw = wordfreq_words(arg)
    elif source == "hunspell":
        raw = hunspell_words(arg)
    elif source == "serbian-cyrillic":
        raw = []
        for word, freq in wordfreq_words(arg):
            converted = serbian_cyrillic(word.lower())
            if converted is not None:
                raw.append((converted, freq))
    elif source == "wordfreq-sharp-s":
        stems = sharp_s_stems(GERMAN_DICTIONARY)
        raw = [(with_sharp_s(word, stems), freq) for word, freq in wordfreq_words(arg)]
    elif source == "traditional":
        import opencc
        converter = opencc.OpenCC("s2t")
        raw = [(converter.convert(word), freq) for word, freq in wordfreq_words(arg)]
    else:
        raise ValueError(source)
    merged: dict[str, float] = defaultdict(float)
    for word, freq in raw:
        word = unicodedata.normalize("NFC", word)
        if script in CASED:
            word = word.lower()
        if in_script(word, script):
            merged[word] += freq
    ranked = sorted(merged.items(), key=lambda item: (-item[1], item[0]))
    if source != "hunspell":
        ranked = ranked[:WORDS]
    return ranked


# --- counting -----------------------------------------------------------------

def case_forms(word: str, script: str) -> list[tuple[str, float]]:
    if script not in CASED:
        return [(word, 1.0)]
    forms: dict[str, float] = defaultdict(float)
    for form, share in CASE_FORMS:
        forms[getattr(word, form)()] += share
    return sorted(forms.items())


def count_pairs(words: list[tuple[str, float]], script: str) -> tuple[dict[str, float], dict[str, float]]:
    """Pair and letter masses, each normalised to a total of 1."""
    pairs: defaultdict[str, float] = defaultdict(float)
    letters: defaultdict[str, float] = defaultdict(float)
    total = sum(freq for _word, freq in words)
    starts: defaultdict[str, float] = defaultdict(float)
    ends: defaultdict[str, float] = defaultdict(float)
    for word, freq in words:
        share = freq / total
        for form, form_share in case_forms(word, script):
            mass = share * form_share
            for ch in form:
                letters[ch] += mass
            if script in UNSPACED:
                # Mostly run together with the next word; next to a break
                # (a space or punctuation, which NgramModel.quality folds
                # to a space) for the rest.
                starts[form[0]] += mass * (1 - UNSPACED_BREAKS)
                ends[form[-1]] += mass * (1 - UNSPACED_BREAKS)
                for a, b in zip(form, form[1:]):
                    pairs[a + b] += mass
                pairs[" " + form[0]] += mass * UNSPACED_BREAKS
                pairs[form[-1] + " "] += mass * UNSPACED_BREAKS
            else:
                text = f" {form} "
                for a, b in zip(text, text[1:]):
                    pairs[a + b] += mass
    if script in UNSPACED:
        # Words follow each other with no break: the pair across a boundary
        # is the end of one word and the start of the next, taken as
        # independent.
        top_ends = sorted(ends.items(), key=lambda kv: (-kv[1], kv[0]))[:CROSS_TOP]
        top_starts = sorted(starts.items(), key=lambda kv: (-kv[1], kv[0]))[:CROSS_TOP]
        for a, pa in top_ends:
            for b, pb in top_starts:
                pairs[a + b] += pa * pb
    pair_total = sum(pairs.values())
    letter_total = sum(letters.values())
    return ({k: v / pair_total for k, v in pairs.items()},
            {k: v / letter_total for k, v in letters.items()})


def factor(pair: str) -> int:
    return 4 if max(pair) > "\x7f" else 1


def conditional(pairs: dict[str, float]) -> dict[str, float]:
    """p(b | a) for each pair ab: the pair's share of the pairs that start
    with a."""
    firsts: defaultdict[str, float] = defaultdict(float)
    for pair, p in pairs.items():
        firsts[pair[0]] += p
    return {pair: p / firsts[pair[0]] for pair, p in pairs.items()}


def typical_log(pairs: dict[str, float], cond: dict[str, float]) -> float:
    """The mean ln p(b | a) over the language's pairs, each weighted by its
    share and its factor in NgramModel.quality."""
    mass = sum(p * factor(pair) for pair, p in pairs.items())
    return sum(p * factor(pair) * math.log(cond[pair]) for pair, p in pairs.items()) / mass


def quantise(p: float, typical: float) -> int:
    weight = 1 + (math.log(p) - typical) / SPREAD
    return max(0, min(LEVELS, round(weight / TOP * LEVELS)))


def cached_words(model_id: str, cache: Path | None) -> list[tuple[str, float]]:
    """words_for(model_id), kept as JSON in `cache` between runs."""
    if cache is None:
        return words_for(model_id)
    path = cache / f"{model_id}.json"
    if not path.exists():
        cache.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(words_for(model_id), ensure_ascii=False))
    return [(word, freq) for word, freq in json.loads(path.read_text())]


def build(model_id: str, cache: Path | None) -> tuple[str, dict[int, list[str]], float]:
    _iso, script, _source, _arg = LANGUAGES[model_id]
    words = cached_words(model_id, cache)
    pairs, letters = count_pairs(words, script)
    letter_floor = 1e-7 if script in ("han", "japanese") else 1e-6
    alphabet = sorted(ch for ch, share in letters.items() if share >= letter_floor)
    levels: dict[int, list[str]] = defaultdict(list)
    cond = conditional(pairs)
    typical = typical_log(pairs, cond)
    kept = sorted(((quantise(cond[pair], typical), pair) for pair in pairs),
                  key=lambda qp: (-qp[0], qp[1]))
    for q, pair in kept[:MAX_PAIRS]:
        if q > 0:
            levels[q].append(pair)
    return "".join(alphabet), levels, typical


def serialise(letters: str, levels: dict[int, list[str]]) -> bytes:
    """Line 1: the letters. Then one line per weight level, heaviest first:
    the level (1-255: the weight is level / 255 * TOP), a tab, and the
    level's pairs run together."""
    lines = [letters]
    for q in sorted(levels, reverse=True):
        lines.append(f"{q}\t{''.join(sorted(levels[q]))}")
    raw = ("\n".join(lines) + "\n").encode("utf-8")
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode="wb", compresslevel=9, mtime=0) as f:
        f.write(raw)
    return buffer.getvalue()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=OUT)
    parser.add_argument("--cache", type=Path, default=None,
                        help="keep the word lists here between runs")
    parser.add_argument("--hunspell", type=Path, default=None,
                        help="where the Debian spelling dictionaries are")
    parser.add_argument("ids", nargs="*", help="models to rebuild (default: all)")
    args = parser.parse_args()
    if args.hunspell is not None:
        global HUNSPELL
        HUNSPELL = str(args.hunspell)
    args.out.mkdir(parents=True, exist_ok=True)
    index_path = args.out / "index.json"
    index = json.loads(index_path.read_text()) if index_path.exists() else {}
    for model_id in args.ids or sorted(LANGUAGES):
        iso, script, source, arg = LANGUAGES[model_id]
        letters, levels, typical = build(model_id, args.cache)
        (args.out / f"{model_id}.gz").write_bytes(serialise(letters, levels))
        index[model_id] = {"language": iso, "script": script,
                           "source": f"{source}:{arg}",
                           "typical": round(typical, 4), "spread": SPREAD,
                           "pairs": sum(map(len, levels.values())),
                           "letters": len(letters)}
        print(f"{model_id:8} {iso} {script:9} {len(letters):6} letters "
              f"{index[model_id]['pairs']:6} pairs")
    index_path.write_text(json.dumps(dict(sorted(index.items())), indent=1,
                                     ensure_ascii=False) + "\n")
    # The same models in the form the native engine maps.
    print(f"{model_file.write(args.out)}")


if __name__ == "__main__":
    main()
