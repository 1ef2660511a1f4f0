// ModelSet: the Python face of a loaded model file (engine::ModelFile).
#pragma once

#include "engine/model_file.hpp"
#include "module/python.hpp"

namespace sable::py {

// The class, made on first use and kept for the life of the process; null
// with an exception set when it cannot be made.
PyObject* model_set_class() noexcept;

// The model file of a ModelSet, borrowed: valid while the object lives. Null,
// with a TypeError set, for any other object.
const engine::ModelFile* model_file_of(PyObject* object) noexcept;

// load(path) and load_bytes(data, name), the module's constructors of ModelSets.
PyObject* load(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* load_bytes(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace sable::py
