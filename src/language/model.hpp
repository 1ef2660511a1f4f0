// The character-pair language model: tables built once from a letter string and
// weighted pairs, and the two walks that rate decoded text with them. Pure C++:
// nothing here knows about Python. Texts are well-formed UTF-8 (the bytes of
// the interpreter's strict encoder), decoded in place, or for some walks the
// scalars themselves, one per 32-bit unit.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash.hpp"  // ScalarSet, PairMap, PropertyMap: open-addressing containers
#include "pair_index.hpp"

namespace sable::language {

// Bits of a property byte; 0 means "not classified yet".
inline constexpr uint8_t PROP_CLASSIFIED = 0x01;
inline constexpr uint8_t PROP_LETTER = 0x02;
inline constexpr uint8_t PROP_BAD = 0x04;
inline constexpr uint8_t PROP_SYMBOL = 0x08;
inline constexpr uint8_t PROP_IN_LETTERS = 0x10;

// The weights of the score and of the quality estimate. A walk's base score
// is kPairPartWeight x its factor-weighted mean pair weight + kLetterPartWeight
// x its share of letters among the non-space scalars; the bad and symbol
// penalties are charged with kBadPenalty and kSymbolPenalty.
inline constexpr double kLetterPartWeight = 0.25;
inline constexpr double kPairPartWeight = 0.75;
inline constexpr double kBadPenalty = 5.0;
inline constexpr double kSymbolPenalty = 3.0;
// The estimate rejects a text when the minimum exceeds its ceiling: the best
// base score any text can reach (kPairPartWeight x max_weight +
// kLetterPartWeight), less raw's penalties, plus kCeilingSlack. The ceiling
// is rounded in another order than the quality, so without the slack a text
// whose quality reaches the minimum could be rejected by a rounding step.
inline constexpr double kCeilingSlack = 1e-9;

inline constexpr uint32_t kAsciiRow = 0xFFFF;
inline constexpr int kAsciiColumnShift = 16;
inline constexpr int kAsciiLetterShift = 24;
inline constexpr int kAsciiNotSpaceShift = 25;
inline constexpr int kWideShift = 26;
inline constexpr int kSmallScalarShift = 32;
inline constexpr uint8_t kBmpLetter = 4;

// Scalars below this bound have a slot in property_cache; pair_table has as many.
inline constexpr size_t kTableSize = 65536;
// Scalars below this bound take one or two bytes in UTF-8.
inline constexpr uint32_t kSmallScalars = 0x800;

struct PairEntry {
    std::string text;  // UTF-8 of the pair string; its first two scalars form the key
    double weight;
};

struct Model {
    ScalarSet letter_set;
    PairMap pair_map;                                    // key: previous << 32 | current
    std::unique_ptr<double[]> pair_table;                // kTableSize weights, index prev * 256 + cur
    std::unique_ptr<std::atomic<uint8_t>[]> property_cache;  // kTableSize property bytes
    double max_weight = 1.0;

    // Accelerations that change no answer, filled by build_model:
    // - bit s of letter_bits (kTableSize bits) is set iff scalar s < kTableSize
    //   is in letter_set; has_high_letters tells whether letter_set holds any
    //   scalar >= kTableSize;
    // - bmp_pairs indexes the pairs whose two scalars are below kTableSize:
    //   all of them in its grid layout, those with a scalar of 256 or more in
    //   its window layout; pairs it does not cover are read from pair_table
    //   and pair_map;
    // - has_astral_pairs tells whether pair_map holds a key with a scalar
    //   >= kTableSize;
    // - for walks over ASCII text, the weight of two ASCII scalars (p, c) is
    //   ascii_grid[row(p) + column(c)], ascii_grid being the grid of
    //   bmp_pairs or else pair_table; ascii_walk[c] packs row(c) (the bits
    //   of kAsciiRow; at most 255 x 256), column(c) (8 bits at
    //   kAsciiColumnShift), whether c is a letter other than U+0020 (the bit
    //   at kAsciiLetterShift) and whether it is not U+0020 (the bit at
    //   kAsciiNotSpaceShift);
    // - in the grid layout, small_walk[c] describes each of the kSmallScalars
    //   scalars c (the one- and two-byte ones in UTF-8) in the same way, its
    //   row and column in the grid, with a bit at kWideShift set when c is
    //   above U+007F and c itself at kSmallScalarShift; it is empty otherwise;
    // - in the window layout, bmp_walk[c] holds for each scalar c below
    //   kTableSize its role bits in bmp_pairs (BmpPairIndex::kFirst,
    //   kSecond) and kBmpLetter when c is in letter_set; it is empty
    //   otherwise.
    std::unique_ptr<uint64_t[]> letter_bits;
    bool has_high_letters = false;
    BmpPairIndex bmp_pairs;
    bool has_astral_pairs = false;
    std::array<uint32_t, 128> ascii_walk{};
    const double* ascii_grid = nullptr;
    std::unique_ptr<uint64_t[]> small_walk;
    std::unique_ptr<uint8_t[]> bmp_walk;

