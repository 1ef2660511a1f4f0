// The rating walk over a mapped model. Two passes, as the core's estimate
// makes them: the classes of the raw text (bad, symbol), then, unless the
// minimum rules the text out, the letters and pairs of the text with every
// non-letter folded to a space. Without a minimum one pass does both.
#include "engine/rating.hpp"

#include "engine/unicode.hpp"
#include "language/model.hpp"  // the weights of the score's parts and penalties
#include "language/utf8_walk.hpp"

namespace sable::engine {

namespace {

using language::kBadPenalty;
using language::kCeilingSlack;
using language::kLetterPartWeight;
using language::kPairPartWeight;
using language::kSymbolPenalty;

constexpr char32_t kSpace = U' ';
constexpr char32_t kNone = 0xFFFFFFFFu;  // no previous scalar

struct Counter {
    ClassCounts counts;
    SABLE_ALWAYS_INLINE void add(uint8_t p) noexcept {
        ++counts.scalars;
        counts.bad += (p >> 6) & 1u;     // unicode::kBad
        counts.symbols += (p >> 7) & 1u;  // unicode::kSymbol
    }
};

// Letter share and factor-weighted pair weights of the folded text. The
// weighted sum is one sequential accumulator, as in the core.
struct PairWalk {
    const ModelView& model;
    char32_t previous = kNone;
    uint64_t letters = 0;
    uint64_t non_space = 0;
    uint64_t factor_total = 0;
    double weighted_sum = 0.0;

    // Written without branches on the space test, whose outcome follows the
    // word lengths of the text and predicts badly.
    SABLE_ALWAYS_INLINE void step(char32_t s, uint8_t p) noexcept {
        const char32_t current = (p & unicode::kLetter) ? s : kSpace;
        const uint32_t not_space = current != kSpace;
        non_space += not_space;
        letters += not_space & static_cast<uint32_t>(model.is_letter(current));
        const bool scored = (previous != kNone) & ((previous != kSpace) | not_space);
        if (scored) {
            const uint32_t factor = (previous | current) > 127 ? 4u : 1u;
            const double w = model.pair_weight(previous, current);
            factor_total += factor;
            weighted_sum = weighted_sum + static_cast<double>(factor) * w;
        }
        previous = current;
    }

    // step() of a scalar already folded: a letter, or U+0020 for anything else.
    SABLE_ALWAYS_INLINE void folded_step(char32_t current) noexcept {
        const uint32_t not_space = current != kSpace;
        non_space += not_space;
        letters += not_space & static_cast<uint32_t>(model.is_letter(current));
        const bool scored = (previous != kNone) & ((previous != kSpace) | not_space);
        if (scored) {
            const uint32_t factor = (previous | current) > 127 ? 4u : 1u;
            const double w = model.pair_weight(previous, current);
            factor_total += factor;
            weighted_sum = weighted_sum + static_cast<double>(factor) * w;
        }
        previous = current;
    }

