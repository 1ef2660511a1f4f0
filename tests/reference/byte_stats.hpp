// Naive references for the byte statistics other than UTF-8: the histogram,
// the byte-class counts and shares, and the layout of NUL bytes. Byte at a
// time, written from the rules themselves; no code shared with src/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sable::reference {

inline void histogram(const uint8_t* data, size_t len, uint64_t (&counts)[256]) {
    for (uint64_t& c : counts) c = 0;
    for (size_t i = 0; i < len; ++i) ++counts[data[i]];
}

// A byte class: the values lo..hi, both included.
struct ByteClass {
    const char* name;
    uint8_t lo, hi;
};
inline constexpr ByteClass kHighBytes{"high", 0x80, 0xFF};
inline constexpr ByteClass kNullBytes{"null", 0x00, 0x00};
inline constexpr ByteClass kCp1252Zone{"cp1252", 0x80, 0x9F};

inline uint64_t class_count(const ByteClass& cls, const uint8_t* data, size_t len) {
    uint64_t n = 0;
    for (size_t i = 0; i < len; ++i) n += data[i] >= cls.lo && data[i] <= cls.hi;
    return n;
}

// The class's share of the bytes; 0.0 for an empty span.
inline double class_ratio(const ByteClass& cls, const uint8_t* data, size_t len) {
    if (len == 0) return 0.0;
    return static_cast<double>(class_count(cls, data, len)) / static_cast<double>(len);
}

// 32 / -32 / 16 / -16 / 0: the four tests on the first 512 bytes in their
// order, each counting all of its 4-byte groups or 2-byte units (Z a NUL
// byte, X any other) before it compares with its threshold.
inline int null_pattern(const uint8_t* data, size_t len) {
    if (len < 8) return 0;
    const size_t n = len < 512 ? len : 512;
    auto z = [&](size_t i) { return data[i] == 0; };
    uint64_t c = 0;
    for (size_t g = 0; g + 4 <= n; g += 4) c += z(g) && z(g + 1) && z(g + 2) && !z(g + 3);
    if (c > n / 8) return 32;
    c = 0;
    for (size_t g = 0; g + 4 <= n; g += 4) c += !z(g) && z(g + 1) && z(g + 2) && z(g + 3);
    if (c > n / 8) return -32;
    c = 0;
    for (size_t u = 0; u + 2 <= n; u += 2) c += z(u) && !z(u + 1);
    if (c > n / 4) return 16;
    c = 0;
    for (size_t u = 0; u + 2 <= n; u += 2) c += !z(u) && z(u + 1);
    if (c > n / 4) return -16;
    return 0;
}

}  // namespace sable::reference
