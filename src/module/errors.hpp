// Error reporting shared by every callable: the fixed messages, the rule that
// names the argument whose conversion failed, and the C++/Python boundary.
#pragma once

#include <new>

#include "python.hpp"

namespace sable::py {

// Attribute names the module reads, interned on first use and kept for the
// life of the process.
enum class Name { all, name, qualname, module, bool_, isascii };
PyObject* interned(Name name) noexcept;  // borrowed; null with an error set

// Raise type(message). If the message cannot be created, the MemoryError
// stays pending: 3.9 and 3.10 would replace it with an empty `type()`.
void raise_message(PyObject* type, const char* message) noexcept;
void raise_format(PyObject* type, const char* format, ...) noexcept;

// TypeError "'{qualname}' object is not an instance of '{target}'", or
// "'None' is not an instance of '{target}'". Always returns false. When the
// qualname lookup fails with more than an ordinary error (see
// clear_ordinary_error), that exception is raised instead.
bool set_type_mismatch(PyObject* object, const char* target) noexcept;

// For a failed lookup whose failure the module may ignore (a length hint, a
// type's name): clears the pending exception and returns true when it is an
// ordinary error, an Exception other than MemoryError. Anything else
// (KeyboardInterrupt, SystemExit, MemoryError, any other BaseException) stays
// pending and false is returned: it must end the call.
bool clear_ordinary_error() noexcept;

// Applied to the exception raised while converting the argument `param`: an
// exception of exactly TypeError becomes a new TypeError "argument '{param}':
// {message}" that keeps the original's __cause__; anything else stays as is.
void reword_argument_error(const char* param) noexcept;

// Takes the pending exception out of the error indicator, normalized, as a
// new reference (null when none is pending).
PyObject* take_error() noexcept;

// Raises type(message) with `cause` as its __cause__; steals `cause`, which
// may be null.
void raise_with_cause(PyObject* type, PyObject* message, PyObject* cause) noexcept;

// For a C-API call that returned null: makes sure an exception is set
// (SystemError when the callee set none). Always returns nullptr.
PyObject* ensure_error() noexcept;

// A new float, or null with the interpreter's error set.
inline PyObject* new_float(double value) noexcept {
    PyObject* result = PyFloat_FromDouble(value);
    return result ? result : ensure_error();
}

// Ends the process for an internal invariant that no input can break.
[[noreturn]] void fatal(const char* diagnostic) noexcept;

// Runs the body of an entry point; a C++ exception never reaches the
// interpreter (running out of memory becomes MemoryError).
template <class Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        raise_message(PyExc_SystemError, "_sable_core: unexpected internal error");
    }
    return decltype(body())();
}

}  // namespace sable::py
