// A read-only index of the pair weights whose two scalars both lie below
// U+10000, answering with a fixed sequence of loads and compares and no
// data-dependent branch. Two layouts, chosen at build time:
//
// - grid: when those pairs use at most 255 distinct scalars (one alphabet with
//   spaces and punctuation: Latin, Cyrillic, Greek, Arabic, ...), every scalar
//   below U+10000 gets a class byte (0 = in no pair) and the weights form a
//   dense class x class grid whose row and column 0 hold 0.0. It covers every
//   such pair, the Latin-1 ones included: the grid is a few KiB, where the
//   model's 512 KiB Latin-1 table, with rows 2 KiB apart, thrashes a few cache
//   sets on plain ASCII text.
// - window: otherwise (CJK and other large repertoires), for the pairs with a
//   scalar of 256 or more only: a Robin Hood hash table of keys
//   (previous << 16 | current) built so that every key sits at most kWindow - 1
//   slots after its home slot. A lookup compares the kWindow keys from the home
//   slot at once and selects the matching weight, or a stored 0.0 when none
//   matches. Key 0 marks an empty slot: it is a pair of two U+0000, never asked
//   here.
//   When the weights of those pairs take at most 255 distinct values besides
//   +0.0 (a trained model's weights are a few levels), the window is a bucket
//   of one 64-byte line instead: kBucketKeys keys and, beside them, one byte
//   per key naming its weight in a table of the distinct weights (entry 0 is
//   +0.0, the weight of an absent pair). A lookup then reads one line for key
//   and weight together, and the table of 256 doubles stays in the nearest
//   cache; the same doubles come out, bit for bit. Buckets hold a key in its
//   home bucket when there is room, else in the first later one that has, and
//   each bucket keeps how far its keys went (almost always 0).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "simd/baseline.hpp"
#include "utf8_walk.hpp"  // SABLE_EXPECT

namespace sable::language {

namespace detail {

// The keys a window lookup compares at once.
inline constexpr size_t kPairWindow = 8;

// Bit j set when window[j] is key, for the kPairWindow keys of window: the
// reference form, and the form of builds without a SIMD baseline.
inline unsigned window_match_scalar(const uint32_t* window, uint32_t key) noexcept {
    unsigned m = 0;
    for (size_t j = 0; j < kPairWindow; ++j) m |= static_cast<unsigned>(window[j] == key) << j;
    return m;
}

// The same over the SIMD layer of one instruction set (T is its Target), for
// the first kKeys keys at window.
template <class T, size_t kKeys = kPairWindow>
SABLE_ALWAYS_INLINE unsigned window_match(const uint32_t* window, uint32_t key) noexcept {
    using W = typename T::Words;
    static_assert(kKeys % W::kLanes == 0);
    const W k = W::splat(key);
    unsigned m = 0;
    for (size_t j = 0; j < kKeys; j += W::kLanes) m |= mask_bits(eq(W::load(window + j), k)) << j;
    return m;
}

// The keys of one bucket of the bucket layout, and its line.
inline constexpr size_t kBucketKeys = 12;

// Placed on 64-byte boundaries by hand (BmpPairIndex::bucket_block_): an
// alignas type would take the aligned operator new, which the oldest C++
// runtimes the module is built for do not have.
struct PairBucket {
    uint32_t keys[kBucketKeys];  // 0 = empty
    // tail[j], j < kBucketKeys: the weight number of keys[j]; tail[kBucketKeys]
    // stays 0 (what a lookup that matches no key reads); tail[kSpillByte]: how
    // many buckets after this one hold keys whose home this is.
    uint8_t tail[64 - 4 * kBucketKeys];
};
inline constexpr size_t kSpillByte = sizeof(PairBucket::tail) - 1;
static_assert(sizeof(PairBucket) == 64 && kSpillByte > kBucketKeys);

// Bit j set when bucket key j is key: the reference form.
inline unsigned bucket_match_scalar(const PairBucket& b, uint32_t key) noexcept {
    unsigned m = 0;
    for (size_t j = 0; j < kBucketKeys; ++j) m |= static_cast<unsigned>(b.keys[j] == key) << j;
    return m;
}

}  // namespace detail

class BmpPairIndex {
public:
    struct Entry {
        uint32_t previous;  // previous and current below 0x10000;
        uint32_t current;   // each (previous, current) at most once
        double weight;
    };

