// ModelSet: a model file mapped (or copied from bytes) and checked, and the
// rating of a text by one of its models with the interpreter lock released.
#include "engine_module/model_set.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/rating.hpp"
#include "engine_module/guard.hpp"
#include "module/binding.hpp"
#include "module/errors.hpp"
#include "module/py_ref.hpp"

namespace sable::py {
namespace {

// The memory comes from Python's allocator, so no C++ constructor or destructor runs for these
// fields. That is why they are raw pointers: new_set fills them and set_dealloc releases them by
// hand.
struct ModelSetObject {
    PyObject_HEAD
    engine::ModelFile* file;  // owned; null in an instance that load() did not make
    PyObject* name;           // str: the path or the name given, for messages
};

// Null until model_set_class() first succeeds, then kept. While it is null no ModelSet can exist,
// and checked_file refuses every object.
PyObject* set_class = nullptr;

// An unchecked cast: use it only on an object that checked_file has accepted, or on one being made
// or destroyed here.
ModelSetObject* as_set(PyObject* self) noexcept { return reinterpret_cast<ModelSetObject*>(self); }

// RuntimeError "{name}: {detail}" for a file that is no valid model file;
// OSError (with errno and the file name) for one that cannot be opened.
PyObject* raise_load_error(PyObject* name, const engine::LoadError& error) noexcept {
    // An open failure without a system error code has nothing to build an OSError from, so it is
    // reported as RuntimeError like a malformed file.
    if (error.kind == engine::LoadError::Kind::kOpen && error.os_error != 0) {
#if defined(_WIN32)
        return PyErr_SetExcFromWindowsErrWithFilenameObject(PyExc_OSError, error.os_error, name);
#else
        // The call below reads the error from errno, so it is set immediately before. Python picks
        // the subclass from it: ENOENT, for example, becomes FileNotFoundError.
        errno = error.os_error;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
#endif
    }
    raise_format(PyExc_RuntimeError, "%U: %s", name, error.detail);
    return nullptr;
}

// Takes over the file and adds its own reference to the name. On any early return the unique_ptr
// still owns the file and frees it.
PyObject* new_set(std::unique_ptr<engine::ModelFile> file, PyObject* name) noexcept {
    PyObject* cls = model_set_class();
    if (!cls) return nullptr;
    // Allocates through the type's slot instead of calling the class, because set_new refuses
    // every call.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(cls), Py_tp_alloc));
    if (!alloc) fatal("a heap type should have tp_alloc");
    // The allocator returns zeroed memory and takes a reference to the heap type, which
    // set_dealloc gives back.
    PyObject* self = alloc(reinterpret_cast<PyTypeObject*>(cls), 0);
    if (!self) return ensure_error();
    // Ownership passes to the instance only once it exists. Nothing from here on can fail, so no
    // half-filled object gets out.
    as_set(self)->file = file.release();
    Py_INCREF(name);
    as_set(self)->name = name;
    return self;
}

// ---- construction ---------------------------------------------------------

const char* const kLoadParams[] = {"path"};
constexpr Signature kLoad{"load", nullptr, kLoadParams, 1, 1};
const char* const kLoadBytesParams[] = {"data", "name"};
constexpr Signature kLoadBytes{"load_bytes", nullptr, kLoadBytesParams, 2, 2};

// Without this slot the class would inherit object's constructor, and ModelSet() would give an
// instance with a null file.
PyObject* set_new(PyTypeObject*, PyObject*, PyObject*) {
    raise_message(PyExc_TypeError, "ModelSet objects are made by sable._engine.load() and load_bytes()");
    return nullptr;
}

// The type is read first, because self is gone after free_slot, and its reference is dropped last,
// because the slot is looked up on it. Both fields may be null: delete and Py_XDECREF accept that.
void set_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete as_set(self)->file;
    Py_XDECREF(as_set(self)->name);
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    if (!free_slot) fatal("a heap type should have tp_free");
    free_slot(self);
    Py_DECREF(type);
}

// ---- methods --------------------------------------------------------------

const engine::ModelFile* checked_file(PyObject* self) noexcept {
    // The type test matters even though methods get a ModelSet as self: model_file_of passes in
    // whatever object the caller of a module function supplied.
    if (!set_class || !PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(set_class))) {
        set_type_mismatch(self, "ModelSet");
        return nullptr;
    }
    if (!as_set(self)->file) {
        raise_message(PyExc_TypeError, "ModelSet object has no models: it was not made by load()");
        return nullptr;
    }
    // Borrowed from the instance: the pointer is good only while self is alive, which the caller's
    // reference ensures during a call.
    return as_set(self)->file;
}

