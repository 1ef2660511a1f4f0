// Naive references for UTF-8: the encoder of one scalar, a decoder of
// well-formed text, the validator with its exact valid prefix, and the
// continuation score. Each is a direct reading of the rule it models, one
// byte or one scalar at a time, and shares no code with src/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sable::reference {

// Appends the UTF-8 form of scalar s to out (a std::string or a byte vector).
// Surrogates are encoded like any value below U+10000; the callers that need
// them refused check that themselves.
template <class Bytes>
void append_utf8(Bytes& out, uint32_t s) {
    using Byte = typename Bytes::value_type;
    if (s < 0x80) {
        out.push_back(static_cast<Byte>(s));
    } else if (s < 0x800) {
        out.push_back(static_cast<Byte>(0xC0 | (s >> 6)));
        out.push_back(static_cast<Byte>(0x80 | (s & 0x3F)));
    } else if (s < 0x10000) {
        out.push_back(static_cast<Byte>(0xE0 | (s >> 12)));
        out.push_back(static_cast<Byte>(0x80 | ((s >> 6) & 0x3F)));
        out.push_back(static_cast<Byte>(0x80 | (s & 0x3F)));
    } else {
        out.push_back(static_cast<Byte>(0xF0 | (s >> 18)));
        out.push_back(static_cast<Byte>(0x80 | ((s >> 12) & 0x3F)));
        out.push_back(static_cast<Byte>(0x80 | ((s >> 6) & 0x3F)));
        out.push_back(static_cast<Byte>(0x80 | (s & 0x3F)));
    }
}

inline std::string to_utf8(const std::vector<uint32_t>& scalars) {
    std::string out;
    for (uint32_t s : scalars) append_utf8(out, s);
    return out;
}

// The scalars of well-formed UTF-8 text: the lead byte's high one bits give
// the length of each sequence.
inline std::vector<uint32_t> decode_utf8(std::string_view text) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int len = 0;
        while (len < 8 && (b & (0x80 >> len))) ++len;
        if (len == 0) {
            out.push_back(b);
            ++i;
            continue;
        }
        uint32_t s = b & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k) s = (s << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(s);
        i += static_cast<size_t>(len);
    }
    return out;
}

struct Validation {
    bool valid;
    uint64_t valid_prefix;
};

// Well-formedness with the exact valid prefix. Each sequence is decoded to
// its value and refused by value (overlong, surrogate, above U+10FFFF) rather
// than by the byte ranges of the table of well-formed sequences, so that it
// does not restate the kernels' own formulation.
inline Validation validate(const uint8_t* data, size_t len) {
    size_t i = 0;
    while (i < len) {
        const uint8_t lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint32_t s;
        if ((lead & 0xE0) == 0xC0) n = 2, s = lead & 0x1Fu;
        else if ((lead & 0xF0) == 0xE0) n = 3, s = lead & 0x0Fu;
        else if ((lead & 0xF8) == 0xF0) n = 4, s = lead & 0x07u;
        else return {false, i};
        if (i + n > len) return {false, i};
        for (size_t k = 1; k < n; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) return {false, i};
            s = (s << 6) | (data[i + k] & 0x3Fu);
        }
        const uint32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (s < min || s > 0x10FFFF || (s >= 0xD800 && s <= 0xDFFF)) return {false, i};
        i += n;
    }
    return {true, len};
}

// Where an exact rescan restarts when the block at block_start shows trouble
// and data[0, block_start) holds no error: the last byte that is no
// continuation byte among the (at most) four before block_start, or 0.
inline size_t safe_restart(const uint8_t* data, size_t block_start) {
    const size_t stop = block_start >= 4 ? block_start - 4 : 0;
    for (size_t i = block_start; i > stop; --i) {
        if ((data[i - 1] & 0xC0) != 0x80) return i - 1;
    }
    return 0;
}

struct ScoreCounts {
    uint64_t well_formed;
    uint64_t malformed;
};

// The counters of the continuation score, following the scan rule literally:
// lead class, room for the sequence, continuation bytes 80-BF; on any failure
// one malformed event and a step of one byte.
inline ScoreCounts continuation_counts(const uint8_t* data, size_t len) {
    ScoreCounts c{0, 0};
    size_t i = 0;
    while (i < len) {
        const uint8_t b = data[i];
        if (b < 0x80) {
            i += 1;
            continue;
        }
        size_t n = 0;
        if (b >= 0xC2 && b <= 0xDF) n = 2;
        else if (b >= 0xE0 && b <= 0xEF) n = 3;
        else if (b >= 0xF0 && b <= 0xF4) n = 4;
        if (n == 0 || i + n > len) {
            ++c.malformed;
            i += 1;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
        }
        if (!ok) {
            ++c.malformed;
            i += 1;
            continue;
        }
        ++c.well_formed;
        i += n;
    }
    return c;
}

// Well-formed / (well-formed + malformed), 0.0 when nothing was counted.
inline double continuation_score(const ScoreCounts& c) {
    const uint64_t sum = c.well_formed + c.malformed;
    if (sum == 0) return 0.0;
    return static_cast<double>(c.well_formed) / static_cast<double>(sum);
}

}  // namespace sable::reference
