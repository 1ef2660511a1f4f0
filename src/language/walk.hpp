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
        if (m.bmp_pairs.is_grid()) return m.bmp_pairs.grid_find(previous, current);
        if (both < 256) return m.pair_table[(previous << 8) | current];
        if (m.bmp_pairs.has_window()) return m.bmp_pairs.window_find(previous, current);
    } else if (!m.has_astral_pairs) {
        return 0.0;
    }
    if (m.pair_map.empty()) return 0.0;
    return m.pair_map.get_or(pair_key(previous, current), 0.0);
}

// Membership in letter_set: the dense bitmap answers below kTableSize, the set
// itself only above, and only when it holds such a scalar at all.
SABLE_ALWAYS_INLINE bool letter_of(const Model& m, uint32_t scalar) noexcept {
    if (scalar < kTableSize) return (m.letter_bits[scalar >> 6] >> (scalar & 63)) & 1u;
    return m.has_high_letters && m.letter_set.contains(scalar);
}

SABLE_ALWAYS_INLINE uint8_t property_of(const Model& m, const PropertyMap& map, uint32_t scalar) noexcept {
    if (scalar < kTableSize) return m.property_cache[scalar].load(std::memory_order_relaxed);
    return map.get_or(scalar, 0);
}

// Letter share and factor-weighted pair weights of one scalar sequence in which
// U+0020 is the only space. The weighted sum is one sequential accumulator.
struct PairWalk {
    const Model& model;
    uint32_t previous = kNoScalar;
    uint64_t letters = 0;
    uint64_t non_space = 0;
    uint64_t factor_total = 0;
    double weighted_sum = 0.0;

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

    // Steps over the n ASCII scalars c[0..n) like n calls of step, each with
    // the letter test and the space test of its entry info[c[k]]; previous
    // must be ASCII too. Each pair then has factor 1 (and 1.0 x w is w) and
    // its weight in model.ascii_grid at the rows and columns of the entries.
    // info is model.ascii_walk, or a table of the same form whose entry for
    // a scalar describes the scalar it stands for (U+0020 when its space bit
    // is clear, else itself).
    SABLE_ALWAYS_INLINE void ascii_steps(const uint32_t* info, const unsigned char* c, int n) noexcept {
        const double* const grid = model.ascii_grid;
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
            if (__builtin_expect(previous_not_space | not_space, 1)) {  // two spaces: no pair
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
