// The byte-statistics functions: bind `data`, run the kernel, build the result.
#include "byte_functions.hpp"

#include "binding.hpp"
#include "convert.hpp"
#include "utf8/byte_stats.hpp"

namespace sable::py {
namespace {

const char* const kDataParam[] = {"data"};

PyObject* new_float(double value) noexcept {
    PyObject* result = PyFloat_FromDouble(value);
    return result ? result : ensure_error();
}

PyObject* histogram_result(ByteSpan data) noexcept {
    std::uint64_t counts[256];
    utf8::byte_histogram(data.data, data.size, counts);
    Ref list = Ref::steal(PyList_New(256));
    if (!list) return ensure_error();
    for (Py_ssize_t k = 0; k < 256; ++k) {
        PyObject* item = PyLong_FromUnsignedLongLong(counts[k]);
        if (!item) return ensure_error();
        PyList_SetItem(list.get(), k, item);  // steals item
    }
    return list.release();
}

PyObject* utf8_check_result(ByteSpan data) noexcept {
    utf8::Utf8Validation v = utf8::validate_utf8(data.data, data.size);
    double share = v.valid ? 1.0 : static_cast<double>(v.valid_prefix) / static_cast<double>(data.size);
    Ref tuple = Ref::steal(PyTuple_New(2));
    if (!tuple) return ensure_error();
    PyObject* flag = PyBool_FromLong(v.valid);
    PyTuple_SetItem(tuple.get(), 0, flag);
    PyObject* ratio = PyFloat_FromDouble(share);
    if (!ratio) return ensure_error();
    PyTuple_SetItem(tuple.get(), 1, ratio);
    return tuple.release();
}

template <double (*Kernel)(const std::uint8_t*, std::size_t) noexcept>
PyObject* ratio_result(ByteSpan data) noexcept {
    return new_float(Kernel(data.data, data.size));
}

PyObject* null_pattern_result(ByteSpan data) noexcept {
    PyObject* result = PyLong_FromLong(utf8::detect_null_pattern(data.data, data.size));
    return result ? result : ensure_error();
}

template <const Signature& Sig, PyObject* (*Result)(ByteSpan) noexcept>
PyObject* byte_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        PyObject* slot[1];
        if (!bind(Sig, args, kwargs, slot)) return nullptr;
        ByteSpan data;
        if (!to_bytes(slot[0], data)) {
            reword_argument_error("data");
            return nullptr;
        }
        return Result(data);
    });
}

#define SABLE_BYTE_FUNCTION(NAME, RESULT)                                                       \
    constexpr Signature k_##NAME{#NAME, nullptr, kDataParam, 1, 1};                            \
    PyMethodDef NAME##_def() {                                                                 \
        return {#NAME, as_cfunction(byte_function<k_##NAME, RESULT>),        \
                METH_VARARGS | METH_KEYWORDS | METH_STATIC, #NAME "(data)\n--\n\n"};           \
    }

SABLE_BYTE_FUNCTION(byte_histogram, histogram_result)
SABLE_BYTE_FUNCTION(utf8_check, utf8_check_result)
SABLE_BYTE_FUNCTION(utf8_continuation_score, ratio_result<utf8::utf8_continuation_score>)
SABLE_BYTE_FUNCTION(high_byte_ratio, ratio_result<utf8::high_byte_ratio>)
SABLE_BYTE_FUNCTION(null_byte_ratio, ratio_result<utf8::null_byte_ratio>)
SABLE_BYTE_FUNCTION(cp1252_zone_ratio, ratio_result<utf8::cp1252_zone_ratio>)
SABLE_BYTE_FUNCTION(detect_null_pattern, null_pattern_result)

#undef SABLE_BYTE_FUNCTION

// Handed one by one to PyCMethod_New, which keeps pointers to them.
PyMethodDef defs[] = {
    byte_histogram_def(),    utf8_check_def(),        utf8_continuation_score_def(),
    high_byte_ratio_def(),   null_byte_ratio_def(),   cp1252_zone_ratio_def(),
    detect_null_pattern_def(),
};

}  // namespace

std::span<PyMethodDef> byte_function_defs() noexcept { return defs; }

}  // namespace sable::py
