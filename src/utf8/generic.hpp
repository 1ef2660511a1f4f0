// The UTF-8 kernels, written once against the SIMD layer (src/simd) and
// compiled for each instruction set by its own translation unit (sse2.cpp,
// avx2.cpp, neon.cpp), which includes this file after the layer's header for
// that set, inside its target region. T is the layer's Target: its Bytes and
// Words vector types, whose operations are found by argument-dependent
// lookup, and whether it has a byte shuffle.
//
// Nothing here may be an inline function that does not depend on T: the
// translation units compile this file with different target options, and
// such a function would be one symbol with several bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "simd/count.hpp"
#include "simd/isa.hpp"
#include "utf8/kernels.hpp"

namespace sable::utf8::generic {

// ---------------------------------------------------------------------------
// UTF-8 validation
//
// Blocks of 64 bytes are checked in place, each byte against the three before
// it; the first block is checked from a copy with three NUL bytes in front,
// and the last 0-63 bytes from a copy padded with NUL bytes, which exposes a
// character cut off by the end of the input. A block that shows a fault sends
// the rest of the input, from the start of the character that the fault may
// belong to, to the exact scalar validator.
//
// Long inputs are checked in blocks that start at addresses 0 mod 64, so that
// the loads of a block cross cache lines in the same places wherever the data
// sits: a second block, copied like the first, ends where the first such
// address begins and covers the bytes in between (it overlaps the first, and
// checking a byte twice changes nothing).

inline constexpr size_t kBlock = 64;
inline constexpr size_t kAlignFrom = 4 * kBlock;

// Fault bits of the table-driven check: byte pairs (previous, current) are
// classified through three 16-entry tables, indexed by the high nibble of the
// previous byte, the low nibble of the previous byte and the high nibble of
// the current byte. A bit that survives the AND of all three lookups marks an
// ill-formed pair. Bit 7 (two continuation bytes in a row) is not a fault by
// itself: it is expected exactly where the byte two or three back is a 3- or
// 4-byte lead, which the final XOR accounts for.
namespace fault {
inline constexpr uint8_t kTooShort = 1 << 0;      // lead followed by a non-continuation byte
inline constexpr uint8_t kTooLong = 1 << 1;       // ASCII followed by a continuation byte
inline constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
inline constexpr uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5..FF 90..BF
inline constexpr uint8_t kSurrogate = 1 << 4;     // ED A0..BF
inline constexpr uint8_t kOverlong2 = 1 << 5;     // C0/C1 continuation
inline constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
inline constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
inline constexpr uint8_t kTwoConts = 1 << 7;      // continuation followed by continuation
inline constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// Indexed by the high nibble of the previous byte.
inline constexpr uint8_t kPrevHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0_
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 8_..B_
    kTooShort | kOverlong2,                                                          // C_
    kTooShort,                                                                       // D_
    kTooShort | kOverlong3 | kSurrogate,                                             // E_
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                              // F_
};

// Indexed by the low nibble of the previous byte.
inline constexpr uint8_t kPrevLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,    // _0
    kCarry | kOverlong2,                              // _1
    kCarry,                                           // _2
    kCarry,                                           // _3
    kCarry | kTooLarge,                               // _4
    kCarry | kTooLarge | kTooLarge1000,               // _5
    kCarry | kTooLarge | kTooLarge1000,               // _6
    kCarry | kTooLarge | kTooLarge1000,               // _7
    kCarry | kTooLarge | kTooLarge1000,               // _8
    kCarry | kTooLarge | kTooLarge1000,               // _9
    kCarry | kTooLarge | kTooLarge1000,               // _A
    kCarry | kTooLarge | kTooLarge1000,               // _B
    kCarry | kTooLarge | kTooLarge1000,               // _C
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // _D
    kCarry | kTooLarge | kTooLarge1000,               // _E
    kCarry | kTooLarge | kTooLarge1000,               // _F
};

