// AVX2 kernels. Every function in this file carries the avx2 target
// attribute and is only entered after a run-time CPU check (have_avx2()); the
// rest of the module stays at the x86-64 baseline.

#include "encode.hpp"
#include "paths.hpp"

#if SABLE_UTF8_X86

#include <immintrin.h>

#include <cstring>

#define SABLE_AVX2 __attribute__((target("avx2")))

namespace sable::utf8::detail {

namespace {

SABLE_AVX2 inline __m256i load(const uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

SABLE_AVX2 inline __m256i splat(int v) noexcept { return _mm256_set1_epi8(static_cast<char>(v)); }

// ---------------------------------------------------------------------------
// UTF-8 validation: byte pairs are classified through three 16-entry tables,
// indexed by the high nibble of the previous byte, the low nibble of the
// previous byte and the high nibble of the current byte. Each table entry is a
// set of fault bits; a fault bit that survives the AND of all three lookups
// marks an ill-formed pair. Bit 7 (two continuation bytes in a row) is not a
// fault by itself: it is expected exactly where the byte two or three back is
// a 3- or 4-byte lead, which the final XOR accounts for.

constexpr uint8_t kTooShort = 1 << 0;     // lead followed by a non-continuation byte
constexpr uint8_t kTooLong = 1 << 1;      // ASCII followed by a continuation byte
constexpr uint8_t kOverlong3 = 1 << 2;    // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;     // F4 90..BF, F5..FF 90..BF
constexpr uint8_t kSurrogate = 1 << 4;    // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;    // C0/C1 continuation
constexpr uint8_t kTooLarge1000 = 1 << 6; // F5..FF 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;    // F0 80..8F
constexpr uint8_t kTwoConts = 1 << 7;     // continuation followed by continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// Indexed by the high nibble of the previous byte.
constexpr uint8_t kPrevHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0_
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 8_..B_
    kTooShort | kOverlong2,                                                          // C_
    kTooShort,                                                                       // D_
    kTooShort | kOverlong3 | kSurrogate,                                             // E_
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                              // F_
};

// Indexed by the low nibble of the previous byte.
constexpr uint8_t kPrevLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // _0
    kCarry | kOverlong2,                            // _1
    kCarry,                                         // _2
    kCarry,                                         // _3
    kCarry | kTooLarge,                             // _4
    kCarry | kTooLarge | kTooLarge1000,             // _5
    kCarry | kTooLarge | kTooLarge1000,             // _6
    kCarry | kTooLarge | kTooLarge1000,             // _7
    kCarry | kTooLarge | kTooLarge1000,             // _8
    kCarry | kTooLarge | kTooLarge1000,             // _9
    kCarry | kTooLarge | kTooLarge1000,             // _A
    kCarry | kTooLarge | kTooLarge1000,             // _B
    kCarry | kTooLarge | kTooLarge1000,             // _C
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // _D
    kCarry | kTooLarge | kTooLarge1000,             // _E
    kCarry | kTooLarge | kTooLarge1000,             // _F
};

// Indexed by the high nibble of the current byte.
constexpr uint8_t kCurHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0_..7_
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,  // 8_
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                   // 9_
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // A_
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // B_
    kTooShort, kTooShort, kTooShort, kTooShort,                                   // C_..F_
};

SABLE_AVX2 inline __m256i table(const uint8_t (&t)[16]) noexcept {
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    return _mm256_broadcastsi128_si256(half);
}

struct Tables {
    __m256i prev_high, prev_low, cur_high;
};

// Fault lanes (non-zero) for the 32 bytes at p; reads p[-3] .. p[31].
SABLE_AVX2 inline __m256i check32(const uint8_t* p, const Tables& t) noexcept {
    const __m256i nib = splat(0x0F);
    const __m256i c = load(p);
    const __m256i p1 = load(p - 1);
    const __m256i p2 = load(p - 2);
    const __m256i p3 = load(p - 3);
    const __m256i hi1 = _mm256_and_si256(_mm256_srli_epi16(p1, 4), nib);
    const __m256i lo1 = _mm256_and_si256(p1, nib);
    const __m256i hi2 = _mm256_and_si256(_mm256_srli_epi16(c, 4), nib);
    const __m256i sc = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(t.prev_high, hi1), _mm256_shuffle_epi8(t.prev_low, lo1)),
        _mm256_shuffle_epi8(t.cur_high, hi2));
    // Top bit: the byte two back is E0..FF or the byte three back is F0..FF,
    // so this byte must be the 3rd or 4th byte of a character.
    const __m256i must = _mm256_or_si256(_mm256_subs_epu8(p2, splat(0xE0 - 0x80)),
                                         _mm256_subs_epu8(p3, splat(0xF0 - 0x80)));
    return _mm256_xor_si256(sc, _mm256_and_si256(must, splat(0x80)));
}

