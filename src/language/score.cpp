// The text score: letter share and factor-weighted pair weights of a text,
// less the caller's penalties.
#include "model.hpp"
#include "walk.hpp"

namespace sable::language {

double score(const Model& model, std::string_view text, double bad, double symbols) noexcept {
    double m = 0.0;
    if (!text.empty()) {
        detail::PairWalk walk(model);
        auto one = [&](uint32_t c) SABLE_HOT_LAMBDA { walk.step(c, detail::letter_of(model, c)); };
        detail::for_each_scalar(text, one, [&](const unsigned char* p) SABLE_HOT_LAMBDA {
            one(p[0]);  // its previous scalar may be any
            walk.ascii_steps(p + 1, 7);
        });
        const double n = walk.non_space ? static_cast<double>(walk.non_space) : 1.0;
        const double w = walk.factor_total ? static_cast<double>(walk.factor_total) : 1.0;
        const double a = (static_cast<double>(walk.letters) * 0.25) / n;
        const double b = (walk.weighted_sum * 0.75) / w;
        m = b + a;
    }
    return (m + (-5.0 * bad)) + (-3.0 * symbols);
}

}  // namespace sable::language
