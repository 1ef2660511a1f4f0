// NgramModel: the Python face of a language model. Construction converts the
// arguments and builds every table before the instance exists; score and
// quality convert, then run the kernels with the interpreter lock released.
#include "ngram_type.hpp"

#include <algorithm>
#include <new>
#include <type_traits>
#include <vector>

#include "binding.hpp"
#include "convert.hpp"
#include "language/model.hpp"
#include "utf8/encode.hpp"

namespace sable::py {
namespace {

using language::Model;

struct NgramObject {
    PyObject_HEAD
    // Set once the payload is constructed. An instance that a replaced
    // NgramModel.__new__ allocated through object.__new__ is zero-filled
    // storage: the flag is clear and there is no payload to use or destroy.
    bool built;
    Model model;
};

PyObject* model_class = nullptr;  // the class cache

NgramObject* as_model(PyObject* self) noexcept { return reinterpret_cast<NgramObject*>(self); }

// ---- construction -------------------------------------------------------

const char* const kNewParams[] = {"letters", "pairs"};
constexpr Signature kNew{"__new__", "NgramModel", kNewParams, 2, 2};

// One pair entry from a (str, number) tuple.
bool to_pair_entry(PyObject* item, std::vector<language::PairEntry>& entries) {
    PyObject* members[2];
    if (!tuple_items(item, 2, members)) return false;
    TextArg text;
    if (!to_text(members[0], text)) return false;
    double weight;
    if (!to_double(members[1], weight)) return false;
    entries.push_back({std::string(text.text().utf8()), weight});
    return true;
}

// object's own tp_new. PyType_GetSlot refuses static types before 3.10, so it
// is read from a throwaway heap type that inherits it. Null with an exception
// set when the probe cannot be made; null without one when object has none.
newfunc object_new() noexcept {
    static newfunc cached = nullptr;
    if (cached) return cached;
    static PyType_Slot probe_slots[] = {{0, nullptr}};
    static PyType_Spec probe_spec = {"builtins._sable_object_probe", 0, 0, Py_TPFLAGS_DEFAULT, probe_slots};
    Ref probe = Ref::steal(PyType_FromSpec(&probe_spec));
    if (!probe) return ensure_error(), nullptr;
    cached = reinterpret_cast<newfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(probe.get()), Py_tp_new));
    if (!cached) PyErr_Clear();
    return cached;
}

// The payload is moved into a freshly allocated instance; that step must not fail.
static_assert(std::is_nothrow_move_constructible_v<Model>);

PyObject* ngram_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        Slots<2> slot;
        if (!bind(kNew, args, kwargs, slot)) return nullptr;
        TextArg letters;
        if (!to_text(slot[0], letters)) {
            reword_argument_error("letters");
            return nullptr;
        }
        std::vector<language::PairEntry> entries;
        bool converted = for_each_item(
            slot[1], [&](std::size_t hint) { entries.reserve(hint); },
            [&](PyObject* item) { return to_pair_entry(item, entries); });
        if (!converted) {
            reword_argument_error("pairs");
            return nullptr;
        }
        Model model = language::build_model(letters.text().utf8(), entries);

        newfunc base_new = object_new();
        if (!base_new) {
            if (!PyErr_Occurred()) raise_message(PyExc_TypeError, "base type without tp_new");
            return nullptr;
        }
        Ref no_args = Ref::steal(PyTuple_New(0));
        if (!no_args) return ensure_error();
        PyObject* self = base_new(type, no_args.get(), nullptr);
        if (!self) return ensure_error();
        new (&as_model(self)->model) Model(std::move(model));
        as_model(self)->built = true;
        return self;
    });
}

void ngram_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (as_model(self)->built) as_model(self)->model.~Model();
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    if (!free_slot) fatal("PyBaseObject_Type should have tp_free");
    free_slot(self);
    Py_DECREF(type);
}

// ---- methods ------------------------------------------------------------

bool check_receiver(PyObject* self) noexcept {
    if (!PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(model_class))) {
        return set_type_mismatch(self, "NgramModel");
    }
    if (!as_model(self)->built) {
        raise_message(PyExc_TypeError,
                      "NgramModel object has no tables: it was not made by NgramModel(letters, pairs)");
        return false;
    }
    return true;
}

template <class Convert>
bool convert_argument(const char* name, Convert&& convert) {
    if (convert()) return true;
    reword_argument_error(name);
    return false;
}

const char* const kScoreParams[] = {"text", "bad", "symbols"};
constexpr Signature kScore{"score", "NgramModel", kScoreParams, 3, 3};

