// Differential fuzzing of the continuation score: the scalar path's counters,
// and the score of every path that runs on this CPU and of the dispatcher,
// against the reference, which follows the scan rule literally.
#include <cstddef>
#include <cstdint>

#include "harness_util.hpp"
#include "reference/utf8.hpp"
#include "utf8/kernels.hpp"

namespace {

using sable::fuzz::mismatch;
using sable::fuzz::same_double;
namespace detail = sable::utf8::detail;
namespace ref = sable::reference;
namespace simd = sable::simd;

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
    const double want_score = ref::continuation_score(want);
    const auto expect_score = [&](const char* path, double got) {
        if (!same_double(got, want_score)) mismatch(path, "len=%zu expected %.17g got %.17g", len, want_score, got);
    };
    for (simd::Isa isa : simd::kIsas) {
        if (const detail::Kernels* k = detail::kernels.get(isa)) expect_score(simd::isa_name(isa), k->score(data, len));
    }
    expect_score("utf8_continuation_score", sable::utf8::utf8_continuation_score(data, len));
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