SABLE_AVX2 inline bool block_has_error(const uint8_t* p, const Tables& t) noexcept {
    const __m256i e = _mm256_or_si256(check32(p, t), check32(p + 32, t));
    return !_mm256_testz_si256(e, e);
}

SABLE_AVX2 inline bool block_is_ascii(const uint8_t* p) noexcept {
    const __m256i v = _mm256_or_si256(load(p), load(p + 32));
    return _mm256_movemask_epi8(v) == 0;
}

inline bool pending_before(const uint8_t* p) noexcept {
    return p[-1] >= 0xC0 || p[-2] >= 0xE0 || p[-3] >= 0xF0;
}

}  // namespace

SABLE_AVX2 Utf8Validation validate_avx2(const uint8_t* data, size_t len) noexcept {
    constexpr size_t B = 64;
    if (len == 0) return {true, 0};
    const Tables t{table(kPrevHigh), table(kPrevLow), table(kCurHigh)};

    // The first block is checked from a copy with three NUL bytes in front, so
    // that every later block can read its three predecessors in place.
    alignas(32) uint8_t buf[3 + B];
    size_t i = 0;
    bool prev_ascii = true;
    if (len >= B) {
        std::memset(buf, 0, 3);
        std::memcpy(buf + 3, data, B);
        if (block_has_error(buf + 3, t)) return validate_scalar_from(data, len, 0);
        prev_ascii = block_is_ascii(buf + 3);
        i = B;
        for (; i + B <= len; i += B) {
            const uint8_t* p = data + i;
            if (block_is_ascii(p)) {
                if (!prev_ascii && pending_before(p)) return validate_scalar_from(data, len, safe_restart(data, i));
                prev_ascii = true;
                continue;
            }
            if (block_has_error(p, t)) return validate_scalar_from(data, len, safe_restart(data, i));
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
    if (block_has_error(buf + 3, t)) return validate_scalar_from(data, len, safe_restart(data, i));
    return {true, len};
}

// ---------------------------------------------------------------------------
// Continuation score: same position-wise formulation as the SSE2 kernel
// (accepted leads, and non-ASCII bytes minus the bytes those leads consume).

namespace {

struct ScoreLanes {
    __m256i acc, acc34, acc4, high;
};

// Adds the tallies for the 32 positions at p; reads p[0] .. p[34].
SABLE_AVX2 inline void score32(const uint8_t* p, ScoreLanes& t) noexcept {
    const __m256i b = load(p);
    const __m256i c1 = _mm256_cmpgt_epi8(splat(0xC0), load(p + 1));
    const __m256i c2 = _mm256_cmpgt_epi8(splat(0xC0), load(p + 2));
    const __m256i c3 = _mm256_cmpgt_epi8(splat(0xC0), load(p + 3));
    // Signed ranges: C2..DF = [-62, -33], E0..EF = [-32, -17], F0..F4 = [-16, -12].
    const __m256i l2 = _mm256_and_si256(_mm256_cmpgt_epi8(b, splat(0xC1)), _mm256_cmpgt_epi8(splat(0xE0), b));
    const __m256i l3 = _mm256_and_si256(_mm256_cmpgt_epi8(b, splat(0xDF)), _mm256_cmpgt_epi8(splat(0xF0), b));
    const __m256i l4 = _mm256_and_si256(_mm256_cmpgt_epi8(b, splat(0xEF)), _mm256_cmpgt_epi8(splat(0xF5), b));
    const __m256i c12 = _mm256_and_si256(c1, c2);
    const __m256i a4 = _mm256_and_si256(l4, _mm256_and_si256(c12, c3));
    const __m256i a34 = _mm256_or_si256(_mm256_and_si256(l3, c12), a4);
    const __m256i a = _mm256_or_si256(_mm256_and_si256(l2, c1), a34);
    t.acc = _mm256_sub_epi8(t.acc, a);
    t.acc34 = _mm256_sub_epi8(t.acc34, a34);
    t.acc4 = _mm256_sub_epi8(t.acc4, a4);
    t.high = _mm256_sub_epi8(t.high, _mm256_cmpgt_epi8(_mm256_setzero_si256(), b));
}

SABLE_AVX2 inline uint64_t sum_lanes(__m256i v) noexcept {
    const __m256i s = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(h)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h)));
}

