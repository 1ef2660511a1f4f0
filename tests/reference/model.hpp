// A deliberately naive language model: ordered std containers, one scalar at
// a time, every floating-point step written out in the order the model
// defines. It takes from src/language only what defines the model's
// interface (the property bits, the cache bound, the named weights and the
// ceiling's slack), no code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "language/model.hpp"
#include "reference/utf8.hpp"

namespace sable::reference {

namespace lang = sable::language;

struct Model {
    std::set<uint32_t> letters;
    std::map<std::pair<uint32_t, uint32_t>, double> pairs;
    double max_weight = 1.0;
    // The property bytes stored for scalars below kTableSize, as the
    // model's property_cache holds them.
    std::map<uint32_t, uint8_t> cache;

    double weight(uint32_t previous, uint32_t current) const {
        auto it = pairs.find({previous, current});
        return it == pairs.end() ? 0.0 : it->second;
    }
    bool is_letter(uint32_t s) const { return letters.count(s) != 0; }
    uint8_t cached(uint32_t s) const {
        auto it = cache.find(s);
        return it == cache.end() ? 0 : it->second;
    }
};

// From the arguments of language::build_model: every scalar of letters, the
// key of each pair string's first two scalars (the last entry wins), and the
// largest weight, at least 1.0.
inline Model build_model(std::string_view letters, std::span<const lang::PairEntry> pairs) {
    Model m;
    for (uint32_t s : decode_utf8(letters)) m.letters.insert(s);
    for (const lang::PairEntry& p : pairs) {
        if (p.weight > m.max_weight) m.max_weight = p.weight;  // NaN never compares greater
        const std::vector<uint32_t> s = decode_utf8(p.text);
        if (s.size() >= 2) m.pairs[{s[0], s[1]}] = p.weight;
    }
    return m;
}

// The counters and the accumulator of one walk over scalars, and the base
// score they give.
struct Walk {
    uint64_t letters = 0, non_space = 0, factors = 0;
    double weighted = 0.0;