// Whether the number conversion of object can have no effect but its result:
// exactly a float or an int, whose conversion calls no Python code.
bool plain_number(PyObject* object) noexcept { return PyFloat_CheckExact(object) || PyLong_CheckExact(object); }

// text, then bad and symbols. A long text that is not ASCII comes as its code
// points, and the walk checks them for surrogates in parallel with other
// threads, unless converting bad or symbols could run Python code: the
// text's own error must come first, and then alone.
bool to_score_arguments(const Slots<3>& slot, TextArg& text, double& bad, double& symbols) noexcept {
    if (!convert_argument("text", [&] { return to_text(slot[0], text, LongText::kCodePoints); })) return false;
    if (!(plain_number(slot[1]) && plain_number(slot[2])) && !text.text().check()) {
        return raise_unencodable(slot[0]);
    }
    if (convert_argument("bad", [&] { return to_double(slot[1], bad); }) &&
        convert_argument("symbols", [&] { return to_double(slot[2], symbols); })) {
        return true;
    }
    if (text.text().check()) return false;
    PyErr_Clear();  // an OverflowError of a plain int, which comes after the text's
    return raise_unencodable(slot[0]);
}

PyObject* ngram_score(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        Slots<3> slot;
        if (!bind(kScore, args, kwargs, slot) || !check_receiver(self)) return nullptr;
        TextArg text;
        double bad, symbols;
        if (!to_score_arguments(slot, text, bad, symbols)) return nullptr;
        std::optional<double> result;
        {
            UnlockedScope unlocked;
            result = language::score(as_model(self)->model, text.text(), bad, symbols);
        }
        if (!result) return raise_unencodable(slot[0]), nullptr;
        return new_float(*result);
    });
}

// One property record: a tuple of three bools (letter, bad, symbol).
bool to_record(PyObject* item, std::vector<std::uint8_t>& records) {
    PyObject* members[3];
    if (!tuple_items(item, 3, members)) return false;
    bool letter, bad, symbol;
    if (!to_bool(members[0], letter) || !to_bool(members[1], bad) || !to_bool(members[2], symbol)) {
        return false;
    }
    records.push_back(static_cast<std::uint8_t>((letter ? language::PROP_LETTER : 0) |
                                                (bad ? language::PROP_BAD : 0) |
                                                (symbol ? language::PROP_SYMBOL : 0)));
    return true;
}

// classify calls under way on this thread, one inside the other, and their
// bound: a level takes about a kilobyte of C stack.
thread_local int classify_depth = 0;
constexpr int kMaxClassifyDepth = 1000;

// Asks `classify` about the pending scalars (those of the texts that have no
// property yet) and stores the answers; nothing is stored unless the whole
// answer is valid.
bool resolve_properties(Model& model, const std::vector<std::uint32_t>& pending, PyObject* classify,
                        language::PropertyMap& map) {
    if (pending.empty()) return true;

    // The pending scalars come from texts that are well-formed UTF-8 or were
    // checked for surrogates, so they always have a UTF-8 form.
    std::string query_utf8(4 * pending.size(), '\0');
    const std::size_t length = utf8::encode_utf8(pending.data(), pending.size(),
                                                 reinterpret_cast<std::uint8_t*>(query_utf8.data()));
    if (length == utf8::kNotScalars) fatal("a pending scalar has no UTF-8 form");
    Ref query = Ref::steal(PyUnicode_DecodeUTF8(query_utf8.data(), static_cast<Py_ssize_t>(length), "strict"));
    if (!query) return ensure_error(), false;
    Ref call_args = Ref::steal(PyTuple_Pack(1, query.get()));
    if (!call_args) return ensure_error(), false;
    // classify may call quality again, which calls its classify, and so on.
    // Each level counts against the interpreter's recursion limit; before
    // 3.12 that limit does not bound the C stack, and a raised one lets the
    // levels use it up, so their number is bounded here as well.
    if (classify_depth >= kMaxClassifyDepth) {
        raise_message(PyExc_RecursionError, "maximum recursion depth exceeded while calling classify");
        return false;
    }
    if (Py_EnterRecursiveCall(" while calling classify")) return false;
    ++classify_depth;
    Ref answer = Ref::steal(PyObject_Call(classify, call_args.get(), nullptr));
    --classify_depth;
    Py_LeaveRecursiveCall();
    call_args = Ref();
    if (!answer) return ensure_error(), false;

    std::vector<std::uint8_t> records;
    bool converted = for_each_item(
        answer.get(), [&](std::size_t hint) { records.reserve(std::min(hint, pending.size() + 1)); },
        [&](PyObject* item) { return to_record(item, records); });
    if (!converted) return false;
    if (records.size() != pending.size()) {
        raise_message(PyExc_ValueError, "one property record per scalar is required");
        return false;
    }
    language::store_properties(model, pending, records, map);
    return true;
}

