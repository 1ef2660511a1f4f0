// SIMD layer, SSE2 (the x86-64 baseline): 16 bytes or four 32-bit lanes per
// vector. SSE2 has no byte shuffle: kHasShuffle is false, and the kernels
// take their shuffle-free forms here.
//
// The operations are the same, by name and meaning, in avx2.hpp and
// neon.hpp; kernels written against them compile for each. Compares return
// lanes of all ones (true) or all zeros; "_s" compares take lanes as signed.
#pragma once

#include "simd/isa.hpp"

#if SABLE_SIMD_X86

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace sable::simd::sse2 {

struct Bytes {
    __m128i v;
    static constexpr size_t kSize = 16;

    static Bytes load(const uint8_t* p) noexcept { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
    static Bytes splat(uint8_t b) noexcept { return {_mm_set1_epi8(static_cast<char>(b))}; }
    static Bytes zero() noexcept { return {_mm_setzero_si128()}; }
    void store(uint8_t* p) const noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

inline Bytes operator|(Bytes a, Bytes b) noexcept { return {_mm_or_si128(a.v, b.v)}; }
inline Bytes operator&(Bytes a, Bytes b) noexcept { return {_mm_and_si128(a.v, b.v)}; }
inline Bytes operator^(Bytes a, Bytes b) noexcept { return {_mm_xor_si128(a.v, b.v)}; }
inline Bytes eq(Bytes a, Bytes b) noexcept { return {_mm_cmpeq_epi8(a.v, b.v)}; }
inline Bytes lt_s(Bytes a, Bytes b) noexcept { return {_mm_cmplt_epi8(a.v, b.v)}; }
inline Bytes gt_s(Bytes a, Bytes b) noexcept { return {_mm_cmpgt_epi8(a.v, b.v)}; }
// Lane-wise a - b, wrapping; and a - b saturated at 0 (unsigned).
inline Bytes sub(Bytes a, Bytes b) noexcept { return {_mm_sub_epi8(a.v, b.v)}; }
inline Bytes sub_sat(Bytes a, Bytes b) noexcept { return {_mm_subs_epu8(a.v, b.v)}; }
// Whether any lane has its top bit set; whether any bit is set at all.
inline bool any_high(Bytes a) noexcept { return _mm_movemask_epi8(a.v) != 0; }
inline bool any(Bytes a) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(a.v, _mm_setzero_si128())) != 0xFFFF;
}
// Sum of the 16 lanes as unsigned bytes.
inline uint64_t sum(Bytes a) noexcept {
    const __m128i s = _mm_sad_epu8(a.v, _mm_setzero_si128());
    return static_cast<uint64_t>(_mm_cvtsi128_si32(s)) +
           static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
}

struct Words {
    __m128i v;
    static constexpr size_t kLanes = 4;

    static Words load(const uint32_t* p) noexcept { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
    static Words splat(uint32_t w) noexcept { return {_mm_set1_epi32(static_cast<int>(w))}; }
    void store(uint32_t* p) const noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

inline Words operator|(Words a, Words b) noexcept { return {_mm_or_si128(a.v, b.v)}; }
inline Words operator&(Words a, Words b) noexcept { return {_mm_and_si128(a.v, b.v)}; }
template <int N>
inline Words shr(Words a) noexcept { return {_mm_srli_epi32(a.v, N)}; }
template <int N>
inline Words shl(Words a) noexcept { return {_mm_slli_epi32(a.v, N)}; }
inline Words eq(Words a, Words b) noexcept { return {_mm_cmpeq_epi32(a.v, b.v)}; }
inline Words gt_s(Words a, Words b) noexcept { return {_mm_cmpgt_epi32(a.v, b.v)}; }
// Lane-wise mask ? b : a, for a mask of all-ones or all-zeros lanes.
inline Words select(Words mask, Words a, Words b) noexcept {
    return {_mm_or_si128(_mm_and_si128(mask.v, b.v), _mm_andnot_si128(mask.v, a.v))};
}
// Bit k set when lane k of a mask is true.
inline unsigned mask_bits(Words mask) noexcept {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(mask.v)));
}
// Whether every lane of a is zero; whether a has no bit of mask set.
inline bool none(Words a) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(a.v, _mm_setzero_si128())) == 0xFFFF;
}
inline bool none_set(Words a, Words mask) noexcept { return none(a & mask); }
// The lanes of a, then of b, c and d, as bytes in that order; every lane must
// be at most 0xFF.
inline Bytes narrow(Words a, Words b, Words c, Words d) noexcept {
    return {_mm_packus_epi16(_mm_packs_epi32(a.v, b.v), _mm_packs_epi32(c.v, d.v))};
}

// What the kernels are instantiated with.
struct Target {
    using Bytes = sse2::Bytes;
    using Words = sse2::Words;
    static constexpr bool kHasShuffle = false;
};

}  // namespace sable::simd::sse2

#endif  // SABLE_SIMD_X86
