// The byte-statistics functions: bind `data`, run the kernel, build the result.
#include "byte_functions.hpp"

#include "binding.hpp"
#include "convert.hpp"
#include "bytes/byte_stats.hpp"
#include "utf8/validity.hpp"

namespace sable::py {
namespace {

const char* const kDataParam[] = {"data"};

// A new list of n zeros, made with two list operations rather than n item
// stores.
PyObject* zeros_list(Py_ssize_t n) noexcept {
    // The repeated list holds n references to one zero object. Sharing it is harmless because ints
    // are immutable and a later store replaces the reference, not the object.
    Ref one = Ref::steal(PyList_New(1));
    PyObject* zero = one ? PyLong_FromLong(0) : nullptr;
    if (!zero) return ensure_error(), nullptr;
    PyList_SetItem(one.get(), 0, zero);  // steals zero
    PyObject* list = PySequence_Repeat(one.get(), n);
    return list ? list : ensure_error();
}

PyObject* histogram_result(ByteSpan data) noexcept {
    std::uint64_t counts[256];
    bytes::byte_histogram(data.data, data.size, counts);
    // Each item store is a call. When most counts are 0 (short or
    // single-script input), start from a list of zeros and store the others,
    // found from the bytes themselves when there are fewer than 256.
    int used = 0;
    // For input under 256 bytes used stays 0, which selects the list of zeros however many
    // distinct bytes there are; the loop over the data below relies on that.
    if (data.size >= 256) {
        for (std::uint64_t c : counts) used += c != 0;
    }
    const bool sparse = used < 128;
    Ref list = Ref::steal(sparse ? zeros_list(256) : PyList_New(256));
    if (!list) return ensure_error();
    auto store = [&](std::size_t k) {
        PyObject* item = PyLong_FromUnsignedLongLong(counts[k]);
        // The comma expression makes this return a bool, like the other one, so the lambda's
        // return type can be deduced.
        if (!item) return ensure_error(), false;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), item);  // steals item, releases what it replaces
        return true;
    };
    if (data.size < 256) {
        for (std::size_t i = 0; i < data.size; ++i) {
            const std::uint8_t b = data.data[i];
            if (counts[b] == 0) continue;  // stored already
            if (!store(b)) return nullptr;
            // Clearing the count marks the byte as stored. For the bytes 5, 5, 9 the first 5
            // stores 2, the second is skipped and 9 stores 1.
            counts[b] = 0;
        }
    } else {
        for (std::size_t k = 0; k < 256; ++k) {
            // PyList_New leaves its items null, so the dense list needs every entry stored, zeros
            // included; only the sparse one may skip them.
            if ((!sparse || counts[k] != 0) && !store(k)) return nullptr;
        }
    }
    return list.release();
}

PyObject* utf8_check_result(ByteSpan data) noexcept {
    utf8::Utf8Validation v = utf8::validate_utf8(data.data, data.size);
    // The share of the data before the first error: a valid prefix of 3 in 4 bytes gives 0.75.
    // Empty data is valid UTF-8 and gets 1.0, which keeps the division away from a zero size.
    double share = v.valid ? 1.0 : static_cast<double>(v.valid_prefix) / static_cast<double>(data.size);
    Ref tuple = Ref::steal(PyTuple_New(2));
    if (!tuple) return ensure_error();
    PyObject* flag = PyBool_FromLong(v.valid);
    // The tuple takes over the flag here, so if making the float fails, releasing the tuple
    // releases the flag too.
    PyTuple_SetItem(tuple.get(), 0, flag);
    PyObject* ratio = PyFloat_FromDouble(share);
    if (!ratio) return ensure_error();
    PyTuple_SetItem(tuple.get(), 1, ratio);
    return tuple.release();
}

// Taking the kernel as a template argument gives each one its own function of the plain ByteSpan
// form that byte_function expects for Result.
template <double (*Kernel)(const std::uint8_t*, std::size_t) noexcept>
PyObject* ratio_result(ByteSpan data) noexcept {
    return new_float(Kernel(data.data, data.size));
}

PyObject* null_pattern_result(ByteSpan data) noexcept {
    PyObject* result = PyLong_FromLong(bytes::detect_null_pattern(data.data, data.size));
    return result ? result : ensure_error();
}

// Signature and result builder are template arguments because a C function pointer carries no
// state: each pair becomes a separate entry point. The slot is declared outside the conversion and
// holds the argument until Result has finished reading its bytes.
template <const Signature& Sig, PyObject* (*Result)(ByteSpan) noexcept>
PyObject* byte_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        Slots<1> slot;
        if (!bind(Sig, args, kwargs, slot)) return nullptr;
        ByteSpan data;
        if (!to_bytes(slot[0], data)) {
            reword_argument_error("data");
            return nullptr;
        }
        return Result(data);
    });
}

// NAME serves as the Python name, the name in binding errors and the start of the docstring. The
// Signature has static storage, which lets it be a template argument by reference, and its count
// of 1 must equal the size of Slots in byte_function, or bind ends in fatal.
#define SABLE_BYTE_FUNCTION(NAME, RESULT)                                                       \
    constexpr Signature k_##NAME{#NAME, nullptr, kDataParam, 1, 1};                            \
    PyMethodDef NAME##_def() {                                                                 \
        return {#NAME, as_cfunction(byte_function<k_##NAME, RESULT>),        \
                METH_VARARGS | METH_KEYWORDS | METH_STATIC, #NAME "(data)\n--\n\n"};           \
    }

// A further function needs a line here and an entry in defs below.
SABLE_BYTE_FUNCTION(byte_histogram, histogram_result)
SABLE_BYTE_FUNCTION(utf8_check, utf8_check_result)
SABLE_BYTE_FUNCTION(utf8_continuation_score, ratio_result<utf8::utf8_continuation_score>)
SABLE_BYTE_FUNCTION(high_byte_ratio, ratio_result<bytes::high_byte_ratio>)
SABLE_BYTE_FUNCTION(null_byte_ratio, ratio_result<bytes::null_byte_ratio>)
SABLE_BYTE_FUNCTION(cp1252_zone_ratio, ratio_result<bytes::cp1252_zone_ratio>)
SABLE_BYTE_FUNCTION(detect_null_pattern, null_pattern_result)

#undef SABLE_BYTE_FUNCTION

// Handed one by one to PyCMethod_New, which keeps pointers to them.
PyMethodDef defs[] = {
    byte_histogram_def(),    utf8_check_def(),        utf8_continuation_score_def(),
    high_byte_ratio_def(),   null_byte_ratio_def(),   cp1252_zone_ratio_def(),
    detect_null_pattern_def(),
};

}  // namespace

// The span views the static array itself, not a copy, so pointers taken to its elements stay valid
// after this returns.
std::span<PyMethodDef> byte_function_defs() noexcept { return defs; }

}  // namespace sable::py
