// Byte statistics over a read-only byte span: the histogram, the shares of
// three byte classes, and the UTF-16/32 layout of NUL bytes. Pure kernels:
// nothing here knows about Python, allocates, or fails. Every function
// accepts any span, including an empty one (data may then be null).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sable::bytes {

// counts[k] = number of bytes equal to k. Overwrites all 256 entries.
void byte_histogram(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept;

// Share of bytes in 0x80-0xFF, 0x00, and 0x80-0x9F; 0.0 for an empty span.
double high_byte_ratio(const uint8_t* data, size_t len) noexcept;
double null_byte_ratio(const uint8_t* data, size_t len) noexcept;
double cp1252_zone_ratio(const uint8_t* data, size_t len) noexcept;

// 32 / -32 / 16 / -16 for a UTF-32 BE/LE or UTF-16 BE/LE layout of NUL bytes
// among the first 512 bytes, 0 when none is found.
int detect_null_pattern(const uint8_t* data, size_t len) noexcept;

}  // namespace sable::bytes
