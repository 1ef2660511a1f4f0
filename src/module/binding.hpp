// Argument binding from the static description of a callable. Every parameter
// may be given by position or by keyword; the first `required` are required,
// the rest are absent (null) when not given.
#pragma once

#include <cstddef>

#include "python.hpp"

namespace sable::py {

struct Signature {
    const char* name;             // "utf8_check", "__new__", "score", ...
    const char* owner;            // class name for methods and the constructor, else nullptr
    const char* const* params;    // parameter names, in order
    std::size_t count;            // number of parameters
    std::size_t required;         // leading parameters that must be given
};

// Fills slots[0 .. count) with borrowed references, null for an absent
// optional parameter. On failure returns false with a TypeError set.
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots);

}  // namespace sable::py
