// Classification bookkeeping for the quality estimate (raw's pending scalars
// included, also as its UTF-8 form is written), and the estimate itself.
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "forms.hpp"
#include "model.hpp"
#include "utf8/encode.hpp"
#include "walk.hpp"

namespace sable::language {

namespace {

inline bool needs_classifying(const Model& model, uint32_t s) noexcept {
    return s >= kTableSize || model.property(s) == 0;
}

// Callers often pass a lower-cased text that equals the raw one (scripts
// without case, text already in lower case); one memcmp then saves a whole
// decoding pass.
template <typename Units>
inline bool same_text(Units a, Units b) noexcept {
    return a.size() == b.size() &&
           (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size() * sizeof(*a.data())) == 0);
}

// For each property byte, 1 in the low half when it marks a bad scalar and 1
// in the high half when it marks a symbol: one addition counts both.
constexpr std::array<uint64_t, 256> kBadAndSymbol = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned p = 0; p < 256; ++p) {
        t[p] = ((p & PROP_BAD) ? 1u : 0u) | (uint64_t{(p & PROP_SYMBOL) ? 1u : 0u} << 32);
    }
    return t;
}();

// Out of line, so that the walk below keeps its counters in registers.
[[gnu::noinline, gnu::cold]] void add_pending(ScalarSet& pending, uint32_t s) { pending.insert(s); }

// Collects the pending scalars of raw, which walk(f) hands to f one by one,
// and counts raw's scalars from the same property bytes; a scalar without one
// adds nothing and leaves the counts incomplete, as does a text of 2^32 or
// more scalars (whose counts could overflow their halves). Out of line too:
// inlined beside the pass over lower, the walk kept its counters and its end
// on the stack, adding to memory once per scalar.
template <typename Walk>
[[gnu::noinline]] RawCounts collect_raw(const Model& model, ScalarSet& pending, size_t most_scalars,
                                        Walk&& walk) {
    // Read once: compilers do not move loads across the atomic ones.
    const std::atomic<uint8_t>* const cache = model.property_cache();
    uint64_t scalars = 0, flags = 0;
    bool missing = false;
    walk([&](uint32_t s) SABLE_HOT_LAMBDA {
        const uint8_t p = s < kTableSize ? cache[s].load(std::memory_order_relaxed) : 0;
        if (SABLE_EXPECT(p == 0, 0)) {
            add_pending(pending, s);
            missing = true;
        }
        ++scalars;
        flags += kBadAndSymbol[p];
    });
    return {scalars, flags & 0xFFFFFFFFu, flags >> 32, !missing && most_scalars < (uint64_t{1} << 32)};
}

RawCounts collect_raw(const Model& model, ScalarSet& pending, std::span<const uint32_t> text) {
    return collect_raw(model, pending, text.size(), [&](auto&& f) SABLE_HOT_LAMBDA {
        for (const uint32_t s : text) f(s);
    });
}

// Adds the pending scalars of lower to those of raw, its UTF-8 forms being
// raw and lower, and lists them all.
std::vector<uint32_t> finish_pending(const Model& model, ScalarSet& pending, std::string_view raw,
                                     std::string_view lower) {
    // The scalars that lower shares with raw byte for byte are in raw already
    // (all of them when the two are the same text).
    if (!same_text(raw, lower)) {
        detail::for_each_scalar_not_in(lower, raw, [&](uint32_t s) SABLE_HOT_LAMBDA {
            if (needs_classifying(model, s)) pending.insert(s);
        });
    }
    std::vector<uint32_t> out;
    out.reserve(pending.size());
    pending.for_each([&](uint32_t s) SABLE_HOT_LAMBDA { out.push_back(s); });
    return out;
}

}  // namespace

std::vector<uint32_t> detail::pending_utf8(const Model& model, std::string_view raw, std::string_view lower,
                                           RawCounts* counts) {
    ScalarSet pending;
    const RawCounts raw_counts = collect_raw(model, pending, raw.size(), [&](auto&& f) SABLE_HOT_LAMBDA {
        if (detail::ascii_runs_common(raw)) {
            detail::for_each_scalar(raw, f);
        } else {
            detail::for_each_scalar_split(raw, f, f, detail::NoAscii8{});
        }
    });
    if (counts) *counts = raw_counts;
    return finish_pending(model, pending, raw, lower);
}

std::vector<uint32_t> detail::pending_code_points(const Model& model, std::span<const uint32_t> text,
                                                  RawCounts* counts) {
    ScalarSet pending;
    const RawCounts raw_counts = collect_raw(model, pending, text);
    if (counts) *counts = raw_counts;
    return finish_pending(model, pending, {}, {});
}

