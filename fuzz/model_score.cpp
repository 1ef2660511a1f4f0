// Differential fuzzing of model construction and the text score: a model
// built from the fuzz input must answer every pair and letter lookup like the
// reference model, and score() must equal the reference bit for bit, for the
// text as UTF-8 and as code points.
#include <cstddef>
#include <cstdint>
#include <optional>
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
        const double want = ref::score(expected, text, bad, symbols);
        // The text as UTF-8, and as code points (walked as such or encoded in place).
        const ExactBuffer utf8(to_utf8(text));
        std::vector<uint32_t> block = text;
        for (lang::Text given : {lang::Text::utf8(utf8.view()), lang::Text::code_points(block)}) {
            const bool code_points = given.has_code_points();
            const std::optional<double> got = lang::score(model, given, bad, symbols);
            if (!got || !same_double(*got, want)) {
                mismatch("score", "%s of %zu scalars, bad=%.17g symbols=%.17g: expected %.17g (%016llx) got %.17g (%016llx)",
                         code_points ? "code points" : "UTF-8", text.size(), bad, symbols, want,
                         (unsigned long long)bits_of(want), got.value_or(0.0), (unsigned long long)bits_of(got.value_or(0.0)));
            }
        }
    }
    return 0;
}
