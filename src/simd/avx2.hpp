// SIMD layer, AVX2: 32 bytes or eight 32-bit lanes per vector; the byte
// shuffle (lookup) works within each 16-byte half. Include only between
// SABLE_TARGET_AVX2_BEGIN and SABLE_TARGET_END, and call only after
// simd::runs_here(Isa::Avx2). Operations as in sse2.hpp, plus the lookups.
#pragma once

#include "simd/isa.hpp"

#if SABLE_SIMD_X86

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace sable::simd::avx2 {

struct Bytes {
    __m256i v;
    static constexpr size_t kSize = 32;

    static Bytes load(const uint8_t* p) noexcept {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
    }
    static Bytes splat(uint8_t b) noexcept { return {_mm256_set1_epi8(static_cast<char>(b))}; }
    static Bytes zero() noexcept { return {_mm256_setzero_si256()}; }
    // The 16 bytes of t in each 16-byte half: a table for lookup().
    static Bytes table(const uint8_t (&t)[16]) noexcept {
        return {_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)))};
    }
    void store(uint8_t* p) const noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};

inline Bytes operator|(Bytes a, Bytes b) noexcept { return {_mm256_or_si256(a.v, b.v)}; }
inline Bytes operator&(Bytes a, Bytes b) noexcept { return {_mm256_and_si256(a.v, b.v)}; }
inline Bytes operator^(Bytes a, Bytes b) noexcept { return {_mm256_xor_si256(a.v, b.v)}; }
inline Bytes eq(Bytes a, Bytes b) noexcept { return {_mm256_cmpeq_epi8(a.v, b.v)}; }
inline Bytes lt_s(Bytes a, Bytes b) noexcept { return {_mm256_cmpgt_epi8(b.v, a.v)}; }
inline Bytes gt_s(Bytes a, Bytes b) noexcept { return {_mm256_cmpgt_epi8(a.v, b.v)}; }
inline Bytes sub(Bytes a, Bytes b) noexcept { return {_mm256_sub_epi8(a.v, b.v)}; }
inline Bytes sub_sat(Bytes a, Bytes b) noexcept { return {_mm256_subs_epu8(a.v, b.v)}; }
// The high and the low four bits of each byte, as values 0-15.
inline Bytes high_nibbles(Bytes a) noexcept {
    return {_mm256_and_si256(_mm256_srli_epi16(a.v, 4), _mm256_set1_epi8(0x0F))};
}
inline Bytes low_nibbles(Bytes a) noexcept { return {_mm256_and_si256(a.v, _mm256_set1_epi8(0x0F))}; }
// Lane k is table[index[k]], for indexes 0-15.
inline Bytes lookup(Bytes table, Bytes index) noexcept { return {_mm256_shuffle_epi8(table.v, index.v)}; }
inline bool any_high(Bytes a) noexcept { return _mm256_movemask_epi8(a.v) != 0; }
inline bool any(Bytes a) noexcept { return !_mm256_testz_si256(a.v, a.v); }
inline uint64_t sum(Bytes a) noexcept {
    const __m256i s = _mm256_sad_epu8(a.v, _mm256_setzero_si256());
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si32(h)) +
           static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(h, h)));
}

// Sixteen bytes, the unit of the byte shuffle.
struct Lane {
    __m128i v;
    void store(uint8_t* p) const noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

// Lane k is a[order[k]], or 0 where order[k] is 0x80.
inline Lane shuffle(Lane a, const uint8_t* order) noexcept {
    return {_mm_shuffle_epi8(a.v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(order)))};
}

struct Words {
    __m256i v;
    static constexpr size_t kLanes = 8;

    static Words load(const uint32_t* p) noexcept {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
    }
    static Words splat(uint32_t w) noexcept { return {_mm256_set1_epi32(static_cast<int>(w))}; }
    void store(uint32_t* p) const noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    // Lanes 4U to 4U + 3, as sixteen bytes.
    template <unsigned U>
    Lane lane() const noexcept {
        static_assert(U < 2);
        if constexpr (U == 0) return {_mm256_castsi256_si128(v)};
        else return {_mm256_extracti128_si256(v, 1)};
    }
};

inline Words operator|(Words a, Words b) noexcept { return {_mm256_or_si256(a.v, b.v)}; }
inline Words operator&(Words a, Words b) noexcept { return {_mm256_and_si256(a.v, b.v)}; }
template <int N>
inline Words shr(Words a) noexcept { return {_mm256_srli_epi32(a.v, N)}; }
template <int N>
inline Words shl(Words a) noexcept { return {_mm256_slli_epi32(a.v, N)}; }
inline Words eq(Words a, Words b) noexcept { return {_mm256_cmpeq_epi32(a.v, b.v)}; }
inline Words gt_s(Words a, Words b) noexcept { return {_mm256_cmpgt_epi32(a.v, b.v)}; }
inline Words select(Words mask, Words a, Words b) noexcept { return {_mm256_blendv_epi8(a.v, b.v, mask.v)}; }
inline unsigned mask_bits(Words mask) noexcept {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mask.v)));
}
inline bool none(Words a) noexcept { return _mm256_testz_si256(a.v, a.v) != 0; }
inline bool none_set(Words a, Words mask) noexcept { return _mm256_testz_si256(a.v, mask.v) != 0; }
inline Bytes narrow(Words a, Words b, Words c, Words d) noexcept {
    // Packing works within 16-byte halves: 32-bit group g of the first half
    // holds lanes 0-3 of the g-th argument, group g of the second half its
    // lanes 4-7; the permute puts them in order.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a.v, b.v), _mm256_packus_epi32(c.v, d.v));
    return {_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7))};
}

// What the kernels are instantiated with.
struct Target {
    using Bytes = avx2::Bytes;
    using Words = avx2::Words;
    static constexpr bool kHasShuffle = true;
};

}  // namespace sable::simd::avx2

#endif  // SABLE_SIMD_X86
