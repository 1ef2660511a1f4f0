// SSE2 kernels (x86-64 baseline: usable on every x86-64 CPU without a check).
//
// SSE2 has no byte shuffle, so the validator here classifies byte pairs with
// comparisons instead of nibble lookup tables; it flags exactly the same
// faults as the table-driven AVX2 validator (see simd_avx2.cpp).

#include "paths.hpp"

#if SABLE_UTF8_X86

#include <emmintrin.h>

#include <cstring>

namespace sable::utf8::detail {

namespace {

inline __m128i load(const uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i splat(int v) noexcept { return _mm_set1_epi8(static_cast<char>(v)); }

// ---------------------------------------------------------------------------
// UTF-8 validation
//
// For each position with current byte c and the three bytes p1, p2, p3 before
// it, the well-formedness rules reduce to:
//   * c is a continuation byte exactly when p1 >= C0, p2 >= E0 or p3 >= F0
//     (missing, excess and cut-off continuation bytes);
//   * c is not C0, C1 or F5..FF;
//   * after E0 c >= A0, after ED c <= 9F, after F0 c >= 90, after F4 c <= 8F.
// Every test leaves its verdict in the top bit of a byte lane.

// Error lanes (top bit) for the 16 bytes at p; reads p[-3] .. p[15].
inline __m128i check16(const uint8_t* p) noexcept {
    const __m128i c = load(p);
    const __m128i p1 = load(p - 1);
    const __m128i p2 = load(p - 2);
    const __m128i p3 = load(p - 3);

    // Top bit: a continuation byte is due here.
    const __m128i need = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(p1, splat(0xC0 - 0x80)),
                                                   _mm_subs_epu8(p2, splat(0xE0 - 0x80))),
                                      _mm_subs_epu8(p3, splat(0xF0 - 0x80)));
    // As signed bytes, 80..BF are exactly the values below (int8)C0.
    const __m128i is_cont = _mm_cmplt_epi8(c, splat(0xC0));
    __m128i err = _mm_xor_si128(need, is_cont);

    // Bytes that never occur: C0, C1, F5..FF.
    err = _mm_or_si128(err, _mm_cmpeq_epi8(_mm_and_si128(c, splat(0xFE)), splat(0xC0)));
    err = _mm_or_si128(err, _mm_subs_epu8(c, splat(0xF5 - 0x80)));

    // Second-byte limits (a non-continuation c is already an error).
    const __m128i e0 = _mm_and_si128(_mm_cmpeq_epi8(p1, splat(0xE0)), _mm_cmplt_epi8(c, splat(0xA0)));
    const __m128i ed = _mm_and_si128(_mm_cmpeq_epi8(p1, splat(0xED)), _mm_cmpgt_epi8(c, splat(0x9F)));
    const __m128i f0 = _mm_and_si128(_mm_cmpeq_epi8(p1, splat(0xF0)), _mm_cmplt_epi8(c, splat(0x90)));
    const __m128i f4 = _mm_and_si128(_mm_cmpeq_epi8(p1, splat(0xF4)), _mm_cmpgt_epi8(c, splat(0x8F)));
    return _mm_or_si128(_mm_or_si128(err, e0), _mm_or_si128(_mm_or_si128(ed, f0), f4));
}

// True when the 64 bytes at p hold a fault; reads p[-3] .. p[63].
inline bool block_has_error(const uint8_t* p) noexcept {
    const __m128i e = _mm_or_si128(_mm_or_si128(check16(p), check16(p + 16)),
                                   _mm_or_si128(check16(p + 32), check16(p + 48)));
    return _mm_movemask_epi8(e) != 0;
}

inline bool block_is_ascii(const uint8_t* p) noexcept {
    const __m128i v = _mm_or_si128(_mm_or_si128(load(p), load(p + 16)),
                                   _mm_or_si128(load(p + 32), load(p + 48)));
    return _mm_movemask_epi8(v) == 0;
}

// A character begun in the three bytes before p is still waiting for bytes.
inline bool pending_before(const uint8_t* p) noexcept {
    return p[-1] >= 0xC0 || p[-2] >= 0xE0 || p[-3] >= 0xF0;
}

}  // namespace

