// Construction of a model's tables and its two lookups.
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model.hpp"
#include "walk.hpp"

namespace sable::language {

namespace {

// The first two scalars of a pair string, or false when it has fewer.
bool first_pair(std::string_view text, uint32_t& first, uint32_t& second) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    if (p == end || !detail::decode_one(p, end, first)) return false;
    if (p == end || !detail::decode_one(p, end, second)) return false;
    return true;
}

}  // namespace

double Model::pair_weight(uint32_t previous, uint32_t current) const noexcept {
    return detail::weight_of(*this, previous, current);
}

bool Model::is_letter(uint32_t scalar) const noexcept {
    return detail::letter_of(*this, scalar);
}

Model build_model(std::string_view letters, std::span<const PairEntry> pairs) {
    Model m;

    // Dense table: pairs of two scalars below 256, the last entry for a key wins.
    m.pair_table_ = std::make_unique<double[]>(kTableSize);  // value-initialised: 0.0
    size_t wide_pairs = 0;
    for (const PairEntry& e : pairs) {
        uint32_t a, b;
        if (!first_pair(e.text, a, b)) continue;
        if ((a | b) < 256) {
            m.pair_table_[(a << 8) | b] = e.weight;
        } else {
            ++wide_pairs;
        }
    }

    // Weight bound over every entry, short pair strings included; NaN never wins.
    double max_weight = 1.0;
    for (const PairEntry& e : pairs) {
        if (e.weight > max_weight) max_weight = e.weight;
    }
    m.max_weight_ = max_weight;

    m.property_cache_ = std::make_unique<std::atomic<uint8_t>[]>(kTableSize);  // all 0

    m.letter_bits_ = std::make_unique<uint64_t[]>(kTableSize / 64);  // all 0
    detail::for_each_scalar(letters, [&](uint32_t c) {
        m.letter_set_.insert(c);
        if (c < kTableSize) {
            m.letter_bits_[c >> 6] |= uint64_t{1} << (c & 63);
        } else {
            m.has_high_letters_ = true;
        }
    });

    // Pair map: only keys with a scalar of 256 or more are ever looked up here,
    // so the dense keys are left out and a Latin-1 model keeps an empty map.
    if (wide_pairs) m.pair_map_.reserve(wide_pairs);
    for (const PairEntry& e : pairs) {
        uint32_t a, b;
        if (!first_pair(e.text, a, b) || (a | b) < 256) continue;
        m.pair_map_.insert_or_assign(detail::pair_key(a, b), e.weight);
    }

    // The branch-free index over the pairs inside the first 65,536 scalars: the
    // named Latin-1 pairs (a +0.0 entry weighs the same as an absent one) and
    // the pair_map keys there.
    std::vector<BmpPairIndex::Entry> bmp;
    for (uint32_t i = 0; i < kTableSize; ++i) {
        if (std::bit_cast<uint64_t>(m.pair_table_[i]) != 0) {
            bmp.push_back({i >> 8, i & 0xFF, m.pair_table_[i]});
            m.latin1_mask_ = kTableSize - 1;
        }
    }
    m.pair_map_.for_each([&](uint64_t key, double weight) {
        const auto a = static_cast<uint32_t>(key >> 32), b = static_cast<uint32_t>(key);
        if ((a | b) < kTableSize) {
            bmp.push_back({a, b, weight});
        } else {
            m.has_astral_pairs_ = true;
        }
    });
    m.bmp_pairs_.build(bmp);

    const bool grid = m.bmp_pairs_.is_grid();
    const uint32_t side = static_cast<uint32_t>(grid ? m.bmp_pairs_.grid_side() : 256);
    auto walk_entry = [&](uint32_t c) {
        const uint32_t column = grid ? m.bmp_pairs_.grid_classes()[c] : c;
        const uint32_t not_space = c != detail::kSpace;
        const uint32_t letter = not_space & static_cast<uint32_t>(detail::letter_of(m, c));
        return (column * side) | (column << kAsciiColumnShift) | (letter << kAsciiLetterShift) |
               (not_space << kAsciiNotSpaceShift);
    };
    m.ascii_grid_ = grid ? m.bmp_pairs_.grid_data() : m.pair_table_.get();
    for (uint32_t c = 0; c < 128; ++c) m.ascii_walk_[c] = walk_entry(c);
    if (m.bmp_pairs_.has_window()) {
        m.bmp_walk_ = std::make_unique<uint8_t[]>(kTableSize);
        const uint8_t* const roles = m.bmp_pairs_.window_roles();
        for (uint32_t c = 0; c < kTableSize; ++c) {
            m.bmp_walk_[c] = static_cast<uint8_t>(roles[c] | (detail::letter_of(m, c) ? kBmpLetter : 0));
        }
    }
    if (grid) {
        m.small_walk_ = std::make_unique<uint64_t[]>(kSmallScalars);
        for (uint32_t c = 0; c < kSmallScalars; ++c) {
            m.small_walk_[c] = walk_entry(c) | (uint64_t{c > 127} << kWideShift) |
                              (uint64_t{c} << kSmallScalarShift);
        }
    }
    return m;
}

}  // namespace sable::language
