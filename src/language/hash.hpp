// Small open-addressing hash containers over integer keys: one flat slot array
// of power-of-two capacity, linear probing, no per-node allocation.
//
// Empty slots are marked with the all-ones key. That key is still a valid key:
// it never goes into the slot array but into a separate "extra" slot beside it,
// so every value of the key type (0 and the maximum included) can be stored.
//
// Growth doubles the capacity and keeps the load at or below one half. A failed
// growth throws std::bad_alloc and leaves the container unchanged. Lookups never
// allocate and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace sable::language {

namespace detail {

// Integer finalisers with full avalanche: every input bit affects every output
// bit, so keys that differ only in high bits (pair keys) still spread.
inline constexpr uint32_t mix32(uint32_t x) noexcept {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline constexpr uint64_t mix64(uint64_t x) noexcept {
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    return x;
}

template <typename Key>
inline constexpr size_t mix(Key key) noexcept {
    if constexpr (sizeof(Key) == 4) {
        return mix32(static_cast<uint32_t>(key));
    } else {
        return static_cast<size_t>(mix64(static_cast<uint64_t>(key)));
    }
}

struct NoValue {};

template <typename Key, typename Mapped>
struct Slot {
    Key key;
    Mapped value;
};

template <typename Key>
struct Slot<Key, NoValue> {
    Key key;
};

// The shared table. Mapped = NoValue makes it a set.
template <typename Key, typename Mapped>
class OpenTable {
    static_assert(std::is_unsigned_v<Key>, "keys are unsigned integers");
    static_assert(std::is_trivially_copyable_v<Mapped>, "values are plain data");

public:
    static constexpr Key kEmptyKey = static_cast<Key>(~Key{0});
    static constexpr bool kIsSet = std::is_same_v<Mapped, NoValue>;

    OpenTable() noexcept = default;
    OpenTable(OpenTable&& other) noexcept { swap(other); }
    OpenTable& operator=(OpenTable&& other) noexcept {
        if (this != &other) {
            OpenTable tmp(std::move(other));
            swap(tmp);
        }
        return *this;
    }
    OpenTable(const OpenTable&) = delete;
    OpenTable& operator=(const OpenTable&) = delete;
    ~OpenTable() = default;

    size_t size() const noexcept { return count_ + (has_extra_ ? 1 : 0); }
    bool empty() const noexcept { return size() == 0; }
    // Number of slots in the array (0 or a power of two). The extra slot for the
    // all-ones key is not counted.
    size_t capacity() const noexcept { return capacity_; }

    // Makes room for `n` keys in total, so that inserting up to that many keys
    // does not grow the table again.
    void reserve(size_t n) {
        size_t want = capacity_for(n);
        if (want > capacity_) rehash(want);
    }

    bool contains(Key key) const noexcept { return find_slot(key) != nullptr || is_extra(key); }

protected:
    using SlotT = Slot<Key, Mapped>;

    static bool is_extra_key(Key key) noexcept { return key == kEmptyKey; }
    bool is_extra(Key key) const noexcept { return key == kEmptyKey && has_extra_; }

    // Smallest power-of-two capacity (at least 8) that holds n keys at load <= 1/2.
    static size_t capacity_for(size_t n) {
        if (n > (SIZE_MAX / sizeof(SlotT)) / 4) throw std::bad_alloc();
        size_t cap = 8;
        while (cap / 2 < n) cap *= 2;
        return cap;
    }

    // The slot holding `key`, or nullptr. Never called with the all-ones key
    // expecting a hit: that key lives in the extra slot.
    const SlotT* find_slot(Key key) const noexcept {
        if (count_ == 0 || key == kEmptyKey) return nullptr;
        const size_t mask = capacity_ - 1;
        size_t i = mix(key) & mask;
        for (;;) {
            const SlotT& s = slots_[i];
            if (s.key == key) return &s;
            if (s.key == kEmptyKey) return nullptr;
            i = (i + 1) & mask;
        }
    }

    // Places `key` (not the all-ones key) and returns its slot and whether it was
    // new. Grows first when a new key would raise the load above one half; the
    // growth is the only step that can throw, and it happens before any change.
    std::pair<SlotT*, bool> place(Key key) {
        if (capacity_ == 0 || (count_ + 1) > capacity_ / 2) {
            if (SlotT* s = const_cast<SlotT*>(find_slot(key))) return {s, false};
            rehash(capacity_ == 0 ? 8 : capacity_ * 2);
        }
        const size_t mask = capacity_ - 1;
        size_t i = mix(key) & mask;
        for (;;) {
            SlotT& s = slots_[i];
            if (s.key == key) return {&s, false};
            if (s.key == kEmptyKey) {
                s.key = key;
                ++count_;
                return {&s, true};
            }
            i = (i + 1) & mask;
        }
    }

    void rehash(size_t new_capacity) {
        std::unique_ptr<SlotT[]> fresh(new SlotT[new_capacity]);  // throws std::bad_alloc
        for (size_t i = 0; i < new_capacity; ++i) fresh[i].key = kEmptyKey;
        const size_t mask = new_capacity - 1;
        for (size_t j = 0; j < capacity_; ++j) {
            const SlotT& s = slots_[j];
            if (s.key == kEmptyKey) continue;
            size_t i = mix(s.key) & mask;
            while (fresh[i].key != kEmptyKey) i = (i + 1) & mask;
            fresh[i] = s;
        }
        slots_ = std::move(fresh);
        capacity_ = new_capacity;
    }

    template <typename F>
    void visit(F&& f) const {
        for (size_t j = 0; j < capacity_; ++j) {
            if (slots_[j].key != kEmptyKey) f(slots_[j]);
        }
    }

    void swap(OpenTable& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(count_, other.count_);
        std::swap(has_extra_, other.has_extra_);
        std::swap(extra_, other.extra_);
    }

    std::unique_ptr<SlotT[]> slots_;
    size_t capacity_ = 0;  // slots in slots_
    size_t count_ = 0;     // occupied slots (the extra slot not included)
    bool has_extra_ = false;
    SlotT extra_{};  // the value stored under the all-ones key, when has_extra_
};

}  // namespace detail

// A set of integer keys; the pending set of one classification and the letters
// of a model.
template <typename Key>
class FlatSet : public detail::OpenTable<Key, detail::NoValue> {
    using Base = detail::OpenTable<Key, detail::NoValue>;

public:
    // Returns true when the key was not present before.
    bool insert(Key key) {
        if (Base::is_extra_key(key)) {
            bool fresh = !this->has_extra_;
            this->has_extra_ = true;
            return fresh;
        }
        return this->place(key).second;
    }