// Indexed by the high nibble of the current byte.
inline constexpr uint8_t kCurHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0_..7_
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,  // 8_
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                   // 9_
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // A_
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // B_
    kTooShort, kTooShort, kTooShort, kTooShort,                                   // C_..F_
};
}  // namespace fault

// Fault lanes for the bytes c, given the bytes p1, p2, p3 one, two and three
// places before each; found() tells whether any lane holds a fault.
template <class T, bool = T::kHasShuffle>
struct Faults;

// With a byte shuffle: the three table lookups.
//
// (Here and below, a type whose members are vectors gets a constructor of its
// own: one that the compiler declares lies outside the target region.)
template <class T>
struct Faults<T, true> {
    using B = typename T::Bytes;
    B prev_high, prev_low, cur_high;

    Faults() noexcept
        : prev_high(B::table(fault::kPrevHigh)),
          prev_low(B::table(fault::kPrevLow)),
          cur_high(B::table(fault::kCurHigh)) {}

    B operator()(B c, B p1, B p2, B p3) const noexcept {
        const B classes = lookup(prev_high, high_nibbles(p1)) & lookup(prev_low, low_nibbles(p1)) &
                          lookup(cur_high, high_nibbles(c));
        // Top bit: the byte two back is E0..FF or the byte three back is
        // F0..FF, so this byte must be the 3rd or 4th byte of a character.
        const B must = sub_sat(p2, B::splat(0xE0 - 0x80)) | sub_sat(p3, B::splat(0xF0 - 0x80));
        return classes ^ (must & B::splat(0x80));
    }
    static bool found(B f) noexcept { return any(f); }
};

// Without one: the rules as comparisons, each leaving its verdict in the top
// bit of a lane. For each byte c with p1, p2, p3 before it:
//   * c is a continuation byte exactly when p1 >= C0, p2 >= E0 or p3 >= F0
//     (missing, excess and cut-off continuation bytes);
//   * c is not C0, C1 or F5..FF;
//   * after E0 c >= A0, after ED c <= 9F, after F0 c >= 90, after F4 c <= 8F.
template <class T>
struct Faults<T, false> {
    using B = typename T::Bytes;

    B operator()(B c, B p1, B p2, B p3) const noexcept {
        const B need = sub_sat(p1, B::splat(0xC0 - 0x80)) | sub_sat(p2, B::splat(0xE0 - 0x80)) |
                       sub_sat(p3, B::splat(0xF0 - 0x80));
        // As signed bytes, 80..BF are exactly the values below (int8)C0.
        const B is_cont = lt_s(c, B::splat(0xC0));
        B err = need ^ is_cont;
        err = err | eq(c & B::splat(0xFE), B::splat(0xC0)) | sub_sat(c, B::splat(0xF5 - 0x80));
        // Second-byte limits (a non-continuation c is already a fault).
        const B e0 = eq(p1, B::splat(0xE0)) & lt_s(c, B::splat(0xA0));
        const B ed = eq(p1, B::splat(0xED)) & gt_s(c, B::splat(0x9F));
        const B f0 = eq(p1, B::splat(0xF0)) & lt_s(c, B::splat(0x90));
        const B f4 = eq(p1, B::splat(0xF4)) & gt_s(c, B::splat(0x8F));
        return err | e0 | ed | f0 | f4;
    }
    static bool found(B f) noexcept { return any_high(f); }
};

// Whether the 64 bytes at p hold a fault; reads p[-3] .. p[63].
template <class T>
inline bool block_faulty(const Faults<T>& faults, const uint8_t* p) noexcept {
    using B = typename T::Bytes;
    B f = faults(B::load(p), B::load(p - 1), B::load(p - 2), B::load(p - 3));
    for (size_t k = B::kSize; k < kBlock; k += B::kSize)
        f = f | faults(B::load(p + k), B::load(p + k - 1), B::load(p + k - 2), B::load(p + k - 3));
    return Faults<T>::found(f);
}

