// The engine's decoders timed alone: codec_speed CODEC FILE ROUNDS decodes
// the file's bytes ROUNDS times each way (strict, then errors="replace") and
// prints the best nanoseconds per byte of each, "strict replace code_points".
// bench/bench_codecs.py builds it and times Python's bytes.decode beside it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codecs.hpp"

using namespace sable::engine;

namespace {

double best_ns_per_byte(Codec codec, const std::vector<uint8_t>& data, std::vector<uint32_t>& out,
                        Errors errors, int rounds, size_t& written) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const DecodeResult result = decode(codec, data, out.data(), errors);
        const auto stop = std::chrono::steady_clock::now();
        written = result.written;
        const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
        if (ns < best) best = ns;
    }
    return best / static_cast<double>(data.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: codec_speed CODEC FILE ROUNDS\n");
        return 2;
    }
    const auto codec = codec_named(argv[1]);
    if (!codec) {
        std::fprintf(stderr, "codec_speed: no codec %s\n", argv[1]);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.eof() && !file) {
        std::fprintf(stderr, "codec_speed: cannot read %s\n", argv[2]);
        return 2;
    }
    if (data.empty()) {
        std::fprintf(stderr, "codec_speed: %s is empty\n", argv[2]);
        return 2;
    }
    const int rounds = std::atoi(argv[3]);
    std::vector<uint32_t> out(data.size());
    size_t written = 0;
    const double strict = best_ns_per_byte(*codec, data, out, Errors::strict, rounds, written);
    const double replace = best_ns_per_byte(*codec, data, out, Errors::replace, rounds, written);
    std::printf("%.3f %.3f %zu\n", strict, replace, written);
    return 0;
}
