// The model harnesses' common part: the arguments of one model construction
// drawn from the fuzz input, and the check that the tables the kernel built
// answer like the reference model of tests/reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness_util.hpp"
#include "language/model.hpp"
#include "reference/model.hpp"

namespace sable::fuzz {

namespace lang = sable::language;

struct ModelInput {
    std::vector<uint32_t> letter_scalars;
    std::vector<uint32_t> pair_scalars;  // of every pair string, in order
    std::string letters_utf8;
    std::vector<lang::PairEntry> entries;
};

inline ModelInput read_model_input(Reader& r) {
    ModelInput in;
    in.letter_scalars = r.scalars(40);
    in.letters_utf8 = to_utf8(in.letter_scalars);
    const size_t count = r.byte() % 33;
    for (size_t i = 0; i < count; ++i) {
        const std::vector<uint32_t> scalars = r.scalars(3);
        const double weight = r.weight();
        in.entries.push_back({to_utf8(scalars), weight});
        in.pair_scalars.insert(in.pair_scalars.end(), scalars.begin(), scalars.end());
    }
    return in;
}

// The tables the kernel built must answer like the reference, for every key
// the reference knows and for every pair of the probe scalars.
inline void check_tables(const lang::Model& model, const ref::Model& want,
                         const std::vector<uint32_t>& probes) {
    if (!same_double(model.max_weight(), want.max_weight)) {
        mismatch("max_weight", "expected %.17g got %.17g", want.max_weight, model.max_weight());
    }
    auto check_pair = [&](uint32_t a, uint32_t b) {
        const double got = model.pair_weight(a, b);
        const double w = want.weight(a, b);
        if (!same_double(got, w)) {
            mismatch("pair_weight", "(U+%04X, U+%04X) expected %.17g (%016llx) got %.17g (%016llx)", a, b, w,
                     (unsigned long long)bits_of(w), got, (unsigned long long)bits_of(got));
        }
    };
    for (const auto& [key, w] : want.pairs) check_pair(key.first, key.second);
    for (uint32_t a : probes) {
        for (uint32_t b : probes) check_pair(a, b);
        if (model.is_letter(a) != want.is_letter(a)) {
            mismatch("is_letter", "U+%04X expected %d got %d", a, int(want.is_letter(a)), int(model.is_letter(a)));
        }
    }
    for (uint32_t s : want.letters) {
        if (!model.is_letter(s)) mismatch("is_letter", "U+%04X expected 1 got 0", s);
    }
}

}  // namespace sable::fuzz