Utf8Validation validate_sse2(const uint8_t* data, size_t len) noexcept {
    constexpr size_t B = 64;
    if (len == 0) return {true, 0};

    // The first block is checked from a copy with three NUL bytes in front, so
    // that every later block can read its three predecessors in place.
    alignas(16) uint8_t buf[3 + B];
    size_t i = 0;
    bool prev_ascii = true;
    if (len >= B) {
        std::memset(buf, 0, 3);
        std::memcpy(buf + 3, data, B);
        if (block_has_error(buf + 3)) return validate_scalar_from(data, len, 0);
        prev_ascii = block_is_ascii(buf + 3);
        i = B;
        for (; i + B <= len; i += B) {
            const uint8_t* p = data + i;
            if (block_is_ascii(p)) {
                if (!prev_ascii && pending_before(p)) return validate_scalar_from(data, len, safe_restart(data, i));
                prev_ascii = true;
                continue;
            }
            if (block_has_error(p)) return validate_scalar_from(data, len, safe_restart(data, i));
            prev_ascii = false;
        }
    }

    // Tail of 0..63 bytes: checked from a copy padded with NUL bytes, which
    // also exposes a character cut off by the end of the input.
    const size_t rem = len - i;
    if (rem == 0) {
        if (pending_before(data + len)) return validate_scalar_from(data, len, safe_restart(data, len));
        return {true, len};
    }
    std::memset(buf, 0, sizeof buf);
    if (i >= 3) std::memcpy(buf, data + i - 3, 3);
    std::memcpy(buf + 3, data + i, rem);
    if (block_has_error(buf + 3)) return validate_scalar_from(data, len, safe_restart(data, i));
    return {true, len};
}

// ---------------------------------------------------------------------------
// Continuation score
//
// Every lead byte (C2..F4) is a position where the scan starts a character,
// because a lead byte is never consumed as a continuation byte. So the count
// of well-formed sequences is the number of leads followed by their full
// complement of continuation bytes, and every other non-ASCII byte that is
// not consumed by one of them is a malformed event:
//   well_formed = #accepted leads
//   malformed   = #non-ASCII bytes - sum of the lengths of accepted sequences
// Lengths are tallied as 2*accepted + #accepted(3 or 4 byte) + #accepted(4 byte).

namespace {

struct ScoreLanes {
    __m128i acc, acc34, acc4, high;  // per-lane 8-bit tallies
};

// Adds the tallies for the 16 positions at p; reads p[0] .. p[18].
inline void score16(const uint8_t* p, ScoreLanes& t) noexcept {
    const __m128i b = load(p);
    const __m128i c1 = _mm_cmplt_epi8(load(p + 1), splat(0xC0));
    const __m128i c2 = _mm_cmplt_epi8(load(p + 2), splat(0xC0));
    const __m128i c3 = _mm_cmplt_epi8(load(p + 3), splat(0xC0));
    // Signed ranges: C2..DF = [-62, -33], E0..EF = [-32, -17], F0..F4 = [-16, -12].
    const __m128i l2 = _mm_and_si128(_mm_cmpgt_epi8(b, splat(0xC1)), _mm_cmplt_epi8(b, splat(0xE0)));
    const __m128i l3 = _mm_and_si128(_mm_cmpgt_epi8(b, splat(0xDF)), _mm_cmplt_epi8(b, splat(0xF0)));
    const __m128i l4 = _mm_and_si128(_mm_cmpgt_epi8(b, splat(0xEF)), _mm_cmplt_epi8(b, splat(0xF5)));
    const __m128i c12 = _mm_and_si128(c1, c2);
    const __m128i a4 = _mm_and_si128(l4, _mm_and_si128(c12, c3));
    const __m128i a34 = _mm_or_si128(_mm_and_si128(l3, c12), a4);
    const __m128i a = _mm_or_si128(_mm_and_si128(l2, c1), a34);
    t.acc = _mm_sub_epi8(t.acc, a);
    t.acc34 = _mm_sub_epi8(t.acc34, a34);
    t.acc4 = _mm_sub_epi8(t.acc4, a4);
    t.high = _mm_sub_epi8(t.high, _mm_cmplt_epi8(b, _mm_setzero_si128()));
}

inline uint64_t sum_lanes(__m128i v) noexcept {
    const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
    return static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}

struct ScoreTotals {
    uint64_t acc = 0, acc34 = 0, acc4 = 0, high = 0;
    void flush(ScoreLanes& t) noexcept {
        acc += sum_lanes(t.acc);
        acc34 += sum_lanes(t.acc34);
        acc4 += sum_lanes(t.acc4);
        high += sum_lanes(t.high);
        t.acc = t.acc34 = t.acc4 = t.high = _mm_setzero_si128();
    }
    ScoreCounts result() const noexcept { return {acc, high - (2 * acc + acc34 + acc4)}; }
};

}  // namespace

