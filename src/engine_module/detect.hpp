// detect(models, data), the module's entry point to the decision.
#pragma once

#include <memory>

#include "engine/decide.hpp"
#include "module/python.hpp"

namespace sable::py {

PyObject* detect(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

// Shared with the Scanner (scan.cpp), which decides on data fed in pieces.
// The call's hints from its encodings= and languages= (None or absent: no
// hint); false with an exception set.
bool to_hints(PyObject* encodings, PyObject* languages, engine::Hints& hints);
// The engine of a model file, made once; null with an exception set.
std::shared_ptr<const engine::Engine> engine_for(const engine::ModelFile& file);
// The answer as (encoding, language, confidence, bom, alternatives, declared,
// overruled).
PyObject* new_answer(const engine::Answer& a) noexcept;

}  // namespace sable::py