// The model that the str `id` names, or null with ValueError (TypeError for
// anything but a str).
const engine::ModelView* model_named(PyObject* self, const engine::ModelFile& file, PyObject* id) noexcept {
    // Checked before the conversion so that the TypeError can name the parameter; past this point
    // an unsuitable id is a ValueError.
    if (!PyUnicode_Check(id)) {
        set_type_mismatch(id, "str");
        reword_argument_error("model_id");
        return nullptr;
    }
    Ref utf8 = Ref::steal(PyUnicode_AsUTF8String(id));
    if (!utf8) {
        PyErr_Clear();  // a lone surrogate names no model either
    } else {
        char* data;
        Py_ssize_t size;
        if (PyBytes_AsStringAndSize(utf8.get(), &data, &size) < 0) return nullptr;
        if (const engine::ModelView* m = file.find({data, static_cast<size_t>(size)})) return m;
    }
    // Reached both for an id the file does not have and for one with no UTF-8 form. The message
    // uses the set's name, so the user sees which file was searched.
    raise_format(PyExc_ValueError, "model_id: no model %R in %U", id, as_set(self)->name);
    return nullptr;
}

const char* const kQualityParams[] = {"model_id", "text", "minimum"};
constexpr Signature kQuality{"quality", "ModelSet", kQualityParams, 3, 2};

// The code points of a str, copied (PyMem_Free them).
struct CodePoints {
    // PyUnicode_AsUCS4Copy allocates with PyMem_Malloc, so the default deleter would be the wrong
    // one. PyMem_Free needs the interpreter lock, so a CodePoints must be destroyed with the lock
    // held.
    struct Free {
        void operator()(Py_UCS4* p) const noexcept { PyMem_Free(p); }
    };
    std::unique_ptr<Py_UCS4, Free> data;
    size_t size = 0;
};

// The copy gives the rating one fixed width of four bytes per code point, however the str is
// stored, and a buffer it can read without the lock.
bool to_code_points(PyObject* text, CodePoints& out) noexcept {
    if (!PyUnicode_Check(text)) {
        set_type_mismatch(text, "str");
        reword_argument_error("text");
        return false;
    }
    const Py_ssize_t n = PyUnicode_GetLength(text);
    if (n < 0) return false;
    out.data.reset(PyUnicode_AsUCS4Copy(text));  // n + 1 code points, the last 0
    if (!out.data) return false;
    // The size leaves out the terminator: "abc" is copied as four units and has size 3.
    out.size = static_cast<size_t>(n);
    return true;
}

// Everything that needs Python objects happens before or after the rating: arguments are checked
// and the text copied first, then the lock is released for rate() alone, and the result tuple is
// built once it is held again.
PyObject* set_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    return engine_guarded([&]() -> PyObject* {
        Slots<3> slot;
        if (!bind(kQuality, args, kwargs, slot)) return nullptr;
        const engine::ModelFile* file = checked_file(self);
        if (!file) return nullptr;
        const engine::ModelView* model = model_named(self, *file, slot[0]);
        if (!model) return nullptr;
        CodePoints text;
        if (!to_code_points(slot[1], text)) return nullptr;
        std::optional<double> minimum;
        if (slot[2] && slot[2] != Py_None) {
            const double value = PyFloat_AsDouble(slot[2]);
            // -1.0 is both a legal minimum and the error return of PyFloat_AsDouble, so only a
            // pending exception tells them apart.
            if (value == -1.0 && PyErr_Occurred()) {
                reword_argument_error("minimum");
                return nullptr;
            }
            minimum = value;
        }
        static_assert(sizeof(Py_UCS4) == sizeof(char32_t));
        const std::span<const char32_t> units(reinterpret_cast<const char32_t*>(text.data.get()), text.size);
        // Declared outside the block so that it outlives the unlocked scope; the Python floats may
        // be made only after that scope has ended.
        std::optional<engine::Rating> rating;
        {
            UnlockedScope unlocked;
            rating = engine::rate(*model, units, minimum);
        }
        if (!rating) Py_RETURN_NONE;
        Ref quality = Ref::steal(new_float(rating->quality));
        // `bad` stays null if either float fails, and no second float is attempted while an
        // exception is pending, so one test covers both.
        Ref bad = quality ? Ref::steal(new_float(rating->bad_share)) : Ref();
        if (!bad) return nullptr;
        return PyTuple_Pack(2, quality.get(), bad.get());
    });
}