    BmpPairIndex() noexcept = default;
    BmpPairIndex(BmpPairIndex&& other) noexcept { swap(other); }
    BmpPairIndex& operator=(BmpPairIndex&& other) noexcept {
        BmpPairIndex tmp(std::move(other));
        swap(tmp);
        return *this;
    }
    BmpPairIndex(const BmpPairIndex&) = delete;
    BmpPairIndex& operator=(const BmpPairIndex&) = delete;

    // Builds the index. Returns false, leaving neither layout in place, when
    // there is nothing to index or (never expected) the window layout cannot
    // place the keys. Throws std::bad_alloc only.
    bool build(std::span<const Entry> entries) {
        if (entries.empty()) return false;
        BmpPairIndex fresh;
        if (!fresh.build_grid(entries) && !fresh.build_window(entries)) return false;
        swap(fresh);
        return true;
    }

    bool is_grid() const noexcept { return mode_ == Mode::kGrid; }
    bool has_window() const noexcept { return mode_ == Mode::kWindow || mode_ == Mode::kBuckets; }
    // Whether the window layout takes buckets (has_window() is then true).
    bool has_buckets() const noexcept { return mode_ == Mode::kBuckets; }
    // In the bucket layout, the farthest any key lies past its home bucket.
    size_t max_spill() const noexcept {
        size_t most = 0;
        for (size_t b = 0; b < buckets_count_; ++b) {
            most = std::max<size_t>(most, buckets_[b].tail[detail::kSpillByte]);
        }
        return most;
    }

    // The weight of (previous, current), 0.0 when absent; both scalars below
    // 0x10000. grid_find requires is_grid(); window_find requires has_window()
    // and answers only for pairs with a scalar of 256 or more.
    double grid_find(uint32_t previous, uint32_t current) const noexcept {
        return grid_[size_t{class_[previous]} * side_ + class_[current]];
    }
    // The grid's parts, for walks that index it directly: the weight of
    // (p, c) is grid_data()[grid_classes()[p] * grid_side() + grid_classes()[c]].
    const uint8_t* grid_classes() const noexcept { return class_.get(); }
    const double* grid_data() const noexcept { return grid_.get(); }
    size_t grid_side() const noexcept { return side_; }

    double window_find(uint32_t previous, uint32_t current) const noexcept {
        // Most pairs of a large repertoire are in no pair of the model; their
        // roles say so with two byte loads, before any hashing.
        if (!((roles_[previous] & kFirst) & (roles_[current] >> 1))) return 0.0;
        return window_lookup(previous, current);
    }
    // The window layout's role byte of each scalar below 0x10000: kFirst when
    // it is the first scalar of an indexed pair, kSecond when the second.
    static constexpr uint8_t kFirst = 1, kSecond = 2;
    const uint8_t* window_roles() const noexcept { return roles_.get(); }
    // Asks for the lines that window_lookup(previous, current) will read,
    // a few pairs ahead of the walk, so that their misses overlap. Any two
    // scalars may be named (a pair that is never looked up costs a hint); it
    // changes no result.
    SABLE_ALWAYS_INLINE void prefetch_pair(uint32_t previous, uint32_t current) const noexcept {
        const uint32_t key = (previous << 16) | current;
        if (mode_ == Mode::kBuckets) {
            prefetch_line(buckets_ + bucket_of(key));
            return;
        }
        const size_t home = home_of(key, slots_);
        prefetch_line(keys_.get() + home);
        prefetch_line(values_.get() + home);
    }
    // window_find for a pair whose roles allow it (kFirst, then kSecond).
    double window_lookup(uint32_t previous, uint32_t current) const noexcept {
        if (mode_ == Mode::kBuckets) return bucket_lookup((previous << 16) | current);
        return robin_lookup(previous, current);
    }

private:
    // A key's line holds its weight's number; a key that is not there lies in
    // a later bucket only when its home bucket's keys spilled, which is rare,
    // and so is the branch taken.
    double bucket_lookup(uint32_t key) const noexcept {
        const detail::PairBucket& bucket = buckets_[bucket_of(key)];
        const unsigned m = bucket_match(bucket, key);
        if (SABLE_EXPECT((m == 0) & (bucket.tail[detail::kSpillByte] != 0), 0)) return spilled(bucket, key);
        return weights_[bucket.tail[std::countr_zero(m | (1u << detail::kBucketKeys))]];
    }

