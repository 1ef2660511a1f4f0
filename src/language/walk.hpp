// Inline lookups and the pair accumulator shared by the score and the quality
// walks. Internal to src/language.
#pragma once

#include <atomic>
#include <cstdint>

#include "model.hpp"
#include "utf8_walk.hpp"

namespace sable::language::detail {

inline constexpr uint32_t kSpace = 0x20;

inline uint64_t pair_key(uint32_t previous, uint32_t current) noexcept {
    return (uint64_t{previous} << 32) | current;
}

// The weight of a pair: what pair_table (both scalars below 256) or pair_map
// (otherwise; 0.0 when absent) holds, read from the fastest structure that
// has it.
SABLE_ALWAYS_INLINE double weight_of(const Model& m, uint32_t previous, uint32_t current) noexcept {
    const uint32_t both = previous | current;
    if (both < kTableSize) {
        if (m.bmp_pairs().is_grid()) return m.bmp_pairs().grid_find(previous, current);
        if (both < 256) return m.pair_table()[(previous << 8) | current];
        if (m.bmp_pairs().has_window()) return m.bmp_pairs().window_find(previous, current);
    } else if (!m.has_astral_pairs()) {
        return 0.0;
    }
    if (m.pair_map().empty()) return 0.0;
    return m.pair_map().get_or(pair_key(previous, current), 0.0);
}

// Membership in letter_set: the dense bitmap answers below kTableSize, the set
// itself only above, and only when it holds such a scalar at all.
SABLE_ALWAYS_INLINE bool letter_of(const Model& m, uint32_t scalar) noexcept {
    if (scalar < kTableSize) return (m.letter_bits()[scalar >> 6] >> (scalar & 63)) & 1u;
    return m.has_high_letters() && m.letter_set().contains(scalar);
}

SABLE_ALWAYS_INLINE uint8_t property_of(const Model& m, const PropertyMap& map, uint32_t scalar) noexcept {
    if (scalar < kTableSize) return m.property(scalar);
    return map.get_or(scalar, 0);
}

// How many scalars ahead of a window walk over code points the lines of its
// pairs are asked for (BmpPairIndex::prefetch_pair): far enough that the
// misses of several pairs overlap, near enough that the lines are still there
// when the walk reads them. (Over UTF-8 a second decoder running ahead cost
// more than the misses it hid.)
inline constexpr size_t kPairsAhead = 12;

// Letter share and factor-weighted pair weights of one scalar sequence in which
// U+0020 is the only space. The weighted sum is one sequential accumulator.
struct PairWalk {
    const Model& model;
    uint32_t previous = kNoScalar;
    uint64_t letters = 0;
    uint64_t non_space = 0;
    uint64_t factor_total = 0;
    double weighted_sum = 0.0;
    // For small_step: the entry of the previous scalar, kNoEntry when it has
    // none (no previous scalar, or one taken by step or large_step). While
    // there is one, it holds the previous scalar and `previous` is stale.
    static constexpr uint64_t kNoEntry = ~uint64_t{0};
    uint64_t previous_entry = kNoEntry;
    // For window_step: the bmp_walk byte of the previous scalar when it is
    // below kTableSize.
    uint32_t previous_roles = 0;

    explicit PairWalk(const Model& m) noexcept : model(m) {}

    SABLE_ALWAYS_INLINE void add_pair(uint32_t p, uint32_t c) noexcept {
        const uint32_t factor = ((p | c) > 127) ? 4u : 1u;
        const double w = weight_of(model, p, c);
        factor_total += factor;
        weighted_sum = weighted_sum + static_cast<double>(factor) * w;
    }

    // One scalar: counted unless it is a space (`letter` is ignored for a
    // space); the pair with the previous scalar is scored unless there is none
    // or both are spaces. Written without branches on the space test, whose
    // outcome follows the word lengths of the text and predicts badly.
    SABLE_ALWAYS_INLINE void step(uint32_t c, bool letter) noexcept {
        const uint32_t not_space = c != kSpace;
        letters += not_space & static_cast<uint32_t>(letter);
        non_space += not_space;
        const bool scored = (previous != kNoScalar) & ((previous != kSpace) | not_space);
        if (scored) add_pair(previous, c);
        previous = c;
    }

    // One scalar below kSmallScalars, like step of the scalar its entry
    // info[c] stands for (c itself in model.small_walk): the letter and space
    // tests and the place in the grid come from the entry. A pair whose
    // previous scalar has no entry is left to step.
    SABLE_ALWAYS_INLINE void small_step(const uint64_t* info, const double* grid, uint32_t c) noexcept {
        static constexpr double kFactor[2] = {1.0, 4.0};
        const uint64_t e = info[c];
        const uint64_t pe = previous_entry;
        if (SABLE_EXPECT(pe == kNoEntry, 0)) {
            step(static_cast<uint32_t>(e >> kSmallScalarShift), (e >> kAsciiLetterShift) & 1u);
        } else {
            letters += (e >> kAsciiLetterShift) & 1u;  // a letter and not a space
            non_space += (e >> kAsciiNotSpaceShift) & 1u;
            const uint64_t both = pe | e;
            if (SABLE_EXPECT((both >> kAsciiNotSpaceShift) & 1u, 1)) {  // not two spaces
                const uint64_t wide = (both >> kWideShift) & 1u;  // either above U+007F
                const double w = grid[(pe & kAsciiRow) + ((e >> kAsciiColumnShift) & 0xFFu)];
                factor_total += 1u + 3u * wide;
                weighted_sum = weighted_sum + kFactor[wide] * w;
            }
        }
        previous_entry = e;
    }

