// Scanner: the decision on data that comes in pieces (a stream, a file, a
// Detector's chunks, a buffer read in bounded pieces). It keeps a copy of
// the first engine::kSampleBytes, the sample, and the byte statistics of all
// the data (engine::Scanner), never the data itself; detect() then gives what
// detect(models, data) gives for the pieces joined.
#include "engine_module/scan.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/decide.hpp"
#include "engine_module/detect.hpp"
#include "engine_module/guard.hpp"
#include "engine_module/model_set.hpp"
#include "module/binding.hpp"
#include "module/errors.hpp"
#include "module/py_ref.hpp"

namespace sable::py {
namespace {

// Pieces of bytes at least this long are counted with the interpreter lock
// released; shorter ones cost less than the handoff.
constexpr size_t kUnlockedBytes = 16 * 1024;

struct ScanState {
    std::vector<uint8_t> sample;
    engine::Scanner scanner;
    uint64_t length = 0;     // written with the interpreter lock held, for `length`
    bool scanning = false;  // the data outgrew the sample: scanner counts it all

    void feed(std::span<const uint8_t> piece) {
        const size_t room = engine::kSampleBytes - std::min(sample.size(), engine::kSampleBytes);
        const size_t kept = std::min(room, piece.size());
        sample.insert(sample.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(kept));
        if (!scanning && kept == piece.size()) return;
        if (!scanning) {
            scanning = true;
            scanner.feed(sample);
        }
        scanner.feed(piece.subspan(kept));
    }
};

struct ScannerObject {
    PyObject_HEAD
    ScanState* state;  // owned; null once detect() has taken the data
    bool busy;         // a call is using the state with the interpreter lock released
};

PyObject* scanner_class = nullptr;

ScannerObject* as_scanner(PyObject* self) noexcept { return reinterpret_cast<ScannerObject*>(self); }

// The state of a Scanner that no other thread is using; null with an
// exception set otherwise.
ScanState* usable_state(PyObject* self) noexcept {
    ScannerObject* s = as_scanner(self);
    if (s->busy) {
        raise_message(PyExc_RuntimeError, "the Scanner is in use by another thread");
        return nullptr;
    }
    if (!s->state) {
        raise_message(PyExc_ValueError, "the Scanner has detected already and holds no data");
        return nullptr;
    }
    return s->state;
}

// Marks a Scanner busy for the scope, so that a second thread is refused
// instead of sharing its state while the lock is released.
class BusyScope {
public:
    explicit BusyScope(PyObject* self) noexcept : self_(as_scanner(self)) { self_->busy = true; }
    ~BusyScope() { self_->busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    ScannerObject* self_;
};

std::span<const uint8_t> span_of_bytes(PyObject* bytes) noexcept {
    return {reinterpret_cast<const uint8_t*>(PyBytes_AsString(bytes)), static_cast<size_t>(PyBytes_Size(bytes))};
}

void feed_span(ScanState& state, std::span<const uint8_t> bytes) {
    state.length += bytes.size();
    if (bytes.size() < kUnlockedBytes) {
        state.feed(bytes);
        return;
    }
    UnlockedScope unlocked;
    state.feed(bytes);
}

PyObject* scanner_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return engine_guarded([&]() -> PyObject* {
        if ((args && PyTuple_Size(args) != 0) || (kwargs && PyDict_Size(kwargs) != 0)) {
            raise_message(PyExc_TypeError, "Scanner() takes no arguments");
            return nullptr;
        }
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        if (!alloc) fatal("a heap type should have tp_alloc");
        PyObject* self = alloc(type, 0);
        if (!self) return ensure_error();
        as_scanner(self)->state = new (std::nothrow) ScanState();
        as_scanner(self)->busy = false;
        if (!as_scanner(self)->state) {
            Py_DECREF(self);
            return PyErr_NoMemory();
        }
        return self;
    });
}

void scanner_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete as_scanner(self)->state;
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    if (!free_slot) fatal("a heap type should have tp_free");
    free_slot(self);
    Py_DECREF(type);
}

const char* const kFeedParams[] = {"data"};
constexpr Signature kFeed{"feed", "Scanner", kFeedParams, 1, 1};

// feed(data): bytes are read in place; a bytearray or a memoryview, which
// another thread may change meanwhile, in copies of engine::kPieceBytes
// made with the lock held.
PyObject* scanner_feed(PyObject* self, PyObject* args, PyObject* kwargs) {
    return engine_guarded([&]() -> PyObject* {
        Slots<1> slot;
        if (!bind(kFeed, args, kwargs, slot)) return nullptr;
        PyObject* data = slot[0];
        const bool is_bytes = PyBytes_Check(data);
        if (!is_bytes && !PyByteArray_Check(data) && !PyMemoryView_Check(data)) {
            Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(data)), "__name__"));
            if (!name) return nullptr;
            raise_format(PyExc_TypeError, "data must be bytes, bytearray or memoryview, not %U", name.get());
            return nullptr;
        }
        ScanState* state = usable_state(self);
        if (!state) return nullptr;
        BusyScope busy(self);
        if (is_bytes) {
            feed_span(*state, span_of_bytes(data));
            Py_RETURN_NONE;
        }
        const Py_ssize_t size = PyObject_Size(data);
        if (size < 0) return nullptr;
        const auto piece_size = static_cast<Py_ssize_t>(engine::kPieceBytes);
        for (Py_ssize_t start = 0; start < size; start += piece_size) {
            Ref slice = Ref::steal(PySequence_GetSlice(data, start, start + piece_size));
            Ref piece = slice ? Ref::steal(PyBytes_FromObject(slice.get())) : Ref();
            if (!piece) return nullptr;
            if (PyBytes_Size(piece.get()) == 0) break;  // shrunk meanwhile
            feed_span(*state, span_of_bytes(piece.get()));
        }
        Py_RETURN_NONE;
    });
}

