"""Rows of NgramModel.score and quality against the same algorithm in pure
Python: the tests' oracle, a plain walk of the same formulas."""

import itertools
import sys
from pathlib import Path

import corpus
from inputs import LANGS, classify, model_inputs, model_texts, reference_model
from modules import has_model, sc
from table import add_row, print_header
from timing import Case, best_once, time_ns

# Distinct texts per language that the model rows take in turn: the same text
# scored over and over lets the branch predictor learn its pattern, which a
# caller's stream of texts never allows.
MODEL_TEXTS = 4


def agreement(model_results, reference_results):
    """The note saying whether the module's results are the reference's."""
    try:
        same = list(model_results()) == list(reference_results())
    except Exception as exc:
        return f"module error {type(exc).__name__}: {exc}"
    return "results agree" if same else "results DIFFER"


def utf8_size(texts):
    """The mean UTF-8 size of texts, which the GB/s column divides by."""
    return sum(len(t.encode("utf-8")) for t in texts) // len(texts)


def score_and_quality_rows(plan, group, lang, label, mod, ref, texts, classify):
    """The score row and the warm quality row of one model (mod, None
    without the module) against its pure-Python twin ref, over texts in
    turn; returns whether the module's quality ran. Checking agreement fills
    both property caches; without the module, the reference's is filled on
    its own."""
    nbytes = utf8_size(texts)
    pairs_of = [(t, t.lower()) for t in texts]
    agree = ""
    if mod is not None:
        agree = agreement(lambda: (mod.score(t, 0.0, 0.0) for t in texts),
                          lambda: (ref.score(t, 0.0, 0.0) for t in texts))
    stmt = "m.score(next(ts), 0.0, 0.0)"
    mc = Case(stmt, m=mod, ts=itertools.cycle(texts)) if mod is not None else None
    rc = Case(stmt, m=ref, ts=itertools.cycle(texts))
    m, b = plan.pair(mc, rc)
    add_row(group, "NgramModel.score", lang, label, m,
            "pure Python score", b, 100.0, note=agree, nbytes=nbytes)

    agree = ""
    if mod is not None:
        agree = agreement(lambda: (mod.quality(t, lo, classify) for t, lo in pairs_of),
                          lambda: (ref.quality(t, lo, classify) for t, lo in pairs_of))
    else:
        for t, lo in pairs_of:
            ref.quality(t, lo, classify)
    has_quality = mod is not None and not agree.startswith("module error")
    stmt = "m.quality(*next(ts), c)"
    mc = (Case(stmt, m=mod, ts=itertools.cycle(pairs_of), c=classify)
          if has_quality else None)
    rc = Case(stmt, m=ref, ts=itertools.cycle(pairs_of), c=classify)
    m, b = plan.pair(mc, rc)
    add_row(group, "NgramModel.quality", lang, label, m,
            "pure Python quality (warm)", b, 100.0, note=agree, nbytes=nbytes)
    return has_quality


def model(plan):
    reference = reference_model()
    nchars = plan.model_chars
    label = f"{nchars // 1000}k ch"
    print_header(f"NgramModel, {MODEL_TEXTS} texts of {nchars:,} characters in turn, "
                 f"vs pure Python (tests/oracle_model.py)")
    for lang in LANGS:
        letters, pairs = model_inputs(lang)
        texts = model_texts(lang, nchars, MODEL_TEXTS)
        text, lower = texts[0], texts[0].lower()
        ref = reference(letters, pairs)
        mod = sc.NgramModel(letters, pairs) if has_model() else None

        has_quality = score_and_quality_rows(plan, "model", lang, label, mod, ref, texts, classify)

        # The first call: each needs a model of its own, made before the clock starts.
        m_first, b_first = best_once(
            [(lambda: time_ns(sc.NgramModel(letters, pairs).quality, text, lower, classify))
             if has_quality else None,
             lambda: time_ns(reference(letters, pairs).quality, text, lower, classify)],
            max(3, plan.repeats // 2))
        add_row("model", "quality first call", lang, label,
                m_first, "pure Python first call", b_first, None,
                note="cold cache: includes the classify callback", nbytes=utf8_size(texts))


# The shipped models of the shipped rows, by the corpus language whose text
# they rate: one alphabet of each kind and the three large repertoires.
SHIPPED = [("en", "en"), ("ru", "ru"), ("zh-hans", "zh_CN"), ("ja", "ja"), ("ko", "ko")]


def shipped_inputs():
    """((inputs, classify), None), inputs holding (model id, letters, pairs,
    text) for each of SHIPPED, the model as sable loads it, the text from the
    accuracy corpus's cache, and classify the rule sable's models share; or
    (None, the reason why there are none)."""
    try:
        # The gz models as NgramModels, as the Python reference decision
        # (tests/reference_models.py) builds them.
        sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
        try:
            import reference_models as _models
        finally:
            sys.path.pop(0)
    except Exception as exc:
        return None, f"sable not importable ({type(exc).__name__}: {exc})"
    textdir = corpus.default_cache() / f"text-v{corpus.CORPUS_VERSION}"
    out = []
    for model_id, language in SHIPPED:
        path = textdir / f"{language}.txt"
        if not path.is_file():
            return None, f"no corpus text {path} (python bench/corpus.py builds the cache)"
        try:
            letters, pairs = _models._read(model_id)
        except OSError as exc:
            return None, f"no shipped model {model_id} ({exc})"
        out.append((model_id, letters, pairs, path.read_text("utf-8")))
    return (out, _models.classify), None


def shipped(plan):
    """score and quality with sable's own models on real text: where the
    model's repertoire is large (CJK), each pair lookup goes to a table of
    tens of thousands of pairs."""
    print_header(f"NgramModel with sable's models, {MODEL_TEXTS} corpus texts of "
                 f"{plan.model_chars:,} characters in turn, vs pure Python")
    found, why = shipped_inputs()
    if found is None:
        print(f"skipped: {why}")
        return
    inputs, rule = found
    reference = reference_model()
    label = f"{plan.model_chars // 1000}k ch"
    for model_id, letters, pairs, text in inputs:
        n = plan.model_chars
        texts = [text[i * n:(i + 1) * n] for i in range(MODEL_TEXTS)]
        mod = sc.NgramModel(letters, pairs) if has_model() else None
        score_and_quality_rows(plan, "shipped", model_id, label, mod, reference(letters, pairs),
                               texts, rule)