void PendingScalars::add_raw(std::span<const uint32_t> part) {
    const RawCounts c = collect_raw(model_, pending_, part);
    counts_.scalars += c.scalars;
    counts_.bad += c.bad;
    counts_.symbols += c.symbols;
    counts_.complete = counts_.complete && c.complete;
}

std::vector<uint32_t> PendingScalars::finish(const Text& raw, const Text& lower) {
    if (raw.has_code_points()) return detail::pending_code_points(model_, raw.code_points(), &counts_);
    if (!raw_seen_) return detail::pending_utf8(model_, raw.utf8(), lower.utf8(), &counts_);
    return finish_pending(model_, pending_, raw.utf8(), lower.utf8());
}

bool Utf8Writer::add(std::span<const uint32_t> part) {
    if (scan_) scan_->add_raw(part);
    const size_t written = utf8::encode_utf8(part.data(), part.size(), end_);
    if (written == utf8::kNotScalars) return false;
    end_ += written;
    return true;
}

Text Utf8Writer::finish() noexcept {
    if (scan_) scan_->raw_seen();
    return Text::utf8({reinterpret_cast<const char*>(start_), static_cast<size_t>(end_ - start_)});
}

void store_properties(Model& model, std::span<const uint32_t> scalars,
                      std::span<const uint8_t> records, PropertyMap& map) {
    constexpr uint8_t kFromRecord = PROP_LETTER | PROP_BAD | PROP_SYMBOL;
    const size_t n = std::min(scalars.size(), records.size());
    auto byte_for = [&](size_t i) -> uint8_t {
        uint8_t b = PROP_CLASSIFIED | (records[i] & kFromRecord);
        if (detail::letter_of(model, scalars[i])) b |= PROP_IN_LETTERS;
        return b;
    };

    // Everything that can throw comes first: the map of scalars above the cache.
    size_t high = 0;
    for (size_t i = 0; i < n; ++i) high += scalars[i] >= kTableSize ? 1 : 0;
    if (high) {
        map.reserve(map.size() + high);
        for (size_t i = 0; i < n; ++i) {
            if (scalars[i] >= kTableSize) map.insert_or_assign(scalars[i], byte_for(i));
        }
    }

    // Then the cache, which cannot fail.
    for (size_t i = 0; i < n; ++i) {
        if (scalars[i] < kTableSize) {
            model.property_cache_[scalars[i]].store(byte_for(i), std::memory_order_relaxed);
        }
    }
}

namespace {

// Below this many bytes of text a call reads property bytes where it needs
// them. From here on, when the text has runs of ASCII, it first reads those
// of the 128 ASCII scalars once; from kSmallTableFrom on, with a model that
// has small_walk, those of all the scalars below kSmallScalars.
constexpr size_t kAsciiTableFrom = 512;
constexpr size_t kSmallTableFrom = 4096;

// The walk entry, in the form of Model::ascii_walk or Model::small_walk, of
// the scalar that c folds to in lower, given c's property byte p: the entry
// of that scalar with the letter bit of c.
template <typename Entry>
inline Entry folded_entry(const Entry* entries, uint32_t c, uint8_t p) noexcept {
    constexpr Entry kFlags = (Entry{1} << kAsciiLetterShift) | (Entry{1} << kAsciiNotSpaceShift);
    const uint32_t folded = (p & PROP_LETTER) ? c : detail::kSpace;
    const Entry not_space = folded != detail::kSpace;
    const Entry letter = not_space & static_cast<Entry>((p & PROP_IN_LETTERS) != 0);
    return (entries[folded] & ~kFlags) | (letter << kAsciiLetterShift) | (not_space << kAsciiNotSpaceShift);
}

// The property bytes of the ASCII scalars, read once (later reads of an entry
// may as well return the same value), and for each its folded walk entry.
struct AsciiProperties {
    std::array<uint8_t, 128> props;
    std::array<uint32_t, 128> walk;

    explicit AsciiProperties(const Model& m) noexcept {
        for (uint32_t c = 0; c < 128; ++c) {
            props[c] = m.property(c);
            walk[c] = folded_entry(m.ascii_walk(), c, props[c]);
        }
    }
};

// The same for the scalars below kSmallScalars, from model.small_walk.
struct SmallProperties {
    std::array<uint8_t, kSmallScalars> props;
    std::array<uint64_t, kSmallScalars> walk;