    // Calls f(key) once for every key, in the table's own order.
    template <typename F>
    void for_each(F&& f) const {
        this->visit([&](const auto& slot) { f(slot.key); });
        if (this->has_extra_) f(Base::kEmptyKey);
    }
};

// A map from integer keys to plain values.
template <typename Key, typename Mapped>
class FlatMap : public detail::OpenTable<Key, Mapped> {
    using Base = detail::OpenTable<Key, Mapped>;

public:
    // Stores `value` under `key`, replacing an earlier value. Returns true when
    // the key is new.
    bool insert_or_assign(Key key, Mapped value) {
        if (Base::is_extra_key(key)) {
            bool fresh = !this->has_extra_;
            this->has_extra_ = true;
            this->extra_.value = value;
            return fresh;
        }
        auto [slot, fresh] = this->place(key);
        slot->value = value;
        return fresh;
    }

    // Pointer to the stored value, or nullptr when the key is absent. The
    // pointer stays valid until the next insertion or reserve.
    const Mapped* find(Key key) const noexcept {
        if (const auto* s = this->find_slot(key)) return &s->value;
        if (this->is_extra(key)) return &this->extra_.value;
        return nullptr;
    }

    Mapped get_or(Key key, Mapped fallback) const noexcept {
        const Mapped* v = find(key);
        return v ? *v : fallback;
    }

    // Calls f(key, value) once for every entry, in the table's own order.
    template <typename F>
    void for_each(F&& f) const {
        this->visit([&](const auto& slot) { f(slot.key, slot.value); });
        if (this->has_extra_) f(Base::kEmptyKey, this->extra_.value);
    }
};

using ScalarSet = FlatSet<uint32_t>;             // Unicode scalars
using PairMap = FlatMap<uint64_t, double>;       // pair key -> weight
using PropertyMap = FlatMap<uint32_t, uint8_t>;  // scalar -> property byte

}  // namespace sable::language
