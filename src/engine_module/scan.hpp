// Scanner: the decision on data fed in pieces (scan.cpp).
#pragma once

#include "module/python.hpp"

namespace sable::py {

// The class, made on first use and kept for the life of the process; null
// with an exception set when it cannot be made.
PyObject* scanner_class_object() noexcept;

}  // namespace sable::py
