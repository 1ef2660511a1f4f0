// Public byte-statistics entry points: the class counts forward to the table
// of the instruction set chosen while the library loads; the histogram and
// the null pattern run their portable code everywhere.

#include "bytes/kernels.hpp"

namespace sable::bytes {

namespace detail {

extern const Kernels kScalarKernels;
#if SABLE_SIMD_X86
extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;
#endif
#if SABLE_SIMD_NEON
extern const Kernels kNeonKernels;
#endif

const simd::Family<Kernels> kernels = {{
    &kScalarKernels,
#if SABLE_SIMD_X86
    &kSse2Kernels,
    &kAvx2Kernels,
#else
    nullptr,
    nullptr,
#endif
#if SABLE_SIMD_NEON
    &kNeonKernels,
#else
    nullptr,
#endif
}};

}  // namespace detail

namespace {

const detail::Kernels& active = detail::kernels.chosen();

double ratio(detail::ByteClass cls, const uint8_t* data, size_t len) noexcept {
    if (len == 0) return 0.0;
    const uint64_t n = len < simd::kShortInput ? detail::count_class_scalar(cls, data, len)
                                         : active.count_class(cls, data, len);
    return static_cast<double>(n) / static_cast<double>(len);
}

}  // namespace

void byte_histogram(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept {
    detail::histogram_fast(data, len, counts);
}

double high_byte_ratio(const uint8_t* data, size_t len) noexcept {
    return ratio(detail::ByteClass::High, data, len);
}

double null_byte_ratio(const uint8_t* data, size_t len) noexcept {
    return ratio(detail::ByteClass::Null, data, len);
}

double cp1252_zone_ratio(const uint8_t* data, size_t len) noexcept {
    return ratio(detail::ByteClass::Cp1252, data, len);
}

int detect_null_pattern(const uint8_t* data, size_t len) noexcept {
    return detail::null_pattern_fast(data, len);
}

}  // namespace sable::bytes
