// Argument binding from the static description of a callable. Every parameter
// may be given by position or by keyword; the first `required` are required,
// the rest are absent (null) when not given.
#pragma once

#include <cstddef>

#include "errors.hpp"
#include "py_ref.hpp"
#include "python.hpp"

namespace sable::py {

struct Signature {
    const char* name;             // "utf8_check", "__new__", "score", ...
    const char* owner;            // class name for methods and the constructor, else nullptr
    const char* const* params;    // parameter names, in order
    std::size_t count;            // number of parameters
    std::size_t required;         // leading parameters that must be given
};

// The bound arguments of one call, one slot per parameter. A filled slot owns
// its reference until the call returns: a keyword argument's other reference
// may be the caller's dict alone, which Python code run by the conversions
// (__float__, __len__, classify, another thread) can empty.
template <std::size_t N>
class Slots {
public:
    PyObject* operator[](std::size_t i) const noexcept { return refs_[i].get(); }
    Ref* data() noexcept { return refs_; }

private:
    Ref refs_[N];
};

// Fills slots[0 .. sig.count) with the call's arguments, null for an absent
// optional parameter. On failure returns false with a TypeError set.
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, Ref* slots);

template <std::size_t N>
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, Slots<N>& slots) {
    if (sig.count != N) fatal("a callable binds into slots of another size");
    return bind(sig, args, kwargs, slots.data());
}

}  // namespace sable::py
