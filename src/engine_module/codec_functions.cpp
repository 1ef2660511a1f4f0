// decode(): one of the engine's decoders on a bytes object.
#include "engine_module/codec_functions.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/codecs.hpp"
#include "engine_module/guard.hpp"
#include "module/binding.hpp"
#include "module/errors.hpp"
#include "module/py_ref.hpp"

namespace sable::py {
namespace {

// The names and their order match the slots that decode_codec reads: slot[0], slot[1], slot[2]. Of
// the three, the first two are required, so slot[2] may be null and is tested before use.
const char* const kDecodeParams[] = {"codec", "data", "errors"};
constexpr Signature kDecode{"decode", nullptr, kDecodeParams, 3, 2};

// Below this size the lock is not worth handing over.
constexpr Py_ssize_t kUnlockedFrom = 1 << 16;

// The switch has no default, so a compiler can warn when a new status has no name here. no_memory
// leaves by the final return, which also answers for a value outside the enumeration.
const char* status_name(engine::DecodeStatus status) noexcept {
    switch (status) {
    case engine::DecodeStatus::ok: return "ok";
    case engine::DecodeStatus::invalid: return "invalid";
    case engine::DecodeStatus::cut_at_end: return "cut";
    case engine::DecodeStatus::no_memory: break;
    }
    return "no_memory";
}

// The UTF-8 form of a str argument, held by `owner`; empty for a str with a
// lone surrogate, which names nothing here.
bool utf8_of(PyObject* object, const char* param, Ref& owner, std::string_view& out) noexcept {
    if (!PyUnicode_Check(object)) {
        set_type_mismatch(object, "str");
        reword_argument_error(param);
        return false;
    }
    // `out` points into the bytes object that `owner` holds, so the caller must keep `owner` alive
    // for as long as it reads the view.
    owner = Ref::steal(PyUnicode_AsUTF8String(object));
    out = {};
    if (!owner) {
        // The function reports success with an empty view and no exception pending; the caller's
        // own lookup then fails and raises a ValueError that shows the argument.
        PyErr_Clear();
        return true;
    }
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(owner.get(), &data, &size) < 0) return false;
    out = {data, static_cast<size_t>(size)};
    return true;
}

}  // namespace

// Bad arguments raise, but malformed data does not: the text decoded so far comes back with a
// status and positions, so a caller must look at the status.
PyObject* decode_codec(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return engine_guarded([&]() -> PyObject* {
        Slots<3> slot;
        if (!bind(kDecode, args, kwargs, slot)) return nullptr;
        Ref name_owner;
        std::string_view name;
        if (!utf8_of(slot[0], "codec", name_owner, name)) return nullptr;
        const std::optional<engine::Codec> codec = engine::codec_named(name);
        if (!codec) {
            raise_format(PyExc_ValueError, "codec: the engine has no codec %R", slot[0]);
            return nullptr;
        }
        if (!PyBytes_Check(slot[1])) {
            set_type_mismatch(slot[1], "bytes");
            reword_argument_error("data");
            return nullptr;
        }
        engine::Errors errors = engine::Errors::strict;
        if (slot[2]) {
            Ref mode_owner;
            std::string_view mode;
            if (!utf8_of(slot[2], "errors", mode_owner, mode)) return nullptr;
            if (mode == "replace") {
                errors = engine::Errors::replace;
            } else if (mode != "strict") {
                raise_format(PyExc_ValueError, "errors: must be 'strict' or 'replace', not %R", slot[2]);
                return nullptr;
            }
        }
        char* data;
        Py_ssize_t size;
        if (PyBytes_AsStringAndSize(slot[1], &data, &size) < 0) return nullptr;
        const std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size)};
        // The buffer is sized for the worst case before decoding, since the decoder gets only a
        // bare pointer. If it cannot be allocated, engine_guarded turns the std::bad_alloc into
        // MemoryError.
        std::vector<uint32_t> points(bytes.size());  // no codec gives more code points than bytes
        engine::DecodeResult result;
        // 65535 bytes are decoded with the lock held, 65536 with it released. Nothing inside the
        // unlocked block may touch a Python object; the scope ends before the str is made.
        if (size >= kUnlockedFrom) {
            UnlockedScope unlocked;  // the bytes object is immutable and held by the slot
            result = engine::decode(*codec, bytes, points.data(), errors);
        } else {
            result = engine::decode(*codec, bytes, points.data(), errors);
        }
        // The decoders write scalars only, in the host's byte order.
        int order = std::endian::native == std::endian::little ? -1 : 1;
        // The length is in bytes: 3 code points written are 12 bytes. Because the order is given
        // and not 0, a leading U+FEFF stays in the text instead of being taken for a byte order
        // mark.
        Ref text = Ref::steal(PyUnicode_DecodeUTF32(reinterpret_cast<const char*>(points.data()),
                                                    static_cast<Py_ssize_t>(result.written * 4), "strict",
                                                    &order));
        if (!text) return nullptr;
        // "O" takes a reference of its own, so `text` can still drop its one on return.
        return Py_BuildValue("(Osnn)", text.get(), status_name(result.status),
                             static_cast<Py_ssize_t>(result.consumed),
                             static_cast<Py_ssize_t>(result.error_end));
    });
}

}  // namespace sable::py
