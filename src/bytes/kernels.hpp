// Internal view of the byte-statistics kernels: the scalar references, which
// every other path is tested against, the portable histogram and null-pattern
// code, and one table of entry points per instruction set (simd::Family) for
// the class counts, so that tests can run each path that runs on this CPU.
//
// All functions accept any span, including an empty one with data == nullptr.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes/byte_stats.hpp"
#include "simd/dispatch.hpp"

namespace sable::bytes::detail {

// Byte classes counted by the ratio functions.
enum class ByteClass { High, Null, Cp1252 };

// Byte-class membership, shared by the scalar loops.
inline bool in_class(ByteClass cls, uint8_t b) noexcept {
    switch (cls) {
        case ByteClass::High: return b >= 0x80;
        case ByteClass::Null: return b == 0x00;
        case ByteClass::Cp1252: return b >= 0x80 && b <= 0x9F;
    }
    return false;
}

struct Kernels {
    uint64_t (*count_class)(ByteClass cls, const uint8_t* data, size_t len) noexcept;
};

// Every table of this build; kernels.get(isa) is null for an ISA that does
// not run here.
extern const simd::Family<Kernels> kernels;

// ---- scalar references (straightforward byte-at-a-time loops) ----
void histogram_scalar(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept;
uint64_t count_class_scalar(ByteClass cls, const uint8_t* data, size_t len) noexcept;
int null_pattern_scalar(const uint8_t* data, size_t len) noexcept;

// ---- portable fast versions, on every CPU (no SIMD intrinsics) ----
// Histogram over eight or, for long inputs, sixteen 32-bit sub-tables fed from
// 32-bit loads.
void histogram_fast(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept;
// Null pattern from zero-byte flags computed eight bytes at a time.
int null_pattern_fast(const uint8_t* data, size_t len) noexcept;

}  // namespace sable::bytes::detail
