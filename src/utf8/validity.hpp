// How far a byte span is UTF-8: strict validity with the exact valid-prefix
// length, and the lenient continuation score. Pure kernels: nothing here
// knows about Python, allocates, or fails. Every function accepts any span,
// including an empty one (data may then be null).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sable::utf8 {

struct Utf8Validation {
    bool valid;             // the whole span is well-formed UTF-8
    uint64_t valid_prefix;  // exact length of the longest well-formed prefix
};

// Well-formedness per RFC 3629 with the exact valid-prefix length.
Utf8Validation validate_utf8(const uint8_t* data, size_t len) noexcept;

// Well-formed sequences / (well-formed + malformed events) over the non-ASCII
// bytes met where a character should start; 0.0 when nothing was counted.
double utf8_continuation_score(const uint8_t* data, size_t len) noexcept;

}  // namespace sable::utf8
