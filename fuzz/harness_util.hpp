// Shared helpers of the libFuzzer harnesses: the report of a mismatch; a byte
// reader that never fails (an exhausted input reads as zeros), with a
// generator of Unicode scalars biased towards the values the kernels treat
// specially; and the padded copy of an input that the byte harnesses check
// besides the input itself. The references the harnesses compare with, the
// exact-size buffers and the comparison of doubles come from tests/reference.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "reference/support.hpp"
#include "reference/utf8.hpp"

namespace sable::fuzz {

namespace ref = sable::reference;
using ref::bits_of;
using ref::ExactBuffer;
using ref::same_double;
using ref::to_utf8;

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

// The fuzz input's bytes after the first, behind a run of ASCII whose length
// the first byte picks and at an address shifted by up to 63 bytes (odd ones
// too), so that faults and cut-off sequences land at every position relative
// to the vector blocks, and long inputs at every address mod 64 (where the
// validator's aligned blocks begin). The copy ends where its allocation ends.
class AsciiPadded {
public:
    AsciiPadded(const uint8_t* data, size_t size)  // size >= 1
        : shift_((data[0] >> 1) & 63), size_(data[0] + size - 1), storage_(new uint8_t[shift_ + size_]) {
        const size_t pad = data[0];
        std::memset(storage_.get(), 'a', shift_ + pad);
        std::memcpy(storage_.get() + shift_ + pad, data + 1, size - 1);
    }

    const uint8_t* data() const { return storage_.get() + shift_; }
    size_t size() const { return size_; }

private:
    size_t shift_, size_;
    std::unique_ptr<uint8_t[]> storage_;
};

// Runs check(data, len) on the input as given, in a buffer that ends where
// the input ends, and on its AsciiPadded copy when it is not empty.
template <typename Check>
void check_exact_and_padded(const uint8_t* data, size_t size, Check&& check) {
    {
        const ExactBuffer exact(data, size);
        check(exact.data(), exact.size());
    }
    if (size == 0) return;
    const AsciiPadded padded(data, size);
    check(padded.data(), padded.size());
}

}  // namespace sable::fuzz