template <class T>
inline bool block_ascii(const uint8_t* p) noexcept {
    using B = typename T::Bytes;
    B v = B::load(p);
    for (size_t k = B::kSize; k < kBlock; k += B::kSize) v = v | B::load(p + k);
    return !any_high(v);
}

// A character begun in the three bytes before p is still waiting for bytes.
template <class T>
inline bool pending_before(const uint8_t* p) noexcept {
    return p[-1] >= 0xC0 || p[-2] >= 0xE0 || p[-3] >= 0xF0;
}

// Outcome of the block scan: valid, or a restart point as safe_restart()
// gives it (data[0, restart) is well-formed and a character starts at
// restart); and whether a non-ASCII byte was seen before the scan stopped.
struct Scan {
    bool valid;
    size_t restart;
    bool non_ascii;
};

// Copies the 64 bytes at data + from to buf + 3, with the three bytes before
// them (NUL bytes where they would lie before data) in front.
template <class T>
inline void copy_block(uint8_t* buf, const uint8_t* data, size_t from) noexcept {
    const size_t back = from < 3 ? from : 3;
    std::memset(buf, 0, 3);
    std::memcpy(buf + 3 - back, data + from - back, back);
    std::memcpy(buf + 3, data + from, kBlock);
}

template <class T>
Scan scan(const uint8_t* data, size_t len) noexcept {
    const Faults<T> faults;
    alignas(64) uint8_t buf[3 + kBlock];
    size_t i = 0;
    bool prev_ascii = true, non_ascii = false;
    if (len >= kBlock) {
        copy_block<T>(buf, data, 0);
        if (block_faulty(faults, buf + 3)) return {false, 0, true};
        prev_ascii = block_ascii<T>(buf + 3);
        non_ascii = !prev_ascii;
        i = kBlock;
        if (len >= kAlignFrom) {
            // The block that ends where the aligned blocks start; a fault in
            // it lies behind the first block.
            const size_t misalign = reinterpret_cast<uintptr_t>(data) % kBlock;
            if (misalign != 0) {
                i = 2 * kBlock - misalign;
                copy_block<T>(buf, data, i - kBlock);
                if (block_faulty(faults, buf + 3)) return {false, detail::safe_restart(data, kBlock), true};
                prev_ascii = block_ascii<T>(buf + 3);
                non_ascii = non_ascii || !prev_ascii;
            }
        }
        // A pointer, not an index: GCC keeps this loop's state in fewer
        // registers that way, and runs it a fifth faster.
        const uint8_t* p = data + i;
        for (const uint8_t* const last = data + len - kBlock; p <= last; p += kBlock) {
            if (block_ascii<T>(p)) {
                if (!prev_ascii && pending_before<T>(p)) return {false, detail::safe_restart(data, p - data), true};
                prev_ascii = true;
                continue;
            }
            if (block_faulty(faults, p)) return {false, detail::safe_restart(data, p - data), true};
            prev_ascii = false;
            non_ascii = true;
        }
        i = static_cast<size_t>(p - data);
    }
    const size_t rem = len - i;
    std::memset(buf, 0, sizeof buf);
    if (i >= 3) std::memcpy(buf, data + i - 3, 3);
    if (rem > 0) std::memcpy(buf + 3, data + i, rem);
    if (block_faulty(faults, buf + 3)) return {false, detail::safe_restart(data, i), true};
    return {true, len, non_ascii || !block_ascii<T>(buf + 3)};
}

template <class T>
Utf8Validation validate(const uint8_t* data, size_t len) noexcept {
    const Scan s = scan<T>(data, len);
    if (s.valid) return {true, len};
    return detail::validate_scalar_from(data, len, s.restart);
}