struct ScoreTotals {
    uint64_t acc = 0, acc34 = 0, acc4 = 0, high = 0;
    SABLE_AVX2 void flush(ScoreLanes& t) noexcept {
        acc += sum_lanes(t.acc);
        acc34 += sum_lanes(t.acc34);
        acc4 += sum_lanes(t.acc4);
        high += sum_lanes(t.high);
        t.acc = t.acc34 = t.acc4 = t.high = _mm256_setzero_si256();
    }
    ScoreCounts result() const noexcept { return {acc, high - (2 * acc + acc34 + acc4)}; }
};

}  // namespace

SABLE_AVX2 ScoreCounts score_avx2(const uint8_t* data, size_t len) noexcept {
    constexpr size_t W = 32;
    ScoreTotals tot;
    ScoreLanes t{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    size_t i = 0;
    unsigned steps = 0;  // lane tallies grow by at most 1 per step
    for (; i + W + 3 <= len; i += W) {
        if (_mm256_movemask_epi8(load(data + i)) == 0) continue;  // ASCII adds nothing
        score32(data + i, t);
        if (++steps == 255) {
            tot.flush(t);
            steps = 0;
        }
    }
    tot.flush(t);
    // The last 0..34 bytes from a NUL-padded copy: NUL is neither a
    // continuation byte nor counted, just like the end of the input.
    const size_t rem = len - i;
    if (rem > 0) {
        alignas(32) uint8_t buf[2 * W + 3] = {};
        std::memcpy(buf, data + i, rem);
        score32(buf, t);
        if (rem > W) score32(buf + W, t);
        tot.flush(t);
    }
    return tot.result();
}

// ---------------------------------------------------------------------------
// Byte-class counts.

namespace {

template <ByteClass C>
SABLE_AVX2 inline __m256i class_mask(__m256i v) noexcept {
    if constexpr (C == ByteClass::High) return _mm256_cmpgt_epi8(_mm256_setzero_si256(), v);
    else if constexpr (C == ByteClass::Null) return _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
    else return _mm256_cmpgt_epi8(splat(0xA0), v);  // 80..9F are the signed values below (int8)A0
}

template <ByteClass C>
SABLE_AVX2 uint64_t count_avx2(const uint8_t* data, size_t len) noexcept {
    constexpr size_t W = 32;
    uint64_t total = 0;
    size_t i = 0;
    // Four independent tallies per 128-byte step, up to 255 steps per fold.
    while (len - i >= 4 * W) {
        const size_t steps = (len - i) / (4 * W) < 255 ? (len - i) / (4 * W) : 255;
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (size_t s = 0; s < steps; ++s, i += 4 * W) {
            a0 = _mm256_sub_epi8(a0, class_mask<C>(load(data + i)));
            a1 = _mm256_sub_epi8(a1, class_mask<C>(load(data + i + W)));
            a2 = _mm256_sub_epi8(a2, class_mask<C>(load(data + i + 2 * W)));
            a3 = _mm256_sub_epi8(a3, class_mask<C>(load(data + i + 3 * W)));
        }
        const __m256i z = _mm256_setzero_si256();
        const __m256i s = _mm256_add_epi64(_mm256_add_epi64(_mm256_sad_epu8(a0, z), _mm256_sad_epu8(a1, z)),
                                           _mm256_add_epi64(_mm256_sad_epu8(a2, z), _mm256_sad_epu8(a3, z)));
        const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        total += static_cast<uint64_t>(_mm_cvtsi128_si64(h)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h)));
    }
    // Remaining 0..127 bytes: whole 32-byte vectors, then a padded copy of the
    // last 0..31 bytes (the padding byte 01 belongs to no class).
    __m256i a = _mm256_setzero_si256();
    for (; len - i >= W; i += W) a = _mm256_sub_epi8(a, class_mask<C>(load(data + i)));
    if (i < len) {
        alignas(32) uint8_t buf[W];
        std::memset(buf, 0x01, W);
        std::memcpy(buf, data + i, len - i);
        a = _mm256_sub_epi8(a, class_mask<C>(load(buf)));
    }
    return total + sum_lanes(a);
}

}  // namespace

