// Internal view of the byte-statistics kernels: every implementation path is
// reachable by name so that tests can run each one against the scalar
// reference, whatever the dispatcher would pick on the current CPU.
//
// All functions accept any span, including an empty one with data == nullptr.
// The *_sse2 and *_avx2 variants exist only when SABLE_UTF8_X86 is 1; an
// *_avx2 function may only be called when have_avx2() is true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_stats.hpp"

// Vector paths exist on x86-64 unless the build asks for scalar code only.
#if defined(__x86_64__) && !defined(SABLE_SCALAR_ONLY)
#define SABLE_UTF8_X86 1
#else
#define SABLE_UTF8_X86 0
#endif

namespace sable::utf8::detail {

// Counters of the continuation score: well-formed sequences and malformed
// events (64-bit, so no input length can overflow them).
struct ScoreCounts {
    uint64_t well_formed;
    uint64_t malformed;
};

// Byte classes counted by the ratio functions.
enum class ByteClass { High, Null, Cp1252 };

// ---- scalar references (straightforward byte-at-a-time loops) ----
Utf8Validation validate_scalar(const uint8_t* data, size_t len) noexcept;
ScoreCounts score_scalar(const uint8_t* data, size_t len) noexcept;
void histogram_scalar(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept;
uint64_t count_class_scalar(ByteClass cls, const uint8_t* data, size_t len) noexcept;
int null_pattern_scalar(const uint8_t* data, size_t len) noexcept;

// ---- portable fast versions (no SIMD intrinsics) ----
// Histogram over eight or, for long inputs, sixteen 32-bit sub-tables fed from
// 32-bit loads.
void histogram_fast(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept;
// Null pattern from zero-byte flags computed eight bytes at a time.
int null_pattern_fast(const uint8_t* data, size_t len) noexcept;

// UTF-8 encoding of 32-bit code points (see encode.hpp), one by one.
size_t encode_utf8_scalar(const uint32_t* in, size_t n, uint8_t* out) noexcept;
bool encodable_scalar(const uint32_t* in, size_t n) noexcept;

// One code point to o, advancing it; false for a surrogate or a value above
// U+10FFFF. The branches follow the text's script and are well predicted
// within one.
inline bool encode_one(uint32_t c, uint8_t*& o) noexcept {
    if (c < 0x80) {
        *o++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
        o[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        o[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        o += 2;
    } else if (c < 0x10000) {
        if ((c >> 11) == 0x1B) return false;  // U+D800-U+DFFF
        o[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        o[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        o += 3;
    } else {
        if (c > 0x10FFFF) return false;
        o[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
        o[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        o[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        o[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        o += 4;
    }
    return true;
}

// Exact validation of data[start, len) given that data[0, start) is
// well-formed and start is a character boundary; the result is relative to
// data (not to start).
Utf8Validation validate_scalar_from(const uint8_t* data, size_t len, size_t start) noexcept;

// Restart point for an exact rescan when a block at offset block_start shows
// trouble: the last non-continuation byte among the (at most) four bytes before
// block_start, or 0. Requires that no error was found before block_start.
size_t safe_restart(const uint8_t* data, size_t block_start) noexcept;

#if SABLE_UTF8_X86
// True when the CPU and the OS support AVX2 (checked once).
bool have_avx2() noexcept;

Utf8Validation validate_sse2(const uint8_t* data, size_t len) noexcept;
Utf8Validation validate_avx2(const uint8_t* data, size_t len) noexcept;

ScoreCounts score_sse2(const uint8_t* data, size_t len) noexcept;
ScoreCounts score_avx2(const uint8_t* data, size_t len) noexcept;

uint64_t count_class_sse2(ByteClass cls, const uint8_t* data, size_t len) noexcept;
uint64_t count_class_avx2(ByteClass cls, const uint8_t* data, size_t len) noexcept;

size_t encode_utf8_avx2(const uint32_t* in, size_t n, uint8_t* out) noexcept;
bool encodable_avx2(const uint32_t* in, size_t n) noexcept;
#else
inline bool have_avx2() noexcept { return false; }
#endif

// Byte-class membership, shared by the scalar loops and the vector tails.
inline bool in_class(ByteClass cls, uint8_t b) noexcept {
    switch (cls) {
        case ByteClass::High: return b >= 0x80;
        case ByteClass::Null: return b == 0x00;
        case ByteClass::Cp1252: return b >= 0x80 && b <= 0x9F;
    }
    return false;
}

}  // namespace sable::utf8::detail
