// The byte-class counts for SSE2, the x86-64 baseline.

#include "simd/isa.hpp"

#if SABLE_SIMD_X86

#include "simd/sse2.hpp"
#include "bytes/generic.hpp"

namespace sable::bytes::detail {

extern const Kernels kSse2Kernels = generic::kernels<simd::sse2::Target>();

}  // namespace sable::bytes::detail

#endif  // SABLE_SIMD_X86
