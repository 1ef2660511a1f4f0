// Internal view of the UTF-8 kernels: the scalar references, which every
// other path is tested against, the helpers that all paths share, and one
// table of entry points per instruction set (simd::Family), so that tests can
// run each path that runs on this CPU, whatever the dispatcher picks.
//
// All functions accept any span, including an empty one with data == nullptr.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/dispatch.hpp"
#include "utf8/encode.hpp"
#include "utf8/validity.hpp"

namespace sable::utf8::detail {

// Counters of the continuation score: well-formed sequences and malformed
// events (64-bit, so no input length can overflow them).
struct ScoreCounts {
    uint64_t well_formed;
    uint64_t malformed;
};

// The score from its counters: well-formed / (well-formed + malformed), 0.0
// when both are 0.
inline double score_of(ScoreCounts c) noexcept {
    const uint64_t events = c.well_formed + c.malformed;
    if (events == 0) return 0.0;
    return static_cast<double>(c.well_formed) / static_cast<double>(events);
}

struct Kernels {
    Utf8Validation (*validate)(const uint8_t* data, size_t len) noexcept;
    double (*score)(const uint8_t* data, size_t len) noexcept;
    size_t (*encode)(const uint32_t* in, size_t n, uint8_t* out) noexcept;
    bool (*encodable)(const uint32_t* in, size_t n) noexcept;
};

// Every table of this build; kernels.get(isa) is null for an ISA that does
// not run here.
extern const simd::Family<Kernels> kernels;

// ---- scalar references (straightforward byte-at-a-time loops) ----
Utf8Validation validate_scalar(const uint8_t* data, size_t len) noexcept;
ScoreCounts score_scalar(const uint8_t* data, size_t len) noexcept;
size_t encode_utf8_scalar(const uint32_t* in, size_t n, uint8_t* out) noexcept;
bool encodable_scalar(const uint32_t* in, size_t n) noexcept;

// Exact validation of data[start, len) given that data[0, start) is
// well-formed and start is a character boundary; the result is relative to
// data (not to start).
Utf8Validation validate_scalar_from(const uint8_t* data, size_t len, size_t start) noexcept;

// Restart point for an exact rescan when a block at offset block_start shows
// trouble: the last non-continuation byte among the (at most) four bytes
// before block_start, or 0. Requires that no error was found before
// block_start; data[0, restart) is then well-formed, and restart is where a
// character starts.
size_t safe_restart(const uint8_t* data, size_t block_start) noexcept;

// One code point to o, advancing it; false for a surrogate or a value above
// U+10FFFF. The branches follow the text's script and are well predicted
// within one.
inline bool encode_one(uint32_t c, uint8_t*& o) noexcept {
    if (c < 0x80) {
        *o++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
        o[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        o[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        o += 2;
    } else if (c < 0x10000) {
        if ((c >> 11) == 0x1B) return false;  // U+D800-U+DFFF
        o[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        o[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        o += 3;
    } else {
        if (c > 0x10FFFF) return false;
        o[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
        o[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        o[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        o[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        o += 4;
    }
    return true;
}

}  // namespace sable::utf8::detail
