// Public byte-statistics entry points: pick the fastest path once, then
// forward to it.

#include "byte_stats.hpp"

#include "paths.hpp"

namespace sable::utf8 {

namespace {

// Answers byte-level questions about a span by sending each call to a scalar, SSE2 or AVX2 kernel.
// The CPU is probed on first need and the answer is kept in function-local statics, so later calls
// pay only for a branch. On x86, validation, scoring and class counting send spans under
// kShortInput to the scalar kernels before asking for the path. The ratio functions share one
// counting helper, while the histogram and the NUL-pattern check bypass this selection.
enum class Path { Scalar, Sse2, Avx2 };

Path detect_path() noexcept {
#if SABLE_UTF8_X86
    // SSE2 is assumed rather than tested, so a build with SABLE_UTF8_X86 set must target CPUs that
    // have it.
    return detail::have_avx2() ? Path::Avx2 : Path::Sse2;
#else
    return Path::Scalar;
#endif
}

Path path() noexcept {
    // Initialising a local static is thread-safe, so concurrent first callers all see one choice.
    static const Path chosen = detect_path();
    return chosen;
}

// Below this many bytes the scalar loops finish before a vector path has set
// up its registers and its padded copy of the block.
constexpr size_t kShortInput = 16;

uint64_t count_class(detail::ByteClass cls, const uint8_t* data, size_t len) noexcept {
#if SABLE_UTF8_X86
    if (len < kShortInput) return detail::count_class_scalar(cls, data, len);
    if (path() == Path::Avx2) return detail::count_class_avx2(cls, data, len);
    return detail::count_class_sse2(cls, data, len);
#else
    return detail::count_class_scalar(cls, data, len);
#endif
}

double ratio(detail::ByteClass cls, const uint8_t* data, size_t len) noexcept {
    // Without this, an empty span would compute 0.0 / 0.0, which is NaN.
    if (len == 0) return 0.0;
    return static_cast<double>(count_class(cls, data, len)) / static_cast<double>(len);
}

}  // namespace

#if SABLE_UTF8_X86
bool detail::have_avx2() noexcept {
    static const bool yes = [] {
        __builtin_cpu_init();  // may run before the runtime's own constructor
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

Utf8Validation validate_utf8(const uint8_t* data, size_t len) noexcept {
#if SABLE_UTF8_X86
    if (len < kShortInput) return detail::validate_scalar(data, len);
    if (path() == Path::Avx2) return detail::validate_avx2(data, len);
    return detail::validate_sse2(data, len);
#else
    return detail::validate_scalar(data, len);
#endif
}

double utf8_continuation_score(const uint8_t* data, size_t len) noexcept {
#if SABLE_UTF8_X86
    const detail::ScoreCounts c = len < kShortInput ? detail::score_scalar(data, len)
                                  : path() == Path::Avx2 ? detail::score_avx2(data, len)
                                                         : detail::score_sse2(data, len);
#else
    const detail::ScoreCounts c = detail::score_scalar(data, len);
#endif
    // The bytes C3 A9 FF hold one sequence and one malformed byte, giving 1 / 2 = 0.5. Pure ASCII
    // gives no events, hence the zero check.
    const uint64_t events = c.well_formed + c.malformed;
    if (events == 0) return 0.0;
    return static_cast<double>(c.well_formed) / static_cast<double>(events);
}

void byte_histogram(const uint8_t* data, size_t len, uint64_t (&counts)[256]) noexcept {
    detail::histogram_fast(data, len, counts);
}

double high_byte_ratio(const uint8_t* data, size_t len) noexcept {
    return ratio(detail::ByteClass::High, data, len);
}

double null_byte_ratio(const uint8_t* data, size_t len) noexcept {
    return ratio(detail::ByteClass::Null, data, len);
}

double cp1252_zone_ratio(const uint8_t* data, size_t len) noexcept {
    return ratio(detail::ByteClass::Cp1252, data, len);
}

int detect_null_pattern(const uint8_t* data, size_t len) noexcept {
    return detail::null_pattern_fast(data, len);
}

// Names the path for spans of kShortInput bytes or more; shorter ones run scalar code whatever
// this returns.
const char* simd_path() noexcept {
    switch (path()) {
        case Path::Avx2: return "avx2";
        case Path::Sse2: return "sse2";
        case Path::Scalar: return "scalar";
    }
    return "scalar";
}

}  // namespace sable::utf8
