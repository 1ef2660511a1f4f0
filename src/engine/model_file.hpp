// The language models as one binary file, read in place (mapped, or a copy in
// memory where the file is no file of the file system), never parsed into
// tables of its own. Written by tools/model_file.py; pure C++ here.
//
// Every number is little-endian on every CPU; no field is read with an
// aligned load, so the bytes may sit at any address. The layout, by offset:
//
//   file header (64 bytes)
//     0  magic "SABLEMDL"          8  u32 version (kModelFileVersion)
//    12  u32 CRC-32 (zlib's) of bytes [16, file size)
//    16  u64 file size             24  u32 model count
//    28  u32 section table offset  32  f64 weight step (a level's weight)
//    40  24 bytes reserved, zero
//   section table: per model {u64 offset, u64 size} of its section
//   model section (offsets inside it are from its start)
//     0  id[16], language[8], script[16]: ASCII, NUL-padded
//    40  f64 typical, f64 spread, f64 max_weight
//    64  u32 letter count, u32 letters offset (u32 code points, ascending),
//        u32 first astral letter (index of the first letter >= U+10000)
//    76  u32 letter bitmap offset (8,192 bytes: bit c % 8 of byte c / 8 for
//        each letter c below U+10000)
//    80  u32 slot bits, u32 slots offset, u32 pair count, u32 max displacement
//    96  u32 ASCII grid offset (0 when absent: 128 x 128 levels, previous x
//        128 + current)
//   100  28 bytes reserved, zero
//
// The pairs: an open-addressing table of 2^bits + max displacement u64
// entries (Robin Hood, linear probing, never wrapping), at most half full.
// An entry packs displacement + 1 (14 bits) << 50 | previous (21 bits) << 29
// | current (21 bits) << 8 | level (1-255); 0 is an empty slot. A pair's
// home slot is the top `bits` bits of the 32-bit Fibonacci hash of its key,
// previous << 21 | current; its entry is `displacement` slots after it, and
// no entry lies further from its home than the one it passed over, so a
// lookup stops at the first entry nearer its own home (or empty) than the
// key would be there. Most lookups read the home slot alone: key and weight
// in one entry, one cache line. Weight = level x weight step.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sable::engine {

inline constexpr char kModelMagic[8] = {'S', 'A', 'B', 'L', 'E', 'M', 'D', 'L'};
inline constexpr uint32_t kModelFileVersion = 1;
inline constexpr size_t kFileHeaderSize = 64;
inline constexpr size_t kSectionEntrySize = 16;
inline constexpr size_t kModelHeaderSize = 128;
inline constexpr size_t kAsciiGridSize = 128 * 128;
inline constexpr size_t kLetterBitmapSize = 0x10000 / 8;
inline constexpr uint32_t kMaxSlotBits = 28;
inline constexpr uint32_t kMaxDisplacement = (1u << 14) - 2;  // displacement + 1 fits 14 bits
inline constexpr uint64_t kEntryKeyMask = ((uint64_t{1} << 42) - 1) << 8;
inline constexpr int kEntryDisplacementShift = 50;
inline constexpr uint64_t kFibonacci = 0x9E3779B97F4A7C15ULL;
inline constexpr uint32_t kLevels = 256;  // level 0 is "no pair"

namespace le {
inline uint16_t u16(const uint8_t* p) noexcept {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t u32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}
inline uint64_t u64(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
inline double f64(const uint8_t* p) noexcept { return std::bit_cast<double>(u64(p)); }
}  // namespace le

// CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320), continued
// from `crc` (0 to start).
uint32_t crc32(std::span<const uint8_t> data, uint32_t crc = 0) noexcept;

// The home slot of a pair key (previous << 21 | current) among 2^bits.
inline uint32_t home_slot(uint64_t key, uint32_t bits) noexcept {
    return static_cast<uint32_t>(((key * kFibonacci) >> 32) >> (32 - bits));
}

// One model of a loaded file: views into the file's bytes, valid while the
// ModelFile that made it lives. Lookups never fail; what is absent weighs 0.
class ModelView {
public:
    std::string_view id() const noexcept { return id_; }
    std::string_view language() const noexcept { return language_; }
    std::string_view script() const noexcept { return script_; }
    double typical() const noexcept { return typical_; }
    double spread() const noexcept { return spread_; }
    double max_weight() const noexcept { return max_weight_; }
    uint32_t letter_count() const noexcept { return letter_count_; }
    char32_t letter(uint32_t i) const noexcept { return le::u32(letters_ + 4 * size_t{i}); }
    uint32_t pair_count() const noexcept { return pair_count_; }
    uint32_t slot_bits() const noexcept { return slot_bits_; }
    bool has_ascii_grid() const noexcept { return ascii_ != nullptr; }

    // Whether c is one of the model's letters.
    bool is_letter(char32_t c) const noexcept {
        if (c < 0x10000) [[likely]] return (bitmap_[c >> 3] >> (c & 7)) & 1u;
        return astral_letter(c);
    }

