// Unicode general categories and the character classes that text is rated by,
// from a table that tools/gen_unicode_tables.py generates from Python's
// unicodedata (unicode_tables.inc). Pure C++: no Python, no allocation.
//
// One byte per code point, two loads: kStage1 names the block of 256 code
// points, kStage2 holds the blocks. The byte's low five bits are the general
// category, the three above them the classes:
// - letter: L* and M* (combining marks belong to the word they sit in);
// - bad: controls other than tab, line feed, carriage return and form feed,
//   surrogates, private use, unassigned code points and U+FFFD;
// - symbol: S*, but for U+FFFD, which is bad.
// Punctuation is neither: prose is full of it in every encoding.
#pragma once

#include <cstdint>

namespace sable::engine::unicode {

// In the order of the generator's CATEGORIES.
enum class Category : uint8_t {
    Lu, Ll, Lt, Lm, Lo,          // letters
    Mn, Mc, Me,                  // marks
    Nd, Nl, No,                  // numbers
    Pc, Pd, Ps, Pe, Pi, Pf, Po,  // punctuation
    Sm, Sc, Sk, So,              // symbols
    Zs, Zl, Zp,                  // separators
    Cc, Cf, Cs, Co, Cn,          // other
};
inline constexpr unsigned kCategoryCount = 30;

// Bits of a property byte.
inline constexpr uint8_t kCategoryMask = 0x1F;
inline constexpr uint8_t kLetter = 0x20;
inline constexpr uint8_t kBad = 0x40;
inline constexpr uint8_t kSymbol = 0x80;

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

namespace detail {
using Stage1Index = uint8_t;  // the generator checks that its blocks fit
extern const Stage1Index kStage1[0x110000 / 256];
extern const uint8_t kStage2[];
extern const char kUnicodeVersion[];
// The byte of code points above U+10FFFF: unassigned, bad.
inline constexpr uint8_t kOutOfRange = static_cast<uint8_t>(Category::Cn) | kBad;
}  // namespace detail

// The Unicode version of the table, e.g. "15.1.0".
inline const char* unicode_version() noexcept { return detail::kUnicodeVersion; }

// The property byte of a code point (category and class bits). Any value is
// accepted: above U+10FFFF it is that of an unassigned code point.
inline uint8_t properties(char32_t c) noexcept {
    if (c > kMaxCodePoint) [[unlikely]] return detail::kOutOfRange;
    return detail::kStage2[unsigned{detail::kStage1[c >> 8]} * 256u + (c & 0xFFu)];
}

// For a code point known to be at most U+10FFFF (a decoded scalar): no range check.
inline uint8_t properties_in_range(char32_t c) noexcept {
    return detail::kStage2[unsigned{detail::kStage1[c >> 8]} * 256u + (c & 0xFFu)];
}

inline Category general_category(char32_t c) noexcept {
    return static_cast<Category>(properties(c) & kCategoryMask);
}

// The two-letter name of a category, e.g. "Lu".
const char* category_name(Category category) noexcept;

inline bool is_letter(char32_t c) noexcept { return (properties(c) & kLetter) != 0; }
inline bool is_bad(char32_t c) noexcept { return (properties(c) & kBad) != 0; }
inline bool is_symbol(char32_t c) noexcept { return (properties(c) & kSymbol) != 0; }

// The major classes of the category, by its first letter.
inline bool is_letter_category(Category k) noexcept { return k <= Category::Lo; }
inline bool is_mark_category(Category k) noexcept { return k >= Category::Mn && k <= Category::Me; }
inline bool is_number_category(Category k) noexcept { return k >= Category::Nd && k <= Category::No; }
inline bool is_punctuation_category(Category k) noexcept { return k >= Category::Pc && k <= Category::Po; }
inline bool is_symbol_category(Category k) noexcept { return k >= Category::Sm && k <= Category::So; }
inline bool is_separator_category(Category k) noexcept { return k >= Category::Zs && k <= Category::Zp; }
inline bool is_other_category(Category k) noexcept { return k >= Category::Cc; }

inline bool is_punctuation(char32_t c) noexcept { return is_punctuation_category(general_category(c)); }
inline bool is_number(char32_t c) noexcept { return is_number_category(general_category(c)); }

}  // namespace sable::engine::unicode
