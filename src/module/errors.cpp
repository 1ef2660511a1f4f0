/*
 * Sets, inspects and replaces the pending Python exception, the interpreter state through which
 * these functions work together. The raise helpers build a str and set it as the exception's
 * value, and the caller then reports failure by its own return value. Rewording takes the
 * exception out with take_error, builds a longer message and raises it again through
 * raise_with_cause. Except for fatal, the functions need the interpreter lock held.
 */
#include "errors.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "py_ref.hpp"

namespace sable::py {

PyObject* interned(Name name) noexcept {
    static PyObject* cache[6];
    // Indexed by the value of Name, so the order and both array sizes must follow that enum.
    static const char* const text[6] = {"__all__", "__name__", "__qualname__", "__module__",
                                        "__bool__", "isascii"};
    auto i = static_cast<int>(name);
    // A failed interning leaves the entry null, so the next call tries again.
    if (!cache[i]) cache[i] = PyUnicode_InternFromString(text[i]);
    return cache[i];
}

void raise_message(PyObject* type, const char* message) noexcept {
    Ref text = Ref::steal(PyUnicode_FromString(message));
    if (text) PyErr_SetObject(type, text.get());
}

void raise_format(PyObject* type, const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    Ref text = Ref::steal(PyUnicode_FromFormatV(format, args));
    va_end(args);
    if (text) PyErr_SetObject(type, text.get());
}

bool set_type_mismatch(PyObject* object, const char* target) noexcept {
    if (object == Py_None) {
        raise_format(PyExc_TypeError, "'None' is not an instance of '%s'", target);
        return false;
    }
    PyObject* attr = interned(Name::qualname);
    // The lookup may run a metaclass's Python code, which may give the object
    // another class and so drop the last other reference to this one.
    Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(object)));
    Ref qualname = attr ? Ref::steal(PyObject_GetAttr(type.get(), attr)) : Ref();
    if (qualname && PyUnicode_Check(qualname.get())) {
        raise_format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname.get(), target);
        return false;
    }
    // A qualname that was found but is not a str leaves no exception pending, so only a failed
    // lookup may go to clear_ordinary_error.
    if (!qualname && !clear_ordinary_error()) return false;
    raise_format(PyExc_TypeError, "'<failed to extract type name>' object is not an instance of '%s'", target);
    return false;
}

bool clear_ordinary_error() noexcept {
    // Needs a pending exception. MemoryError derives from Exception, hence its own test.
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
    PyErr_Clear();
    return true;
}

PyObject* take_error() noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return nullptr;
    // The fetched value may be null or a bare message until this makes it an exception instance,
    // which attaching the traceback requires.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value && traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
}

void raise_with_cause(PyObject* type, PyObject* message, PyObject* cause) noexcept {
    // Owned from the start, so that cause is released even if creating the exception fails.
    Ref owned_cause = Ref::steal(cause);
    Ref error = Ref::steal(PyObject_CallFunctionObjArgs(type, message, nullptr));
    if (!error) return;
    if (owned_cause) PyException_SetCause(error.get(), owned_cause.release());  // steals
    PyErr_SetObject(type, error.get());
}

void reword_argument_error(const char* param) noexcept {
    // Exactly TypeError: its subclasses and every other exception pass unchanged.
    if (PyErr_Occurred() != PyExc_TypeError) return;
    Ref caught = Ref::steal(take_error());
    Ref text = Ref::steal(PyObject_Str(caught.get()));
    // The original exception is already out of the indicator, so the one raised by its str() takes
    // its place.
    if (!text) return;
    Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", param, text.get()));
    if (!message) return;
    // PyException_GetCause gives a new reference or null, just what raise_with_cause takes over.
    raise_with_cause(PyExc_TypeError, message.get(), PyException_GetCause(caught.get()));
}

PyObject* ensure_error() noexcept {
    if (!PyErr_Occurred()) {
        raise_message(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
}

void fatal(const char* diagnostic) noexcept {
    std::fprintf(stderr, "_sable_core: fatal error: %s\n", diagnostic);
    std::fflush(stderr);
    std::abort();
}

}  // namespace sable::py
