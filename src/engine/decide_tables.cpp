// The generated tables behind decide_tables.hpp, and their lookups.
#include "engine/decide_tables.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace sable::engine::tables {

namespace {
#include "engine/decide_tables.inc"

template <typename T, size_t N, typename Key, typename Less>
const T* find(const T (&table)[N], Key key, Less less) noexcept {
    const T* it = std::lower_bound(table, table + N, key, less);
    return it != table + N && !less(key, *it) && !less(*it, key) ? it : nullptr;
}

}  // namespace

std::span<const LegacyCodec> legacy() noexcept { return kLegacy; }
std::span<const LegacyCodec> iso2022() noexcept { return kIso2022; }

namespace {

// The classes of every code point of the blocks of 256 that hold a mark
// (most text has none in its blocks: Cyrillic, Greek, CJK), one row a
// block; `block` names a block's row, 0 (all none) where it has no mark.
// The checked characters are all in the BMP.
struct MarkRows {
    std::array<uint8_t, 256> block{};
    std::vector<std::array<uint8_t, 256>> rows{1};
};

const MarkRows kMarkRows = [] {
    MarkRows r;
    for (const MarkClass& m : kMarks) {
        if (m.code_point > 0xFFFF) continue;
        uint8_t& row = r.block[m.code_point >> 8];
        if (!row) {
            row = static_cast<uint8_t>(r.rows.size());
            r.rows.emplace_back();
        }
        r.rows[row][m.code_point & 0xFF] = m.classes;
    }
    return r;
}();

}  // namespace

uint8_t mark_classes(char32_t c) noexcept {
    if (c > 0xFFFF) return 0;
    return kMarkRows.rows[kMarkRows.block[c >> 8]][c & 0xFF];
}

bool is_space(char32_t c) noexcept {
    if (c == 0x20) return true;
    if (c > 0x3000) return false;
    return std::binary_search(std::begin(kSpaces), std::end(kSpaces), c);
}

const Decomposition* decomposition(char32_t c) noexcept {
    if (c < kDecompositions[0].code_point) return nullptr;
    return find(kDecompositions, c, [](auto a, auto b) {
        if constexpr (std::is_same_v<decltype(a), char32_t>) {
            return a < b.code_point;
        } else {
            return a.code_point < b;
        }
    });
}

uint8_t combining_class(char32_t c) noexcept {
    if (c < 0x300) return 0;
    const CombiningClass* m = find(kCombining, c, [](auto a, auto b) {
        if constexpr (std::is_same_v<decltype(a), char32_t>) {
            return a < b.code_point;
        } else {
            return a.code_point < b;
        }
    });
    return m ? m->value : 0;
}

// The range of the marks that compose: most characters are none of them.
const std::pair<char32_t, char32_t> kComposingMarks = [] {
    std::pair<char32_t, char32_t> range{kCompositions[0].mark, kCompositions[0].mark};
    for (const Composition& c : kCompositions) {
        range.first = std::min(range.first, c.mark);
        range.second = std::max(range.second, c.mark);
    }
    return range;
}();

char32_t composition(char32_t starter, char32_t mark) noexcept {
    if (mark < kComposingMarks.first || mark > kComposingMarks.second) return 0;
    const uint64_t key = (uint64_t{starter} << 32) | mark;
    const Composition* m = find(kCompositions, key, [](auto a, auto b) {
        if constexpr (std::is_same_v<decltype(a), uint64_t>) {
            return a < ((uint64_t{b.starter} << 32) | b.mark);
        } else {
            return ((uint64_t{a.starter} << 32) | a.mark) < b;
        }
    });
    return m ? m->composed : 0;
}

const char* unicode_version() noexcept { return kTablesUnicodeVersion; }

}  // namespace sable::engine::tables
