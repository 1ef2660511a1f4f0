// The C++/Python boundary of the engine's entry points.
#pragma once

#include <new>

#include "module/errors.hpp"

namespace sable::py {

// Runs the body of an entry point; a C++ exception never reaches the
// interpreter (running out of memory becomes MemoryError).
template <class Body>
auto engine_guarded(Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        raise_message(PyExc_SystemError, "sable._engine: unexpected internal error");
    }
    return decltype(body())();
}

}  // namespace sable::py