const char* const kInfoParams[] = {"model_id"};
constexpr Signature kInfo{"info", "ModelSet", kInfoParams, 1, 1};

// A dict of the model's description: language, script, typical, spread,
// max_weight, letters (a str, in code point order) and pairs (their count).
PyObject* set_info(PyObject* self, PyObject* args, PyObject* kwargs) {
    return engine_guarded([&]() -> PyObject* {
        Slots<1> slot;
        if (!bind(kInfo, args, kwargs, slot)) return nullptr;
        const engine::ModelFile* file = checked_file(self);
        if (!file) return nullptr;
        const engine::ModelView* model = model_named(self, *file, slot[0]);
        if (!model) return nullptr;
        // One element more than the letters keeps the array from being empty for a model without
        // any. The extra element is neither written nor read.
        std::unique_ptr<char32_t[]> letters(new char32_t[model->letter_count() + 1]);
        for (uint32_t i = 0; i < model->letter_count(); ++i) letters[i] = model->letter(i);
        int native = -1 + 2 * (std::endian::native == std::endian::big);  // -1 little, 1 big
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return ensure_error();
        // Takes over the reference to `value`, which PyDict_SetItemString does not steal. A null
        // value means its construction failed, and gives false with that exception still set.
        auto put = [&](const char* key, PyObject* value) {
            Ref owned = Ref::steal(value);
            return owned && PyDict_SetItemString(dict.get(), key, owned.get()) == 0;
        };
        auto text = [](std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); };
        // The && chain evaluates left to right and stops at the first failure, so no further value
        // is made while an exception is pending.
        const bool ok =
            put("language", text(model->language())) && put("script", text(model->script())) &&
            put("typical", PyFloat_FromDouble(model->typical())) && put("spread", PyFloat_FromDouble(model->spread())) &&
            put("max_weight", PyFloat_FromDouble(model->max_weight())) &&
            put("letters", PyUnicode_DecodeUTF32(reinterpret_cast<const char*>(letters.get()),
                                                 static_cast<Py_ssize_t>(model->letter_count()) * 4, "strict",
                                                 &native)) &&
            put("pairs", PyLong_FromUnsignedLong(model->pair_count()));
        if (!ok) return ensure_error();
        return dict.release();
    });
}

// Builds a new tuple on each access. If an item fails, the Ref drops the partly filled tuple,
// whose unset places are null and are skipped.
PyObject* get_ids(PyObject* self, void*) {
    return engine_guarded([&]() -> PyObject* {
        const engine::ModelFile* file = checked_file(self);
        if (!file) return nullptr;
        const auto models = file->models();
        Ref ids = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(models.size())));
        if (!ids) return ensure_error();
        for (size_t i = 0; i < models.size(); ++i) {
            const std::string_view id = models[i].id();
            PyObject* item = PyUnicode_FromStringAndSize(id.data(), static_cast<Py_ssize_t>(id.size()));
            if (!item) return ensure_error();
            PyTuple_SetItem(ids.get(), static_cast<Py_ssize_t>(i), item);  // steals item
        }
        return ids.release();
    });
}

PyObject* get_name(PyObject* self, void*) {
    if (!checked_file(self)) return nullptr;
    Py_INCREF(as_set(self)->name);
    return as_set(self)->name;
}

PyObject* get_mapped(PyObject* self, void*) {
    const engine::ModelFile* file = checked_file(self);
    if (!file) return nullptr;
    return PyBool_FromLong(file->mapped());
}

// ---- the class ------------------------------------------------------------

