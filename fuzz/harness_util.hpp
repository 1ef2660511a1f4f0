// Shared helpers of the libFuzzer harnesses: a byte reader that never fails
// (an exhausted input reads as zeros), a generator of Unicode scalars biased
// towards the values the kernels treat specially, a UTF-8 encoder, and the
// bit-exact comparison used by every differential check.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sable::fuzz {

// Prints what differed and stops the process, so that libFuzzer records the
// input as a crash.
[[noreturn]] inline void mismatch(const char* what, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

inline void mismatch(const char* what, const char* fmt, ...) {
    std::fprintf(stderr, "\n==MISMATCH== %s: ", what);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    __builtin_trap();
}

// Equal bit for bit, except that any two NaNs count as equal (the payload of
// a NaN produced by arithmetic is not part of the result's contract).
inline bool same_double(double a, double b) {
    if (a != a && b != b) return true;
    uint64_t x, y;
    std::memcpy(&x, &a, 8);
    std::memcpy(&y, &b, 8);
    return x == y;
}

inline uint64_t bits_of(double d) {
    uint64_t x;
    std::memcpy(&x, &d, 8);
    return x;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ >= end_; }
    size_t left() const { return static_cast<size_t>(end_ - p_); }

    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    uint32_t u16() {
        uint32_t v = byte();
        return v | (uint32_t{byte()} << 8);
    }

    uint32_t u24() { return u16() | (uint32_t{byte()} << 16); }

    uint64_t u64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{byte()} << (8 * i);
        return v;
    }

    // A scalar: mostly a few letters, spaces and marks (so that pairs repeat
    // and hit the tables), sometimes a boundary value, sometimes any scalar.
    uint32_t scalar() {
        static constexpr uint32_t kSmall[16] = {' ', 'a', 'b', 'c', 'd', 'e', '-', '?',
                                                '\t', 'A', 'z', '!', 0x7F, 0xE9, 0x416, 0x1F600};
        static constexpr uint32_t kEdges[16] = {0x00,   0x20,   0x7F,   0x80,    0xA0,    0xFF,
                                                0x100,  0x2028, 0xD7FF, 0xE000,  0xFFFE,  0xFFFF,
                                                0x10000, 0x1F600, 0x10FFFE, 0x10FFFF};
        const uint8_t b = byte();
        switch (b >> 6) {
            case 0:
            case 1: return kSmall[b & 15];
            case 2: return kEdges[b & 15];
            default: {
                uint32_t s;
                if (b & 0x20) {
                    s = u16();  // any BMP scalar
                } else {
                    s = u24() % 0x110000;  // any scalar
                }
                if (s >= 0xD800 && s <= 0xDFFF) s += 0x800;  // step over surrogates
                return s;
            }
        }
    }

    std::vector<uint32_t> scalars(size_t max_len) {
        size_t n = byte() % (max_len + 1);
        std::vector<uint32_t> out;
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) out.push_back(scalar());
        return out;
    }

    // A weight: mostly values with special floating-point behaviour, sometimes
    // any 64-bit pattern.
    double weight() {
        static const double kWeights[16] = {0.0,  1.0,  2.0,   0.5,      -1.0, -0.0, 1.0 / 0.0, -1.0 / 0.0,
                                            0.0 / 0.0, 1e308, 5e-324, 3.0, 7.5, 0.25, 1.0 / 3.0, 1e-300};
        const uint8_t b = byte();
        if (b < 0xC0) return kWeights[b & 15];
        uint64_t raw = u64();
        double d;
        std::memcpy(&d, &raw, 8);
        return d;
    }

    double real() { return weight(); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

inline void append_utf8(std::string& out, uint32_t s) {
    if (s < 0x80) {
        out.push_back(static_cast<char>(s));
    } else if (s < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (s >> 6)));
        out.push_back(static_cast<char>(0x80 | (s & 0x3F)));
    } else if (s < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (s >> 12)));
        out.push_back(static_cast<char>(0x80 | ((s >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (s & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (s >> 18)));
        out.push_back(static_cast<char>(0x80 | ((s >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((s >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (s & 0x3F)));
    }
}

inline std::string to_utf8(const std::vector<uint32_t>& scalars) {
    std::string out;
    for (uint32_t s : scalars) append_utf8(out, s);
    return out;
}

// A heap copy of exactly `len` bytes, so that AddressSanitizer sees any read
// past the end of the span (a std::string has spare capacity and a NUL behind
// its bytes, which would hide an overread by one).
class ExactBuffer {
public:
    ExactBuffer(const void* data, size_t len) : len_(len) {
        if (len) {
            bytes_.reset(new uint8_t[len]);
            std::memcpy(bytes_.get(), data, len);
        }
    }
    explicit ExactBuffer(std::string_view s) : ExactBuffer(s.data(), s.size()) {}

    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return len_; }
    std::string_view view() const {
        return len_ ? std::string_view(reinterpret_cast<const char*>(bytes_.get()), len_)
                    : std::string_view();
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t len_;
};

}  // namespace sable::fuzz