    explicit SmallProperties(const Model& m) noexcept {
        for (uint32_t c = 0; c < kSmallScalars; ++c) {
            props[c] = m.property(c);
            walk[c] = folded_entry(m.small_walk(), c, props[c]);
        }
    }
};

// The forms of the estimate: no tables (for short texts, and texts with few
// runs of ASCII); the ASCII table, with runs of ASCII; the small table,
// without and with runs of ASCII; the model's bmp_walk, for texts with few
// runs of ASCII.
enum class Tables { kNone, kAscii, kSmall, kSmallAscii, kWindow };

// One instance per form, each compiled on its own (as base_score is). Units
// is a UTF-8 std::string_view, or, for kWindow and kNone, a span of scalars.
template <Tables kTables, typename Units = std::string_view>
[[gnu::noinline]] std::optional<Quality> estimate(const Model& model, const PropertyMap& map, Units raw,
                                                  Units lower, std::optional<double> minimum,
                                                  const RawCounts* raw_counts) noexcept {
    constexpr bool kSmallTable = kTables == Tables::kSmall || kTables == Tables::kSmallAscii;
    std::optional<AsciiProperties> ascii;
    std::optional<SmallProperties> small;
    if constexpr (kTables == Tables::kAscii) ascii.emplace(model);
    if constexpr (kSmallTable) small.emplace(model);
    const double* const grid = model.bmp_pairs().grid_data();

    uint64_t raw_count = 0, bad = 0, symbols = 0;
    static_assert(PROP_BAD == 1u << 2 && PROP_SYMBOL == 1u << 3);
    auto count_raw = [&](uint8_t p) SABLE_HOT_LAMBDA {
        ++raw_count;
        bad += (p >> 2) & 1u;      // PROP_BAD
        symbols += (p >> 3) & 1u;  // PROP_SYMBOL
    };
    // Second pass: lower with every non-letter folded to a space.
    detail::PairWalk walk(model);
    auto walk_lower = [&](uint32_t s, uint8_t p) SABLE_HOT_LAMBDA {
        const uint32_t current = (p & PROP_LETTER) ? s : detail::kSpace;
        if constexpr (kSmallTable) {
            walk.large_step(current, (p & PROP_IN_LETTERS) != 0);
        } else if constexpr (kTables == Tables::kWindow) {
            // Its letter bit is PROP_IN_LETTERS, which says letter_of.
            walk.window_step(model.bmp_walk(), current);
        } else {
            walk.step(current, (p & PROP_IN_LETTERS) != 0);
        }
    };

    // Walks text with the decoder and the tables of the form, counting its
    // scalars into raw's counters when count is true and walking it as lower
    // when pairs is true (std::bool_constant both).
    auto walk_text = [&](Units text, auto count, auto pairs) SABLE_HOT_LAMBDA {
        auto one = [&](uint32_t s, uint8_t p) SABLE_HOT_LAMBDA {
            if constexpr (count) count_raw(p);
            if constexpr (pairs) walk_lower(s, p);
        };
        if constexpr (!std::is_same_v<Units, std::string_view>) {
            static_assert(kTables == Tables::kWindow || kTables == Tables::kNone);
            size_t i = 0;
            if constexpr (kTables == Tables::kWindow && pairs) {
                // The lines of the pair kPairsAhead scalars on asked for
                // now, so that the misses of several pairs overlap.
                const BmpPairIndex& index = model.bmp_pairs();
                for (; i + detail::kPairsAhead < text.size(); ++i) {
                    index.prefetch_pair(text[i + detail::kPairsAhead - 1], text[i + detail::kPairsAhead]);
                    one(text[i], detail::property_of(model, map, text[i]));
                }
            }
            for (; i < text.size(); ++i) one(text[i], detail::property_of(model, map, text[i]));
        } else if constexpr (kSmallTable) {
            auto small_one = [&](uint32_t s) SABLE_HOT_LAMBDA {
                if constexpr (count) count_raw(small->props[s]);
                if constexpr (pairs) walk.small_step(small->walk.data(), grid, s);
            };
            auto large_one = [&](uint32_t s) SABLE_HOT_LAMBDA { one(s, detail::property_of(model, map, s)); };
            if constexpr (kTables == Tables::kSmallAscii) {
                auto ascii8 = [&](const unsigned char* s) SABLE_HOT_LAMBDA {
                    if constexpr (count) {
                        for (int k = 0; k < 8; ++k) count_raw(small->props[s[k]]);
                    }
                    if constexpr (pairs) {
                        walk.small_step(small->walk.data(), grid, s[0]);  // its previous scalar may be any
                        walk.small_ascii_steps(small->walk.data(), grid, s + 1, 7);
                    }
                };
                detail::for_each_scalar_split(text, small_one, large_one, ascii8);
            } else {
                detail::for_each_scalar_split(text, small_one, large_one, detail::NoAscii8{});
            }
        } else if constexpr (kTables == Tables::kAscii) {
            detail::for_each_scalar(
                text, [&](uint32_t s) SABLE_HOT_LAMBDA { one(s, detail::property_of(model, map, s)); },
                [&](const unsigned char* s) SABLE_HOT_LAMBDA {
                    if constexpr (count) {
                        for (int k = 0; k < 8; ++k) count_raw(ascii->props[s[k]]);
                    }
                    if constexpr (pairs) {
                        walk_lower(s[0], ascii->props[s[0]]);  // its previous scalar may be any
                        walk.ascii_steps(ascii->walk.data(), s + 1, 7);
                    }
                });
        } else {
            detail::for_each_scalar<false>(
                text, [&](uint32_t s) SABLE_HOT_LAMBDA { one(s, detail::property_of(model, map, s)); });
        }
    };

    // First pass: the bad and symbol scalars of raw, unless counted already.
    // Without a minimum nothing is rejected, so when lower is raw itself both
    // passes share one decoding; the counters and the accumulator see exactly
    // the values and order of two separate passes.
    const bool counted = raw_counts && raw_counts->complete;
    const bool fused = !counted && !minimum && !lower.empty() && same_text(raw, lower);
    if (counted) {
        raw_count = raw_counts->scalars;
        bad = raw_counts->bad;
        symbols = raw_counts->symbols;
    } else if (fused) {
        walk_text(raw, std::true_type{}, std::true_type{});
    } else {
        walk_text(raw, std::true_type{}, std::false_type{});
    }

    const double raw_div = raw_count ? static_cast<double>(raw_count) : 1.0;
    const double bad_share = static_cast<double>(bad) / raw_div;
    const double bad_term = kBadPenalty * bad_share;
    const double symbol_term = (static_cast<double>(symbols) * kSymbolPenalty) / raw_div;

    if (minimum) {
        double ceiling = model.max_weight() * kPairPartWeight;
        ceiling = ceiling + kLetterPartWeight;
        ceiling = ceiling - (symbol_term + bad_term);
        ceiling = ceiling + kCeilingSlack;
        if (*minimum > ceiling) return std::nullopt;
    }

    double base = 0.0;
    if (!lower.empty()) {
        if (!fused) walk_text(lower, std::false_type{}, std::true_type{});
        const double w = walk.factor_total ? static_cast<double>(walk.factor_total) : 1.0;
        const double n = walk.non_space ? static_cast<double>(walk.non_space) : 1.0;
        const double pair_part = (kPairPartWeight * walk.weighted_sum) / w;
        const double letter_part = (kLetterPartWeight * static_cast<double>(walk.letters)) / n;
        base = pair_part + letter_part;
    }

    const double quality = (base - bad_term) - symbol_term;
    return Quality{quality, bad_share};
}

}  // namespace

