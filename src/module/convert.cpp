#include "convert.hpp"

#include <algorithm>
#include <new>

namespace sable::py {

bool to_bytes(PyObject* object, ByteSpan& out) noexcept {
    if (!PyBytes_Check(object)) return set_type_mismatch(object, "bytes");
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return false;
    out = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
    return true;
}

// The interpreter's encoder walks a str one code point at a time, with a
// branch on each one's length; for a long text that is not ASCII, having the
// text copied out as UCS-4 and encoding that here takes a half to a third of
// the instructions and fewer mispredicted branches. (An ASCII str keeps its
// UTF-8 form, which the encoder merely copies.) The UCS-4 copy is made in
// parts, which stay in the cache; the output block has room for four bytes
// per code point, and its pages past the encoding are never written (but
// for the last, which holds the closing NUL of the bytes object).
constexpr Py_ssize_t kCopyHereFrom = 1024;
constexpr Py_ssize_t kPart = 8192;

class TextMaker {
public:
    // Whether text is ASCII.
    static bool is_ascii(PyObject* text, bool& ascii) noexcept {
        PyObject* name = interned(Name::isascii);
        if (!name) return false;
        // str's own method, which a subclass cannot change.
        Ref answer = Ref::steal(PyObject_CallMethodObjArgs(reinterpret_cast<PyObject*>(&PyUnicode_Type), name,
                                                           text, nullptr));
        if (!answer) return false;
        ascii = answer.get() == Py_True;
        return true;
    }

    // The interpreter's strict encoding.
    static bool encoded_by_interpreter(PyObject* text, TextArg& out) noexcept {
        Ref encoded = Ref::steal(PyUnicode_AsUTF8String(text));
        if (!encoded) return ensure_error(), false;
        char* data;
        Py_ssize_t size;
        if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return false;
        out.text_ = language::Text::utf8({data, static_cast<std::size_t>(size)});
        out.owner_ = std::move(encoded);
        return true;
    }

    // The n code points of text, copied whole.
    static bool copied_code_points(PyObject* text, Py_ssize_t n, TextArg& out) noexcept {
        std::unique_ptr<std::uint32_t[], TextArg::Free> units(PyUnicode_AsUCS4Copy(text));
        if (!units) return ensure_error(), false;
        out.text_ = language::Text::code_points({units.get(), static_cast<std::size_t>(n)});
        out.units_ = std::move(units);
        return true;
    }

