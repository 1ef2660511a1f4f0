// detect(models, data): the whole decision in one call, with the interpreter
// lock released for all of it. bytes are read in place; a bytearray or a
// memoryview, which another thread may change meanwhile, is read in bounded
// pieces that are copied while the lock is held: the sample (the first
// engine::kSampleBytes) and, for longer data, pieces of engine::kPieceBytes
// for the statistics.
#include "engine_module/detect.hpp"

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decide.hpp"
#include "engine_module/guard.hpp"
#include "engine_module/model_set.hpp"
#include "module/binding.hpp"
#include "module/errors.hpp"
#include "module/py_ref.hpp"

namespace sable::py {
namespace {

const char* const kDetectParams[] = {"models", "data", "encodings", "languages"};
constexpr Signature kDetect{"detect", nullptr, kDetectParams, 4, 2};

// The str items of an iterable, as UTF-8; false with an exception set.
template <class OnName>
bool for_each_name(PyObject* names, const char* argument, OnName&& on_name) {
    Ref iterator = Ref::steal(PyObject_GetIter(names));
    if (!iterator) {
        reword_argument_error(argument);
        return false;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PyUnicode_Check(item.get())) {
            raise_format(PyExc_TypeError, "%s must hold names (str)", argument);
            return false;
        }
        Ref utf8 = Ref::steal(PyUnicode_AsUTF8String(item.get()));
        if (!utf8) return false;
        const std::string_view name(PyBytes_AsString(utf8.get()), static_cast<size_t>(PyBytes_Size(utf8.get())));
        if (!on_name(name, item.get())) return false;
    }
    return !PyErr_Occurred();
}

}  // namespace

// The hints of the call: codec names the decision knows (Python's canonical
// ones, as sable's hints give them) and language codes.
bool to_hints(PyObject* encodings, PyObject* languages, engine::Hints& hints) {
    if (encodings && encodings != Py_None) {
        hints.encodings.emplace();
        const bool ok = for_each_name(encodings, "encodings", [&](std::string_view name, PyObject* item) {
            const std::optional<engine::Codec> codec = engine::codec_named(name);
            if (!codec) {
                raise_format(PyExc_ValueError, "unknown encoding: %R", item);
                return false;
            }
            hints.encodings->push_back(*codec);
            return true;
        });
        if (!ok) return false;
    }
    if (languages && languages != Py_None) {
        hints.languages.emplace();
        const bool ok = for_each_name(languages, "languages", [&](std::string_view name, PyObject*) {
            hints.languages->emplace_back(name);
            return true;
        });
        if (!ok) return false;
    }
    return true;
}

namespace {

// The engines of the model files seen, each made once: what an engine
// derives from its models takes longer than many detections. Read and
// written only with the interpreter lock held, which serialises them; a
// call keeps its engine alive by its own reference. A file is known by its
// address and its bytes' address and size: a later file at the same
// addresses with the same size and checksum has the same models.
struct KnownEngine {
    const engine::ModelFile* file;
    const uint8_t* bytes;
    size_t size;
    uint32_t checksum;
    std::shared_ptr<const engine::Engine> engine;
};
std::vector<KnownEngine>* known_engines = nullptr;  // never freed: engines live until the process ends
constexpr size_t kEnginesKept = 8;

uint32_t checksum_of(const engine::ModelFile& file) noexcept {
    const auto bytes = file.bytes();
    return bytes.size() >= 16 ? engine::le::u32(bytes.data() + 12) : 0;
}

}  // namespace

std::shared_ptr<const engine::Engine> engine_for(const engine::ModelFile& file) {
    if (!known_engines) known_engines = new std::vector<KnownEngine>();
    const uint32_t checksum = checksum_of(file);
    for (const KnownEngine& k : *known_engines) {
        if (k.file == &file && k.bytes == file.bytes().data() && k.size == file.bytes().size() &&
            k.checksum == checksum) {
            return k.engine;
        }
    }
    std::string error;
    std::shared_ptr<const engine::Engine> made = engine::Engine::make(file, error);
    if (!made) {
        raise_format(PyExc_RuntimeError, "the models do not suit the decision: %s", error.c_str());
        return nullptr;
    }
    if (known_engines->size() >= kEnginesKept) known_engines->erase(known_engines->begin());
    known_engines->push_back({&file, file.bytes().data(), file.bytes().size(), checksum, made});
    return made;
}

