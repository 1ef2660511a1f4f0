// Differential fuzzing of the histogram, the three byte-class ratios and the
// null-byte layout: every path that runs on this CPU and the public kernels against the
// byte-at-a-time references, on the input as given and shifted against
// vector and word boundaries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "harness_util.hpp"
#include "reference/byte_stats.hpp"
#include "bytes/kernels.hpp"

namespace {

using sable::fuzz::mismatch;
using sable::fuzz::same_double;
namespace detail = sable::bytes::detail;
namespace ref = sable::reference;
namespace simd = sable::simd;

// Each class as the kernels name it and as the reference defines it, with
// its public ratio.
const struct {
    detail::ByteClass kernel;
    ref::ByteClass reference;
    double (*ratio)(const uint8_t*, size_t) noexcept;
    const char* ratio_name;
} kClasses[] = {
    {detail::ByteClass::High, ref::kHighBytes, sable::bytes::high_byte_ratio, "high_byte_ratio"},
    {detail::ByteClass::Null, ref::kNullBytes, sable::bytes::null_byte_ratio, "null_byte_ratio"},
    {detail::ByteClass::Cp1252, ref::kCp1252Zone, sable::bytes::cp1252_zone_ratio, "cp1252_zone_ratio"},
};

void expect_histogram(const char* path, const uint64_t (&got)[256], const uint64_t (&want)[256],
                      size_t len) {
    for (int k = 0; k < 256; ++k) {
        if (got[k] != want[k]) {
            mismatch(path, "len=%zu bin %d expected %llu got %llu", len, k,
                     (unsigned long long)want[k], (unsigned long long)got[k]);
        }
    }
}

void check_span(const uint8_t* data, size_t len) {
    uint64_t want[256];
    ref::histogram(data, len, want);

    uint64_t got[256];
    std::memset(got, 0xA5, sizeof got);  // the kernels must overwrite every bin
    detail::histogram_scalar(data, len, got);
    expect_histogram("histogram_scalar", got, want, len);
    std::memset(got, 0xA5, sizeof got);
    detail::histogram_fast(data, len, got);
    expect_histogram("histogram_fast", got, want, len);
    std::memset(got, 0xA5, sizeof got);
    sable::bytes::byte_histogram(data, len, got);
    expect_histogram("byte_histogram", got, want, len);

    for (const auto& cls : kClasses) {
        const uint64_t n = ref::class_count(cls.reference, data, len);
        const auto expect_count = [&](const char* path, uint64_t got) {
            if (got != n) {
                mismatch(path, "class %s len=%zu expected %llu got %llu", cls.reference.name, len,
                         (unsigned long long)n, (unsigned long long)got);
            }
        };
        expect_count("count_class_scalar", detail::count_class_scalar(cls.kernel, data, len));
        for (simd::Isa isa : simd::kIsas) {
            if (const detail::Kernels* k = detail::kernels.get(isa)) {
                expect_count(simd::isa_name(isa), k->count_class(cls.kernel, data, len));
            }
        }
        const double ratio = cls.ratio(data, len);
        const double want_ratio = ref::class_ratio(cls.reference, data, len);
        if (!same_double(ratio, want_ratio)) {
            mismatch(cls.ratio_name, "len=%zu expected %.17g got %.17g", len, want_ratio, ratio);
        }
    }

    const int np = ref::null_pattern(data, len);
    struct {
        const char* path;
        int got;
    } patterns[] = {
        {"null_pattern_scalar", detail::null_pattern_scalar(data, len)},
        {"null_pattern_fast", detail::null_pattern_fast(data, len)},
        {"detect_null_pattern", sable::bytes::detect_null_pattern(data, len)},
    };
    for (const auto& p : patterns) {
        if (p.got != np) mismatch(p.path, "len=%zu expected %d got %d", len, np, p.got);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        const sable::fuzz::ExactBuffer buf(data, size);
        check_span(buf.data(), buf.size());
    }
    if (size == 0) return 0;
    // The first byte picks a start address offset and a repeat count: the body
    // repeated makes long inputs (the 512-byte sample bound of the null
    // layout, long vector runs) without long corpus files.
    const size_t shift = data[0] & 31;
    const size_t repeat = 1 + (data[0] >> 5);  // 1..8
    const size_t body = size - 1;
    const size_t len = body * repeat;
    std::unique_ptr<uint8_t[]> storage(new uint8_t[shift + len]);
    for (size_t r = 0; r < repeat; ++r) std::memcpy(storage.get() + shift + r * body, data + 1, body);
    check_span(storage.get() + shift, len);
    return 0;
}