    // The UTF-8 form of the n code points of text, encoded here; `encoded`
    // is false, and out untouched, when the interpreter's encoder is to make
    // it (the text holds a surrogate, which has no UTF-8 form, or is too long
    // to size the block).
    static bool encoded_here(PyObject* text, Py_ssize_t n, TextArg& out, language::PendingScalars* scan,
                             bool& encoded) noexcept {
        encoded = false;
        if (n > PY_SSIZE_T_MAX / 4) return true;
        std::unique_ptr<std::uint32_t[]> units(new (std::nothrow) std::uint32_t[kPart]);
        if (!units) return PyErr_NoMemory(), false;
        // The block is a bytes object that no other code sees, filled in place.
        Ref block = Ref::steal(PyBytes_FromStringAndSize(nullptr, 4 * n));
        if (!block) return ensure_error(), false;
        language::Utf8Writer writer(PyBytes_AsString(block.get()), scan);
        try {
            for (Py_ssize_t from = 0; from < n; from += kPart) {
                const Py_ssize_t to = std::min(n, from + kPart);
                Ref part = Ref::steal(PyUnicode_Substring(text, from, to));
                if (!part || !PyUnicode_AsUCS4(part.get(), units.get(), kPart, 0)) return ensure_error(), false;
                if (!writer.add({units.get(), static_cast<std::size_t>(to - from)})) return true;
            }
        } catch (const std::bad_alloc&) {
            return PyErr_NoMemory(), false;
        }
        out.text_ = writer.finish();
        out.owner_ = std::move(block);
        encoded = true;
        return true;
    }
};

bool to_text(PyObject* object, TextArg& out, LongText form, language::PendingScalars* scan) noexcept {
    if (!PyUnicode_Check(object)) return set_type_mismatch(object, "str");
    const Py_ssize_t n = PyUnicode_GetLength(object);  // cannot fail for a str
    if (n >= kCopyHereFrom) {
        bool ascii;
        if (!TextMaker::is_ascii(object, ascii)) return false;
        if (!ascii) {
            if (form == LongText::kCodePoints) return TextMaker::copied_code_points(object, n, out);
            bool encoded;
            if (!TextMaker::encoded_here(object, n, out, scan, encoded)) return false;
            if (encoded) return true;
            // For a surrogate the interpreter's encoder raises its own error.
        }
    }
    return TextMaker::encoded_by_interpreter(object, out);
}

bool to_text_head(PyObject* object, TextHead& out) noexcept {
    out.size = 0;
    if (!PyUnicode_Check(object) || PyUnicode_GetLength(object) < kCopyHereFrom) return true;
    bool ascii;
    if (!TextMaker::is_ascii(object, ascii)) return false;
    if (ascii) return true;
    static_assert(language::kFormHead <= kCopyHereFrom);
    constexpr auto kHead = static_cast<Py_ssize_t>(language::kFormHead);
    Ref part = Ref::steal(PyUnicode_Substring(object, 0, kHead));
    if (!part || !PyUnicode_AsUCS4(part.get(), out.units, kHead, 0)) return ensure_error(), false;
    out.size = language::kFormHead;
    return true;
}

bool raise_unencodable(PyObject* text) noexcept {
    Ref encoded = Ref::steal(PyUnicode_AsUTF8String(text));
    if (encoded) fatal("the interpreter encoded a str whose code points are not all scalars");
    ensure_error();
    return false;
}

bool equal_str(PyObject* a, PyObject* b) noexcept {
    // Both are str, so neither the length nor the comparison can fail.
    return PyUnicode_Check(a) && PyUnicode_Check(b) &&
           (a == b || (PyUnicode_GetLength(a) == PyUnicode_GetLength(b) && PyUnicode_Compare(a, b) == 0));
}

bool to_double(PyObject* object, double& out) noexcept {
    double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

bool to_optional_double(PyObject* object, std::optional<double>& out) noexcept {
    if (!object || object == Py_None) {
        out.reset();
        return true;
    }
    double value;
    if (!to_double(object, value)) return false;
    out = value;
    return true;
}

namespace {

// Whether type.<name> is the str `expected`; a lookup that fails with an
// ordinary error counts as a different name. False with an error set only
// for any other failure.
bool attr_equals(PyObject* type, Name name, const char* expected, bool& equal) noexcept {
    PyObject* attr = interned(name);
    if (!attr) return false;
    Ref value = Ref::steal(PyObject_GetAttr(type, attr));
    if (!value) {
        equal = false;
        return clear_ordinary_error();
    }
    equal = PyUnicode_Check(value.get()) && PyUnicode_CompareWithASCIIString(value.get(), expected) == 0;
    return true;
}

bool is_numpy_bool(PyObject* object, bool& answer) noexcept {
    // The lookups may run a metaclass's Python code, which may give the object
    // another class and so drop the last other reference to this one.
    Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(object)));
    bool named = false, in_numpy = false;
    if (!attr_equals(type.get(), Name::name, "bool_", named)) return false;
    if (!named && !attr_equals(type.get(), Name::name, "bool", named)) return false;
    if (named && !attr_equals(type.get(), Name::module, "numpy", in_numpy)) return false;
    answer = in_numpy;
    return true;
}

}  // namespace

bool to_bool(PyObject* object, bool& out) noexcept {
    if (object == Py_True || object == Py_False) {
        out = object == Py_True;
        return true;
    }
    bool numpy_bool;
    if (!is_numpy_bool(object, numpy_bool)) return false;
    if (numpy_bool) {
        PyObject* method = interned(Name::bool_);
        if (!method) return false;
        Ref value = Ref::steal(PyObject_CallMethodObjArgs(object, method, nullptr));
        if (!value) return ensure_error(), false;
        if (value.get() == Py_True || value.get() == Py_False) {
            out = value.get() == Py_True;
            return true;
        }
    }
    return set_type_mismatch(object, "bool");
}

bool tuple_items(PyObject* object, Py_ssize_t n, PyObject** items) noexcept {
    if (!PyTuple_Check(object)) return set_type_mismatch(object, "tuple");
    Py_ssize_t size = PyTuple_Size(object);
    if (size != n) {
        raise_format(PyExc_ValueError, "expected tuple of length %zd, but got tuple of length %zd", n, size);
        return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) items[i] = PyTuple_GetItem(object, i);
    return true;
}

bool length_hint(PyObject* sequence, std::size_t& hint) noexcept {
    Py_ssize_t size = PyObject_Size(sequence);
    if (size < 0) {
        hint = 0;
        return clear_ordinary_error();
    }
    hint = std::min<std::size_t>(static_cast<std::size_t>(size), 1u << 16);
    return true;
}

bool accept_sequence(PyObject* object) noexcept {
    if (PyUnicode_Check(object)) {
        raise_message(PyExc_TypeError, "expected a sequence of items, not a str");
        return false;
    }
    if (!PySequence_Check(object)) return set_type_mismatch(object, "Sequence");
    return true;
}

}  // namespace sable::py
