// The engine's decoders seen from Python (engine/codecs.hpp), so that tests
// can hold them to Python's own codecs.
#pragma once

#include "module/python.hpp"

namespace sable::py {

// decode(codec, data, errors="strict") -> (text, status, position, end)
PyObject* decode_codec(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace sable::py
