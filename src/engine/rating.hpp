// The rating of a decoded text by one mapped model: the quality estimate of
// NgramModel.quality(text, text, classify, minimum), with sable's character
// classes (unicode.hpp) in place of the callback, and the same result to the
// bit: the same counts, the same sums in the same order, the same constants
// (language/model.hpp).
//
// The classes of a text are the same for every model, so a caller that rates
// one text by many models counts them once (count_classes) and hands the
// counts to each rating; the early rejection needs nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/model_file.hpp"

namespace sable::engine {

// The scalars of a text, and how many of them are bad and symbols.
struct ClassCounts {
    uint64_t scalars = 0;
    uint64_t bad = 0;
    uint64_t symbols = 0;
};

ClassCounts count_classes(std::span<const char32_t> text) noexcept;
// For UTF-8 (well-formed; other bytes give some scalars, never a read
// outside the text).
ClassCounts count_classes(std::string_view utf8) noexcept;

// What the counts charge a text.
struct Penalties {
    double bad_share = 0.0;
    double bad_term = 0.0;
    double symbol_term = 0.0;
};
Penalties penalties(const ClassCounts& counts) noexcept;

// Whether a text with these penalties can never reach `minimum` in `model`:
// its best base score (every pair at the model's heaviest weight, every
// character a letter) less the penalties stays below it.
bool rejects(const ModelView& model, const Penalties& penalties, double minimum) noexcept;

struct Rating {
    double quality;
    double bad_share;
};

// The rating of a text, or nullopt when rejected against `minimum`. `counts`,
// when given, must be count_classes of the same text. Any code point is
// accepted (those that are no scalar count as bad).
std::optional<Rating> rate(const ModelView& model, std::span<const char32_t> text,
                           std::optional<double> minimum = std::nullopt,
                           const ClassCounts* counts = nullptr) noexcept;
std::optional<Rating> rate(const ModelView& model, std::string_view utf8,
                           std::optional<double> minimum = std::nullopt,
                           const ClassCounts* counts = nullptr) noexcept;

// A text made ready for ratings by many models: its classes counted and
// every character that is no letter folded to U+0020, which is all that the
// walk over the letters and pairs reads. Rating it by a model gives what
// rate() gives for the text, to the bit, without classifying the text again.
struct FoldedText {
    std::vector<char32_t> scalars;
    ClassCounts counts;
};
// Throws std::bad_alloc only.
void fold_text(std::span<const char32_t> text, FoldedText& out);
void fold_text(std::string_view utf8, FoldedText& out);
std::optional<Rating> rate(const ModelView& model, const FoldedText& text,
                           std::optional<double> minimum = std::nullopt) noexcept;

}  // namespace sable::engine
