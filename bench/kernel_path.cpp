// Prints the name of the SIMD path that the byte kernels choose on this CPU.
// The module has no call that reports it, and the benchmark must not guess it
// from CPU flags: this program links the same kernels library that the module
// links and asks the kernels' own dispatch, which chooses while the library
// loads.
#include <cstdio>

#include "simd/dispatch.hpp"

int main() {
    std::puts(sable::simd::isa_name(sable::simd::chosen_isa()));
    return 0;
}