    // Only a model made by build_model (and not moved from) may be queried.
    double pair_weight(uint32_t previous, uint32_t current) const noexcept;
    bool is_letter(uint32_t scalar) const noexcept;
};

// Builds every table. Throws std::bad_alloc when memory runs out; nothing else.
Model build_model(std::string_view letters, std::span<const PairEntry> pairs);

// The text score; never fails.
double score(const Model& model, std::string_view text, double bad, double symbols) noexcept;

// Whether score_scalars is the faster way to score a text that begins with
// head (a few hundred code points, or all of them): for a model in the window
// layout, whose walk spends much of its time decoding, and a text with few
// runs of ASCII.
bool scores_scalars(const Model& model, std::span<const uint32_t> head) noexcept;
// The text score of the Unicode scalars of a text, one per unit: the score of
// their UTF-8 form, for any model.
double score_scalars(const Model& model, std::span<const uint32_t> text, double bad,
                     double symbols) noexcept;

// What pending_scalars learns of raw from the property bytes it reads: the
// number of its scalars and of its bad and symbol scalars. complete when each
// scalar of raw had its byte in property_cache, so that none of raw's was
// pending; the counts are then those the estimate would make.
struct RawCounts {
    uint64_t scalars = 0;
    uint64_t bad = 0;
    uint64_t symbols = 0;
    bool complete = false;
};

// Distinct scalars of raw, then lower, that need classifying (property_cache
// entry 0, or at/above kTableSize), in the pending set's own order; fills
// *counts when given. Throws std::bad_alloc only.
std::vector<uint32_t> pending_scalars(const Model& model, std::string_view raw,
                                      std::string_view lower, RawCounts* counts = nullptr);
// The same for a text given as its scalars, one per unit, that is both raw
// and lower.
std::vector<uint32_t> pending_scalars(const Model& model, std::span<const uint32_t> text,
                                      RawCounts* counts = nullptr);

// pending_scalars(model, raw, lower, counts) in steps, for a raw text whose
// scalars are at hand in parts, in order, while its UTF-8 copy is made: after
// add_raw of every part, finish with the UTF-8 forms of the two texts gives
// the same scalars and counts. Reading the parts spares the decoding of raw.
class PendingScalars {
public:
    explicit PendingScalars(const Model& model) noexcept : model_(model) {}
    // Throws std::bad_alloc only.
    void add_raw(std::span<const uint32_t> part);
    std::vector<uint32_t> finish(std::string_view raw, std::string_view lower, RawCounts* counts = nullptr);

private:
    const Model& model_;
    ScalarSet pending_;
    RawCounts counts_{0, 0, 0, true};
};

// Stores one property byte per scalar: records[i] holds PROP_LETTER / PROP_BAD /
// PROP_SYMBOL for scalars[i]; PROP_CLASSIFIED and PROP_IN_LETTERS are added here.
// Scalars below kTableSize go to property_cache (relaxed atomic stores), others
// into `map`. All or nothing: may throw std::bad_alloc before it has written
// anything to property_cache, never after.
void store_properties(Model& model, std::span<const uint32_t> scalars,
                      std::span<const uint8_t> records, PropertyMap& map);

struct Quality {
    double quality;
    double bad_share;
};

// The quality estimate; std::nullopt when rejected against `minimum`. Requires
// every scalar of raw and lower to have a property (after store_properties).
// Complete raw_counts of the same raw (from pending_scalars) save the pass
// that counts raw's scalars.
std::optional<Quality> estimate_quality(const Model& model, const PropertyMap& map,
                                        std::string_view raw, std::string_view lower,
                                        std::optional<double> minimum,
                                        const RawCounts* raw_counts = nullptr) noexcept;
// The same for a text given as its scalars, one per unit, that is both raw
// and lower (the estimate of its UTF-8 form as both).
std::optional<Quality> estimate_quality(const Model& model, const PropertyMap& map,
                                        std::span<const uint32_t> text, std::optional<double> minimum,
                                        const RawCounts* raw_counts = nullptr) noexcept;

}  // namespace sable::language
