// A deliberately naive language model for the differential harnesses: ordered
// std containers, one scalar at a time, every floating-point step written out
// in the order the model defines. It shares no code with src/language.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness_util.hpp"
#include "language/model.hpp"

namespace sable::fuzz {

namespace lang = sable::language;

struct RefPair {
    std::vector<uint32_t> scalars;
    double weight;
};

struct RefModel {
    std::set<uint32_t> letters;
    std::map<std::pair<uint32_t, uint32_t>, double> pairs;  // last entry wins
    double max_weight = 1.0;
    std::map<uint32_t, uint8_t> cache;  // property bytes of scalars below 65536

    double weight(uint32_t previous, uint32_t current) const {
        auto it = pairs.find({previous, current});
        return it == pairs.end() ? 0.0 : it->second;
    }
    uint8_t cached(uint32_t s) const {
        auto it = cache.find(s);
        return it == cache.end() ? 0 : it->second;
    }
};

// The arguments of one model construction, drawn from the fuzz input, in both
// the kernel's form and the reference's.
struct ModelInput {
    std::vector<uint32_t> letter_scalars;
    std::vector<RefPair> pairs;
    std::string letters_utf8;
    std::vector<lang::PairEntry> entries;
};

inline ModelInput read_model_input(Reader& r) {
    ModelInput in;
    in.letter_scalars = r.scalars(40);
    in.letters_utf8 = to_utf8(in.letter_scalars);
    const size_t count = r.byte() % 33;
    for (size_t i = 0; i < count; ++i) {
        RefPair p;
        p.scalars = r.scalars(3);
        p.weight = r.weight();
        in.entries.push_back({to_utf8(p.scalars), p.weight});
        in.pairs.push_back(std::move(p));
    }
    return in;
}

inline RefModel ref_build(const ModelInput& in) {
    RefModel m;
    for (uint32_t s : in.letter_scalars) m.letters.insert(s);
    for (const RefPair& p : in.pairs) {
        if (p.weight > m.max_weight) m.max_weight = p.weight;  // NaN never compares greater
        if (p.scalars.size() >= 2) m.pairs[{p.scalars[0], p.scalars[1]}] = p.weight;
    }
    return m;
}

// The tables the kernel built must answer like the reference, for every key
// the reference knows and for every pair of the probe scalars.
inline void check_tables(const lang::Model& model, const RefModel& ref,
                         const std::vector<uint32_t>& probes) {
    if (!same_double(model.max_weight, ref.max_weight)) {
        mismatch("max_weight", "expected %.17g got %.17g", ref.max_weight, model.max_weight);
    }
    auto check_pair = [&](uint32_t a, uint32_t b) {
        const double got = model.pair_weight(a, b);
        const double want = ref.weight(a, b);
        if (!same_double(got, want)) {
            mismatch("pair_weight", "(U+%04X, U+%04X) expected %.17g (%016llx) got %.17g (%016llx)", a, b,
                     want, (unsigned long long)bits_of(want), got, (unsigned long long)bits_of(got));
        }
    };
    for (const auto& [key, w] : ref.pairs) check_pair(key.first, key.second);
    for (uint32_t a : probes) {
        for (uint32_t b : probes) check_pair(a, b);
        const bool want = ref.letters.count(a) != 0;
        if (model.is_letter(a) != want) {
            mismatch("is_letter", "U+%04X expected %d got %d", a, int(want), int(model.is_letter(a)));
        }
    }
    for (uint32_t s : ref.letters) {
        if (!model.is_letter(s)) mismatch("is_letter", "U+%04X expected 1 got 0", s);
    }
}

inline double ref_score(const RefModel& m, const std::vector<uint32_t>& text, double bad,
                        double symbols) {
    double base = 0.0;
    if (!text.empty()) {
        bool have_previous = false;
        uint32_t previous = 0;
        uint64_t letters = 0, non_space = 0, factors = 0;
        double weighted = 0.0;
        auto pair = [&](uint32_t p, uint32_t c) {
            const uint64_t f = (p > 127 || c > 127) ? 4 : 1;
            factors += f;
            weighted = weighted + static_cast<double>(f) * m.weight(p, c);
        };
        for (uint32_t c : text) {
            if (c != 0x20) {
                if (!m.letters.empty() && m.letters.count(c)) ++letters;
                ++non_space;
                if (have_previous) pair(previous, c);
            } else if (have_previous && previous != 0x20) {
                pair(previous, 0x20);
            }
            previous = c;
            have_previous = true;
        }
        const double n = static_cast<double>(non_space > 1 ? non_space : 1);
        const double w = static_cast<double>(factors > 1 ? factors : 1);
        const double a = (static_cast<double>(letters) * 0.25) / n;
        const double b = (weighted * 0.75) / w;
        base = b + a;
    }
    return (base + (-5.0 * bad)) + (-3.0 * symbols);
}

struct RefQuality {
    bool rejected;
    double quality;
    double bad_share;
};

// props(s) gives the property byte of every scalar of raw and lower.
template <typename Props>
RefQuality ref_quality(const RefModel& m, Props&& props, const std::vector<uint32_t>& raw,
                       const std::vector<uint32_t>& lower, std::optional<double> minimum) {
    uint64_t count = 0, bad = 0, symbol = 0;
    for (uint32_t s : raw) {
        const uint8_t p = props(s);
        ++count;
        if (p & lang::PROP_BAD) ++bad;
        if (p & lang::PROP_SYMBOL) ++symbol;
    }
    const double divisor = count ? static_cast<double>(count) : 1.0;
    const double bad_share = static_cast<double>(bad) / divisor;
    const double bad_term = 5.0 * bad_share;
    const double symbol_term = (static_cast<double>(symbol) * 3.0) / divisor;
    if (minimum) {
        double ceiling = m.max_weight * 0.75;
        ceiling = ceiling + 0.25;
        ceiling = ceiling - (symbol_term + bad_term);
        ceiling = ceiling + 1e-9;
        if (*minimum > ceiling) return {true, 0.0, 0.0};
    }
    double base = 0.0;
    if (!lower.empty()) {
        bool have_previous = false;
        uint32_t previous = 0;
        uint64_t letters = 0, non_space = 0, factors = 0;
        double weighted = 0.0;
        for (uint32_t s : lower) {
            const uint8_t p = props(s);
            const uint32_t current = (p & lang::PROP_LETTER) ? s : 0x20;
            if (current != 0x20) {
                ++non_space;
                if (p & lang::PROP_IN_LETTERS) ++letters;
            }
            if (have_previous && !(previous == 0x20 && current == 0x20)) {
                const uint64_t f = (previous > 127 || current > 127) ? 4 : 1;
                factors += f;
                weighted = weighted + static_cast<double>(f) * m.weight(previous, current);
            }
            previous = current;
            have_previous = true;
        }
        const double pair_part = (0.75 * weighted) / (factors ? static_cast<double>(factors) : 1.0);
        const double letter_part =
            (0.25 * static_cast<double>(letters)) / (non_space ? static_cast<double>(non_space) : 1.0);
        base = pair_part + letter_part;
    }
    return {false, (base - bad_term) - symbol_term, bad_share};
}

}  // namespace sable::fuzz
