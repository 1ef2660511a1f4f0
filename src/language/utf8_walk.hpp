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
#include <type_traits>

#include "simd/isa.hpp"

namespace sable::language::detail {

// Marks the per-scalar work of the text walks (the lambdas handed to
// for_each_scalar and what they call): it is the body of the hot loop and must
// not become calls, which compilers otherwise do for the unrolled ASCII path.
// SABLE_EXPECT(x, v) is x, with the hint that it usually equals v, which
// keeps the rare branches of those walks out of the straight-line path.
// (SABLE_ALWAYS_INLINE, for the functions, comes from simd/isa.hpp.)
#if defined(__GNUC__) || defined(__clang__)
#define SABLE_HOT_LAMBDA __attribute__((always_inline))
#define SABLE_EXPECT(x, v) __builtin_expect((x), (v))
#else
#define SABLE_HOT_LAMBDA
#define SABLE_EXPECT(x, v) (x)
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

// Whether the eight bytes at p are ASCII.
SABLE_ALWAYS_INLINE bool ascii8_at(const unsigned char* p) noexcept {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ULL) == 0;
}

// Whether runs of eight ASCII bytes are common in text, judged from its first
// KiB: a quarter or more of its 8-byte words there are ASCII. Walks that have
// a faster path for such runs take it only then; it costs the other texts a
// little.
inline bool ascii_runs_common(std::string_view text) noexcept {
    const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t words = (text.size() < 1024 ? text.size() : 1024) / 8;
    size_t ascii = 0;
    for (size_t i = 0; i < words; ++i) ascii += ascii8_at(p + 8 * i);
    return words != 0 && 4 * ascii >= words;
}

// Whether the eight bytes from p on, all inside the text, are ASCII.
SABLE_ALWAYS_INLINE bool ascii_run_at(const unsigned char* p, const unsigned char* end) noexcept {
    return end - p >= 8 && ascii8_at(p);
}

// Calls f(scalar) for every scalar of text, first to last, except that each
// run of eight ASCII bytes found at a scalar boundary goes to ascii8(bytes)
// instead, which must treat them as the eight scalars they are.
template <typename F, typename Ascii8>
inline void for_each_scalar(std::string_view text, F&& f, Ascii8&& ascii8) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (ascii_run_at(p, end)) {
            ascii8(p);
            p += 8;
            continue;
        }
        uint32_t c;
        if (!decode_one(p, end, c)) return;
        f(c);
    }
}

// Calls f(scalar) for every scalar of text, first to last. Unless kAsciiRuns
// is false, runs of eight ASCII bytes are handed over without per-byte length
// decoding; the test for them costs texts that have few. The same loop as
// above, written out again: passing f through an ascii8 wrapper makes the
// compiled walks keep less of their state in registers.
template <bool kAsciiRuns = true, typename F>
inline void for_each_scalar(std::string_view text, F&& f) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (kAsciiRuns && ascii_run_at(p, end)) {
            for (int k = 0; k < 8; ++k) f(uint32_t{p[k]});
            p += 8;
            continue;
        }
        uint32_t c;
        if (!decode_one(p, end, c)) return;
        f(c);
    }
}

// For the walks below that take no ascii8 callback.
struct NoAscii8 {
    void operator()(const unsigned char*) const noexcept {}
};

// Calls small(scalar) for every scalar of text below U+0800 and f(scalar) for
// the others, first to last, except that, unless ascii8 is a NoAscii8, each
// run of eight ASCII bytes found at a scalar boundary goes to ascii8(bytes)
// instead. The one- and two-byte scalars decode without a branch on their
// length, whose outcome follows the word lengths of text in the alphabets of
// two-byte UTF-8 (Latin, Greek, Cyrillic, Arabic, ...).
template <typename Small, typename F, typename Ascii8>
inline void for_each_scalar_split(std::string_view text, Small&& small, F&& f, Ascii8&& ascii8) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    const auto* const last = text.empty() ? p : end - 1;
    while (p < last) {
        if constexpr (!std::is_same_v<std::decay_t<Ascii8>, NoAscii8>) {
            if (ascii_run_at(p, end)) {
                ascii8(p);
                p += 8;
                continue;
            }
        }
        const uint32_t b0 = p[0];
        if (SABLE_EXPECT(b0 >= 0xE0, 0)) {
            uint32_t c;
            if (!decode_one(p, end, c)) return;
            f(c);
            continue;
        }
        // b0 is ASCII or the lead of two bytes (or, in malformed text, a
        // stray continuation byte, which is taken for a lead).
        const uint32_t two = b0 >> 7;
        const uint32_t mask = 0u - two;
        const uint32_t wide = ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        p += 1 + two;
        small((wide & mask) | (b0 & ~mask));
    }
    uint32_t c;
    if (p < end && decode_one(p, end, c)) {
        if (c < 0x800) {
            small(c);
        } else {
            f(c);
        }
    }
}

// Calls f(scalar) for the scalars of text that may not occur in ref, first to
// last: every scalar except those whose bytes equal ref's bytes at the same
// offsets. Such a scalar is one of ref's scalars too when both are well-formed
// UTF-8: its lead byte, equal in ref, starts a scalar there. Long stretches of
// equal bytes are passed over eight at a time, so a text that differs from ref
// in a few places (a lower-cased copy) costs little more than a comparison.
template <typename F>
inline void for_each_scalar_not_in(std::string_view text, std::string_view ref, F&& f) {
    const auto* const t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const r = reinterpret_cast<const unsigned char*>(ref.data());
    const size_t size = text.size();
    const size_t common = size < ref.size() ? size : ref.size();
    size_t i = 0;     // the next byte to compare
    size_t done = 0;  // a scalar boundary: everything before it is handled
    while (i < size) {
        while (i + 8 <= common) {
            uint64_t a, b;
            std::memcpy(&a, t + i, 8);
            std::memcpy(&b, r + i, 8);
            if (a != b) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                // The lowest differing bit is in the first differing byte.
                i += static_cast<size_t>(__builtin_ctzll(a ^ b)) / 8;
#endif
                break;
            }
            i += 8;
        }
        while (i < common && t[i] == r[i]) ++i;
        if (i >= size) return;
        // Byte i differs or lies past ref's end: hand over the scalar holding it.
        size_t start = i;
        while (start > done && (t[start] & 0xC0) == 0x80) --start;
        const unsigned char* p = t + start;
        uint32_t c;
        if (!decode_one(p, t + size, c)) return;
        f(c);
        i = done = static_cast<size_t>(p - t);
    }
}

}  // namespace sable::language::detail
