// Differential fuzzing of the continuation score: the counters of every path
// and the dispatched ratio against a reference that follows the scan rule
// literally (lead class, room for the sequence, continuation bytes 80-BF;
// on any failure one malformed event and a step of one byte).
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

detail::ScoreCounts ref_counts(const uint8_t* data, size_t len) {
    detail::ScoreCounts c{0, 0};
    size_t i = 0;
    while (i < len) {
        const uint8_t b = data[i];
        if (b < 0x80) {
            i += 1;
            continue;
        }
        size_t n = 0;
        if (b >= 0xC2 && b <= 0xDF) n = 2;
        else if (b >= 0xE0 && b <= 0xEF) n = 3;
        else if (b >= 0xF0 && b <= 0xF4) n = 4;
        if (n == 0 || i + n > len) {
            ++c.malformed;
            i += 1;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
        }
        if (!ok) {
            ++c.malformed;
            i += 1;
            continue;
        }
        ++c.well_formed;
        i += n;
    }
    return c;
}

double ref_score(const detail::ScoreCounts& c) {
    const uint64_t good = c.well_formed;
    const uint64_t sum = c.well_formed + c.malformed;
    if (sum == 0) return 0.0;
    return static_cast<double>(good) / static_cast<double>(sum);
}

void expect(const char* path, const detail::ScoreCounts& got, const detail::ScoreCounts& want,
            size_t len) {
    if (got.well_formed != want.well_formed || got.malformed != want.malformed) {
        mismatch(path, "len=%zu expected (well_formed=%llu, malformed=%llu) got (%llu, %llu)", len,
                 (unsigned long long)want.well_formed, (unsigned long long)want.malformed,
                 (unsigned long long)got.well_formed, (unsigned long long)got.malformed);
    }
}

void check_span(const uint8_t* data, size_t len) {
    const detail::ScoreCounts want = ref_counts(data, len);
    expect("score_scalar", detail::score_scalar(data, len), want, len);
#if defined(__x86_64__)
    expect("score_sse2", detail::score_sse2(data, len), want, len);
    if (detail::have_avx2()) expect("score_avx2", detail::score_avx2(data, len), want, len);
#endif
    const double got = sable::utf8::utf8_continuation_score(data, len);
    const double ref = ref_score(want);
    if (!same_double(got, ref)) {
        mismatch("utf8_continuation_score", "len=%zu expected %.17g got %.17g", len, ref, got);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        sable::fuzz::ExactBuffer buf(data, size);
        check_span(buf.data(), buf.size());
    }
    if (size == 0) return 0;
    // Shift the body against the vector blocks with an ASCII run (which the
    // score skips, so the counters must not change) and an odd start address.
    const size_t pad = data[0];
    const size_t shift = (data[0] >> 1) & 15;
    const size_t body = size - 1;
    std::unique_ptr<uint8_t[]> storage(new uint8_t[shift + pad + body]);
    std::memset(storage.get(), 'a', shift + pad);
    std::memcpy(storage.get() + shift + pad, data + 1, body);
    const auto padded = detail::score_scalar(storage.get() + shift, pad + body);
    const auto bare = ref_counts(data + 1, body);
    expect("score_scalar(ascii-padded)", padded, bare, pad + body);
    check_span(storage.get() + shift, pad + body);
    return 0;
}
