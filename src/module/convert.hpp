// Conversions from Python objects to the values the kernels use. Every one
// returns true when it has converted the object, and false, with a Python
// exception set, when it refuses it; the caller passes argument errors
// through reword_argument_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "errors.hpp"
#include "language/model.hpp"
#include "py_ref.hpp"

namespace sable::py {

struct ByteSpan {
    const std::uint8_t* data;
    std::size_t size;
};

// An instance of bytes or of a subclass, read in place.
bool to_bytes(PyObject* object, ByteSpan& out) noexcept;

// How to_text hands over a long str that is not ASCII (a shorter or ASCII one
// comes as the interpreter's UTF-8 encoding): as its UTF-8 form, encoded here
// from parts of its code points, which `scan` sees as they pass when given;
// or as its code points, copied whole and not yet checked for surrogates
// (language::Text::check).
enum class LongText { kUtf8, kCodePoints };

// A str made into a language::Text, together with the storage the Text views:
// the interpreter's strict UTF-8 encoding (a bytes object), a bytes object
// filled here with the same bytes from the str's code points, or a copy of
// its code points. Only this call references the storage, so the Text may be
// read with the interpreter lock released; it is freed with the lock held.
class TextArg {
public:
    language::Text& text() noexcept { return text_; }

private:
    friend class TextMaker;  // the steps of to_text
    struct Free {
        void operator()(std::uint32_t* p) const noexcept { PyMem_Free(p); }
    };
    Ref owner_;  // the bytes object of a UTF-8 form
    std::unique_ptr<std::uint32_t[], Free> units_;
    language::Text text_;
};
bool to_text(PyObject* object, TextArg& out, LongText form = LongText::kUtf8,
             language::PendingScalars* scan = nullptr) noexcept;

// The first code points of a long str that is not ASCII, the kind of str
// that to_text copies out or encodes here; none (size 0) for any other
// object. For a caller that lets the kernels choose such a text's form
// (language::prefers_code_points) before to_text makes it.
struct TextHead {
    std::uint32_t units[language::kFormHead];
    std::size_t size = 0;
    std::span<const std::uint32_t> view() const noexcept { return {units, size}; }
};
bool to_text_head(PyObject* object, TextHead& out) noexcept;

// For a str whose code points are not all scalars (a language::Text made by
// to_text that fails its check): raises the interpreter's own
// UnicodeEncodeError for it. Returns false.
bool raise_unencodable(PyObject* text) noexcept;

// Whether a and b are both str (or subclasses) with the same text.
bool equal_str(PyObject* a, PyObject* b) noexcept;

// The interpreter's float conversion, no range check.
bool to_double(PyObject* object, double& out) noexcept;
// Absent (an empty slot or None), or a float conversion.
bool to_optional_double(PyObject* object, std::optional<double>& out) noexcept;

// Exactly True or False, or a numpy boolean scalar through its __bool__.
bool to_bool(PyObject* object, bool& out) noexcept;

// The n items of a tuple (or subclass) of exactly n items, borrowed.
bool tuple_items(PyObject* object, Py_ssize_t n, PyObject** items) noexcept;

// A length to reserve for: the sequence's own length, capped so that a lying
// __len__ cannot make us reserve a huge block up front; 0 when asking for it
// fails with an ordinary error. False, with the error pending, for any other
// failure (see clear_ordinary_error).
bool length_hint(PyObject* sequence, std::size_t& hint) noexcept;

// Any object that passes the interpreter's sequence test, but a str.
bool accept_sequence(PyObject* object) noexcept;

// Visits the items of a sequence (not a str) with the iterator protocol, in
// order: on_item(PyObject* borrowed) -> bool. Stops at the first false.
// on_start(size_t hint) is called once before the first item.
template <class OnStart, class OnItem>
bool for_each_item(PyObject* sequence, OnStart&& on_start, OnItem&& on_item) {
    if (!accept_sequence(sequence)) return false;
    std::size_t hint;
    if (!length_hint(sequence, hint)) return false;
    on_start(hint);
    Ref iterator = Ref::steal(PyObject_GetIter(sequence));
    if (!iterator) return ensure_error(), false;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!on_item(item.get())) return false;
    }
    return !PyErr_Occurred();
}

}  // namespace sable::py