    void pair(const Model& m, uint32_t previous, uint32_t current) {
        const uint64_t f = (previous > 127 || current > 127) ? 4 : 1;
        factors += f;
        weighted = weighted + static_cast<double>(f) * m.weight(previous, current);
    }
    double base() const {
        const double n = static_cast<double>(non_space > 1 ? non_space : 1);
        const double w = static_cast<double>(factors > 1 ? factors : 1);
        const double letter_part = (static_cast<double>(letters) * lang::kLetterPartWeight) / n;
        const double pair_part = (weighted * lang::kPairPartWeight) / w;
        return pair_part + letter_part;
    }
};

inline double score(const Model& m, std::span<const uint32_t> text, double bad, double symbols) {
    double base = 0.0;
    if (!text.empty()) {
        Walk walk;
        std::optional<uint32_t> previous;
        for (uint32_t c : text) {
            if (c != 0x20) {
                if (m.is_letter(c)) ++walk.letters;
                ++walk.non_space;
                if (previous) walk.pair(m, *previous, c);
            } else if (previous && *previous != 0x20) {
                walk.pair(m, *previous, 0x20);
            }
            previous = c;
        }
        base = walk.base();
    }
    return (base + (-lang::kBadPenalty * bad)) + (-lang::kSymbolPenalty * symbols);
}

// ---- classification ------------------------------------------------------

// The property byte stored for scalar s and its record (PROP_LETTER,
// PROP_BAD, PROP_SYMBOL; other bits of the record are dropped).
inline uint8_t property_byte(const Model& m, uint32_t s, uint8_t record) {
    const uint8_t answered = record & (lang::PROP_LETTER | lang::PROP_BAD | lang::PROP_SYMBOL);
    return static_cast<uint8_t>(lang::PROP_CLASSIFIED | answered | (m.is_letter(s) ? lang::PROP_IN_LETTERS : 0));
}

// The distinct scalars of raw and lower that have no stored byte: every one
// at or above kTableSize, and those below it whose cache entry is 0.
inline std::set<uint32_t> pending_scalars(const Model& m, std::span<const uint32_t> raw,
                                          std::span<const uint32_t> lower) {
    std::set<uint32_t> pending;
    for (std::span<const uint32_t> text : {raw, lower}) {
        for (uint32_t s : text) {
            if (s >= lang::kTableSize || m.cached(s) == 0) pending.insert(s);
        }
    }
    return pending;
}

// Stores the byte of records[i] for scalars[i]: below kTableSize into the
// model's cache, at or above it into `map`, the call's own.
inline void store_properties(Model& m, std::span<const uint32_t> scalars, std::span<const uint8_t> records,
                             std::map<uint32_t, uint8_t>& map) {
    for (size_t i = 0; i < scalars.size(); ++i) {
        const uint8_t byte = property_byte(m, scalars[i], records[i]);
        if (scalars[i] < lang::kTableSize) {
            m.cache[scalars[i]] = byte;
        } else {
            map[scalars[i]] = byte;
        }
    }
}

inline uint8_t property_of(const Model& m, const std::map<uint32_t, uint8_t>& map, uint32_t s) {
    if (s < lang::kTableSize) return m.cached(s);
    auto it = map.find(s);
    return it == map.end() ? 0 : it->second;
}

// ---- quality estimate ----------------------------------------------------

// What raw's bad and symbol scalars charge against the quality.
struct RawTerms {
    double bad_share, bad_term, symbol_term;
};

// props(s) gives the property byte of each scalar.
template <typename Props>
RawTerms raw_terms(Props&& props, std::span<const uint32_t> raw) {
    uint64_t count = 0, bad = 0, symbols = 0;
    for (uint32_t s : raw) {
        const uint8_t p = props(s);
        ++count;
        if (p & lang::PROP_BAD) ++bad;
        if (p & lang::PROP_SYMBOL) ++symbols;
    }
    const double divisor = count ? static_cast<double>(count) : 1.0;
    RawTerms t;
    t.bad_share = static_cast<double>(bad) / divisor;
    t.bad_term = lang::kBadPenalty * t.bad_share;
    t.symbol_term = (static_cast<double>(symbols) * lang::kSymbolPenalty) / divisor;
    return t;
}

// The largest minimum that the estimate does not reject.
inline double rejection_ceiling(const Model& m, const RawTerms& t) {
    double ceiling = m.max_weight * lang::kPairPartWeight;
    ceiling = ceiling + lang::kLetterPartWeight;
    ceiling = ceiling - (t.symbol_term + t.bad_term);
    ceiling = ceiling + lang::kCeilingSlack;
    return ceiling;
}

// The estimate over raw and lower; std::nullopt when rejected against minimum.
template <typename Props>
std::optional<lang::Quality> quality(const Model& m, Props&& props, std::span<const uint32_t> raw,
                                     std::span<const uint32_t> lower, std::optional<double> minimum) {
    const RawTerms t = raw_terms(props, raw);
    if (minimum && *minimum > rejection_ceiling(m, t)) return std::nullopt;
    double base = 0.0;
    if (!lower.empty()) {
        Walk walk;
        std::optional<uint32_t> previous;
        for (uint32_t s : lower) {
            const uint8_t p = props(s);
            const uint32_t current = (p & lang::PROP_LETTER) ? s : 0x20;  // non-letters fold to spaces
            if (current != 0x20) {
                ++walk.non_space;
                if (p & lang::PROP_IN_LETTERS) ++walk.letters;
            }
            if (previous && !(*previous == 0x20 && current == 0x20)) walk.pair(m, *previous, current);
            previous = current;
        }
        base = walk.base();
    }
    return lang::Quality{(base - t.bad_term) - t.symbol_term, t.bad_share};
}

}  // namespace sable::reference
