"""Rows of NgramModel.score and quality against the same algorithm in pure
Python: the tests' oracle, a plain walk of the same formulas."""

import itertools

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


def model(plan):
    reference = reference_model()
    nchars = plan.model_chars
    label = f"{nchars // 1000}k ch"
    print_header(f"NgramModel, {MODEL_TEXTS} texts of {nchars:,} characters in turn, "
                 f"vs pure Python (tests/oracle_model.py)")
    for lang in LANGS:
        letters, pairs = model_inputs(lang)
        texts = model_texts(lang, nchars, MODEL_TEXTS)
        pairs_of = [(t, t.lower()) for t in texts]
        text, lower = pairs_of[0]
        nbytes = sum(len(t.encode("utf-8")) for t in texts) // MODEL_TEXTS
        ref = reference(letters, pairs)
        mod = sc.NgramModel(letters, pairs) if has_model() else None

        agree = ""
        if mod is not None:
            agree = agreement(lambda: (mod.score(t, 0.0, 0.0) for t in texts),
                              lambda: (ref.score(t, 0.0, 0.0) for t in texts))
        stmt = "m.score(next(ts), 0.0, 0.0)"
        mc = Case(stmt, m=mod, ts=itertools.cycle(texts)) if mod is not None else None
        rc = Case(stmt, m=ref, ts=itertools.cycle(texts))
        m, b = plan.pair(mc, rc)
        add_row("model", "NgramModel.score", lang, label, m,
                "pure Python score", b, 100.0, note=agree, nbytes=nbytes)

        # quality: steady state (every scalar cached), then the first call.
        # Checking agreement fills both caches; without the module, the
        # reference's is filled on its own.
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
        add_row("model", "NgramModel.quality", lang, label, m,
                "pure Python quality (warm)", b, 100.0, note=agree, nbytes=nbytes)

        # Each first call needs a model of its own, made before the clock starts.
        m_first, b_first = best_once(
            [(lambda: time_ns(sc.NgramModel(letters, pairs).quality, text, lower, classify))
             if has_quality else None,
             lambda: time_ns(reference(letters, pairs).quality, text, lower, classify)],
            max(3, plan.repeats // 2))
        add_row("model", "quality first call", lang, label,
                m_first, "pure Python first call", b_first, None,
                note="cold cache: includes the classify callback", nbytes=nbytes)
