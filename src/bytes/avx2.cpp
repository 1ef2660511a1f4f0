// The byte-class counts for AVX2, entered only where simd::runs_here(Isa::Avx2).
// Every header that defines code for the rest of the module comes before the
// target region, so that only the layer and the kernels are built for AVX2.

#include "simd/isa.hpp"

#if SABLE_SIMD_X86

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "bytes/kernels.hpp"

SABLE_TARGET_AVX2_BEGIN
#include "simd/avx2.hpp"
#include "bytes/generic.hpp"
SABLE_TARGET_END

namespace sable::bytes::detail {

extern const Kernels kAvx2Kernels = generic::kernels<simd::avx2::Target>();

}  // namespace sable::bytes::detail

#endif  // SABLE_SIMD_X86
