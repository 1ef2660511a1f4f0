// Prints the name of the SIMD path that the byte kernels choose on this CPU.
// The module has no call that reports it, and the benchmark must not guess it
// from CPU flags: this program links the same kernels library that the module
// links and asks the kernels' own dispatch, which picks its path on first use.
#include <cstdio>

#include "utf8/byte_stats.hpp"

int main() {
    std::puts(sable::utf8::simd_path());
    return 0;
}
