// UTF-8 encoding of 32-bit code points: the one-by-one reference, the
// portable path and the dispatcher.
#include "encode.hpp"

#include "paths.hpp"

namespace sable::utf8 {

namespace detail {

size_t encode_utf8_scalar(const uint32_t* in, size_t n, uint8_t* out) noexcept {
    uint8_t* o = out;
    for (size_t i = 0; i < n; ++i) {
        if (!encode_one(in[i], o)) return kNotScalars;
    }
    return static_cast<size_t>(o - out);
}

size_t encode_utf8_fast(const uint32_t* in, size_t n, uint8_t* out) noexcept {
    uint8_t* o = out;
    size_t i = 0;
    // Blocks of eight: all ASCII narrow in one go (the compiler vectorises
    // both loops); any other block is encoded one by one.
    for (; i + 8 <= n; i += 8) {
        uint32_t any = 0;
        for (int k = 0; k < 8; ++k) any |= in[i + k];
        if (any < 0x80) {
            for (int k = 0; k < 8; ++k) o[k] = static_cast<uint8_t>(in[i + k]);
            o += 8;
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            if (!encode_one(in[i + k], o)) return kNotScalars;
        }
    }
    const size_t tail = encode_utf8_scalar(in + i, n - i, o);
    return tail == kNotScalars ? kNotScalars : static_cast<size_t>(o - out) + tail;
}

}  // namespace detail

size_t encode_utf8(const uint32_t* in, size_t n, uint8_t* out) noexcept {
#if SABLE_UTF8_X86
    if (detail::have_avx2()) return detail::encode_utf8_avx2(in, n, out);
#endif
    return detail::encode_utf8_fast(in, n, out);
}

}  // namespace sable::utf8
