// UTF-8 encoding of 32-bit code points: the one-by-one reference, which is
// also the portable path (blocks that narrow ASCII or encode without a branch
// on the length were slower here), and the dispatcher.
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

bool encodable_scalar(const uint32_t* in, size_t n) noexcept {
    uint32_t bad = 0;  // no early exit: the loop vectorises
    for (size_t i = 0; i < n; ++i) bad |= ((in[i] >> 11) == 0x1B) | ((in[i] >> 16) > 0x10);
    return bad == 0;
}

}  // namespace detail

size_t encode_utf8(const uint32_t* in, size_t n, uint8_t* out) noexcept {
#if SABLE_UTF8_X86
    if (detail::have_avx2()) return detail::encode_utf8_avx2(in, n, out);
#endif
    return detail::encode_utf8_scalar(in, n, out);
}

bool encodable(const uint32_t* in, size_t n) noexcept {
#if SABLE_UTF8_X86
    if (detail::have_avx2()) return detail::encodable_avx2(in, n);
#endif
    return detail::encodable_scalar(in, n);
}

}  // namespace sable::utf8