std::optional<Quality> detail::estimate_utf8(const Model& model, const PropertyMap& map, std::string_view raw,
                                             std::string_view lower, std::optional<double> minimum,
                                             const RawCounts* raw_counts) noexcept {
    const size_t size = raw.size() + lower.size();
    const std::string_view walked = lower.empty() ? raw : lower;
    const bool runs = detail::ascii_runs_common(walked);
    if (model.small_walk() && size >= kSmallTableFrom) {
        return runs ? estimate<Tables::kSmallAscii>(model, map, raw, lower, minimum, raw_counts)
                    : estimate<Tables::kSmall>(model, map, raw, lower, minimum, raw_counts);
    }
    if (size >= kAsciiTableFrom && runs) {
        return estimate<Tables::kAscii>(model, map, raw, lower, minimum, raw_counts);
    }
    if (model.bmp_walk() && !runs) {
        return estimate<Tables::kWindow>(model, map, raw, lower, minimum, raw_counts);
    }
    return estimate<Tables::kNone>(model, map, raw, lower, minimum, raw_counts);
}

std::optional<Quality> detail::estimate_code_points(const Model& model, const PropertyMap& map,
                                                    std::span<const uint32_t> text, std::optional<double> minimum,
                                                    const RawCounts* raw_counts) noexcept {
    using Span = std::span<const uint32_t>;
    if (model.bmp_walk()) return estimate<Tables::kWindow, Span>(model, map, text, text, minimum, raw_counts);
    return estimate<Tables::kNone, Span>(model, map, text, text, minimum, raw_counts);
}

std::optional<Quality> estimate_quality(const Model& model, const PropertyMap& map, Text& raw, Text& lower,
                                        std::optional<double> minimum, const RawCounts* raw_counts) noexcept {
    if (raw.has_code_points()) {
        const std::span<const uint32_t> units = raw.code_points();
        if (prefers_code_points(model, units.first(std::min(units.size(), kFormHead)))) {
            return detail::estimate_code_points(model, map, units, minimum, raw_counts);
        }
        raw.encode_in_place();  // checked: it cannot fail
        return detail::estimate_utf8(model, map, raw.utf8(), raw.utf8(), minimum, raw_counts);
    }
    return detail::estimate_utf8(model, map, raw.utf8(), lower.utf8(), minimum, raw_counts);
}

}  // namespace sable::language