const char* const kQualityParams[] = {"raw", "lower", "classify", "minimum"};
constexpr Signature kQuality{"quality", "NgramModel", kQualityParams, 4, 3};

// The two texts of a quality call; when they are equal, raw serves as lower.
struct QualityTexts {
    TextArg raw, lower;
    bool one_text = false;
    language::Text& lower_text() noexcept { return one_text ? raw.text() : lower.text(); }
};

// raw, lower and minimum. raw's pending scalars are looked for in its code
// points while its UTF-8 form is made, unless lower is raw and the model's
// walks prefer the code points of a text that begins as raw does: raw then
// comes as those.
bool to_quality_arguments(const Model& model, const Slots<4>& slot, language::PendingScalars& pending,
                          QualityTexts& texts, std::optional<double>& minimum) noexcept {
    texts.one_text = equal_str(slot[1], slot[0]);
    auto convert_raw = [&] {
        TextHead head;
        if (texts.one_text && !to_text_head(slot[0], head)) return false;
        if (head.size == 0 || !language::prefers_code_points(model, head.view())) {
            return to_text(slot[0], texts.raw, LongText::kUtf8, &pending);
        }
        return to_text(slot[0], texts.raw, LongText::kCodePoints) &&
               (texts.raw.text().check() || raise_unencodable(slot[0]));
    };
    return convert_argument("raw", convert_raw) &&
           convert_argument("lower", [&] { return texts.one_text || to_text(slot[1], texts.lower); }) &&
           convert_argument("minimum", [&] { return to_optional_double(slot[3], minimum); });
}

PyObject* quality_result(const std::optional<language::Quality>& outcome) noexcept {
    if (!outcome) Py_RETURN_NONE;
    Ref quality = Ref::steal(new_float(outcome->quality));
    if (!quality) return nullptr;
    Ref bad_share = Ref::steal(new_float(outcome->bad_share));
    if (!bad_share) return nullptr;
    Ref result = Ref::steal(PyTuple_New(2));
    if (!result) return ensure_error();
    PyTuple_SetItem(result.get(), 0, quality.release());
    PyTuple_SetItem(result.get(), 1, bad_share.release());
    return result.release();
}

PyObject* ngram_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        Slots<4> slot;
        if (!bind(kQuality, args, kwargs, slot) || !check_receiver(self)) return nullptr;
        Model& model = as_model(self)->model;
        language::PendingScalars pending(model);
        QualityTexts texts;
        std::optional<double> minimum;
        if (!to_quality_arguments(model, slot, pending, texts, minimum)) return nullptr;
        language::Text &raw = texts.raw.text(), &lower = texts.lower_text();
        language::PropertyMap map;
        if (!resolve_properties(model, pending.finish(raw, lower), slot[2], map)) return nullptr;
        std::optional<language::Quality> outcome;
        {
            UnlockedScope unlocked;
            outcome = language::estimate_quality(model, map, raw, lower, minimum, &pending.raw_counts());
        }
        return quality_result(outcome);
    });
}

// ---- the class ----------------------------------------------------------

PyMethodDef methods[] = {
    {"quality", as_cfunction(ngram_quality), METH_VARARGS | METH_KEYWORDS,
     "quality($self, raw, lower, classify, minimum=None)\n--\n\n"
     "Cache bounded Unicode scalar metadata, never input strings or sequences."},
    {"score", as_cfunction(ngram_score), METH_VARARGS | METH_KEYWORDS,
     "score($self, text, bad, symbols)\n--\n\n"
     "Input is normalized by Python using the interpreter's Unicode tables."},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("NgramModel(letters, pairs)\n--\n\n"
                                  "Immutable corpus statistics only. No input text is retained between calls.")},
    {Py_tp_new, reinterpret_cast<void*>(+ngram_new)},
    {Py_tp_methods, methods},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(+ngram_dealloc)},
    {0, nullptr},  // sentinel
};

PyType_Spec type_spec = {"builtins.NgramModel", sizeof(NgramObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyObject* ngram_model_class() noexcept {
    if (model_class) return model_class;
    PyObject* created = PyType_FromSpec(&type_spec);
    if (!created) {
        PyObject* cause = take_error();
        Ref message = Ref::steal(PyUnicode_FromString("An error occurred while initializing class NgramModel"));
        if (message) raise_with_cause(PyExc_RuntimeError, message.get(), cause);
        else Py_XDECREF(cause);
        return nullptr;
    }
    model_class = created;
    return model_class;
}

}  // namespace sable::py
