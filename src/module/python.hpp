// The one way this module includes the interpreter's headers: limited API
// (Py_LIMITED_API is set by the build), sizes as Py_ssize_t.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if !defined(Py_LIMITED_API) || Py_LIMITED_API + 0 != 0x03090000
#error "_sable_core is built against the 3.9 stable ABI"
#endif

namespace sable::py {
// Method tables store every function as PyCFunction; the flags tell the
// interpreter the real signature.
template <class Function>
PyCFunction as_cfunction(Function* function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}
}  // namespace sable::py
