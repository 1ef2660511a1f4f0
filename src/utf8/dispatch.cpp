// Public UTF-8 entry points: forward to the table of the instruction set
// chosen while the library loads.

#include "utf8/kernels.hpp"

namespace sable::utf8 {

namespace detail {

// Each defined by its own translation unit, where its ISA is compiled in.
extern const Kernels kScalarKernels, kSse2Kernels, kAvx2Kernels, kNeonKernels;

const simd::Family<Kernels> kernels = {{&kScalarKernels, SABLE_IF_X86(&kSse2Kernels), SABLE_IF_X86(&kAvx2Kernels),
                                        SABLE_IF_NEON(&kNeonKernels)}};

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
