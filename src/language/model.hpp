// The character-pair language model: tables built once from a letter string and
// weighted pairs, and the two operations that rate decoded text with them, the
// score and the quality estimate. Pure C++: nothing here knows about Python.
// A text comes as a Text, in whichever form its maker has it; each operation
// chooses the walk that suits the form and the model (forms.hpp lists them).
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
#include "text.hpp"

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

// The tables of one language, built once by build_model and read-only
// afterwards, but for property_cache (see store_properties). The walks read
// them through the accessors below.
class Model {
public:
    Model(Model&&) noexcept = default;
    Model& operator=(Model&&) noexcept = default;

    // Only a model made by build_model (and not moved from) may be queried.
    double pair_weight(uint32_t previous, uint32_t current) const noexcept;
    bool is_letter(uint32_t scalar) const noexcept;

    // The five tables.
    const ScalarSet& letter_set() const noexcept { return letter_set_; }
    const PairMap& pair_map() const noexcept { return pair_map_; }  // key: previous << 32 | current
    const double* pair_table() const noexcept { return pair_table_.get(); }  // kTableSize weights, prev * 256 + cur
    const std::atomic<uint8_t>* property_cache() const noexcept { return property_cache_.get(); }
    uint8_t property(uint32_t scalar) const noexcept {  // of a scalar below kTableSize
        return property_cache_[scalar].load(std::memory_order_relaxed);
    }
    double max_weight() const noexcept { return max_weight_; }

    // Accelerations that change no answer:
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
    //   above U+007F and c itself at kSmallScalarShift; it is null otherwise;
    // - in the window layout, bmp_walk[c] holds for each scalar c below
    //   kTableSize its role bits in bmp_pairs (BmpPairIndex::kFirst,
    //   kSecond) and kBmpLetter when c is in letter_set; it is null
    //   otherwise.
    const uint64_t* letter_bits() const noexcept { return letter_bits_.get(); }
    bool has_high_letters() const noexcept { return has_high_letters_; }
    const BmpPairIndex& bmp_pairs() const noexcept { return bmp_pairs_; }
    bool has_astral_pairs() const noexcept { return has_astral_pairs_; }
    const uint32_t* ascii_walk() const noexcept { return ascii_walk_.data(); }
    const double* ascii_grid() const noexcept { return ascii_grid_; }
    const uint64_t* small_walk() const noexcept { return small_walk_.get(); }
    const uint8_t* bmp_walk() const noexcept { return bmp_walk_.get(); }
    // 0xFFFF when pair_table holds a weight other than +0.0, else 0: the
    // window layout's walk reads pair_table at index & latin1_mask(), so that
    // a model without such weights (the CJK ones) reads one line of it, not
    // the rows of 512 KiB that ASCII text would spread its reads over.
    uint32_t latin1_mask() const noexcept { return latin1_mask_; }

private:
    Model() noexcept = default;
    friend Model build_model(std::string_view letters, std::span<const PairEntry> pairs);
    friend void store_properties(Model& model, std::span<const uint32_t> scalars,
                                 std::span<const uint8_t> records, PropertyMap& map);

    ScalarSet letter_set_;
    PairMap pair_map_;
    std::unique_ptr<double[]> pair_table_;
    std::unique_ptr<std::atomic<uint8_t>[]> property_cache_;
    double max_weight_ = 1.0;

    std::unique_ptr<uint64_t[]> letter_bits_;
    bool has_high_letters_ = false;
    BmpPairIndex bmp_pairs_;
    bool has_astral_pairs_ = false;
    std::array<uint32_t, 128> ascii_walk_{};
    const double* ascii_grid_ = nullptr;
    std::unique_ptr<uint64_t[]> small_walk_;
    std::unique_ptr<uint8_t[]> bmp_walk_;
    uint32_t latin1_mask_ = 0;
};

// Builds every table. Throws std::bad_alloc when memory runs out; nothing else.
Model build_model(std::string_view letters, std::span<const PairEntry> pairs);

// How many leading code points of a text prefers_code_points is given.
inline constexpr size_t kFormHead = 256;

// Whether the walks of code points are the faster way to rate a text that
// begins with head (kFormHead code points, or all of them): for a model in the
// window layout, whose UTF-8 walks spend much of their time decoding, and a
// text with few runs of ASCII. score and estimate_quality ask it themselves;
// a maker that has to choose a text's form early (to look through its code
// points for pending scalars while they are at hand) asks it too.
bool prefers_code_points(const Model& model, std::span<const uint32_t> head) noexcept;

// The text score, from whichever walk suits the text's form and the model;
// std::nullopt when the text holds a code point that is no scalar. May
// encode the text's code points in place (see Text).
std::optional<double> score(const Model& model, Text& text, double bad, double symbols) noexcept;

// What the pending scan learns of raw from the property bytes it reads: the
// number of its scalars and of its bad and symbol scalars. complete when each
// scalar of raw had its byte in property_cache, so that none of raw's was
// pending; the counts are then those the estimate would make.
struct RawCounts {
    uint64_t scalars = 0;
    uint64_t bad = 0;
    uint64_t symbols = 0;
    bool complete = false;
};

// The scalars of one quality call's texts that need classifying (their
// property_cache entry is 0, or they are at/above kTableSize). raw's may be
// looked at part by part while its UTF-8 form is written (Utf8Writer), which
// spares decoding it; finish looks at what it has not seen.
class PendingScalars {
public:
    explicit PendingScalars(const Model& model) noexcept : model_(model) {}
    // The code points of raw, part by part in order; raw_seen() once all of
    // them have passed. add_raw throws std::bad_alloc only.
    void add_raw(std::span<const uint32_t> part);
    void raw_seen() noexcept { raw_seen_ = true; }
    // The distinct pending scalars of raw, then lower, in the pending set's
    // own order; raw_counts() then holds what was learnt of raw. A raw with
    // code points is lower too (the two are one Text). Throws std::bad_alloc
    // only.
    std::vector<uint32_t> finish(const Text& raw, const Text& lower);
    const RawCounts& raw_counts() const noexcept { return counts_; }

private:
    const Model& model_;
    ScalarSet pending_;
    RawCounts counts_{0, 0, 0, true};
    bool raw_seen_ = false;
};

// Writes the UTF-8 form of code points that come part by part, in order, into
// a block with room for four bytes per code point; a PendingScalars, when
// given, sees each part first, as raw's, while it is at hand.
class Utf8Writer {
public:
    Utf8Writer(char* block, PendingScalars* scan) noexcept
        : start_(reinterpret_cast<uint8_t*>(block)), end_(start_), scan_(scan) {}
    // False when the part holds a code point that is no scalar: the writer is
    // then of no further use. Throws std::bad_alloc (from the scan) only.
    bool add(std::span<const uint32_t> part);
    // The text written, once every part is added.
    Text finish() noexcept;

private:
    uint8_t* start_;
    uint8_t* end_;
    PendingScalars* scan_;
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

// The quality estimate, from whichever walk suits the texts' forms and the
// model; std::nullopt when rejected against `minimum`. Requires every scalar
// of raw and lower to have a property (after store_properties) and, for a
// raw with code points, that lower is raw itself and checked (Text::check).
// Complete raw_counts of the same raw (from PendingScalars) save the pass
// that counts raw's scalars. May encode raw's code points in place.
std::optional<Quality> estimate_quality(const Model& model, const PropertyMap& map, Text& raw, Text& lower,
                                        std::optional<double> minimum,
                                        const RawCounts* raw_counts = nullptr) noexcept;

}  // namespace sable::language
