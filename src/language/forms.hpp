// The walks of each form of a Text, among which score and estimate_quality
// (model.hpp) choose. Internal to src/language, and to the tests, which hold
// each walk against the reference by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model.hpp"

namespace sable::language::detail {

// The text score of a UTF-8 text, and of a text's scalars, one per unit (the
// score of their UTF-8 form, for any model).
double score_utf8(const Model& model, std::string_view text, double bad, double symbols) noexcept;
double score_code_points(const Model& model, std::span<const uint32_t> text, double bad,
                         double symbols) noexcept;

// The distinct scalars of raw, then lower, that need classifying, in the
// pending set's own order, and what was learnt of raw; for UTF-8 texts, and
// for a text given as its scalars that is both raw and lower. Throw
// std::bad_alloc only.
std::vector<uint32_t> pending_utf8(const Model& model, std::string_view raw, std::string_view lower,
                                   RawCounts* counts = nullptr);
std::vector<uint32_t> pending_code_points(const Model& model, std::span<const uint32_t> text,
                                          RawCounts* counts = nullptr);

// The quality estimate of UTF-8 texts, and of a text given as its scalars that
// is both raw and lower (the estimate of its UTF-8 form as both).
std::optional<Quality> estimate_utf8(const Model& model, const PropertyMap& map, std::string_view raw,
                                     std::string_view lower, std::optional<double> minimum,
                                     const RawCounts* raw_counts = nullptr) noexcept;
std::optional<Quality> estimate_code_points(const Model& model, const PropertyMap& map,
                                            std::span<const uint32_t> text, std::optional<double> minimum,
                                            const RawCounts* raw_counts = nullptr) noexcept;

}  // namespace sable::language::detail
