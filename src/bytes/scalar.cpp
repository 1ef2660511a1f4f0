// Scalar byte-statistics kernels: the byte-at-a-time references that every
// other path is tested against, the portable fast histogram and null-pattern
// code that every CPU runs, and the scalar table of entry points.

#include <algorithm>
#include <cstring>

#include "bytes/kernels.hpp"

namespace sable::bytes::detail {

namespace {

// Little-endian 64-bit load without alignment or aliasing assumptions.
inline uint64_t load_le64(const uint8_t* p) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
    return v;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// Histogram

void histogram_scalar(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept {
    for (auto& c : counts) c = 0;
    for (size_t i = 0; i < len; ++i) ++counts[data[i]];
}

namespace {

// Counts over T sub-tables, one per byte of a T-byte block: consecutive equal
// bytes land in different tables, so a run of one value does not serialise
// on a single counter's store-to-load round trip. Each sub-counter takes one
// increment per block at most; rounds of at most 2^31 blocks keep them below
// 2^32. Rows are padded so that the counters of one byte value do not sit at
// multiples of 4 KiB from each other (false store/load aliasing).
template <size_t T>
void histogram_tables(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept {
    static_assert(T % 4 == 0);
    for (auto& c : counts) c = 0;
    alignas(64) uint32_t sub[T][256 + 16];
    const size_t blocks_total = len / T;
    size_t block = 0;
    while (block < blocks_total) {
        std::memset(sub, 0, sizeof sub);
        const size_t round = std::min(blocks_total - block, size_t(1) << 31);
        const uint8_t* p = data + block * T;
        // 32-bit loads: each byte comes out with one shift or none, where
        // 64-bit words need a shift and a mask for most. The byte order of a
        // load does not matter to a count.
        for (size_t k = 0; k < round; ++k, p += T) {
            uint32_t w[T / 4];
            std::memcpy(w, p, sizeof w);
            for (size_t j = 0; j < T / 4; ++j) {
                ++sub[4 * j][w[j] & 0xFF];
                ++sub[4 * j + 1][(w[j] >> 8) & 0xFF];
                ++sub[4 * j + 2][(w[j] >> 16) & 0xFF];
                ++sub[4 * j + 3][w[j] >> 24];
            }
        }
        for (size_t v = 0; v < 256; ++v) {
            uint64_t s = 0;
            for (size_t j = 0; j < T; ++j) s += sub[j][v];
            counts[v] += s;
        }
        block += round;
    }
    for (size_t i = blocks_total * T; i < len; ++i) ++counts[data[i]];
}

constexpr size_t kSixteenTablesFrom = 64 * 1024;

}  // namespace

void histogram_fast(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept {
    if (len < 1024) {
        histogram_scalar(data, len, counts);
        return;
    }
    // Eight tables leave a run of one value waiting on each counter every
    // eight bytes, which on some cores (Zen 2) still makes an all-zero input
    // 15% slower than random bytes; sixteen do not, but clearing and summing
    // them costs about half a microsecond more, which only long inputs repay.
    if (len < kSixteenTablesFrom) {
        histogram_tables<8>(data, len, counts);
    } else {
        histogram_tables<16>(data, len, counts);
    }
}

// ---------------------------------------------------------------------------
// Byte-class counts

namespace {
template <ByteClass C>
uint64_t count_loop(const uint8_t* data, size_t len) noexcept {
    uint64_t n = 0;
    for (size_t i = 0; i < len; ++i) n += in_class(C, data[i]) ? 1 : 0;
    return n;
}
}  // namespace

uint64_t count_class_scalar(ByteClass cls, const uint8_t* data, size_t len) noexcept {
    switch (cls) {
        case ByteClass::High: return count_loop<ByteClass::High>(data, len);
        case ByteClass::Null: return count_loop<ByteClass::Null>(data, len);
        case ByteClass::Cp1252: return count_loop<ByteClass::Cp1252>(data, len);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Null-byte pattern: only the first 512 bytes are ever read.

int null_pattern_scalar(const uint8_t* data, size_t len) noexcept {
    if (len < 8) return 0;
    const size_t n = len < 512 ? len : 512;
    uint64_t count = 0;
    for (size_t g = 0; g + 4 <= n; g += 4)
        count += (data[g] == 0 && data[g + 1] == 0 && data[g + 2] == 0 && data[g + 3] != 0);
    if (count > n / 8) return 32;
    count = 0;
    for (size_t g = 0; g + 4 <= n; g += 4)
        count += (data[g] != 0 && data[g + 1] == 0 && data[g + 2] == 0 && data[g + 3] == 0);
    if (count > n / 8) return -32;
    count = 0;
    for (size_t u = 0; u + 2 <= n; u += 2) count += (data[u] == 0 && data[u + 1] != 0);
    if (count > n / 4) return 16;
    count = 0;
    for (size_t u = 0; u + 2 <= n; u += 2) count += (data[u] != 0 && data[u + 1] == 0);
    if (count > n / 4) return -16;
    return 0;
}

int null_pattern_fast(const uint8_t* data, size_t len) noexcept {
    if (len < 8) return 0;
    const size_t n = len < 512 ? len : 512;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t kGroupMask = 0x0000000100000001ULL;  // bit 0 of bytes 0 and 4
    constexpr uint64_t kUnitMask = 0x0001000100010001ULL;   // bit 0 of bytes 0, 2, 4, 6
    uint64_t g_zzzx = 0, g_xzzz = 0, u_zx = 0, u_xz = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = load_le64(data + i);
        // Bit 0 of byte k of z is set exactly when byte k of x is 00.
        const uint64_t z = (~(((x & kLow7) + kLow7) | x) >> 7) & 0x0101010101010101ULL;
        const uint64_t nz = ~z;
        const uint64_t z1 = z >> 8, z2 = z >> 16, z3 = z >> 24;
        // Tallies live in bit fields (bytes 0 and 4, or 0, 2, 4 and 6); at most
        // 64 words are read, so no field can carry into the next.
        g_zzzx += z & z1 & z2 & ~z3 & kGroupMask;
        g_xzzz += nz & z1 & z2 & z3 & kGroupMask;
        u_zx += z & ~z1 & kUnitMask;
        u_xz += nz & z1 & kUnitMask;
    }
    const auto groups = [](uint64_t f) { return (f & 0xFFFFFFFFu) + (f >> 32); };
    const auto units = [](uint64_t f) {
        return (f & 0xFFFFu) + ((f >> 16) & 0xFFFFu) + ((f >> 32) & 0xFFFFu) + (f >> 48);
    };
    uint64_t zzzx = groups(g_zzzx), xzzz = groups(g_xzzz), zx = units(u_zx), xz = units(u_xz);
    // At most 7 bytes remain: one more group of four, and up to three units.
    if (i + 4 <= n) {
        const bool a = data[i] == 0, b = data[i + 1] == 0, c = data[i + 2] == 0, d = data[i + 3] == 0;
        zzzx += (a && b && c && !d);
        xzzz += (!a && b && c && d);
    }
    for (; i + 2 <= n; i += 2) {
        const bool a = data[i] == 0, b = data[i + 1] == 0;
        zx += (a && !b);
        xz += (!a && b);
    }
    if (zzzx > n / 8) return 32;
    if (xzzz > n / 8) return -32;
    if (zx > n / 4) return 16;
    if (xz > n / 4) return -16;
    return 0;
}

extern const Kernels kScalarKernels = {&count_class_scalar};

}  // namespace sable::bytes::detail
