// sable._engine: the native engine of the sable package. It maps the
// language model file (load, load_bytes: ModelSet) and rates text by its
// models with the interpreter lock released; the detection itself joins it
// here (see kFunctions). The engine is src/engine, which knows nothing of
// Python; this binding converts, calls and converts back.
#include <cstdint>

#include "engine/model_file.hpp"
#include "engine/unicode.hpp"
#include "engine_module/codec_functions.hpp"
#include "engine_module/detect.hpp"  // engine-decision: detect
#include "engine_module/guard.hpp"
#include "engine_module/model_set.hpp"
#include "engine_module/scan.hpp"  // switch: Scanner
#include "module/binding.hpp"
#include "module/errors.hpp"
#include "module/py_ref.hpp"

namespace sable::py {
namespace {

const char* const kCategoryParams[] = {"char"};
constexpr Signature kCategory{"general_category", nullptr, kCategoryParams, 1, 1};

// unicodedata.category of the engine's own table (its Unicode version is
// UNICODE_VERSION), for one character.
PyObject* general_category(PyObject*, PyObject* args, PyObject* kwargs) {
    return engine_guarded([&]() -> PyObject* {
        Slots<1> slot;
        if (!bind(kCategory, args, kwargs, slot)) return nullptr;
        if (!PyUnicode_Check(slot[0]) || PyUnicode_GetLength(slot[0]) != 1) {
            if (PyErr_Occurred()) return nullptr;
            if (PyUnicode_Check(slot[0])) {
                raise_message(PyExc_TypeError, "general_category() argument must be a unicode character");
            } else {
                set_type_mismatch(slot[0], "str");
                reword_argument_error("char");
            }
            return nullptr;
        }
        const Py_UCS4 c = PyUnicode_ReadChar(slot[0], 0);
        if (c == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) return nullptr;
        return PyUnicode_FromString(engine::unicode::category_name(engine::unicode::general_category(c)));
    });
}

// The module's functions. The detection (engine-decision) is added here:
// detect(models, data, ...) with models a ModelSet, read through
// model_file_of (model_set.hpp).
PyMethodDef kFunctions[] = {
    {"load", as_cfunction(load), METH_VARARGS | METH_KEYWORDS,
     "load(path)\n--\n\n"
     "Map the model file at path and check it: a ModelSet. RuntimeError names a file that is no valid model file."},
    {"load_bytes", as_cfunction(load_bytes), METH_VARARGS | METH_KEYWORDS,
     "load_bytes(data, name)\n--\n\n"
     "A ModelSet from a copy of the model file's bytes; name is the file's name for error messages."},
    // engine-decision: the decision in one call (detect.cpp).
    {"detect", as_cfunction(detect), METH_VARARGS | METH_KEYWORDS,
     "detect(models, data, encodings=None, languages=None)\n--\n\n"
     "The decision on data (bytes, bytearray or memoryview) with the models of a ModelSet, within the codecs "
     "allowed and preferring the languages given, the interpreter lock released: (encoding, language, "
     "confidence, bom, alternatives, language_confidence, declared, overruled), each alternative an (encoding, "
     "language, confidence); declared is the charset the data declares (None for none), overruled whether the "
     "answer goes against it."},
    {"general_category", as_cfunction(general_category), METH_VARARGS | METH_KEYWORDS,
     "general_category(char)\n--\n\n"
     "The Unicode general category of a character, from the engine's table (UNICODE_VERSION)."},
    {"decode", as_cfunction(decode_codec), METH_VARARGS | METH_KEYWORDS,
     "decode(codec, data, errors='strict')\n--\n\n"
     "data (bytes) decoded by the engine's decoder of codec (Python's canonical name), errors 'strict' or "
     "'replace': (text, status, position, end). status 'ok': all of it; 'invalid': the text before the "
     "error at data[position:end]; 'cut': the text before a character cut by the end at position."},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};

int module_exec(PyObject* module) noexcept {
    // As for _sable_core: the class and the model files live until the
    // process ends, which only the main interpreter (id 0) is sure to last.
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter < 0) return -1;
    if (interpreter != 0) {
        raise_message(PyExc_ImportError, "sable._engine can only be imported in the main interpreter");
        return -1;
    }
    PyObject* cls = model_set_class();
    if (!cls) return -1;
    Py_INCREF(cls);
    if (PyModule_AddObject(module, "ModelSet", cls) < 0) {
        Py_DECREF(cls);
        return -1;
    }
    PyObject* scanner = scanner_class_object();  // switch: the decision on data fed in pieces
    if (!scanner) return -1;
    Py_INCREF(scanner);
    if (PyModule_AddObject(module, "Scanner", scanner) < 0) {
        Py_DECREF(scanner);
        return -1;
    }
    if (PyModule_AddStringConstant(module, "UNICODE_VERSION", engine::unicode::unicode_version()) < 0) return -1;
    if (PyModule_AddIntConstant(module, "MODEL_FILE_VERSION", engine::kModelFileVersion) < 0) return -1;
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(+module_exec)},
    {0, nullptr},  // sentinel
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "sable._engine",
    "The native engine of sable: mapped language models and the rating of text by them.",
    0,
    kFunctions,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace sable::py

PyMODINIT_FUNC PyInit__engine(void) {
    return PyModuleDef_Init(&sable::py::module_def);
}