PyMethodDef methods[] = {
    {"quality", as_cfunction(set_quality), METH_VARARGS | METH_KEYWORDS,
     "quality($self, model_id, text, minimum=None)\n--\n\n"
     "(quality, bad share) of text in the model, or None when it cannot reach minimum."},
    {"info", as_cfunction(set_info), METH_VARARGS | METH_KEYWORDS,
     "info($self, model_id)\n--\n\n"
     "The model's language, script, typical, spread, max_weight, letters and pair count."},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};

// The null setters make all three attributes read-only from Python.
PyGetSetDef getset[] = {
    {"ids", get_ids, nullptr, "The ids of the models, in the file's order.", nullptr},
    {"name", get_name, nullptr, "The file's path, or the name given to load_bytes().", nullptr},
    {"mapped", get_mapped, nullptr, "Whether the models are mapped from the file rather than copied.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("The language models of a model file, read in place and shared by every thread.")},
    {Py_tp_new, reinterpret_cast<void*>(+set_new)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(+set_dealloc)},
    {0, nullptr},  // sentinel
};

// Without Py_TPFLAGS_BASETYPE Python code cannot subclass ModelSet. The item size is 0 because
// instances have a fixed size.
PyType_Spec type_spec = {"sable._engine.ModelSet", sizeof(ModelSetObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// Returns a borrowed reference. A failed creation leaves set_class null with an exception set, so
// the next call tries again. The interpreter lock must be held, as it is what keeps two threads
// from both creating the class.
PyObject* model_set_class() noexcept {
    if (!set_class) set_class = PyType_FromSpec(&type_spec);
    return set_class;
}

// Gives the module's other functions the same checks as the methods; on null the exception is set
// and the caller may reword it for its own parameter.
const engine::ModelFile* model_file_of(PyObject* object) noexcept { return checked_file(object); }

PyObject* load(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return engine_guarded([&]() -> PyObject* {
        Slots<1> slot;
        if (!bind(kLoad, args, kwargs, slot)) return nullptr;
        PyObject* converted = nullptr;
        // Accepts str, bytes or a path-like object and refuses an embedded null, so the bytes can
        // be passed on as a C string.
        if (!PyUnicode_FSConverter(slot[0], &converted)) {
            reword_argument_error("path");
            return nullptr;
        }
        Ref path = Ref::steal(converted);  // bytes
        char* data;
        Py_ssize_t size;
        if (PyBytes_AsStringAndSize(path.get(), &data, &size) < 0) return nullptr;
        // Decoded before the lock is released, since both outcomes below need the name as a str:
        // the error message and the new set.
        Ref name = Ref::steal(PyUnicode_DecodeFSDefaultAndSize(data, size));
        if (!name) return nullptr;
        engine::LoadError error;
        std::unique_ptr<engine::ModelFile> file;
        {
            // `data` points into the bytes object that `path` holds, so it stays valid while other
            // threads run. A failure is only recorded in `error`; the exception is raised after
            // the lock is back.
            UnlockedScope unlocked;  // the checksum reads the whole file
            file = engine::ModelFile::open(data, error);
        }
        if (!file) return raise_load_error(name.get(), error);
        return new_set(std::move(file), name.get());
    });
}

PyObject* load_bytes(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return engine_guarded([&]() -> PyObject* {
        Slots<2> slot;
        if (!bind(kLoadBytes, args, kwargs, slot)) return nullptr;
        if (!PyBytes_Check(slot[0])) {
            set_type_mismatch(slot[0], "bytes");
            reword_argument_error("data");
            return nullptr;
        }
        if (!PyUnicode_Check(slot[1])) {
            set_type_mismatch(slot[1], "str");
            reword_argument_error("name");
            return nullptr;
        }
        char* data;
        Py_ssize_t size;
        if (PyBytes_AsStringAndSize(slot[0], &data, &size) < 0) return nullptr;
        engine::LoadError error;
        // The copy is made with the lock held: bytes are immutable, but the
        // object must not be read once another thread may drop it.
        std::unique_ptr<engine::ModelFile> file = engine::ModelFile::from_bytes(
            {reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size)}, error);
        if (!file) return raise_load_error(slot[1], error);
        // slot[1] is only borrowed from the call, which is enough because new_set takes its own
        // reference to the name.
        return new_set(std::move(file), slot[1]);
    });
}

}  // namespace sable::py
