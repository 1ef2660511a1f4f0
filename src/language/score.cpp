// The text score: letter share and factor-weighted pair weights of a text,
// less the caller's penalties.
#include <algorithm>

#include "forms.hpp"
#include "model.hpp"
#include "walk.hpp"

namespace sable::language {

namespace {

// The base score from the totals of a walk.
double walk_score(const detail::PairWalk& walk) noexcept {
    const double n = walk.non_space ? static_cast<double>(walk.non_space) : 1.0;
    const double w = walk.factor_total ? static_cast<double>(walk.factor_total) : 1.0;
    const double a = (static_cast<double>(walk.letters) * kLetterPartWeight) / n;
    const double b = (walk.weighted_sum * kPairPartWeight) / w;
    return b + a;
}

// The base score of a non-empty text. One instance per walk, each compiled on
// its own: sharing a function with the ASCII-run path costs the plain walk
// registers.
template <bool kAsciiRuns>
[[gnu::noinline]] double base_score(const Model& model, std::string_view text) noexcept {
    detail::PairWalk walk(model);
    auto one = [&](uint32_t c) SABLE_HOT_LAMBDA { walk.step(c, detail::letter_of(model, c)); };
    if constexpr (kAsciiRuns) {
        detail::for_each_scalar(text, one, [&](const unsigned char* p) SABLE_HOT_LAMBDA {
            one(p[0]);  // its previous scalar may be any
            walk.ascii_steps(model.ascii_walk(), p + 1, 7);
        });
    } else {
        detail::for_each_scalar<false>(text, one);
    }
    return walk_score(walk);
}

// The base score of a non-empty text, for a model with small_walk.
template <bool kAsciiRuns>
[[gnu::noinline]] double base_score_small(const Model& model, std::string_view text) noexcept {
    detail::PairWalk walk(model);
    const uint64_t* const info = model.small_walk();
    const double* const grid = model.bmp_pairs().grid_data();
    auto small = [&](uint32_t c) SABLE_HOT_LAMBDA { walk.small_step(info, grid, c); };
    auto large = [&](uint32_t c) SABLE_HOT_LAMBDA { walk.large_step(c, detail::letter_of(model, c)); };
    if constexpr (kAsciiRuns) {
        detail::for_each_scalar_split(text, small, large, [&](const unsigned char* p) SABLE_HOT_LAMBDA {
            small(p[0]);  // its previous scalar may be any
            walk.small_ascii_steps(info, grid, p + 1, 7);
        });
    } else {
        detail::for_each_scalar_split(text, small, large, detail::NoAscii8{});
    }
    return walk_score(walk);
}

// The base score of a non-empty text with few runs of ASCII, for a model
// with bmp_walk.
[[gnu::noinline]] double base_score_window(const Model& model, std::string_view text) noexcept {
    detail::PairWalk walk(model);
    const uint8_t* const info = model.bmp_walk();
    detail::for_each_scalar<false>(text, [&](uint32_t c) SABLE_HOT_LAMBDA { walk.window_step(info, c); });
    return walk_score(walk);
}

// The walks of base_score<false> and base_score_window over scalars that
// need no decoding.
[[gnu::noinline]] double base_score(const Model& model, std::span<const uint32_t> text) noexcept {
    detail::PairWalk walk(model);
    for (const uint32_t c : text) walk.step(c, detail::letter_of(model, c));
    return walk_score(walk);
}

[[gnu::noinline]] double base_score_window(const Model& model, std::span<const uint32_t> text) noexcept {
    detail::PairWalk walk(model);
    const uint8_t* const info = model.bmp_walk();
    const BmpPairIndex& pairs = model.bmp_pairs();
    const size_t n = text.size();
    size_t i = 0;
    for (; i + detail::kPairsAhead < n; ++i) {
        pairs.prefetch_pair(text[i + detail::kPairsAhead - 1], text[i + detail::kPairsAhead]);
        walk.window_step(info, text[i]);
    }
    for (; i < n; ++i) walk.window_step(info, text[i]);
    return walk_score(walk);
}

double with_penalties(double m, double bad, double symbols) noexcept {
    return (m + (-kBadPenalty * bad)) + (-kSymbolPenalty * symbols);
}

}  // namespace

bool prefers_code_points(const Model& model, std::span<const uint32_t> head) noexcept {
    if (!model.bmp_walk()) return false;
    // As ascii_runs_common judges UTF-8: runs of eight ASCII code points are
    // common when a quarter or more of the blocks of eight are.
    const size_t blocks = head.size() / 8;
    size_t ascii = 0;
    for (size_t b = 0; b < blocks; ++b) {
        uint32_t any = 0;
        for (size_t k = 0; k < 8; ++k) any |= head[8 * b + k];
        ascii += any < 0x80;
    }
    return 4 * ascii < blocks;
}

namespace detail {

double score_code_points(const Model& model, std::span<const uint32_t> text, double bad,
                         double symbols) noexcept {
    double m = 0.0;
    if (!text.empty()) m = model.bmp_walk() ? base_score_window(model, text) : base_score(model, text);
    return with_penalties(m, bad, symbols);
}

double score_utf8(const Model& model, std::string_view text, double bad, double symbols) noexcept {
    double m = 0.0;
    if (!text.empty()) {
        const bool runs = ascii_runs_common(text);
        if (model.small_walk()) {
            m = runs ? base_score_small<true>(model, text) : base_score_small<false>(model, text);
        } else if (model.bmp_walk() && !runs) {
            m = base_score_window(model, text);
        } else {
            m = runs ? base_score<true>(model, text) : base_score<false>(model, text);
        }
    }
    return with_penalties(m, bad, symbols);
}

}  // namespace detail

std::optional<double> score(const Model& model, Text& text, double bad, double symbols) noexcept {
    if (text.has_code_points()) {
        const std::span<const uint32_t> units = text.code_points();
        if (prefers_code_points(model, units.first(std::min(units.size(), kFormHead)))) {
            if (!text.check()) return std::nullopt;
            return detail::score_code_points(model, units, bad, symbols);
        }
        if (!text.encode_in_place()) return std::nullopt;
    }
    return detail::score_utf8(model, text.utf8(), bad, symbols);
}

}  // namespace sable::language
