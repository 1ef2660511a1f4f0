#include "convert.hpp"

#include <algorithm>
#include <new>

#include "utf8/encode.hpp"

namespace sable::py {

bool to_bytes(PyObject* object, ByteSpan& out) noexcept {
    if (!PyBytes_Check(object)) return set_type_mismatch(object, "bytes");
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return false;
    out = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
    return true;
}

namespace {

// The interpreter's encoder walks a str one code point at a time, with a
// branch on each one's length; for a long text that is not ASCII, having the
// text copied out as UCS-4 and encoding that here takes a half to a third of
// the instructions and fewer mispredicted branches. (An ASCII str keeps its
// UTF-8 form, which the encoder merely copies.) The UCS-4 copy is made in
// parts, which stay in the cache; the output block has room for four bytes
// per code point, and its pages past the encoding are never written (but
// for the last, which holds the closing NUL of the bytes object).
constexpr Py_ssize_t kEncodeHereFrom = 1024;
constexpr Py_ssize_t kPart = 8192;

// 1 or 0 for whether text is ASCII; -1 with an error set.
int is_ascii(PyObject* text) noexcept {
    PyObject* name = interned(Name::isascii);
    if (!name) return -1;
    // str's own method, which a subclass cannot change.
    Ref answer = Ref::steal(PyObject_CallMethodObjArgs(reinterpret_cast<PyObject*>(&PyUnicode_Type), name,
                                                       text, nullptr));
    if (!answer) return -1;
    return answer.get() == Py_True ? 1 : 0;
}

}  // namespace

// Encodes the n code points of text into out: 1 on success, 0 when the
// interpreter's encoder is to do it (the text holds a surrogate, which has no
// UTF-8 form, or is too long to size the block), -1 with an error set.
int encode_here(PyObject* text, Py_ssize_t n, Utf8& out, PartVisitor* visitor) noexcept {
    if (n > PY_SSIZE_T_MAX / 4) return 0;
    std::unique_ptr<uint32_t[]> units(new (std::nothrow) uint32_t[kPart]);
    if (!units) return PyErr_NoMemory(), -1;
    // The block is a bytes object that no other code sees, filled in place;
    // a copy that shares it (to_utf8_sharing) holds a reference, as it does
    // to the interpreter's encoding.
    Ref buffer = Ref::steal(PyBytes_FromStringAndSize(nullptr, 4 * n));
    if (!buffer) return ensure_error(), -1;
    char* const block = PyBytes_AsString(buffer.get());
    auto* const start = reinterpret_cast<std::uint8_t*>(block);
    std::uint8_t* o = start;
    for (Py_ssize_t from = 0; from < n; from += kPart) {
        const Py_ssize_t to = std::min(n, from + kPart);
        Ref part = Ref::steal(PyUnicode_Substring(text, from, to));
        if (!part || !PyUnicode_AsUCS4(part.get(), units.get(), kPart, 0)) return ensure_error(), -1;
        const auto size = static_cast<std::size_t>(to - from);
        if (visitor && !visitor->visit(visitor->context, {units.get(), size})) return -1;
        const std::size_t written = utf8::encode_utf8(units.get(), size, o);
        if (written == utf8::kNotScalars) return 0;
        o += written;
    }
    out.view_ = {block, static_cast<std::size_t>(o - start)};
    out.owner_ = std::move(buffer);
    if (visitor) visitor->visited = true;
    return 1;
}

bool to_utf8(PyObject* object, Utf8& out, PartVisitor* visitor) noexcept {
    if (!PyUnicode_Check(object)) return set_type_mismatch(object, "str");
    const Py_ssize_t n = PyUnicode_GetLength(object);  // cannot fail for a str
    if (n >= kEncodeHereFrom) {
        const int ascii = is_ascii(object);
        if (ascii < 0) return false;
        if (!ascii) {
            const int done = encode_here(object, n, out, visitor);
            if (done != 0) return done > 0;
            // For a surrogate the interpreter's encoder raises its own error.
        }
    }
    Ref encoded = Ref::steal(PyUnicode_AsUTF8String(object));
    if (!encoded) return ensure_error(), false;
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return false;
    out.view_ = {data, static_cast<std::size_t>(size)};
    out.owner_ = std::move(encoded);
    return true;
}

int to_ucs4(PyObject* object, bool (*wanted)(const void* context, std::span<const std::uint32_t> head),
            const void* context, bool keep_unwanted, Ucs4& out) noexcept {
    constexpr Py_ssize_t kHead = 256;
    static_assert(kHead <= kEncodeHereFrom);
    if (!PyUnicode_Check(object)) return 0;
    const Py_ssize_t n = PyUnicode_GetLength(object);
    if (n < kEncodeHereFrom) return 0;
    const int ascii = is_ascii(object);
    if (ascii < 0) return -1;
    if (ascii > 0) return 0;
    std::uint32_t head[kHead];
    Ref part = Ref::steal(PyUnicode_Substring(object, 0, kHead));
    if (!part || !PyUnicode_AsUCS4(part.get(), head, kHead, 0)) return ensure_error(), -1;
    const bool walk = wanted(context, std::span<const std::uint32_t>(head, kHead));
    if (!walk && !keep_unwanted) return 0;
    std::unique_ptr<std::uint32_t[], Ucs4::Free> units(PyUnicode_AsUCS4Copy(object));
    if (!units) return ensure_error(), -1;
    if (!keep_unwanted && !utf8::encodable(units.get(), static_cast<std::size_t>(n))) return 0;
    out.units_ = std::move(units);
    out.size_ = static_cast<std::size_t>(n);
    return walk ? 1 : 2;
}

std::optional<std::string_view> Ucs4::encode_utf8_in_place() noexcept {
    auto* const bytes = reinterpret_cast<std::uint8_t*>(units_.get());
    const std::size_t length = utf8::encode_utf8(units_.get(), size_, bytes);
    size_ = 0;
    if (length == utf8::kNotScalars) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

bool equal_str(PyObject* a, PyObject* b) noexcept {
    // Both are str, so neither the length nor the comparison can fail.
    return PyUnicode_Check(a) && PyUnicode_Check(b) &&
           (a == b || (PyUnicode_GetLength(a) == PyUnicode_GetLength(b) && PyUnicode_Compare(a, b) == 0));
}

bool to_utf8_sharing(PyObject* object, PyObject* done, const Utf8& done_copy, Utf8& out) noexcept {
    if (equal_str(object, done)) {
        out.view_ = done_copy.view_;
        out.owner_ = Ref::borrow(done_copy.owner_.get());
        return true;
    }
    return to_utf8(object, out);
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

bool refuse_non_sequence(PyObject* object) noexcept {
    if (PyUnicode_Check(object)) {
        raise_message(PyExc_TypeError, "expected a sequence of items, not a str");
        return true;
    }
    if (!PySequence_Check(object)) {
        set_type_mismatch(object, "Sequence");
        return true;
    }
    return false;
}

}  // namespace sable::py
