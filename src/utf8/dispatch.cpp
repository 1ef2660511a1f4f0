// Public UTF-8 entry points: forward to the table of the instruction set
// chosen while the library loads.

#include "utf8/kernels.hpp"

namespace sable::utf8 {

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

}  // namespace

Utf8Validation validate_utf8(const uint8_t* data, size_t len) noexcept {
    if (len < simd::kShortInput) return detail::validate_scalar(data, len);
    return active.validate(data, len);
}

double utf8_continuation_score(const uint8_t* data, size_t len) noexcept {
    if (len < simd::kShortInput) return detail::score_of(detail::score_scalar(data, len));
    return active.score(data, len);
}

size_t encode_utf8(const uint32_t* in, size_t n, uint8_t* out) noexcept { return active.encode(in, n, out); }

bool encodable(const uint32_t* in, size_t n) noexcept { return active.encodable(in, n); }

}  // namespace sable::utf8
