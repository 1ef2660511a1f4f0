// Counting bytes of one class, written once against the SIMD layer: the
// class's compare gives 0/-1 byte lanes, which are subtracted into 8-bit
// tallies and folded into the total before a lane can pass 255.
//
// Include after the layer's header, inside its target region (see isa.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sable::simd {

// C is the class: C{}(v) gives the lanes of v in the class, and
// C::kOutside is a byte outside it, which pads the last partial vector.
template <class B, class C>
uint64_t count(C in_class, const uint8_t* data, size_t len) noexcept {
    constexpr size_t W = B::kSize;
    uint64_t total = 0;
    size_t i = 0;
    // Four independent tallies per step, up to 255 steps per fold.
    while (len - i >= 4 * W) {
        const size_t steps = (len - i) / (4 * W) < 255 ? (len - i) / (4 * W) : 255;
        B a0 = B::zero(), a1 = a0, a2 = a0, a3 = a0;
        for (size_t s = 0; s < steps; ++s, i += 4 * W) {
            a0 = sub(a0, in_class(B::load(data + i)));
            a1 = sub(a1, in_class(B::load(data + i + W)));
            a2 = sub(a2, in_class(B::load(data + i + 2 * W)));
            a3 = sub(a3, in_class(B::load(data + i + 3 * W)));
        }
        total += sum(a0) + sum(a1) + sum(a2) + sum(a3);
    }
    // The remaining 0 .. 4 * W - 1 bytes: whole vectors, then a padded copy.
    B a = B::zero();
    for (; len - i >= W; i += W) a = sub(a, in_class(B::load(data + i)));
    if (i < len) {
        alignas(64) uint8_t buf[W];
        std::memset(buf, C::kOutside, W);
        std::memcpy(buf, data + i, len - i);
        a = sub(a, in_class(B::load(buf)));
    }
    return total + sum(a);
}

}  // namespace sable::simd
