// CPU and OS feature checks behind the choice of instruction set.

#include "simd/dispatch.hpp"

#include <cstdint>

#if SABLE_SIMD_X86
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace sable::simd {

namespace {

#if SABLE_SIMD_X86
struct CpuidRegs {
    uint32_t eax, ebx, ecx, edx;
};

CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) noexcept {
    CpuidRegs r{};
#if defined(_MSC_VER) && !defined(__clang__)
    int v[4];
    __cpuidex(v, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]),
         static_cast<uint32_t>(v[3])};
#else
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
    return r;
}

// XCR0: which register states the OS saves on a context switch.
uint64_t xcr0() noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    // As an instruction rather than _xgetbv, which needs the xsave target
    // option in GCC and Clang.
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
#endif
}

// AVX2 instructions exist (CPUID.7.0:EBX bit 5) and the OS saves the YMM
// registers: OSXSAVE and AVX in CPUID.1:ECX, XMM and YMM state in XCR0. A
// CPU may report AVX2 while the OS (or a hypervisor) leaves YMM state off.
bool cpu_has_avx2() noexcept {
    if (cpuid(0, 0).eax < 7) return false;
    const uint32_t ecx1 = cpuid(1, 0).ecx;
    constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((ecx1 & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    if ((xcr0() & 0x6) != 0x6) return false;
    return (cpuid(7, 0).ebx & (1u << 5)) != 0;
}
#endif

struct Support {
    bool avx2;
};

Support probe() noexcept {
#if SABLE_SIMD_X86
    return {cpu_has_avx2()};
#else
    return {false};
#endif
}

// Probed once, on first use: by the kernel families' choices, which are made
// while the library loads.
const Support& support() noexcept {
    static const Support s = probe();
    return s;
}

}  // namespace

const char* isa_name(Isa isa) noexcept {
    switch (isa) {
        case Isa::Scalar: return "scalar";
        case Isa::Sse2: return "sse2";
        case Isa::Avx2: return "avx2";
        case Isa::Neon: return "neon";
    }
    return "scalar";
}

bool runs_here(Isa isa) noexcept {
    switch (isa) {
        case Isa::Scalar: return true;
        case Isa::Sse2: return SABLE_SIMD_X86 != 0;
        case Isa::Avx2: return SABLE_SIMD_X86 != 0 && support().avx2;
        case Isa::Neon: return SABLE_SIMD_NEON != 0;
    }
    return false;
}

Isa chosen_isa() noexcept {
    static const Isa chosen = [] {
        if (runs_here(Isa::Avx2)) return Isa::Avx2;
        if (runs_here(Isa::Sse2)) return Isa::Sse2;
        if (runs_here(Isa::Neon)) return Isa::Neon;
        return Isa::Scalar;
    }();
    return chosen;
}

}  // namespace sable::simd
