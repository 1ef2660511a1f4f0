// The byte-class counts for NEON, the AArch64 baseline.

#include "simd/isa.hpp"

#if SABLE_SIMD_NEON

#include "simd/neon.hpp"
#include "bytes/generic.hpp"

namespace sable::bytes::detail {

extern const Kernels kNeonKernels = generic::kernels<simd::neon::Target>();

}  // namespace sable::bytes::detail

#endif  // SABLE_SIMD_NEON
