// The class counts of the ratio functions, written once against the SIMD
// layer (src/simd) and compiled for each instruction set by its own
// translation unit, inside its target region (see src/utf8/generic.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes/kernels.hpp"
#include "simd/count.hpp"

namespace sable::bytes::generic {

// Each class as a compare; 01 pads (it belongs to none).
struct HighByte {
    static constexpr uint8_t kOutside = 0x01;
    template <class B>
    B operator()(B v) const noexcept {
        return lt_s(v, B::zero());
    }
};

struct NulByte {
    static constexpr uint8_t kOutside = 0x01;
    template <class B>
    B operator()(B v) const noexcept {
        return eq(v, B::zero());
    }
};

struct Cp1252Byte {
    static constexpr uint8_t kOutside = 0x01;
    template <class B>
    B operator()(B v) const noexcept {
        return lt_s(v, B::splat(0xA0));  // 80..9F are the signed values below (int8)A0
    }
};

template <class T>
uint64_t count_class(detail::ByteClass cls, const uint8_t* data, size_t len) noexcept {
    using B = typename T::Bytes;
    switch (cls) {
        case detail::ByteClass::High: return simd::count<B>(HighByte{}, data, len);
        case detail::ByteClass::Null: return simd::count<B>(NulByte{}, data, len);
        case detail::ByteClass::Cp1252: return simd::count<B>(Cp1252Byte{}, data, len);
    }
    return 0;
}

template <class T>
constexpr detail::Kernels kernels() noexcept {
    return {&count_class<T>};
}

}  // namespace sable::bytes::generic