namespace {

// bytes(data[start:stop]) for a bytearray or a memoryview: a copy made with
// the lock held, of at most stop - start bytes.
Ref copy_piece(PyObject* data, Py_ssize_t start, Py_ssize_t stop) noexcept {
    Ref slice = Ref::steal(PySequence_GetSlice(data, start, stop));
    if (!slice) return Ref();
    return Ref::steal(PyBytes_FromObject(slice.get()));
}

std::span<const uint8_t> span_of(PyObject* bytes) noexcept {
    return {reinterpret_cast<const uint8_t*>(PyBytes_AsString(bytes)), static_cast<size_t>(PyBytes_Size(bytes))};
}

// The str of a name the answers give (a codec's, a language's), made once
// and kept: an answer names a few of a few dozen, and making each again
// cost about as much as a short detection's decision. Read and written only
// with the interpreter lock held; the objects live until the process ends.
struct KnownName {
    std::string text;
    PyObject* str;
};
std::vector<KnownName>* known_names = nullptr;

PyObject* name_str(std::string_view name) noexcept {
    if (name.empty()) Py_RETURN_NONE;
    if (!known_names) known_names = new (std::nothrow) std::vector<KnownName>();
    if (known_names) {
        for (const KnownName& k : *known_names) {
            if (k.text == name) {
                Py_INCREF(k.str);
                return k.str;
            }
        }
    }
    PyObject* str = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (!str || !known_names || known_names->size() >= 256) return str;
    try {
        known_names->push_back({std::string(name), str});
    } catch (const std::bad_alloc&) {
        return str;
    }
    Py_INCREF(str);  // the list's
    return str;
}

PyObject* new_guess(const engine::Guess& g) noexcept {
    Ref encoding = Ref::steal(name_str(g.encoding ? std::string_view{g.encoding} : std::string_view{}));
    Ref language = encoding ? Ref::steal(name_str(g.language)) : Ref();
    Ref confidence = language ? Ref::steal(new_float(g.confidence)) : Ref();
    if (!confidence) return nullptr;
    return PyTuple_Pack(3, encoding.get(), language.get(), confidence.get());
}

}  // namespace

// (encoding, language, confidence, bom, alternatives, language_confidence,
// declared, overruled), each alternative an (encoding, language,
// confidence); declared is None when the data declares no charset.
PyObject* new_answer(const engine::Answer& a) noexcept {
    Ref best = Ref::steal(new_guess(a.best));
    if (!best) return nullptr;
    Ref alternatives = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(a.alternatives.size())));
    if (!alternatives) return nullptr;
    for (size_t i = 0; i < a.alternatives.size(); ++i) {
        PyObject* g = new_guess(a.alternatives[i]);
        if (!g) return nullptr;
        PyTuple_SetItem(alternatives.get(), static_cast<Py_ssize_t>(i), g);  // steals g
    }
    PyObject* bom = a.bom ? Py_True : Py_False;
    Ref language_confidence = Ref::steal(new_float(a.language_confidence));
    if (!language_confidence) return nullptr;
    // A codec's name is kept among the known names; a label sable has no
    // codec for is the data's own bytes (U+FFFD for those that are no UTF-8).
    Ref declared = a.declared.empty() || engine::codec_named(a.declared)
                       ? Ref::steal(name_str(a.declared))
                       : Ref::steal(PyUnicode_DecodeUTF8(a.declared.data(),
                                                         static_cast<Py_ssize_t>(a.declared.size()), "replace"));
    if (!declared) return nullptr;
    PyObject* overruled = a.overruled ? Py_True : Py_False;
    return PyTuple_Pack(8, PyTuple_GetItem(best.get(), 0), PyTuple_GetItem(best.get(), 1),
                        PyTuple_GetItem(best.get(), 2), bom, alternatives.get(), language_confidence.get(),
                        declared.get(), overruled);
}

PyObject* detect(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return engine_guarded([&]() -> PyObject* {
        Slots<4> slot;
        if (!bind(kDetect, args, kwargs, slot)) return nullptr;
        const engine::ModelFile* file = model_file_of(slot[0]);
        if (!file) {
            reword_argument_error("models");
            return nullptr;
        }
        PyObject* data = slot[1];
        const bool is_bytes = PyBytes_Check(data);
        if (!is_bytes && !PyByteArray_Check(data) && !PyMemoryView_Check(data)) {
            Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(data)), "__name__"));
            if (!name) return nullptr;
            raise_format(PyExc_TypeError, "data must be bytes, bytearray or memoryview, not %U", name.get());
            return nullptr;
        }
        engine::Hints hints;
        if (!to_hints(slot[2], slot[3], hints)) return nullptr;
        const engine::Hints* hinted = hints.encodings || hints.languages ? &hints : nullptr;
        const std::shared_ptr<const engine::Engine> eng = engine_for(*file);
        if (!eng) return nullptr;
        engine::Answer answer;
        if (is_bytes) {
            // Immutable: read in place, the slot holding it for the call.
            const std::span<const uint8_t> bytes = span_of(data);
            UnlockedScope unlocked;
            answer = eng->detect(bytes, hinted);
        } else {
            const Py_ssize_t size = PyObject_Size(data);
            if (size < 0) return nullptr;
            Ref sample = copy_piece(data, 0, static_cast<Py_ssize_t>(engine::kSampleBytes));
            if (!sample) return nullptr;
            if (static_cast<size_t>(size) <= engine::kSampleBytes) {
                const std::span<const uint8_t> bytes = span_of(sample.get());
                UnlockedScope unlocked;
                answer = eng->analyse(bytes, nullptr, hinted);
            } else {
                engine::Scanner scanner;
                const auto piece_size = static_cast<Py_ssize_t>(engine::kPieceBytes);
                for (Py_ssize_t start = 0; start < size; start += piece_size) {
                    Ref piece = copy_piece(data, start, start + piece_size);
                    if (!piece) return nullptr;
                    if (PyBytes_Size(piece.get()) == 0) break;  // shrunk meanwhile
                    const std::span<const uint8_t> bytes = span_of(piece.get());
                    UnlockedScope unlocked;
                    scanner.feed(bytes);
                }
                const engine::Scan scan = scanner.result();
                const std::span<const uint8_t> bytes = span_of(sample.get());
                UnlockedScope unlocked;
                answer = eng->analyse(bytes, &scan, hinted);
            }
        }
        return new_answer(answer);
    });
}

}  // namespace sable::py
