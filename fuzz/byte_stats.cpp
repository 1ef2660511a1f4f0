// Differential fuzzing of the histogram, the three byte-class ratios and the
// null-byte layout: every path and the public kernels against byte-at-a-time
// references, on the input as given and shifted against vector and word
// boundaries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "harness_util.hpp"
#include "utf8/byte_stats.hpp"
#include "utf8/paths.hpp"

namespace {

using sable::fuzz::mismatch;
using sable::fuzz::same_double;
namespace detail = sable::utf8::detail;
using detail::ByteClass;

uint64_t ref_count(ByteClass cls, const uint8_t* data, size_t len) {
    uint64_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = data[i];
        switch (cls) {
            case ByteClass::High: n += b >= 0x80; break;
            case ByteClass::Null: n += b == 0x00; break;
            case ByteClass::Cp1252: n += (b >= 0x80 && b <= 0x9F); break;
        }
    }
    return n;
}

double ref_ratio(ByteClass cls, const uint8_t* data, size_t len) {
    if (len == 0) return 0.0;
    return static_cast<double>(ref_count(cls, data, len)) / static_cast<double>(len);
}

int ref_null_pattern(const uint8_t* data, size_t len) {
    if (len < 8) return 0;
    const size_t n = len < 512 ? len : 512;
    auto z = [&](size_t i) { return data[i] == 0; };
    uint64_t c = 0;
    for (size_t g = 0; g + 4 <= n; g += 4) c += z(g) && z(g + 1) && z(g + 2) && !z(g + 3);
    if (c > n / 8) return 32;
    c = 0;
    for (size_t g = 0; g + 4 <= n; g += 4) c += !z(g) && z(g + 1) && z(g + 2) && z(g + 3);
    if (c > n / 8) return -32;
    c = 0;
    for (size_t u = 0; u + 2 <= n; u += 2) c += z(u) && !z(u + 1);
    if (c > n / 4) return 16;
    c = 0;
    for (size_t u = 0; u + 2 <= n; u += 2) c += !z(u) && z(u + 1);
    if (c > n / 4) return -16;
    return 0;
}

const char* class_name(ByteClass cls) {
    switch (cls) {
        case ByteClass::High: return "high";
        case ByteClass::Null: return "null";
        case ByteClass::Cp1252: return "cp1252";
    }
    return "?";
}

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
    uint64_t want[256] = {};
    for (size_t i = 0; i < len; ++i) ++want[data[i]];

    uint64_t got[256];
    std::memset(got, 0xA5, sizeof got);  // the kernels must overwrite every bin
    detail::histogram_scalar(data, len, got);
    expect_histogram("histogram_scalar", got, want, len);
    std::memset(got, 0xA5, sizeof got);
    detail::histogram_fast(data, len, got);
    expect_histogram("histogram_fast", got, want, len);
    std::memset(got, 0xA5, sizeof got);
    sable::utf8::byte_histogram(data, len, got);
    expect_histogram("byte_histogram", got, want, len);

    for (ByteClass cls : {ByteClass::High, ByteClass::Null, ByteClass::Cp1252}) {
        const uint64_t n = ref_count(cls, data, len);
        struct {
            const char* path;
            uint64_t got;
        } counts[] = {
            {"count_class_scalar", detail::count_class_scalar(cls, data, len)},
#if defined(__x86_64__)
            {"count_class_sse2", detail::count_class_sse2(cls, data, len)},
            {"count_class_avx2", detail::have_avx2() ? detail::count_class_avx2(cls, data, len) : n},
#endif
        };
        for (const auto& c : counts) {
            if (c.got != n) {
                mismatch(c.path, "class %s len=%zu expected %llu got %llu", class_name(cls), len,
                         (unsigned long long)n, (unsigned long long)c.got);
            }
        }
    }

    struct {
        const char* name;
        ByteClass cls;
        double got;
    } ratios[] = {
        {"high_byte_ratio", ByteClass::High, sable::utf8::high_byte_ratio(data, len)},
        {"null_byte_ratio", ByteClass::Null, sable::utf8::null_byte_ratio(data, len)},
        {"cp1252_zone_ratio", ByteClass::Cp1252, sable::utf8::cp1252_zone_ratio(data, len)},
    };
    for (const auto& r : ratios) {
        const double ref = ref_ratio(r.cls, data, len);
        if (!same_double(r.got, ref)) mismatch(r.name, "len=%zu expected %.17g got %.17g", len, ref, r.got);
    }

    const int np = ref_null_pattern(data, len);
    struct {
        const char* path;
        int got;
    } patterns[] = {
        {"null_pattern_scalar", detail::null_pattern_scalar(data, len)},
        {"null_pattern_fast", detail::null_pattern_fast(data, len)},
        {"detect_null_pattern", sable::utf8::detect_null_pattern(data, len)},
    };
    for (const auto& p : patterns) {
        if (p.got != np) mismatch(p.path, "len=%zu expected %d got %d", len, np, p.got);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        sable::fuzz::ExactBuffer buf(data, size);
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