uint64_t count_class_avx2(ByteClass cls, const uint8_t* data, size_t len) noexcept {
    switch (cls) {
        case ByteClass::High: return count_avx2<ByteClass::High>(data, len);
        case ByteClass::Null: return count_avx2<ByteClass::Null>(data, len);
        case ByteClass::Cp1252: return count_avx2<ByteClass::Cp1252>(data, len);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// UTF-8 encoding of 32-bit code points. A block of 32 that is all ASCII is
// narrowed; otherwise each part of eight inside the BMP gets, in each 32-bit
// lane, its code point's one to three UTF-8 bytes (one or two, with fewer
// steps, when the part stays below U+0800), which a byte shuffle per 128-bit
// lane then packs together, the shuffle chosen by the four lengths of that
// lane. Parts with a code point above the BMP or a surrogate go one by one.

namespace {

struct EncodeTable {
    // Index: bit k set when code point k of the lane needs a second byte, bit
    // 4 + k when it needs a third as well.
    alignas(16) uint8_t shuffle[256][16];
    uint8_t length[256];
};

constexpr EncodeTable make_encode_table() noexcept {
    EncodeTable t{};
    for (int index = 0; index < 256; ++index) {
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            const int bytes = 1 + ((index >> k) & 1) + ((index >> (4 + k)) & 1);
            for (int b = 0; b < bytes && b < 3; ++b) t.shuffle[index][n++] = static_cast<uint8_t>(4 * k + b);
        }
        t.length[index] = static_cast<uint8_t>(n);
        for (int j = n; j < 16; ++j) t.shuffle[index][j] = 0x80;
    }
    return t;
}

constexpr EncodeTable kEncode = make_encode_table();

SABLE_AVX2 inline __m256i splat32(uint32_t v) noexcept { return _mm256_set1_epi32(static_cast<int>(v)); }

// Narrows eight ASCII code points to bytes.
SABLE_AVX2 inline void store_ascii8(__m256i c, uint8_t* o) noexcept {
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(w, w));
}

// Packs the one to three UTF-8 bytes that each 32-bit lane of bytes holds at
// o, lengths given per 128-bit lane by the kEncode indexes lo and hi, and
// moves o past them. Stores end within 28 bytes of o.
SABLE_AVX2 inline void pack_lanes(__m256i bytes, unsigned lo, unsigned hi, uint8_t*& o) noexcept {
    const __m128i lo_bytes = _mm_shuffle_epi8(
        _mm256_castsi256_si128(bytes), _mm_load_si128(reinterpret_cast<const __m128i*>(kEncode.shuffle[lo])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo_bytes);
    o += kEncode.length[lo];
    const __m128i hi_bytes = _mm_shuffle_epi8(_mm256_extracti128_si256(bytes, 1),
                                              _mm_load_si128(reinterpret_cast<const __m128i*>(kEncode.shuffle[hi])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), hi_bytes);
    o += kEncode.length[hi];
}

// Encodes the eight code points c, read from in, at o and moves o past them;
// false when one has no UTF-8 form. Stores end within 28 bytes of o.
SABLE_AVX2 inline bool encode8(__m256i c, const uint32_t* in, uint8_t*& o) noexcept {
    const __m256i low6 = splat32(0x3F);
    const __m256i last = _mm256_or_si256(splat32(0x80), _mm256_and_si256(c, low6));
    const __m256i two = _mm256_or_si256(_mm256_or_si256(splat32(0xC0), _mm256_srli_epi32(c, 6)),
                                        _mm256_slli_epi32(last, 8));
    const __m256i needs2 = _mm256_cmpgt_epi32(c, splat32(0x7F));
    const unsigned m2 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(needs2)));
    if (_mm256_testz_si256(c, splat32(0xFFFFF800u))) {
        // All below U+0800 (Latin, Greek, Cyrillic, ...): one or two bytes.
        pack_lanes(_mm256_blendv_epi8(c, two, needs2), m2 & 0xF, m2 >> 4, o);
        return true;
    }
    const __m256i surrogate =
        _mm256_cmpeq_epi32(_mm256_and_si256(c, splat32(0xFFFFF800u)), splat32(0xD800u));
    if (!_mm256_testz_si256(c, splat32(0xFFFF0000u)) || !_mm256_testz_si256(surrogate, surrogate)) {
        for (int k = 0; k < 8; ++k) {
            if (!encode_one(in[k], o)) return false;
        }
        return true;
    }
    const __m256i middle = _mm256_or_si256(splat32(0x80), _mm256_and_si256(_mm256_srli_epi32(c, 6), low6));
    const __m256i three = _mm256_or_si256(_mm256_or_si256(splat32(0xE0), _mm256_srli_epi32(c, 12)),
                                          _mm256_or_si256(_mm256_slli_epi32(middle, 8),
                                                          _mm256_slli_epi32(last, 16)));
    const __m256i needs3 = _mm256_cmpgt_epi32(c, splat32(0x7FF));
    const __m256i bytes = _mm256_blendv_epi8(_mm256_blendv_epi8(c, two, needs2), three, needs3);
    const unsigned m3 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(needs3)));
    pack_lanes(bytes, (m2 & 0xF) | ((m3 & 0xF) << 4), (m2 >> 4) | (m3 & 0xF0), o);
    return true;
}

}  // namespace