    // The lookup of a key absent from its home bucket, whose keys went further.
    [[gnu::noinline]] double spilled(const detail::PairBucket& home, uint32_t key) const noexcept {
        const detail::PairBucket* const last = &home + home.tail[detail::kSpillByte];
        for (const detail::PairBucket* b = &home + 1; b <= last; ++b) {
            const unsigned m = bucket_match(*b, key);
            if (m) return weights_[b->tail[std::countr_zero(m)]];
        }
        return 0.0;
    }

    double robin_lookup(uint32_t previous, uint32_t current) const noexcept {
        const uint32_t key = (previous << 16) | current;
        const size_t home = home_of(key, slots_);
        // A hit's weight is values_[home + j], j < kWindow, most often in the
        // line of values_[home]: asked for now, that line comes in beside the
        // keys' instead of after the compare that names the slot. A hint
        // only; it changes no result.
        prefetch(values_.get() + home);
        const unsigned m = match(keys_.get() + home, key);
        const size_t at = home + static_cast<size_t>(std::countr_zero(m | (1u << kWindow)));
        // A mask select rather than a conditional, which compilers may turn
        // into a branch on a hit/miss outcome that does not predict.
        const size_t hit = size_t{0} - static_cast<size_t>(m != 0);
        return values_[(at & hit) | (zero_slot_ & ~hit)];
    }

private:
    enum class Mode : uint8_t { kNone, kGrid, kWindow, kBuckets };
    static constexpr size_t kWindow = detail::kPairWindow;
    static constexpr size_t kClasses = 0x10000;

    bool build_grid(std::span<const Entry> entries) {
        std::unique_ptr<uint8_t[]> cls(new uint8_t[kClasses]());
        size_t used = 0;
        for (const Entry& e : entries) {
            for (uint32_t s : {e.previous, e.current}) {
                if (cls[s] != 0) continue;
                if (used == 255) return false;
                cls[s] = static_cast<uint8_t>(++used);
            }
        }
        const size_t side = used + 1;
        std::unique_ptr<double[]> grid(new double[side * side]());
        for (const Entry& e : entries) grid[cls[e.previous] * side + cls[e.current]] = e.weight;
        class_ = std::move(cls);
        grid_ = std::move(grid);
        side_ = side;
        mode_ = Mode::kGrid;
        return true;
    }

    bool build_window(std::span<const Entry> entries) {
        size_t wide = 0;
        for (const Entry& e : entries) wide += (e.previous | e.current) >= 256 ? 1 : 0;
        if (wide == 0) return false;
        if (build_buckets(entries, wide)) return true;
        uint64_t slots = 2 * uint64_t{wide} + 8;  // load about one half
        for (int attempt = 0; attempt < 4; ++attempt, slots *= 2) {
            if (slots > (uint64_t{1} << 30)) break;
            if (try_window(entries, static_cast<size_t>(slots))) return true;
        }
        return false;
    }

    // Robin Hood insertion: a key travelling further from its home than the
    // resident key takes the slot and moves the resident on. Fails when a key
    // would land kWindow or more slots after its home.
    bool try_window(std::span<const Entry> entries, size_t slots) {
        const size_t total = slots + kWindow - 1;  // a window never wraps around
        std::unique_ptr<uint32_t[]> keys(new uint32_t[total]());
        std::unique_ptr<double[]> values(new double[total + 1]());  // values[total] stays 0.0
        std::unique_ptr<uint8_t[]> dist(new uint8_t[total]());      // distance from home + 1; 0 = empty
        std::unique_ptr<uint8_t[]> roles(new uint8_t[kClasses]());
        for (const Entry& e : entries) {
            if ((e.previous | e.current) < 256) continue;
            roles[e.previous] |= kFirst;
            roles[e.current] |= kSecond;
            uint32_t key = (e.previous << 16) | e.current;
            double weight = e.weight;
            size_t i = home_of(key, slots);
            uint8_t d = 1;
            for (;;) {
                if (d > kWindow || i == total) return false;
                if (dist[i] == 0) {
                    keys[i] = key;
                    values[i] = weight;
                    dist[i] = d;
                    break;
                }
                if (dist[i] < d) {
                    std::swap(keys[i], key);
                    std::swap(values[i], weight);
                    std::swap(dist[i], d);
                }
                ++i;
                ++d;
            }
        }
        keys_ = std::move(keys);
        roles_ = std::move(roles);
        values_ = std::move(values);
        slots_ = slots;
        zero_slot_ = total;
        mode_ = Mode::kWindow;
        return true;
    }