    // The weight level (0 when the model has no such pair) and the weight.
    uint8_t pair_level(char32_t previous, char32_t current) const noexcept {
        if (ascii_ && (previous | current) < 128) return ascii_[previous * 128 + current];
        return table_level(previous, current);
    }
    double pair_weight(char32_t previous, char32_t current) const noexcept {
        return weights_[pair_level(previous, current)];
    }
    // The pair table alone (the ASCII grid, where present, holds the same levels).
    uint8_t table_level(char32_t previous, char32_t current) const noexcept {
        if ((previous | current) > 0x1FFFFF) return 0;
        const uint64_t key = (uint64_t{previous} << 21) | current;
        const uint64_t shifted = key << 8;  // an entry of this key, but for its other fields
        const uint8_t* slot = slots_ + size_t{home_slot(key, slot_bits_)} * 8;
        for (uint32_t displacement = 0; displacement <= max_displacement_; ++displacement, slot += 8) {
            const uint64_t entry = le::u64(slot);
            if (((entry ^ shifted) & kEntryKeyMask) == 0) return static_cast<uint8_t>(entry);
            // Empty (0), or an entry at most as far from its home: the key
            // would have taken this slot.
            if ((entry >> kEntryDisplacementShift) <= displacement) return 0;
        }
        return 0;
    }

    // Asks for the line of the pair's home slot, where its lookup most
    // often ends: a hint for walks that run a few pairs ahead, so that the
    // misses of a table too large for the caches overlap. Any two code
    // points may be named; it changes no result.
    void prefetch_pair(char32_t previous, char32_t current) const noexcept {
#if defined(__GNUC__) || defined(__clang__)
        const uint64_t key = (uint64_t{previous} << 21) | current;
        __builtin_prefetch(slots_ + size_t{home_slot(key, slot_bits_)} * 8);
#else
        (void)previous;
        (void)current;
#endif
    }
    // Whether the pair table is large enough (2^kPrefetchSlotBits slots or
    // more, 128 KiB) for prefetch_pair to pay: the small models' tables stay
    // in the caches.
    static constexpr uint32_t kPrefetchSlotBits = 14;
    bool large_table() const noexcept { return slot_bits_ >= kPrefetchSlotBits; }

    const double* weights() const noexcept { return weights_; }
    const uint8_t* ascii_grid() const noexcept { return ascii_; }
    // The table's 2^slot_bits() + max displacement entries, for tests that walk them.
    std::span<const uint8_t> slot_bytes() const noexcept {
        return {slots_, ((size_t{1} << slot_bits_) + max_displacement_) * 8};
    }

private:
    friend class ModelFile;
    bool astral_letter(char32_t c) const noexcept;

    std::string_view id_, language_, script_;
    double typical_ = 0, spread_ = 0, max_weight_ = 1;
    const uint8_t* letters_ = nullptr;
    uint32_t letter_count_ = 0;
    uint32_t first_astral_ = 0;
    const uint8_t* bitmap_ = nullptr;
    const uint8_t* slots_ = nullptr;
    uint32_t slot_bits_ = 0;
    uint32_t pair_count_ = 0;
    uint32_t max_displacement_ = 0;
    const uint8_t* ascii_ = nullptr;
    const double* weights_ = nullptr;
};

// Why a file was refused. `detail` is a short English sentence fragment
// ("bad magic", "model 3: pair table out of range"), NUL-terminated.
struct LoadError {
    enum class Kind { kNone, kOpen, kTruncated, kMagic, kVersion, kChecksum, kLayout };
    Kind kind = Kind::kNone;
    int os_error = 0;  // errno or GetLastError() for kOpen
    char detail[120] = {};
};

// A loaded model file: its bytes (a read-only mapping or an owned copy) and
// a view of each model. Immutable once made: any number of threads may read
// it at once.
class ModelFile {
public:
    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;
    ~ModelFile();

    // Maps the file at `path` (UTF-8 on Windows, the file system's bytes
    // elsewhere) and checks it. Null, with `error` filled, when it cannot be
    // read or is no valid model file. Throws std::bad_alloc only.
    static std::unique_ptr<ModelFile> open(const char* path, LoadError& error);
    // Checks a copy of `bytes` (aligned as a mapping would be).
    static std::unique_ptr<ModelFile> from_bytes(std::span<const uint8_t> bytes, LoadError& error);
    // Checks `bytes` in place: they must outlive the ModelFile (for tests
    // and the fuzzer, which hand over bytes at any alignment).
    static std::unique_ptr<ModelFile> view(std::span<const uint8_t> bytes, LoadError& error);

    std::span<const ModelView> models() const noexcept { return models_; }
    const ModelView* find(std::string_view id) const noexcept;
    std::span<const uint8_t> bytes() const noexcept { return bytes_; }
    bool mapped() const noexcept { return mapping_ != nullptr; }
    double weight_step() const noexcept { return weights_[1]; }

private:
    ModelFile() = default;
    bool parse(LoadError& error);

    std::span<const uint8_t> bytes_;
    void* mapping_ = nullptr;     // munmap / UnmapViewOfFile
    size_t mapping_size_ = 0;
    std::unique_ptr<uint8_t[]> copy_storage_;
    std::vector<ModelView> models_;
    double weights_[kLevels] = {};
};

}  // namespace sable::engine
