// Scalar UTF-8 kernels: the byte-at-a-time references that every vector path
// is tested against, which are also the paths of every CPU without one, and
// the scalar table of entry points.

#include "utf8/kernels.hpp"

namespace sable::utf8::detail {

namespace {

inline bool is_continuation(uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

// ---------------------------------------------------------------------------
// UTF-8 validation

Utf8Validation validate_scalar(const uint8_t* data, size_t len) noexcept {
    size_t i = 0;
    while (i < len) {
        const uint8_t b = data[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0) lo = 0xA0;       // overlong below U+0800
            else if (b == 0xED) hi = 0x9F;  // surrogates U+D800..U+DFFF
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0) lo = 0x90;       // overlong below U+10000
            else if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            return {false, i};  // 80..BF, C0, C1, F5..FF never start a character
        }
        if (len - i < n) return {false, i};  // cut off by the end of the input
        const uint8_t b1 = data[i + 1];
        if (b1 < lo || b1 > hi) return {false, i};
        for (size_t k = 2; k < n; ++k)
            if (!is_continuation(data[i + k])) return {false, i};
        i += n;
    }
    return {true, len};
}

Utf8Validation validate_scalar_from(const uint8_t* data, size_t len, size_t start) noexcept {
    if (start >= len) return {true, len};
    const Utf8Validation rest = validate_scalar(data + start, len - start);
    return {rest.valid, start + rest.valid_prefix};
}

size_t safe_restart(const uint8_t* data, size_t block_start) noexcept {
    if (block_start == 0) return 0;
    // data[0, block_start) holds no error, so it is a run of complete
    // characters, possibly followed by the first 1..3 bytes of one more. Its
    // last character starts at most three continuation bytes before the end.
    size_t s = block_start - 1;
    for (int k = 0; k < 3 && s > 0 && is_continuation(data[s]); ++k) --s;
    return s;
}

// ---------------------------------------------------------------------------
// Continuation score

ScoreCounts score_scalar(const uint8_t* data, size_t len) noexcept {
    uint64_t good = 0, bad = 0;
    size_t i = 0;
    while (i < len) {
        const uint8_t b = data[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        if (b >= 0xC2 && b <= 0xDF) n = 2;
        else if (b >= 0xE0 && b <= 0xEF) n = 3;
        else if (b >= 0xF0 && b <= 0xF4) n = 4;
        else {
            ++bad;
            ++i;
            continue;
        }
        if (n > len - i) {
            ++bad;
            ++i;
            continue;
        }
        size_t k = 1;
        while (k < n && is_continuation(data[i + k])) ++k;
        if (k < n) {
            ++bad;
            ++i;
        } else {
            ++good;
            i += n;
        }
    }
    return {good, bad};
}

// ---------------------------------------------------------------------------
// UTF-8 encoding, one code point at a time

size_t encode_utf8_scalar(const uint32_t* in, size_t n, uint8_t* out) noexcept {
    uint8_t* o = out;
    for (size_t i = 0; i < n; ++i) {
        if (!encode_one(in[i], o)) return kNotScalars;
    }
    return static_cast<size_t>(o - out);
}

bool encodable_scalar(const uint32_t* in, size_t n) noexcept {
    uint32_t bad = 0;  // no early exit: the loop vectorises
    for (size_t i = 0; i < n; ++i) bad |= ((in[i] >> 11) == 0x1B) | ((in[i] >> 16) > 0x10);
    return bad == 0;
}

namespace {

Utf8Validation validate_entry(const uint8_t* data, size_t len) noexcept { return validate_scalar(data, len); }
double score_entry(const uint8_t* data, size_t len) noexcept { return score_of(score_scalar(data, len)); }

}  // namespace

extern const Kernels kScalarKernels = {&validate_entry, &score_entry, &encode_utf8_scalar, &encodable_scalar};

}  // namespace sable::utf8::detail
