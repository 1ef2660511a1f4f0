// Byte statistics over a read-only byte span. Pure kernels: nothing here knows
// about Python, allocates, or fails. Every function accepts any span, including
// an empty one (data may then be null).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sable::utf8 {

struct Utf8Validation {
    bool valid;             // the whole span is well-formed UTF-8
    uint64_t valid_prefix;  // exact length of the longest well-formed prefix
};

// Well-formedness per RFC 3629 with the exact valid-prefix length, on the
// fastest path this CPU supports (chosen once, on first use).
Utf8Validation validate_utf8(const uint8_t* data, size_t len) noexcept;

// Well-formed sequences / (well-formed + malformed events) over the non-ASCII
// bytes met where a character should start; 0.0 when nothing was counted.
double utf8_continuation_score(const uint8_t* data, size_t len) noexcept;

// counts[k] = number of bytes equal to k. Overwrites all 256 entries.
void byte_histogram(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept;

// Share of bytes in 0x80-0xFF, 0x00, and 0x80-0x9F; 0.0 for an empty span.
double high_byte_ratio(const uint8_t* data, size_t len) noexcept;
double null_byte_ratio(const uint8_t* data, size_t len) noexcept;
double cp1252_zone_ratio(const uint8_t* data, size_t len) noexcept;

// 32 / -32 / 16 / -16 for a UTF-32 BE/LE or UTF-16 BE/LE layout of NUL bytes
// among the first 512 bytes, 0 when none is found.
int detect_null_pattern(const uint8_t* data, size_t len) noexcept;

// Name of the SIMD path in use: "avx2", "sse2" or "scalar".
const char* simd_path() noexcept;

}  // namespace sable::utf8