    // Steps over the n ASCII scalars c[0..n) like n calls of small_step, after
    // a small_step: the pairs have factor 1 (and 1.0 x w is w).
    SABLE_ALWAYS_INLINE void small_ascii_steps(const uint64_t* info, const double* grid,
                                               const unsigned char* c, int n) noexcept {
        uint64_t pe = previous_entry;
        // Locals rather than members keep the counters in registers.
        uint64_t letter_count = letters, not_spaces = non_space, factors = factor_total;
        double sum = weighted_sum;
#pragma GCC unroll 1
        for (int k = 0; k < n; ++k) {
            const uint64_t e = info[c[k]];
            letter_count += (e >> kAsciiLetterShift) & 1u;  // a letter and not a space
            not_spaces += (e >> kAsciiNotSpaceShift) & 1u;
            if (SABLE_EXPECT(((pe | e) >> kAsciiNotSpaceShift) & 1u, 1)) {  // not two spaces
                factors += 1;
                sum = sum + grid[(pe & kAsciiRow) + ((e >> kAsciiColumnShift) & 0xFFu)];
            }
            pe = e;
        }
        letters = letter_count;
        non_space = not_spaces;
        factor_total = factors;
        weighted_sum = sum;
        previous_entry = pe;
    }

    // One scalar of kSmallScalars or above (or any scalar without an entry),
    // like step, when the walk also takes small_step.
    SABLE_ALWAYS_INLINE void large_step(uint32_t c, bool letter) noexcept {
        if (previous_entry != kNoEntry) previous = static_cast<uint32_t>(previous_entry >> kSmallScalarShift);
        step(c, letter);
        previous_entry = kNoEntry;
    }

    // One scalar, like step with the letter test of letter_of, for a model in
    // the window layout: a scalar below kTableSize has its letter bit and its
    // pair roles in one byte of model.bmp_walk, and the roles of the previous
    // one are kept, so that a pair of two such scalars that no indexed pair
    // can match costs no further load.
    SABLE_ALWAYS_INLINE void window_step(const uint8_t* info, uint32_t c) noexcept {
        if (SABLE_EXPECT(c >= kTableSize, 0)) {
            step(c, letter_of(model, c));  // no pair with c reads previous_roles
            return;
        }
        const uint32_t roles = info[c];
        const uint32_t not_space = c != kSpace;
        letters += not_space & (roles >> 2);  // kBmpLetter
        non_space += not_space;
        const bool scored = (previous != kNoScalar) & ((previous != kSpace) | not_space);
        if (scored) {
            const uint32_t both = previous | c;
            double w;
            if (both < 256) {
                w = model.pair_table()[((previous << 8) | c) & model.latin1_mask()];
            } else if (both < kTableSize) {
                // kFirst of the previous scalar and kSecond of this one.
                w = (previous_roles & (roles >> 1) & 1u) ? model.bmp_pairs().window_lookup(previous, c) : 0.0;
            } else {
                w = weight_of(model, previous, c);
            }
            const uint32_t factor = both > 127 ? 4u : 1u;
            factor_total += factor;
            weighted_sum = weighted_sum + static_cast<double>(factor) * w;
        }
        previous = c;
        previous_roles = roles;
    }

    // Steps over the n ASCII scalars c[0..n) like n calls of step, each with
    // the letter test and the space test of its entry info[c[k]]; previous
    // must be ASCII too. Each pair then has factor 1 (and 1.0 x w is w) and
    // its weight in model.ascii_grid at the rows and columns of the entries.
    // info is model.ascii_walk, or a table of the same form whose entry for
    // a scalar describes the scalar it stands for (U+0020 when its space bit
    // is clear, else itself).
    SABLE_ALWAYS_INLINE void ascii_steps(const uint32_t* info, const unsigned char* c, int n) noexcept {
        const double* const grid = model.ascii_grid();
        uint32_t row = info[previous] & kAsciiRow;
        uint32_t previous_not_space = previous != kSpace;
        // Locals rather than members keep the counters in registers.
        uint64_t letter_count = letters, not_spaces = non_space, factors = factor_total;
        double sum = weighted_sum;
#pragma GCC unroll 1
        for (int k = 0; k < n; ++k) {
            const uint32_t e = info[c[k]];
            const uint32_t not_space = (e >> kAsciiNotSpaceShift) & 1u;
            letter_count += (e >> kAsciiLetterShift) & 1u;  // a letter and not a space
            not_spaces += not_space;
            if (SABLE_EXPECT(previous_not_space | not_space, 1)) {  // two spaces: no pair
                factors += 1;
                sum = sum + grid[row + ((e >> kAsciiColumnShift) & 0xFFu)];
            }
            row = e & kAsciiRow;
            previous_not_space = not_space;
        }
        letters = letter_count;
        non_space = not_spaces;
        factor_total = factors;
        weighted_sum = sum;
        previous = previous_not_space ? c[n - 1] : kSpace;
    }
};

}  // namespace sable::language::detail
