// Runs one kernel of one SIMD path on a made input, for bench/loop_counts.py,
// which counts the instructions of a run under qemu-user or callgrind:
//
//     loop_probe ISA KERNEL KIND BLOCKS CALLS
//
// ISA is a path's name (scalar, sse2, avx2, neon); KERNEL validate, score,
// count (the high-byte count) or encode; KIND ascii, cyrillic or cjk (UTF-8
// text of U+0061.., U+0430.. or U+4E00.., cut to whole characters) or random
// (bytes); BLOCKS the number of 64-byte blocks of input (16 code points each
// for encode); CALLS how many times the kernel runs on it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes/kernels.hpp"
#include "utf8/kernels.hpp"

namespace {

namespace simd = sable::simd;

struct Input {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> code_points;
};

Input make(const std::string& kind, size_t blocks) {
    Input in;
    const size_t n = blocks * 64;
    uint32_t x = 12345;  // a fixed linear congruential sequence
    auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    if (kind == "random") {
        while (in.bytes.size() < n) in.bytes.push_back(static_cast<uint8_t>(next()));
        return in;
    }
    const uint32_t first = kind == "ascii" ? 0x61 : kind == "cyrillic" ? 0x430 : 0x4E00;
    const uint32_t range = kind == "ascii" ? 26 : kind == "cyrillic" ? 32 : 2000;
    // Enough characters for n bytes of UTF-8 (whole characters only), and at
    // least 16 per block for the encoder.
    while (in.bytes.size() + 3 <= n || in.code_points.size() < 16 * blocks) {
        const uint32_t c = first + next() % range;
        in.code_points.push_back(c);
        if (in.bytes.size() + 3 > n) continue;
        if (c < 0x80) {
            in.bytes.push_back(static_cast<uint8_t>(c));
        } else if (c < 0x800) {
            in.bytes.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
            in.bytes.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        } else {
            in.bytes.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
            in.bytes.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            in.bytes.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
        }
    }
    return in;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: loop_probe ISA KERNEL KIND BLOCKS CALLS\n");
        return 2;
    }
    const std::string isa = argv[1], kernel = argv[2];
    const size_t blocks = std::strtoul(argv[4], nullptr, 10);
    Input in = make(argv[3], blocks);
    in.code_points.resize(16 * blocks);
    const int calls = std::atoi(argv[5]);

    const sable::utf8::detail::Kernels* utf8 = nullptr;
    const sable::bytes::detail::Kernels* bytes = nullptr;
    for (simd::Isa i : simd::kIsas) {
        if (isa == simd::isa_name(i)) {
            utf8 = sable::utf8::detail::kernels.get(i);
            bytes = sable::bytes::detail::kernels.get(i);
        }
    }
    if (!utf8 || !bytes) {
        std::fprintf(stderr, "no %s path runs here\n", isa.c_str());
        return 2;
    }
    // The bytes at an address 0 mod 64, as a long bytes object's may be.
    const size_t n = in.bytes.size();
    std::unique_ptr<uint8_t[]> storage(new uint8_t[n + 64]);
    uint8_t* const data = storage.get() + (64 - reinterpret_cast<uintptr_t>(storage.get()) % 64) % 64;
    std::memcpy(data, in.bytes.data(), n);
    std::vector<uint8_t> out(4 * in.code_points.size() + 64);

    volatile double sink = 0;
    for (int c = 0; c < calls; ++c) {
        if (kernel == "validate") sink = static_cast<double>(utf8->validate(data, n).valid_prefix);
        else if (kernel == "score") sink = utf8->score(data, n);
        else if (kernel == "count") sink = static_cast<double>(bytes->count_class(sable::bytes::detail::ByteClass::High, data, n));
        else if (kernel == "encode") sink = static_cast<double>(utf8->encode(in.code_points.data(), in.code_points.size(), out.data()));
    }
    (void)sink;
    return 0;
}
