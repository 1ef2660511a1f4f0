// Differential fuzzing of the continuation score: the counters of every path
// and the dispatched ratio against the reference, which follows the scan rule
// literally.
#include <cstddef>
#include <cstdint>

#include "harness_util.hpp"
#include "reference/utf8.hpp"
#include "utf8/byte_stats.hpp"
#include "utf8/paths.hpp"

namespace {

using sable::fuzz::mismatch;
using sable::fuzz::same_double;
namespace detail = sable::utf8::detail;
namespace ref = sable::reference;

void expect(const char* path, const detail::ScoreCounts& got, const ref::ScoreCounts& want, size_t len) {
    if (got.well_formed != want.well_formed || got.malformed != want.malformed) {
        mismatch(path, "len=%zu expected (well_formed=%llu, malformed=%llu) got (%llu, %llu)", len,
                 (unsigned long long)want.well_formed, (unsigned long long)want.malformed,
                 (unsigned long long)got.well_formed, (unsigned long long)got.malformed);
    }
}

void check_span(const uint8_t* data, size_t len) {
    const ref::ScoreCounts want = ref::continuation_counts(data, len);
    expect("score_scalar", detail::score_scalar(data, len), want, len);
#if defined(__x86_64__)
    expect("score_sse2", detail::score_sse2(data, len), want, len);
    if (detail::have_avx2()) expect("score_avx2", detail::score_avx2(data, len), want, len);
#endif
    const double got = sable::utf8::utf8_continuation_score(data, len);
    const double want_score = ref::continuation_score(want);
    if (!same_double(got, want_score)) {
        mismatch("utf8_continuation_score", "len=%zu expected %.17g got %.17g", len, want_score, got);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sable::fuzz::check_exact_and_padded(data, size, check_span);
    if (size == 0) return 0;
    // The score skips ASCII, so the padding must not change the counters.
    const sable::fuzz::AsciiPadded padded(data, size);
    expect("score_scalar(ascii-padded)", detail::score_scalar(padded.data(), padded.size()),
           ref::continuation_counts(data + 1, size - 1), padded.size());
    return 0;
}