    double base() const noexcept {
        const double w = factor_total ? static_cast<double>(factor_total) : 1.0;
        const double n = non_space ? static_cast<double>(non_space) : 1.0;
        const double pair_part = (kPairPartWeight * weighted_sum) / w;
        const double letter_part = (kLetterPartWeight * static_cast<double>(letters)) / n;
        return pair_part + letter_part;
    }
};

// Calls f(code point, property byte) for each code point of the text.
template <typename F>
SABLE_ALWAYS_INLINE void for_each(std::span<const char32_t> text, F&& f) noexcept {
    for (const char32_t c : text) f(c, unicode::properties(c));
}

template <typename F>
SABLE_ALWAYS_INLINE void for_each(std::string_view utf8, F&& f) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    while (p != end) {
        uint32_t c;
        if (!language::detail::decode_one(p, end, c)) break;  // a cut final sequence
        f(c, unicode::properties(c));
    }
}

// How many code points ahead of a walk over a large table the line of each
// pair is asked for.
constexpr size_t kAhead = 12;

// for_each, asking for the line of the pair kAhead code points on at each
// step (unfolded: a pair of letters is what the walk looks up).
template <typename F>
SABLE_ALWAYS_INLINE void for_each_ahead(const ModelView& model, std::span<const char32_t> text, F&& f) noexcept {
    const size_t n = text.size();
    size_t i = 0;
    for (; i + kAhead < n; ++i) {
        model.prefetch_pair(text[i + kAhead - 1], text[i + kAhead]);
        f(text[i], unicode::properties(text[i]));
    }
    for (; i < n; ++i) f(text[i], unicode::properties(text[i]));
}

// for_each for a walk that looks up the text's pairs in `model`. (Over
// UTF-8 a second decoder running ahead would cost more than the misses it
// hid.)
template <typename F>
SABLE_ALWAYS_INLINE void for_each_pair(const ModelView& model, std::span<const char32_t> text, F&& f) noexcept {
    if (model.large_table()) {
        for_each_ahead(model, text, f);
    } else {
        for_each(text, f);
    }
}
template <typename F>
SABLE_ALWAYS_INLINE void for_each_pair(const ModelView&, std::string_view utf8, F&& f) noexcept {
    for_each(utf8, f);
}

template <typename Text>
ClassCounts count(Text text) noexcept {
    Counter counter;
    for_each(text, [&](char32_t, uint8_t p) SABLE_HOT_LAMBDA { counter.add(p); });
    return counter.counts;
}

template <typename Text>
std::optional<Rating> rate_text(const ModelView& model, Text text, std::optional<double> minimum,
                                const ClassCounts* given) noexcept {
    PairWalk walk{model};
    ClassCounts counts;
    const bool fused = !given && !minimum;
    if (given) {
        counts = *given;
    } else if (fused) {
        Counter counter;
        for_each_pair(model, text, [&](char32_t c, uint8_t p) SABLE_HOT_LAMBDA {
            counter.add(p);
            walk.step(c, p);
        });
        counts = counter.counts;
    } else {
        counts = count(text);
    }
    const Penalties charged = penalties(counts);
    if (minimum && rejects(model, charged, *minimum)) return std::nullopt;
    if (!fused) for_each_pair(model, text, [&](char32_t c, uint8_t p) SABLE_HOT_LAMBDA { walk.step(c, p); });
    const double base = text.empty() ? 0.0 : walk.base();
    return Rating{(base - charged.bad_term) - charged.symbol_term, charged.bad_share};
}

template <typename Text>
void fold(Text text, FoldedText& out) {
    out.scalars.clear();
    out.scalars.reserve(text.size());  // at least as many code units as scalars
    Counter counter;
    for_each(text, [&](char32_t c, uint8_t p) SABLE_HOT_LAMBDA {
        counter.add(p);
        out.scalars.push_back((p & unicode::kLetter) ? c : kSpace);
    });
    out.counts = counter.counts;
}

}  // namespace

void fold_text(std::span<const char32_t> text, FoldedText& out) { fold(text, out); }
void fold_text(std::string_view utf8, FoldedText& out) { fold(utf8, out); }

std::optional<Rating> rate(const ModelView& model, const FoldedText& text, std::optional<double> minimum) noexcept {
    const Penalties charged = penalties(text.counts);
    if (minimum && rejects(model, charged, *minimum)) return std::nullopt;
    PairWalk walk{model};
    const size_t n = text.scalars.size();
    size_t i = 0;
    if (model.large_table()) {
        for (; i + kAhead < n; ++i) {
            model.prefetch_pair(text.scalars[i + kAhead - 1], text.scalars[i + kAhead]);
            walk.folded_step(text.scalars[i]);
        }
    }
    for (; i < n; ++i) walk.folded_step(text.scalars[i]);
    const double base = text.scalars.empty() ? 0.0 : walk.base();
    return Rating{(base - charged.bad_term) - charged.symbol_term, charged.bad_share};
}

ClassCounts count_classes(std::span<const char32_t> text) noexcept { return count(text); }
ClassCounts count_classes(std::string_view utf8) noexcept { return count(utf8); }

Penalties penalties(const ClassCounts& counts) noexcept {
    const double raw_div = counts.scalars ? static_cast<double>(counts.scalars) : 1.0;
    Penalties p;
    p.bad_share = static_cast<double>(counts.bad) / raw_div;
    p.bad_term = kBadPenalty * p.bad_share;
    p.symbol_term = (static_cast<double>(counts.symbols) * kSymbolPenalty) / raw_div;
    return p;
}

bool rejects(const ModelView& model, const Penalties& p, double minimum) noexcept {
    double ceiling = model.max_weight() * kPairPartWeight;
    ceiling = ceiling + kLetterPartWeight;
    ceiling = ceiling - (p.symbol_term + p.bad_term);
    ceiling = ceiling + kCeilingSlack;
    return minimum > ceiling;
}

std::optional<Rating> rate(const ModelView& model, std::span<const char32_t> text, std::optional<double> minimum,
                           const ClassCounts* counts) noexcept {
    return rate_text(model, text, minimum, counts);
}

std::optional<Rating> rate(const ModelView& model, std::string_view utf8, std::optional<double> minimum,
                           const ClassCounts* counts) noexcept {
    return rate_text(model, utf8, minimum, counts);
}

}  // namespace sable::engine