SABLE_AVX2 size_t encode_utf8_avx2(const uint32_t* in, size_t n, uint8_t* out) noexcept {
    uint8_t* o = out;
    size_t i = 0;
    // o is at most 4 * i at the top of each loop. The ASCII test covers 32
    // code points: in text with an accented letter every few words, a test
    // per eight goes either way at random and mispredicts. A block of 32 is
    // read before any store, and its stores end by 4 * i + 124; the stores
    // of one part of eight end before the next part, which encode_one may
    // read again, begins.
    for (; i + 32 <= n; i += 32) {
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 8));
        const __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16));
        const __m256i c3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 24));
        const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3));
        if (_mm256_testz_si256(any, splat32(0xFFFFFF80u))) {
            // Byte k of each 32-bit group: eight code points of c0..c3 in turn.
            const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(c0, c1), _mm256_packus_epi32(c2, c3));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                                _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
            o += 32;
            continue;
        }
        if (!encode8(c0, in + i, o) || !encode8(c1, in + i + 8, o) || !encode8(c2, in + i + 16, o) ||
            !encode8(c3, in + i + 24, o)) {
            return kNotScalars;
        }
    }
    // The 16-byte stores of a part of eight end by 4 * i + 28.
    for (; i + 8 <= n; i += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        if (_mm256_testz_si256(c, splat32(0xFFFFFF80u))) {
            store_ascii8(c, o);
            o += 8;
        } else if (!encode8(c, in + i, o)) {
            return kNotScalars;
        }
    }
    const size_t tail = encode_utf8_scalar(in + i, n - i, o);
    return tail == kNotScalars ? kNotScalars : static_cast<size_t>(o - out) + tail;
}

SABLE_AVX2 bool encodable_avx2(const uint32_t* in, size_t n) noexcept {
    // A surrogate has 0x1B above its low 11 bits; a value past U+10FFFF has
    // more than 0x10 above its low 16, which compares as a positive number.
    __m256i bad = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        bad = _mm256_or_si256(bad, _mm256_cmpeq_epi32(_mm256_srli_epi32(c, 11), splat32(0x1B)));
        bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(_mm256_srli_epi32(c, 16), splat32(0x10)));
    }
    return _mm256_testz_si256(bad, bad) && encodable_scalar(in + i, n - i);
}

}  // namespace sable::utf8::detail

#endif  // SABLE_UTF8_X86
