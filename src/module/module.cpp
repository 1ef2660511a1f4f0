// _sable_core: the native core of an encoding detector. Byte statistics over
// bytes objects (UTF-8 validity, a UTF-8-shape score, a byte histogram, byte
// class shares, UTF-16/32 layout) and NgramModel, a character-pair language
// model that rates decoded text with the interpreter lock released.
#include <cstdint>

#include "byte_functions.hpp"
#include "errors.hpp"
#include "ngram_type.hpp"
#include "py_ref.hpp"

namespace sable::py {
namespace {

// Adds one public name: appended to __all__ (created when missing), then set
// as an attribute.
int add_to_module(PyObject* module, PyObject* name, PyObject* value) noexcept {
    PyObject* all_name = interned(Name::all);
    if (!all_name) return -1;
    Ref all = Ref::steal(PyObject_GetAttr(module, all_name));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttr(module, all_name, all.get()) < 0) return -1;
    } else if (!PyList_Check(all.get())) {
        set_type_mismatch(all.get(), "list");
        return -1;
    }
    if (PyList_Append(all.get(), name) < 0) return -1;
    return PyObject_SetAttr(module, name, value);
}

int module_exec(PyObject* module) noexcept {
    if (!PyModule_Check(module)) {
        set_type_mismatch(module, "module");
        return -1;
    }
    // The class and every model live until the process ends, and a
    // sub-interpreter may end at any time: only the main interpreter (id 0),
    // which lasts as long as the process, may import the module. A
    // sub-interpreter's import fails and takes nothing from the main one.
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter < 0) return -1;
    if (interpreter != 0) {
        raise_message(PyExc_ImportError, "_sable_core can only be imported in the main interpreter");
        return -1;
    }
    PyObject* model_class = ngram_model_class();
    if (!model_class) return -1;
    Ref class_name = Ref::steal(PyUnicode_FromString("NgramModel"));
    if (!class_name || add_to_module(module, class_name.get(), model_class) < 0) return -1;

    for (PyMethodDef& def : byte_function_defs()) {
        Ref module_name = Ref::steal(PyModule_GetNameObject(module));
        if (!module_name) return -1;
        Ref function = Ref::steal(PyCMethod_New(&def, module, module_name.get(), nullptr));
        if (!function) return -1;
        PyObject* name_attr = interned(Name::name);
        if (!name_attr) return -1;
        Ref name = Ref::steal(PyObject_GetAttr(function.get(), name_attr));
        if (!name) return -1;
        if (!PyUnicode_Check(name.get())) {
            set_type_mismatch(name.get(), "str");
            return -1;
        }
        if (add_to_module(module, name.get(), function.get()) < 0) return -1;
    }
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(+module_exec)},
    {0, nullptr},  // sentinel
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_sable_core",
    "",
    0,
    nullptr,  // functions are added by module_exec
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace sable::py

PyMODINIT_FUNC PyInit__sable_core(void) {
    return PyModuleDef_Init(&sable::py::module_def);
}