ScoreCounts score_sse2(const uint8_t* data, size_t len) noexcept {
    constexpr size_t W = 16;
    ScoreTotals tot;
    ScoreLanes t{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    size_t i = 0;
    unsigned steps = 0;  // lane tallies grow by at most 1 per step
    // In place while the three look-ahead bytes exist.
    for (; i + W + 3 <= len; i += W) {
        if (_mm_movemask_epi8(load(data + i)) == 0) continue;  // ASCII adds nothing
        score16(data + i, t);
        if (++steps == 255) {
            tot.flush(t);
            steps = 0;
        }
    }
    tot.flush(t);
    // The last 0..18 bytes from a NUL-padded copy: NUL is neither a
    // continuation byte nor counted, just like the end of the input.
    const size_t rem = len - i;
    if (rem > 0) {
        alignas(16) uint8_t buf[2 * W + 3] = {};
        std::memcpy(buf, data + i, rem);
        score16(buf, t);
        if (rem > W) score16(buf + W, t);
    }
    tot.flush(t);
    return tot.result();
}

// ---------------------------------------------------------------------------
// Byte-class counts: compare into 0/-1 byte lanes, subtract into 8-bit
// tallies, fold with psadbw before a lane can pass 255.

namespace {

template <ByteClass C>
inline __m128i class_mask(__m128i v) noexcept {
    if constexpr (C == ByteClass::High) return _mm_cmplt_epi8(v, _mm_setzero_si128());
    else if constexpr (C == ByteClass::Null) return _mm_cmpeq_epi8(v, _mm_setzero_si128());
    else return _mm_cmplt_epi8(v, splat(0xA0));  // 80..9F are the signed values below (int8)A0
}

template <ByteClass C>
uint64_t count_sse2(const uint8_t* data, size_t len) noexcept {
    constexpr size_t W = 16;
    uint64_t total = 0;
    size_t i = 0;
    // Four independent tallies per 64-byte step, up to 255 steps per fold.
    while (len - i >= 4 * W) {
        const size_t steps = (len - i) / (4 * W) < 255 ? (len - i) / (4 * W) : 255;
        __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
        for (size_t s = 0; s < steps; ++s, i += 4 * W) {
            a0 = _mm_sub_epi8(a0, class_mask<C>(load(data + i)));
            a1 = _mm_sub_epi8(a1, class_mask<C>(load(data + i + W)));
            a2 = _mm_sub_epi8(a2, class_mask<C>(load(data + i + 2 * W)));
            a3 = _mm_sub_epi8(a3, class_mask<C>(load(data + i + 3 * W)));
        }
        const __m128i z = _mm_setzero_si128();
        const __m128i s = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(a0, z), _mm_sad_epu8(a1, z)),
                                        _mm_add_epi64(_mm_sad_epu8(a2, z), _mm_sad_epu8(a3, z)));
        total += static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
    }
    // Remaining 0..63 bytes, branch-free one by one.
    for (; i < len; ++i) total += in_class(C, data[i]) ? 1 : 0;
    return total;
}

}  // namespace

uint64_t count_class_sse2(ByteClass cls, const uint8_t* data, size_t len) noexcept {
    switch (cls) {
        case ByteClass::High: return count_sse2<ByteClass::High>(data, len);
        case ByteClass::Null: return count_sse2<ByteClass::Null>(data, len);
        case ByteClass::Cp1252: return count_sse2<ByteClass::Cp1252>(data, len);
    }
    return 0;
}

}  // namespace sable::utf8::detail

#endif  // SABLE_UTF8_X86
