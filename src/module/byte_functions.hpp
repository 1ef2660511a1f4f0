#pragma once

#include <span>

#include "python.hpp"

namespace sable::py {

// The seven byte-statistics functions, in the order the module adds them.
std::span<PyMethodDef> byte_function_defs() noexcept;

}  // namespace sable::py
