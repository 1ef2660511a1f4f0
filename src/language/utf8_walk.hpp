// In-place UTF-8 decoding for the language model's text walks.
//
// The texts come from the interpreter's strict encoder, so they are well-formed
// and the decoder does not validate: it reads the length from the lead byte and
// assembles the payload bits. It never reads outside the span, whatever the
// bytes: on malformed input it yields some scalars (all below 0x200000) and
// drops a truncated final sequence, which keeps the walks memory-safe for any
// byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sable::language::detail {

// Marks the per-scalar work of the text walks (the lambdas handed to
// for_each_scalar and what they call): it is the body of the hot loop and must
// not become calls, which compilers otherwise do for the unrolled ASCII path.
#if defined(__GNUC__) || defined(__clang__)
#define SABLE_HOT_LAMBDA __attribute__((always_inline))
#define SABLE_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SABLE_HOT_LAMBDA
#define SABLE_ALWAYS_INLINE inline
#endif

// A value no decoded scalar can take; marks "no previous scalar" in the walks.
inline constexpr uint32_t kNoScalar = 0xFFFFFFFFu;

// Decodes the scalar at p (p < end) and advances p. Returns false, leaving p,
// when the sequence announced by the lead byte runs past end.
SABLE_ALWAYS_INLINE bool decode_one(const unsigned char*& p, const unsigned char* end, uint32_t& out) noexcept {
    const uint32_t b = p[0];
    const ptrdiff_t left = end - p;
    if (b < 0x80) {
        out = b;
        p += 1;
    } else if (b < 0xE0) {
        if (left < 2) return false;
        out = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        p += 2;
    } else if (b < 0xF0) {
        if (left < 3) return false;
        out = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        p += 3;
    } else {
        if (left < 4) return false;
        out = ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
              (p[3] & 0x3Fu);
        p += 4;
    }
    return true;
}

// Calls f(scalar) for every scalar of text, first to last. Runs of eight ASCII
// bytes are handed over without per-byte length decoding.
template <typename F>
inline void for_each_scalar(std::string_view text, F&& f) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                for (int k = 0; k < 8; ++k) f(uint32_t{p[k]});
                p += 8;
                continue;
            }
        }
        uint32_t c;
        if (!decode_one(p, end, c)) return;
        f(c);
    }
}

}  // namespace sable::language::detail
