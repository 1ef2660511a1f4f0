// SIMD layer, NEON on little-endian AArch64 (the baseline there): 16 bytes
// or four 32-bit lanes per vector. Operations as in sse2.hpp, plus the
// lookups of avx2.hpp.
#pragma once

#include "simd/isa.hpp"

#if SABLE_SIMD_NEON

#if defined(_MSC_VER) && !defined(__clang__)
#include <arm64_neon.h>
#else
#include <arm_neon.h>
#endif

#include <cstddef>
#include <cstdint>

namespace sable::simd::neon {

struct Bytes {
    uint8x16_t v;
    static constexpr size_t kSize = 16;

    static Bytes load(const uint8_t* p) noexcept { return {vld1q_u8(p)}; }
    static Bytes splat(uint8_t b) noexcept { return {vdupq_n_u8(b)}; }
    static Bytes zero() noexcept { return {vdupq_n_u8(0)}; }
    static Bytes table(const uint8_t (&t)[16]) noexcept { return {vld1q_u8(t)}; }
    void store(uint8_t* p) const noexcept { vst1q_u8(p, v); }
};

inline Bytes operator|(Bytes a, Bytes b) noexcept { return {vorrq_u8(a.v, b.v)}; }
inline Bytes operator&(Bytes a, Bytes b) noexcept { return {vandq_u8(a.v, b.v)}; }
inline Bytes operator^(Bytes a, Bytes b) noexcept { return {veorq_u8(a.v, b.v)}; }
inline Bytes eq(Bytes a, Bytes b) noexcept { return {vceqq_u8(a.v, b.v)}; }
// The casts only relabel the bits as signed, so 0x80 compares as -128 and is below 0x00.
inline Bytes lt_s(Bytes a, Bytes b) noexcept {
    return {vcltq_s8(vreinterpretq_s8_u8(a.v), vreinterpretq_s8_u8(b.v))};
}
inline Bytes gt_s(Bytes a, Bytes b) noexcept {
    return {vcgtq_s8(vreinterpretq_s8_u8(a.v), vreinterpretq_s8_u8(b.v))};
}
// Wraps modulo 256, so subtracting a true compare lane adds one: 5 - 0xFF is 6. count() tallies
// this way.
inline Bytes sub(Bytes a, Bytes b) noexcept { return {vsubq_u8(a.v, b.v)}; }
inline Bytes sub_sat(Bytes a, Bytes b) noexcept { return {vqsubq_u8(a.v, b.v)}; }
// The shift works within each byte, so nothing leaks in from a neighbour and no mask is needed:
// 0xAB gives 0x0A.
inline Bytes high_nibbles(Bytes a) noexcept { return {vshrq_n_u8(a.v, 4)}; }
inline Bytes low_nibbles(Bytes a) noexcept { return {vandq_u8(a.v, vdupq_n_u8(0x0F))}; }
// An index past 15 gives 0 here, while the AVX2 shuffle would read table[0] for 0x10; keep indexes
// in 0-15 so both agree.
inline Bytes lookup(Bytes table, Bytes index) noexcept { return {vqtbl1q_u8(table.v, index.v)}; }
// The largest unsigned lane reaches 0x80 exactly when some lane has its top bit set.
inline bool any_high(Bytes a) noexcept { return vmaxvq_u8(a.v) >= 0x80; }
inline bool any(Bytes a) noexcept { return vmaxvq_u8(a.v) != 0; }
// The add widens to 16 bits, which holds the largest sum, 16 * 255 = 4080.
inline uint64_t sum(Bytes a) noexcept { return vaddlvq_u8(a.v); }

struct Lane {
    uint8x16_t v;
    void store(uint8_t* p) const noexcept { vst1q_u8(p, v); }
};

// Lane k is a[order[k]], or 0 where order[k] is 0x80 (any index past 15).
inline Lane shuffle(Lane a, const uint8_t* order) noexcept { return {vqtbl1q_u8(a.v, vld1q_u8(order))}; }

struct Words {
    uint32x4_t v;
    static constexpr size_t kLanes = 4;

    static Words load(const uint32_t* p) noexcept { return {vld1q_u32(p)}; }
    static Words splat(uint32_t w) noexcept { return {vdupq_n_u32(w)}; }
    void store(uint32_t* p) const noexcept { vst1q_u32(p, v); }
    template <unsigned U>
    Lane lane() const noexcept {
        static_assert(U == 0);
        // Moves no data: on little-endian, a first lane of 0x11223344 gives bytes 0x44, 0x33,
        // 0x22, 0x11.
        return {vreinterpretq_u8_u32(v)};
    }
};

inline Words operator|(Words a, Words b) noexcept { return {vorrq_u32(a.v, b.v)}; }
inline Words operator&(Words a, Words b) noexcept { return {vandq_u32(a.v, b.v)}; }
// The intrinsic takes an immediate from 1 to 32, so N = 0 does not compile; shl takes 0 to 31.
template <int N>
inline Words shr(Words a) noexcept { return {vshrq_n_u32(a.v, N)}; }
template <int N>
inline Words shl(Words a) noexcept { return {vshlq_n_u32(a.v, N)}; }
inline Words eq(Words a, Words b) noexcept { return {vceqq_u32(a.v, b.v)}; }
inline Words gt_s(Words a, Words b) noexcept {
    return {vcgtq_s32(vreinterpretq_s32_u32(a.v), vreinterpretq_s32_u32(b.v))};
}
// vbslq picks its second argument where mask bits are set, hence b before a. It selects bit by
// bit, so a lane of mixed bits would blend the two.
inline Words select(Words mask, Words a, Words b) noexcept { return {vbslq_u32(mask.v, b.v, a.v)}; }
inline unsigned mask_bits(Words mask) noexcept {
    // Each true lane keeps its own bit and the sum joins them: lanes 0 and 2 true give 1 + 4 = 5.
    static const uint32_t kBits[4] = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(mask.v, vld1q_u32(kBits)));
}
inline bool none(Words a) noexcept { return vmaxvq_u32(a.v) == 0; }
inline bool none_set(Words a, Words mask) noexcept { return none(a & mask); }
inline Bytes narrow(Words a, Words b, Words c, Words d) noexcept {
    // vmovn keeps the low half of each lane without saturating: 0x100 would become 0x00 here but
    // 0xFF on x86, so lanes must not exceed 0xFF.
    const uint16x8_t ab = vcombine_u16(vmovn_u32(a.v), vmovn_u32(b.v));
    const uint16x8_t cd = vcombine_u16(vmovn_u32(c.v), vmovn_u32(d.v));
    return {vcombine_u8(vmovn_u16(ab), vmovn_u16(cd))};
}

// What the kernels are instantiated with.
struct Target {
    using Bytes = neon::Bytes;
    using Words = neon::Words;
    static constexpr bool kHasShuffle = true;
};

}  // namespace sable::simd::neon

#endif  // SABLE_SIMD_NEON
