#include "errors.hpp"

#include <cstdio>
#include <cstdlib>

#include "py_ref.hpp"

namespace sable::py {

PyObject* interned(Name name) noexcept {
    static PyObject* cache[5];
    static const char* const text[5] = {"__all__", "__name__", "__qualname__", "__module__",
                                        "__bool__"};
    auto i = static_cast<int>(name);
    if (!cache[i]) cache[i] = PyUnicode_InternFromString(text[i]);
    return cache[i];
}

bool set_type_mismatch(PyObject* object, const char* target) noexcept {
    if (object == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", target);
        return false;
    }
    PyObject* attr = interned(Name::qualname);
    Ref qualname = attr ? Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(object)), attr))
                        : Ref();
    if (qualname && PyUnicode_Check(qualname.get())) {
        PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname.get(), target);
    } else {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "'<failed to extract type name>' object is not an instance of '%s'",
                     target);
    }
    return false;
}

void reword_argument_error(const char* param) noexcept {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type != PyExc_TypeError) {  // a subclass passes unchanged
        PyErr_Restore(type, value, traceback);
        return;
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref caught = Ref::steal(value);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    Ref text = Ref::steal(PyObject_Str(caught.get()));
    if (!text) return;
    Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", param, text.get()));
    if (!message) return;
    Ref reworded = Ref::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    if (!reworded) return;
    if (PyObject* cause = PyException_GetCause(caught.get())) {
        PyException_SetCause(reworded.get(), cause);  // steals the new reference
    }
    PyErr_SetObject(PyExc_TypeError, reworded.get());
}

PyObject* ensure_error() noexcept {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
}

void fatal(const char* diagnostic) noexcept {
    std::fprintf(stderr, "_sable_core: fatal error: %s\n", diagnostic);
    std::fflush(stderr);
    std::abort();
}

}  // namespace sable::py
