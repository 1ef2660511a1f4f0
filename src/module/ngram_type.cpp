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
    Utf8 text;
    if (!to_utf8(members[0], text)) return false;
    double weight;
    if (!to_double(members[1], weight)) return false;
    entries.push_back({std::string(text.view()), weight});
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
        Utf8 letters;
        if (!to_utf8(slot[0], letters)) {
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
        Model model = language::build_model(letters.view(), entries);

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

// The copy of a text that score reads, from `walk` on: its code points when
// the model scores those faster (walk 1); the same copy, to be encoded as
// UTF-8 in place once the lock is released, for other long texts that are not
// ASCII (walk 2, only with keep_unwanted); else its UTF-8 copy (walk 0), made
// with the visitor.
bool to_score_text(PyObject* object, const Model& model, bool keep_unwanted, Ucs4& units, Utf8& text,
                   int& walk, PartVisitor* visitor = nullptr) noexcept {
    auto wanted = [](const void* m, std::span<const std::uint32_t> head) {
        return language::scores_scalars(*static_cast<const Model*>(m), head);
    };
    walk = to_ucs4(object, wanted, &model, keep_unwanted, units);
    return walk > 0 || (walk == 0 && to_utf8(object, text, visitor));
}

// Whether the number conversion of object can have no effect but its result:
// exactly a float or an int, whose conversion calls no Python code.
bool plain_number(PyObject* object) noexcept { return PyFloat_CheckExact(object) || PyLong_CheckExact(object); }

PyObject* ngram_score(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        Slots<3> slot;
        if (!bind(kScore, args, kwargs, slot) || !check_receiver(self)) return nullptr;
        const Model& model = as_model(self)->model;
        Ucs4 units;
        Utf8 text;
        int walk;
        double bad, symbols;
        // A long text that is not ASCII is only copied out under the lock. Its
        // check for surrogates and its encoding run in parallel with other
        // threads, unless converting bad or symbols could run Python code:
        // the text's own error must come first, and then alone.
        auto convert_text = [&] { return to_score_text(slot[0], model, true, units, text, walk); };
        if (!convert_argument("text", convert_text)) return nullptr;
        // The interpreter's error for the text, which holds a surrogate.
        auto text_error = [&]() -> PyObject* {
            Utf8 again;
            convert_argument("text", [&] { return to_utf8(slot[0], again); });
            return ensure_error();
        };
        bool checked = walk == 0;
        auto check_now = [&] {
            checked = true;
            return utf8::encodable(units.view().data(), units.view().size());
        };
        if (!checked && !(plain_number(slot[1]) && plain_number(slot[2])) && !check_now()) return text_error();
        if (!convert_argument("bad", [&] { return to_double(slot[1], bad); }) ||
            !convert_argument("symbols", [&] { return to_double(slot[2], symbols); })) {
            if (checked || check_now()) return nullptr;
            PyErr_Clear();
            return text_error();
        }
        double result = 0.0;
        bool encodable = true;
        {
            UnlockedScope unlocked;
            if (walk == 0) {
                result = language::score(model, text.view(), bad, symbols);
            } else if (walk == 1) {
                encodable = checked || utf8::encodable(units.view().data(), units.view().size());
                if (encodable) result = language::score_scalars(model, units.view(), bad, symbols);
            } else {
                const std::optional<std::string_view> encoded = units.encode_utf8_in_place();
                encodable = encoded.has_value();
                if (encodable) result = language::score(model, *encoded, bad, symbols);
            }
        }
        if (!encodable) return text_error();
        PyObject* value = PyFloat_FromDouble(result);
        return value ? value : ensure_error();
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

// A PartVisitor that adds each part of raw to a language::PendingScalars.
bool add_raw_part(void* pending, std::span<const std::uint32_t> part) noexcept {
    try {
        static_cast<language::PendingScalars*>(pending)->add_raw(part);
        return true;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
}

const char* const kQualityParams[] = {"raw", "lower", "classify", "minimum"};
constexpr Signature kQuality{"quality", "NgramModel", kQualityParams, 4, 3};

PyObject* ngram_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        Slots<4> slot;
        if (!bind(kQuality, args, kwargs, slot) || !check_receiver(self)) return nullptr;
        Model& model = as_model(self)->model;
        // When lower equals raw, the model may read the scalars of the one
        // text as score does.
        Ucs4 units;
        Utf8 raw, lower;
        int walk = 0;
        std::optional<double> minimum;
        // A raw text encoded here is looked through for pending scalars part by
        // part, from its code points, as it is encoded.
        language::PendingScalars raw_pending(model);
        PartVisitor collect{add_raw_part, &raw_pending};
        auto convert_raw = [&] {
            if (!equal_str(slot[1], slot[0])) return to_utf8(slot[0], raw, &collect);
            return to_score_text(slot[0], model, false, units, raw, walk, &collect);
        };
        auto convert_lower = [&] { return !units.empty() || to_utf8_sharing(slot[1], slot[0], raw, lower); };
        if (!convert_argument("raw", convert_raw) || !convert_argument("lower", convert_lower) ||
            !convert_argument("minimum", [&] { return to_optional_double(slot[3], minimum); })) {
            return nullptr;
        }
        language::PropertyMap map;
        language::RawCounts raw_counts;
        const std::vector<std::uint32_t> pending =
            !units.empty()  ? language::pending_scalars(model, units.view(), &raw_counts)
            : collect.visited ? raw_pending.finish(raw.view(), lower.view(), &raw_counts)
                              : language::pending_scalars(model, raw.view(), lower.view(), &raw_counts);
        if (!resolve_properties(model, pending, slot[2], map)) return nullptr;

        std::optional<language::Quality> outcome;
        {
            UnlockedScope unlocked;
            outcome = units.empty() ? language::estimate_quality(model, map, raw.view(), lower.view(),
                                                                 minimum, &raw_counts)
                                    : language::estimate_quality(model, map, units.view(), minimum, &raw_counts);
        }
        if (!outcome) Py_RETURN_NONE;
        Ref quality = Ref::steal(PyFloat_FromDouble(outcome->quality));
        if (!quality) return ensure_error();
        Ref bad_share = Ref::steal(PyFloat_FromDouble(outcome->bad_share));
        if (!bad_share) return ensure_error();
        Ref result = Ref::steal(PyTuple_New(2));
        if (!result) return ensure_error();
        PyTuple_SetItem(result.get(), 0, quality.release());
        PyTuple_SetItem(result.get(), 1, bad_share.release());
        return result.release();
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