    // The bucket layout, when the weights allow it: at most kBucketLoad keys
    // a bucket on average, so that few buckets spill (about one in twenty).
    static constexpr size_t kBucketLoad = 8;
    bool build_buckets(std::span<const Entry> entries, size_t wide) {
        // The distinct weights by bit pattern (NaN payloads and -0.0 kept):
        // number 0 is +0.0, then in order of first use.
        std::unique_ptr<double[]> weights(new double[256]());
        std::vector<uint8_t> numbers;  // of the wide entries, in order
        numbers.reserve(wide);
        {
            constexpr size_t kSeen = 512;  // open addressing over the bit patterns; 0 = free
            std::unique_ptr<uint64_t[]> seen(new uint64_t[kSeen]());
            std::unique_ptr<uint8_t[]> number(new uint8_t[kSeen]());
            size_t distinct = 1;
            for (const Entry& e : entries) {
                if ((e.previous | e.current) < 256) continue;
                const uint64_t bits = std::bit_cast<uint64_t>(e.weight);
                size_t i = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 55);
                while (bits != 0 && seen[i] != 0 && seen[i] != bits) i = (i + 1) % kSeen;
                if (bits != 0 && seen[i] == 0) {
                    if (distinct == 256) return false;
                    seen[i] = bits;
                    number[i] = static_cast<uint8_t>(distinct);
                    weights[distinct++] = e.weight;
                }
                numbers.push_back(bits == 0 ? 0 : number[i]);
            }
        }
        // A power of two: the home bucket is the top bits of one product.
        int bits = 0;
        while ((size_t{1} << bits) * kBucketLoad < wide && bits < 26) ++bits;
        const size_t count = size_t{1} << bits;
        // Spills run past the last home bucket into a tail of spare buckets.
        const size_t spare = 255;
        const size_t total = count + spare;
        std::unique_ptr<unsigned char[]> block(new unsigned char[total * sizeof(detail::PairBucket) + 63]);
        const size_t skip = (64 - reinterpret_cast<uintptr_t>(block.get()) % 64) % 64;
        detail::PairBucket* const buckets = reinterpret_cast<detail::PairBucket*>(block.get() + skip);
        for (size_t i = 0; i < total; ++i) new (buckets + i) detail::PairBucket{};  // all keys 0, tails 0
        std::unique_ptr<uint8_t[]> used(new uint8_t[total]());
        std::unique_ptr<uint8_t[]> roles(new uint8_t[kClasses]());
        size_t next = 0;
        for (const Entry& e : entries) {
            if ((e.previous | e.current) < 256) continue;
            roles[e.previous] |= kFirst;
            roles[e.current] |= kSecond;
            const uint32_t key = (e.previous << 16) | e.current;
            const size_t home = bucket_home(key, bits);
            size_t b = home;
            while (used[b] == detail::kBucketKeys) {
                if (++b - home > 255 || b == total) return false;
            }
            buckets[b].keys[used[b]] = key;
            buckets[b].tail[used[b]] = numbers[next++];
            ++used[b];
            uint8_t& spill = buckets[home].tail[detail::kSpillByte];
            if (b - home > spill) spill = static_cast<uint8_t>(b - home);
        }
        bucket_block_ = std::move(block);
        buckets_ = buckets;
        buckets_count_ = count;
        bucket_shift_ = 32 - bits;
        weights_ = std::move(weights);
        roles_ = std::move(roles);
        mode_ = Mode::kBuckets;
        return true;
    }

