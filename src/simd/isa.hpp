// The instruction sets this build compiles kernels for, and the target
// regions that let a translation unit hold code for an instruction set above
// the build's baseline.
//
// SSE2 is the x86-64 baseline and NEON the AArch64 one: their kernels need no
// run-time check. AVX2 kernels sit between SABLE_TARGET_AVX2_BEGIN and
// SABLE_TARGET_END, so only the functions defined there (the SIMD layer's
// and the kernels' own, never an inline function of a header included
// before) may use AVX2, and they run only where the CPU check allows them.
// Every other architecture, big-endian ones included, gets the scalar paths.
#pragma once

#if !defined(SABLE_SCALAR_ONLY) && \
    (defined(__x86_64__) || (defined(_M_X64) && !defined(_M_ARM64EC)))
#define SABLE_SIMD_X86 1
#else
#define SABLE_SIMD_X86 0
#endif

// The NEON kernels reinterpret vectors of bytes as vectors of 32-bit lanes,
// which matches memory order only on a little-endian target.
#if !defined(SABLE_SCALAR_ONLY) &&                                                  \
    ((defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
      __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ||                                 \
     (defined(_M_ARM64) && !defined(__clang__)))
#define SABLE_SIMD_NEON 1
#else
#define SABLE_SIMD_NEON 0
#endif

// x where the ISA's kernels are compiled in, nullptr elsewhere: for the tables
// of simd::Family, whose entries for other ISAs are declared but not defined.
#if SABLE_SIMD_X86
#define SABLE_IF_X86(x) (x)
#else
#define SABLE_IF_X86(x) nullptr
#endif
#if SABLE_SIMD_NEON
#define SABLE_IF_NEON(x) (x)
#else
#define SABLE_IF_NEON(x) nullptr
#endif

// For the few kernel steps whose copies must each be inlined, so that a block
// of them is straight-line code.
#if defined(__GNUC__) || defined(__clang__)
#define SABLE_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define SABLE_ALWAYS_INLINE __forceinline
#else
#define SABLE_ALWAYS_INLINE inline
#endif

#if defined(__clang__)
#define SABLE_TARGET_AVX2_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define SABLE_TARGET_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define SABLE_TARGET_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define SABLE_TARGET_END _Pragma("GCC pop_options")
#else
// MSVC compiles AVX2 intrinsics in any function.
#define SABLE_TARGET_AVX2_BEGIN
#define SABLE_TARGET_END
#endif