// ---------------------------------------------------------------------------
// Continuation score
//
// On well-formed input every non-ASCII character is a well-formed sequence
// and nothing is malformed, so the score is 1.0, or 0.0 without a non-ASCII
// byte: the validator's block scan answers it. Otherwise the scan's restart
// point r splits the input where the score's own walk starts a character:
// data[0, r) holds one well-formed sequence per lead byte (C0..FF) and
// nothing malformed, and data[r, len) is scored as below.
//
// Every lead byte (C2..F4) is a position where the walk starts a character,
// because a lead byte is never consumed as a continuation byte. So the count
// of well-formed sequences is the number of leads followed by their full
// complement of continuation bytes, and every other non-ASCII byte that is
// not consumed by one of them is a malformed event:
//   well_formed = #accepted leads
//   malformed   = #non-ASCII bytes - sum of the lengths of accepted sequences
// Lengths are tallied as 2*accepted + #accepted(3 or 4 byte) + #accepted(4 byte).

template <class T>
struct ScoreLanes {
    using B = typename T::Bytes;
    B acc, acc34, acc4, high;  // 8-bit tallies

    ScoreLanes() noexcept : acc(B::zero()), acc34(B::zero()), acc4(B::zero()), high(B::zero()) {}
};

// Adds the tallies for the kSize positions at p; reads p[0] .. p[kSize + 2].
template <class T>
inline void score_step(const uint8_t* p, ScoreLanes<T>& t) noexcept {
    using B = typename T::Bytes;
    const B b = B::load(p);
    const B cont = B::splat(0xC0);  // 80..BF: the signed values below (int8)C0
    const B c1 = lt_s(B::load(p + 1), cont);
    const B c2 = lt_s(B::load(p + 2), cont);
    const B c3 = lt_s(B::load(p + 3), cont);
    // Signed ranges: C2..DF = [-62, -33], E0..EF = [-32, -17], F0..F4 = [-16, -12].
    const B l2 = gt_s(b, B::splat(0xC1)) & lt_s(b, B::splat(0xE0));
    const B l3 = gt_s(b, B::splat(0xDF)) & lt_s(b, B::splat(0xF0));
    const B l4 = gt_s(b, B::splat(0xEF)) & lt_s(b, B::splat(0xF5));
    const B c12 = c1 & c2;
    const B a4 = l4 & c12 & c3;
    const B a34 = (l3 & c12) | a4;
    const B a = (l2 & c1) | a34;
    t.acc = sub(t.acc, a);
    t.acc34 = sub(t.acc34, a34);
    t.acc4 = sub(t.acc4, a4);
    t.high = sub(t.high, lt_s(b, B::zero()));
}

template <class T>
struct ScoreTotals {
    uint64_t acc = 0, acc34 = 0, acc4 = 0, high = 0;

    void flush(ScoreLanes<T>& t) noexcept {
        acc += sum(t.acc);
        acc34 += sum(t.acc34);
        acc4 += sum(t.acc4);
        high += sum(t.high);
        t = ScoreLanes<T>{};
    }
    detail::ScoreCounts counts() const noexcept { return {acc, high - (2 * acc + acc34 + acc4)}; }
};

template <class T>
detail::ScoreCounts score_counts(const uint8_t* data, size_t len) noexcept {
    using B = typename T::Bytes;
    constexpr size_t W = B::kSize;
    ScoreTotals<T> tot;
    ScoreLanes<T> t;
    size_t i = 0;
    unsigned steps = 0;  // lane tallies grow by at most 1 per step
    // In place while the three look-ahead bytes exist.
    for (; i + W + 3 <= len; i += W) {
        if (!any_high(B::load(data + i))) continue;  // ASCII adds nothing
        score_step(data + i, t);
        if (++steps == 255) {
            tot.flush(t);
            steps = 0;
        }
    }
    // The last 0..W + 2 bytes from a NUL-padded copy: NUL is neither a
    // continuation byte nor counted, just like the end of the input.
    const size_t rem = len - i;
    if (rem > 0) {
        if (steps + 2 > 255) tot.flush(t);
        alignas(64) uint8_t buf[2 * W + 3] = {};
        std::memcpy(buf, data + i, rem);
        score_step(buf, t);
        if (rem > W) score_step(buf + W, t);
    }
    tot.flush(t);
    return tot.counts();
}

