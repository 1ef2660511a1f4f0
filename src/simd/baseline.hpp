// The SIMD layer of the build's baseline instruction set, for code that is
// inlined into hot loops and so cannot go through a dispatch table: SSE2 on
// x86-64, NEON on little-endian AArch64, none elsewhere. kBaseline names it;
// where it is Isa::Scalar, BaselineTarget is not defined and callers take
// their scalar form. SABLE_SIMD_BASELINE is 1 where BaselineTarget is defined.
#pragma once

#include "simd/dispatch.hpp"
#include "simd/isa.hpp"

#if SABLE_SIMD_X86
#include "simd/sse2.hpp"
#define SABLE_SIMD_BASELINE 1
#elif SABLE_SIMD_NEON
#include "simd/neon.hpp"
#define SABLE_SIMD_BASELINE 1
#else
#define SABLE_SIMD_BASELINE 0
#endif

namespace sable::simd {

#if SABLE_SIMD_X86
inline constexpr Isa kBaseline = Isa::Sse2;
using BaselineTarget = sse2::Target;
#elif SABLE_SIMD_NEON
inline constexpr Isa kBaseline = Isa::Neon;
using BaselineTarget = neon::Target;
#else
inline constexpr Isa kBaseline = Isa::Scalar;
#endif

}  // namespace sable::simd
