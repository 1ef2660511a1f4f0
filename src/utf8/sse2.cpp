// The UTF-8 kernels for SSE2, the x86-64 baseline.

#include "simd/isa.hpp"

#if SABLE_SIMD_X86

#include "simd/sse2.hpp"
#include "utf8/generic.hpp"

namespace sable::utf8::detail {

extern const Kernels kSse2Kernels = generic::kernels<simd::sse2::Target>();

}  // namespace sable::utf8::detail

#endif  // SABLE_SIMD_X86