    static size_t bucket_home(uint32_t key, int bits) noexcept {
        return bits == 0 ? 0 : static_cast<size_t>((key * 0x9E3779B1u) >> (32 - bits));
    }
    // bucket_home with the shift kept; a shift of 32 (one bucket) is done in
    // 64 bits, where it is defined.
    size_t bucket_of(uint32_t key) const noexcept {
        return static_cast<size_t>(uint64_t{key * 0x9E3779B1u} >> bucket_shift_);
    }

    static unsigned bucket_match(const detail::PairBucket& b, uint32_t key) noexcept {
#if SABLE_SIMD_BASELINE
        using W = simd::BaselineTarget::Words;
        if constexpr (W::kLanes == 4 && detail::kBucketKeys == 12) {
            // Written out: compilers keep the loop of window_match a loop here.
            const W k = W::splat(key);
            return mask_bits(eq(W::load(b.keys), k)) | (mask_bits(eq(W::load(b.keys + 4), k)) << 4) |
                   (mask_bits(eq(W::load(b.keys + 8), k)) << 8);
        } else {
            return detail::window_match<simd::BaselineTarget, detail::kBucketKeys>(b.keys, key);
        }
#else
        return detail::bucket_match_scalar(b, key);
#endif
    }

    // Multiplicative hash, mapped onto [0, slots) by its top 32 bits.
    static size_t home_of(uint32_t key, size_t slots) noexcept {
        const uint64_t h = uint64_t{key} * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(((h >> 32) * slots) >> 32);
    }

    static SABLE_ALWAYS_INLINE void prefetch_line(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(p);
#else
        (void)p;
#endif
    }

    static void prefetch(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(p);
#else
        (void)p;
#endif
    }

    // Bit j set when slot j of the window holds key. Inlined into the walks'
    // loops, so it takes the baseline instruction set, with no dispatch.
    static unsigned match(const uint32_t* window, uint32_t key) noexcept {
#if SABLE_SIMD_BASELINE
        return detail::window_match<simd::BaselineTarget>(window, key);
#else
        return detail::window_match_scalar(window, key);
#endif
    }

    void swap(BmpPairIndex& o) noexcept {
        std::swap(mode_, o.mode_);
        std::swap(class_, o.class_);
        std::swap(grid_, o.grid_);
        std::swap(side_, o.side_);
        std::swap(keys_, o.keys_);
        std::swap(roles_, o.roles_);
        std::swap(values_, o.values_);
        std::swap(slots_, o.slots_);
        std::swap(zero_slot_, o.zero_slot_);
        std::swap(bucket_block_, o.bucket_block_);
        std::swap(buckets_, o.buckets_);
        std::swap(buckets_count_, o.buckets_count_);
        std::swap(bucket_shift_, o.bucket_shift_);
        std::swap(weights_, o.weights_);
    }

    Mode mode_ = Mode::kNone;
    // grid layout
    std::unique_ptr<uint8_t[]> class_;  // kClasses class bytes
    std::unique_ptr<double[]> grid_;    // side_ * side_ weights
    size_t side_ = 0;
    // window layout
    std::unique_ptr<uint8_t[]> roles_;  // kClasses role bytes: kFirst, kSecond
    std::unique_ptr<uint32_t[]> keys_;  // slots_ + kWindow - 1 keys, 0 = empty
    std::unique_ptr<double[]> values_;  // one more than keys_, the last 0.0
    size_t slots_ = 0;                  // number of home slots
    size_t zero_slot_ = 0;              // index of the trailing 0.0
    // bucket layout (roles_ too)
    std::unique_ptr<unsigned char[]> bucket_block_;  // holds buckets_, from its first 64-byte boundary on
    detail::PairBucket* buckets_ = nullptr;          // home buckets, then 255 spare ones
    size_t buckets_count_ = 0;                       // number of home buckets, a power of two
    unsigned bucket_shift_ = 32;                     // 32 - log2(buckets_count_)
    std::unique_ptr<double[]> weights_;              // 256 weights by number, 0 = +0.0
};

}  // namespace sable::language
