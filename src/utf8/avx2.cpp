// The UTF-8 kernels for AVX2, entered only where simd::runs_here(Isa::Avx2).
// Every header that defines code for the rest of the module comes before the
// target region, so that only the layer and the kernels are built for AVX2.

#include "simd/isa.hpp"

#if SABLE_SIMD_X86

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "utf8/kernels.hpp"

SABLE_TARGET_AVX2_BEGIN
#include "simd/avx2.hpp"
#include "utf8/generic.hpp"
SABLE_TARGET_END

namespace sable::utf8::detail {

extern const Kernels kAvx2Kernels = generic::kernels<simd::avx2::Target>();

}  // namespace sable::utf8::detail

#endif  // SABLE_SIMD_X86
