// Public byte-statistics entry points: the class counts forward to the table
// of the instruction set chosen while the library loads; the histogram and
// the null pattern run their portable code everywhere.

#include "bytes/kernels.hpp"

namespace sable::bytes {

namespace detail {

// Each defined by its own translation unit, where its ISA is compiled in.
extern const Kernels kScalarKernels, kSse2Kernels, kAvx2Kernels, kNeonKernels;

const simd::Family<Kernels> kernels = {{&kScalarKernels, SABLE_IF_X86(&kSse2Kernels), SABLE_IF_X86(&kAvx2Kernels),
                                        SABLE_IF_NEON(&kNeonKernels)}};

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
