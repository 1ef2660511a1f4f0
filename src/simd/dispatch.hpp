// The one choice of instruction set that every kernel family follows: made
// once, while the library loads, from the ISAs compiled in and what the CPU
// and the OS support. A family keeps one table of entry points per ISA
// (Family below) and calls through the table of the chosen one; tests and
// fuzz targets reach every table that runs here by name.
#pragma once

#include <cstddef>

#include "simd/isa.hpp"

namespace sable::simd {

enum class Isa : unsigned char { Scalar, Sse2, Avx2, Neon };

inline constexpr Isa kIsas[] = {Isa::Scalar, Isa::Sse2, Isa::Avx2, Isa::Neon};

// "scalar", "sse2", "avx2" or "neon".
const char* isa_name(Isa isa) noexcept;

// Compiled into this build, and supported by this CPU and OS.
bool runs_here(Isa isa) noexcept;

// The ISA that the kernels dispatch to: the best one that runs here.
Isa chosen_isa() noexcept;

// Below this many bytes the public entry points take the scalar loops, which
// finish before a vector path has set up its registers and its padded copy
// of a block.
inline constexpr size_t kShortInput = 16;

// One kernel family's tables of entry points, indexed by ISA; null where the
// ISA is not compiled in.
template <class Table>
struct Family {
    const Table* tables[sizeof kIsas / sizeof kIsas[0]];

    // The table for isa, or null when isa does not run here.
    const Table* get(Isa isa) const noexcept {
        return runs_here(isa) ? tables[static_cast<size_t>(isa)] : nullptr;
    }
    const Table& chosen() const noexcept { return *tables[static_cast<size_t>(chosen_isa())]; }
};

}  // namespace sable::simd
