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
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "simd/baseline.hpp"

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

// The same over the SIMD layer of one instruction set (T is its Target).
template <class T>
SABLE_ALWAYS_INLINE unsigned window_match(const uint32_t* window, uint32_t key) noexcept {
    using W = typename T::Words;
    static_assert(kPairWindow % W::kLanes == 0);
    const W k = W::splat(key);
    unsigned m = 0;
    for (size_t j = 0; j < kPairWindow; j += W::kLanes) m |= mask_bits(eq(W::load(window + j), k)) << j;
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
    bool has_window() const noexcept { return mode_ == Mode::kWindow; }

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
    // window_find for a pair whose roles allow it (kFirst, then kSecond).
    double window_lookup(uint32_t previous, uint32_t current) const noexcept {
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
    enum class Mode : uint8_t { kNone, kGrid, kWindow };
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

    // Multiplicative hash, mapped onto [0, slots) by its top 32 bits.
    static size_t home_of(uint32_t key, size_t slots) noexcept {
        const uint64_t h = uint64_t{key} * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(((h >> 32) * slots) >> 32);
    }

    static void prefetch(const double* p) noexcept {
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
};

}  // namespace sable::language
