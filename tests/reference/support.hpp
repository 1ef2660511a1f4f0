// What the differential checks need besides the references: a heap copy of
// exactly the bytes under test, and the comparison of two results that are
// doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace sable::reference {

// A heap copy of exactly `len` bytes (null when empty), so that
// AddressSanitizer sees any read past the end of the span (a std::string or a
// vector may have spare capacity behind its bytes, which would hide an
// overread).
class ExactBuffer {
public:
    ExactBuffer(const void* data, size_t len) : len_(len) {
        if (len) {
            bytes_.reset(new uint8_t[len]);
            std::memcpy(bytes_.get(), data, len);
        }
    }
    explicit ExactBuffer(std::span<const uint8_t> bytes) : ExactBuffer(bytes.data(), bytes.size()) {}
    explicit ExactBuffer(std::string_view s) : ExactBuffer(s.data(), s.size()) {}

    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return len_; }
    std::string_view view() const {
        return len_ ? std::string_view(reinterpret_cast<const char*>(bytes_.get()), len_) : std::string_view();
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t len_;
};

inline uint64_t bits_of(double d) {
    uint64_t x;
    std::memcpy(&x, &d, sizeof x);
    return x;
}

// Equal bit for bit, except that any two NaNs match: when two NaNs with
// different payloads meet in one addition, which payload survives depends on
// the operand order the compiler picks for a commutative instruction, and the
// payload is no part of any result.
inline bool same_double(double a, double b) { return (a != a && b != b) || bits_of(a) == bits_of(b); }

}  // namespace sable::reference
