// Conversions from Python objects to the values the kernels use. Each returns
// false with a Python exception set when the object is refused; the caller
// passes argument errors through reword_argument_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "errors.hpp"
#include "py_ref.hpp"

namespace sable::py {

struct ByteSpan {
    const std::uint8_t* data;
    std::size_t size;
};

// An instance of bytes or of a subclass, read in place.
bool to_bytes(PyObject* object, ByteSpan& out) noexcept;

// To be shown the code points of a long text that to_utf8 encodes here: each
// part, in order, goes to visit(context, part) before it is encoded, and a
// false return, with an error set, fails the conversion. to_utf8 sets visited
// when it has shown the whole text (and succeeded).
struct PartVisitor {
    bool (*visit)(void* context, std::span<const std::uint32_t> part) noexcept;
    void* context;
    bool visited = false;
};

// A private UTF-8 copy of a str, exactly the bytes of the strict encoder: a
// bytes object from the interpreter's encoder, or one filled here from the
// interpreter's UCS-4 copy of the text, of which the view is the filled
// part. Only this call references it, so it may be read with the interpreter
// lock released.
class Utf8 {
public:
    std::string_view view() const noexcept { return view_; }

private:
    friend bool to_utf8(PyObject*, Utf8&, PartVisitor*) noexcept;
    friend bool to_utf8_sharing(PyObject*, PyObject*, const Utf8&, Utf8&) noexcept;
    friend int encode_here(PyObject*, Py_ssize_t, Utf8&, PartVisitor*) noexcept;
    Ref owner_;
    std::string_view view_;
};
bool to_utf8(PyObject* object, Utf8& out, PartVisitor* visitor = nullptr) noexcept;
// The same conversion for a str that may equal `done`, a str converted
// before into done_copy: an equal one shares that copy, as its encoding
// would be the same bytes. (The two texts of a quality call often are.)
bool to_utf8_sharing(PyObject* object, PyObject* done, const Utf8& done_copy, Utf8& out) noexcept;
// Whether a and b are both str (or subclasses) with the same text.
bool equal_str(PyObject* a, PyObject* b) noexcept;

// A private copy of the code points of a str, one per 32-bit unit, made by
// the interpreter (PyUnicode_AsUCS4Copy), for walks that need no decoding or
// to be encoded as UTF-8 without the lock; empty when not made. Only this
// call references it, so it may be read with the interpreter lock released;
// it is freed with the lock held.
class Ucs4 {
public:
    std::span<const std::uint32_t> view() const noexcept { return {units_.get(), size_}; }
    bool empty() const noexcept { return !units_; }
    // Encodes the code points as UTF-8 over their own block and returns that
    // encoding, which lives as long as this copy; the units are gone (view()
    // is empty). Needs no interpreter lock, so the text's UTF-8 form can be
    // made after the lock is released. std::nullopt when they hold a
    // surrogate (or a value above U+10FFFF), which has no UTF-8 form.
    std::optional<std::string_view> encode_utf8_in_place() noexcept;

private:
    friend int to_ucs4(PyObject*, bool (*)(const void*, std::span<const std::uint32_t>), const void*, bool,
                       Ucs4&) noexcept;
    struct Free {
        void operator()(std::uint32_t* p) const noexcept { PyMem_Free(p); }
    };
    std::unique_ptr<std::uint32_t[], Free> units_;
    std::size_t size_ = 0;
};
// Copies a str out as UCS-4 when it is one of the texts that to_utf8 would
// encode here (long, not ASCII, no surrogate) and wanted(context, head) says
// yes for its first 256 code points: 1 when copied, 0 when not (to_utf8 is
// then to convert it, or to report what is wrong with it), -1 with an error
// set. With keep_unwanted, such a text that wanted() refuses is copied all
// the same, to be encoded in place later, and 2 is returned; the copy is then
// not checked for surrogates (encodable is the caller's to call), 1 or 2.
int to_ucs4(PyObject* object, bool (*wanted)(const void* context, std::span<const std::uint32_t> head),
            const void* context, bool keep_unwanted, Ucs4& out) noexcept;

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

bool refuse_non_sequence(PyObject* object) noexcept;  // sets the error; false

// Visits the items of a sequence (not a str) with the iterator protocol, in
// order: on_item(PyObject* borrowed) -> bool. Stops at the first false.
// on_start(size_t hint) is called once before the first item.
template <class OnStart, class OnItem>
bool for_each_item(PyObject* sequence, OnStart&& on_start, OnItem&& on_item) {
    if (refuse_non_sequence(sequence)) return false;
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
