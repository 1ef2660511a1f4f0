// detect(models, data), the module's entry point to the decision.
#pragma once

#include "module/python.hpp"

namespace sable::py {

PyObject* detect(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace sable::py