const char* const kDetectParams[] = {"models", "encodings", "languages"};
constexpr Signature kScanDetect{"detect", "Scanner", kDetectParams, 3, 1};

// detect(models, encodings=None, languages=None): the decision on all that
// was fed, as sable._engine.detect gives it. The Scanner lets go of its
// data: a second call is ValueError.
PyObject* scanner_detect(PyObject* self, PyObject* args, PyObject* kwargs) {
    return engine_guarded([&]() -> PyObject* {
        Slots<3> slot;
        if (!bind(kScanDetect, args, kwargs, slot)) return nullptr;
        const engine::ModelFile* file = model_file_of(slot[0]);
        if (!file) {
            reword_argument_error("models");
            return nullptr;
        }
        engine::Hints hints;
        if (!to_hints(slot[1], slot[2], hints)) return nullptr;
        const engine::Hints* hinted = hints.encodings || hints.languages ? &hints : nullptr;
        const std::shared_ptr<const engine::Engine> eng = engine_for(*file);
        if (!eng) return nullptr;
        // Checked last: the conversions above run Python code (an iterable's
        // __next__) that may feed this Scanner from another thread.
        ScanState* state = usable_state(self);
        if (!state) return nullptr;
        engine::Answer answer;
        {
            BusyScope busy(self);
            UnlockedScope unlocked;
            if (state->scanning) {
                const engine::Scan scan = state->scanner.result();
                answer = eng->analyse(state->sample, &scan, hinted);
            } else {
                answer = eng->analyse(state->sample, nullptr, hinted);
            }
        }
        delete state;
        as_scanner(self)->state = nullptr;
        return new_answer(answer);
    });
}

PyObject* get_length(PyObject* self, void*) {
    ScanState* state = as_scanner(self)->state;
    if (!state) {
        raise_message(PyExc_ValueError, "the Scanner has detected already and holds no data");
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(state->length);
}

PyMethodDef methods[] = {
    {"feed", as_cfunction(scanner_feed), METH_VARARGS | METH_KEYWORDS,
     "feed($self, data)\n--\n\n"
     "Count one more piece of the data (bytes, bytearray or memoryview); the first 64 KiB are kept as the sample."},
    {"detect", as_cfunction(scanner_detect), METH_VARARGS | METH_KEYWORDS,
     "detect($self, models, encodings=None, languages=None)\n--\n\n"
     "The decision on all that was fed, as sable._engine.detect gives it for the pieces joined, the "
     "interpreter lock released. The Scanner then holds no data: a second call is ValueError."},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};

PyGetSetDef getset[] = {
    {"length", get_length, nullptr, "How many bytes were fed.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},  // sentinel
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Scanner(): the decision on data fed in pieces, in bounded memory.")},
    {Py_tp_new, reinterpret_cast<void*>(+scanner_new)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(+scanner_dealloc)},
    {0, nullptr},  // sentinel
};

PyType_Spec type_spec = {"sable._engine.Scanner", sizeof(ScannerObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyObject* scanner_class_object() noexcept {
    if (!scanner_class) scanner_class = PyType_FromSpec(&type_spec);
    return scanner_class;
}

}  // namespace sable::py