// Lead bytes C0..FF: in a well-formed span, one per non-ASCII character.
struct LeadByte {
    static constexpr uint8_t kOutside = 0x00;
    template <class B>
    B operator()(B v) const noexcept {
        return eq(v & B::splat(0xC0), B::splat(0xC0));
    }
};

template <class T>
double score(const uint8_t* data, size_t len) noexcept {
    const Scan s = scan<T>(data, len);
    if (s.valid) return s.non_ascii ? 1.0 : 0.0;
    detail::ScoreCounts c = score_counts<T>(data + s.restart, len - s.restart);
    c.well_formed += simd::count<typename T::Bytes>(LeadByte{}, data, s.restart);
    return detail::score_of(c);
}

// ---------------------------------------------------------------------------
// UTF-8 encoding of 32-bit code points. A block of 32 that is all ASCII is
// narrowed; otherwise each vector of code points inside the BMP gets, in each
// 32-bit lane, its code point's one to three UTF-8 bytes (one or two, with
// fewer steps, when the vector stays below U+0800), which are then packed
// together: with a byte shuffle per 16 bytes (four lanes), the shuffle chosen
// by the four lengths; without one, by 4-byte stores that overlap. Vectors
// with a code point above the BMP or a surrogate go one by one.

struct EncodeTable {
    // Index: bit k set when code point k of four needs a second byte, bit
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

inline constexpr EncodeTable kEncode = make_encode_table();

// Stores the one to three UTF-8 bytes that each lane of bytes holds (in
// memory order, from its low byte up) at o, one after the other, and moves o
// past them; bit k of m2 (m3) says that lane k holds a second (third) byte.
// Stores end within 4 * kLanes bytes of o.
template <class T, unsigned U = 0>
SABLE_ALWAYS_INLINE void pack_lanes(typename T::Words bytes, unsigned m2, unsigned m3, uint8_t*& o) noexcept {
    using W = typename T::Words;
    if constexpr (T::kHasShuffle) {
        // mask_bits() sets no bit above kLanes: the last unit needs no mask.
        constexpr unsigned kMask = 4 * (U + 1) < W::kLanes ? 0xF : ~0u;
        const unsigned index = ((m2 >> (4 * U)) & kMask) | (((m3 >> (4 * U)) & kMask) << 4);
        shuffle(bytes.template lane<U>(), kEncode.shuffle[index]).store(o);
        o += kEncode.length[index];
        if constexpr (4 * (U + 1) < W::kLanes) pack_lanes<T, U + 1>(bytes, m2, m3, o);
    } else {
        alignas(16) uint32_t lanes[W::kLanes];
        bytes.store(lanes);
        for (size_t k = 0; k < W::kLanes; ++k) {
            std::memcpy(o, &lanes[k], 4);
            o += 1 + ((m2 >> k) & 1) + ((m3 >> k) & 1);
        }
    }
}

// Encodes the code points c, as read from in[0 .. kLanes), at o and moves o
// past them; false when one has no UTF-8 form. Stores end within 4 * kLanes
// bytes of o, which is as far as o can move. A vector with a code point above
// the BMP or a surrogate is encoded one by one from in: when encoding in
// place, every earlier store ends at or before in.
template <class T>
SABLE_ALWAYS_INLINE bool encode_vector(typename T::Words c, const uint32_t* in, uint8_t*& o) noexcept {
    using W = typename T::Words;
    const W low6 = W::splat(0x3F);
    const W last = W::splat(0x80) | (c & low6);
    const W two = W::splat(0xC0) | shr<6>(c) | shl<8>(last);
    const W needs2 = gt_s(c, W::splat(0x7F));
    const unsigned m2 = mask_bits(needs2);
    if (none_set(c, W::splat(0xFFFFF800u))) {
        // All below U+0800 (Latin, Greek, Cyrillic, ...): one or two bytes.
        pack_lanes<T>(select(needs2, c, two), m2, 0, o);
        return true;
    }
    const W surrogate = eq(c & W::splat(0xFFFFF800u), W::splat(0xD800u));
    if (!none_set(c, W::splat(0xFFFF0000u)) || !none(surrogate)) {
        for (size_t k = 0; k < W::kLanes; ++k) {
            if (!detail::encode_one(in[k], o)) return false;
        }
        return true;
    }
    const W middle = W::splat(0x80) | (shr<6>(c) & low6);
    const W three = W::splat(0xE0) | shr<12>(c) | shl<8>(middle) | shl<16>(last);
    const W needs3 = gt_s(c, W::splat(0x7FF));
    pack_lanes<T>(select(needs3, select(needs2, c, two), three), m2, mask_bits(needs3), o);
    return true;
}

// The vectors c[K...] in turn, as straight-line code; false at the first that
// has a code point without a UTF-8 form.
template <class T, size_t N, size_t... K>
SABLE_ALWAYS_INLINE bool encode_vectors(const typename T::Words (&c)[N], const uint32_t* in, uint8_t*& o,
                                        std::index_sequence<K...>) noexcept {
    return (encode_vector<T>(c[K], in + K * T::Words::kLanes, o) && ...);
}

template <class T>
size_t encode(const uint32_t* in, size_t n, uint8_t* out) noexcept {
    using W = typename T::Words;
    using B = typename T::Bytes;
    constexpr size_t L = W::kLanes;
    constexpr size_t kPerBlock = 32 / L;  // vectors per block of 32 code points
    static_assert(4 * L == B::kSize);
    uint8_t* o = out;
    const uint32_t* p = in;
    const uint32_t* const end = in + n;
    // o is at most 4 * (p - in) at the top of each loop. The ASCII test covers 32
    // code points: in text with an accented letter every few words, a test
    // per vector goes either way at random and mispredicts. A block of 32 is
    // read before any store, and no store of one vector reaches past the
    // next vector's units.
    for (; end - p >= 32; p += 32) {
        W c[kPerBlock];
        W any = c[0] = W::load(p);
        for (size_t k = 1; k < kPerBlock; ++k) any = any | (c[k] = W::load(p + k * L));
        if (none_set(any, W::splat(0xFFFFFF80u))) {
            for (size_t k = 0; k < kPerBlock; k += 4)
                narrow(c[k], c[k + 1], c[k + 2], c[k + 3]).store(o + k * L);
            o += 32;
            continue;
        }
        if (!encode_vectors<T>(c, p, o, std::make_index_sequence<kPerBlock>{})) return kNotScalars;
    }
    // One vector at a time: its stores end by 4 * (p - in + L).
    for (; static_cast<size_t>(end - p) >= L; p += L) {
        const W c = W::load(p);
        if (none_set(c, W::splat(0xFFFFFF80u))) {
            narrow(c, c, c, c).store(o);
            o += L;
        } else if (!encode_vector<T>(c, p, o)) {
            return kNotScalars;
        }
    }
    const size_t i = static_cast<size_t>(p - in);
    const size_t tail = detail::encode_utf8_scalar(in + i, n - i, o);
    return tail == kNotScalars ? kNotScalars : static_cast<size_t>(o - out) + tail;
}

template <class T>
bool encodable(const uint32_t* in, size_t n) noexcept {
    using W = typename T::Words;
    // A surrogate has 0x1B above its low 11 bits; a value past U+10FFFF has
    // more than 0x10 above its low 16, which compares as a positive number.
    W bad = W::splat(0);
    size_t i = 0;
    for (; i + W::kLanes <= n; i += W::kLanes) {
        const W c = W::load(in + i);
        bad = bad | eq(shr<11>(c), W::splat(0x1B)) | gt_s(shr<16>(c), W::splat(0x10));
    }
    return none(bad) && detail::encodable_scalar(in + i, n - i);
}

template <class T>
constexpr detail::Kernels kernels() noexcept {
    return {&validate<T>, &score<T>, &encode<T>, &encodable<T>};
}

}  // namespace sable::utf8::generic
