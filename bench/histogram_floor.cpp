// How fast can any byte histogram run on this CPU? Every byte needs one
// counter update, a load, an add and a store to a table entry that depends on
// the byte; this times that update in the forms that compilers emit for it,
// beside the module's own kernel, on 1 MiB of random and of all-zero bytes.
//
//     g++ -O3 -std=c++20 -Isrc bench/histogram_floor.cpp src/bytes/scalar.cpp -o /tmp/histogram_floor
//     /tmp/histogram_floor
//
// The clock is estimated from a chain of dependent adds, one per cycle
// (x86-64 assembly; GCC or Clang).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bytes/kernels.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Histogram = void (*)(const uint8_t*, size_t, uint64_t (&)[256]);

double ns_since(Clock::time_point t0) { return std::chrono::duration<double, std::nano>(Clock::now() - t0).count(); }

double ghz() {
    double best = 1e300;
    constexpr long kAdds = 200'000'000;
    for (int r = 0; r < 5; ++r) {
        const auto t0 = Clock::now();
        uint64_t x = 0;
        for (long i = 0; i < kAdds; ++i) asm volatile("add $1, %0" : "+r"(x));
        best = std::min(best, ns_since(t0));
    }
    return kAdds / best;
}

// T sub-tables of 32-bit counters taken in turn, one update per byte, the
// bytes taken from 32-bit loads; with Separate, the update's load and store
// are two instructions, else one add to memory. Counters may wrap past 2^32
// bytes, not here.
template <int T, bool Separate>
void update(const uint8_t* data, size_t len, uint64_t (&counts)[256]) {
    alignas(64) static uint32_t sub[T][256 + 16];
    std::memset(sub, 0, sizeof sub);
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        uint32_t w[4];
        std::memcpy(w, data + i, 16);
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) {
            uint32_t& c = sub[j % T][(w[j / 4] >> (8 * (j % 4))) & 0xFF];
            if constexpr (Separate) {
                uint32_t v = c;
                asm("" : "+r"(v));  // keeps the compiler from fusing them
                c = v + 1;
            } else {
                ++c;
            }
        }
    }
    for (; i < len; ++i) ++sub[0][data[i]];
    for (int v = 0; v < 256; ++v) {
        uint64_t s = 0;
        for (int j = 0; j < T; ++j) s += sub[j][v];
        counts[v] = s;
    }
}

double ns_per_byte(Histogram h, const std::vector<uint8_t>& data) {
    uint64_t counts[256];
    double best = 1e300;
    for (int r = 0; r < 300; ++r) {
        const auto t0 = Clock::now();
        h(data.data(), data.size(), counts);
        best = std::min(best, ns_since(t0));
        asm volatile("" : : "r"(counts) : "memory");
    }
    return best / static_cast<double>(data.size());
}

}  // namespace

int main() {
    std::vector<uint8_t> random(1 << 20), zero(1 << 20, 0);
    std::mt19937_64 g(20240611);
    for (auto& b : random) b = static_cast<uint8_t>(g());
    const double f = ghz();
    std::printf("clock about %.2f GHz; 1 MiB inputs; best of 300\n", f);
    std::printf("%-34s %12s %12s %14s\n", "", "random ns/B", "zero ns/B", "cycles/B (rnd)");
    const struct {
        const char* name;
        Histogram h;
    } rows[] = {
        {"module (histogram_fast)", [](const uint8_t* d, size_t n, uint64_t (&c)[256]) {
             sable::bytes::detail::histogram_fast(d, n, c);
         }},
        {"1 table, add to memory", update<1, false>},
        {"4 tables, add to memory", update<4, false>},
        {"8 tables, add to memory", update<8, false>},
        {"16 tables, add to memory", update<16, false>},
        {"8 tables, separate load and store", update<8, true>},
        {"16 tables, separate load and store", update<16, true>},
    };
    for (const auto& row : rows) {
        const double r = ns_per_byte(row.h, random), z = ns_per_byte(row.h, zero);
        std::printf("%-34s %12.3f %12.3f %14.2f\n", row.name, r, z, r * f);
    }
}
