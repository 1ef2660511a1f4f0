// Differential fuzzing of model construction and the text score: a model
// built from the fuzz input must answer every pair and letter lookup like the
// reference model, and score() must equal the reference bit for bit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness_util.hpp"
#include "language/model.hpp"
#include "model_input.hpp"
#include "reference/model.hpp"

using namespace sable::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r(data, size);
    const ModelInput in = read_model_input(r);
    const lang::Model model = lang::build_model(in.letters_utf8, in.entries);
    const ref::Model expected = ref::build_model(in.letters_utf8, in.entries);

    std::vector<uint32_t> probes = in.letter_scalars;
    probes.insert(probes.end(), in.pair_scalars.begin(), in.pair_scalars.end());
    probes.push_back(0x20);
    if (probes.size() > 48) probes.resize(48);

    for (int round = 0; round < 8 && !r.empty(); ++round) {
        const std::vector<uint32_t> text = r.scalars(64);
        const double bad = r.real();
        const double symbols = r.real();
        if (round == 0) {
            std::vector<uint32_t> all = probes;
            all.insert(all.end(), text.begin(), text.end());
            if (all.size() > 96) all.resize(96);
            check_tables(model, expected, all);
        }
        const ExactBuffer utf8(to_utf8(text));
        const double got = lang::score(model, utf8.view(), bad, symbols);
        const double want = ref::score(expected, text, bad, symbols);
        if (!same_double(got, want)) {
            mismatch("score", "text of %zu scalars, bad=%.17g symbols=%.17g: expected %.17g (%016llx) got %.17g (%016llx)",
                     text.size(), bad, symbols, want, (unsigned long long)bits_of(want), got,
                     (unsigned long long)bits_of(got));
        }
    }
    return 0;
}
