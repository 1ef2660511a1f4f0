// The UTF-8 kernels for NEON, the AArch64 baseline.

#include "simd/isa.hpp"

#if SABLE_SIMD_NEON

#include "simd/neon.hpp"
#include "utf8/generic.hpp"

namespace sable::utf8::detail {

extern const Kernels kNeonKernels = generic::kernels<simd::neon::Target>();

}  // namespace sable::utf8::detail

#endif  // SABLE_SIMD_NEON
