#pragma once

#include "python.hpp"

namespace sable::py {

// The NgramModel class, created on first need and kept for the life of the
// process. Returns a borrowed reference, or null with an exception set.
PyObject* ngram_model_class() noexcept;

}  // namespace sable::py
