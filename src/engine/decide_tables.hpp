// The decision's tables that come from Python rather than from the codec
// tables or the models (tools/gen_decide_tables.py writes them into
// decide_tables.inc): sable's legacy codecs in order of preference with the
// models they serve, the marks of the misplaced-punctuation check, str.isspace, and what NFC needs for
// windows-1258 text. Pure C++: no Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sable::engine::tables {

inline constexpr size_t kMostCodecModels = 16;

struct LegacyCodec {
    const char* name;     // Python's canonical name
    bool single_byte;
    bool non_latin;       // its high bytes are letters of a script other than Latin
    uint8_t model_count;
    const char* models[kMostCodecModels];  // ids of the models it serves
};

// Classes of a mark of the misplaced-punctuation check.
inline constexpr uint8_t kMark = 1;        // the check looks at it
inline constexpr uint8_t kJoiner = 2;      // fine between two letters
inline constexpr uint8_t kNotFinal = 4;    // wrong right after a letter
inline constexpr uint8_t kNotInitial = 8;  // wrong right before a letter

struct MarkClass {
    char32_t code_point;
    uint8_t classes;
};

struct Decomposition {
    char32_t code_point;
    uint8_t length;
    char32_t parts[3];
};

struct CombiningClass {
    char32_t code_point;
    uint8_t value;
};

struct Composition {
    char32_t starter;
    char32_t mark;
    char32_t composed;
};

// In order of preference; single-byte ones first (sable lists them so).
std::span<const LegacyCodec> legacy() noexcept;
std::span<const LegacyCodec> iso2022() noexcept;

// The classes of c in the misplaced-punctuation check; 0 when it does not
// look at c.
uint8_t mark_classes(char32_t c) noexcept;
// str.isspace for one character.
bool is_space(char32_t c) noexcept;


// The lookups of NFC for windows-1258 text, by binary search; null, or 0,
// for a code point without an entry.
const Decomposition* decomposition(char32_t c) noexcept;
uint8_t combining_class(char32_t c) noexcept;
char32_t composition(char32_t starter, char32_t mark) noexcept;

// The Unicode version of the generating interpreter.
const char* unicode_version() noexcept;

}  // namespace sable::engine::tables
