// Differential fuzzing of UTF-8 validation: every implementation path that
// runs on this CPU, the dispatcher, the exact rescan from a character boundary and the block
// restart point, each against its reference (the validator decodes each
// sequence and judges its value).
#include <cstddef>
#include <cstdint>

#include "harness_util.hpp"
#include "reference/utf8.hpp"
#include "utf8/kernels.hpp"

namespace {

using sable::fuzz::mismatch;
using sable::utf8::Utf8Validation;
namespace detail = sable::utf8::detail;
namespace ref = sable::reference;
namespace simd = sable::simd;

void expect(const char* path, const Utf8Validation& got, const ref::Validation& want, size_t len) {
    if (got.valid != want.valid || got.valid_prefix != want.valid_prefix) {
        mismatch(path, "len=%zu expected (valid=%d, prefix=%llu) got (valid=%d, prefix=%llu)", len,
                 int(want.valid), (unsigned long long)want.valid_prefix, int(got.valid),
                 (unsigned long long)got.valid_prefix);
    }
}

void check_span(const uint8_t* data, size_t len) {
    const ref::Validation want = ref::validate(data, len);
    expect("validate_utf8", sable::utf8::validate_utf8(data, len), want, len);
    expect("validate_scalar", detail::validate_scalar(data, len), want, len);
    for (simd::Isa isa : simd::kIsas) {
        if (const detail::Kernels* k = detail::kernels.get(isa)) expect(simd::isa_name(isa), k->validate(data, len), want, len);
    }
    // Rescans from character boundaries inside the valid prefix, and block
    // restarts at a few offsets inside it.
    const size_t prefix = want.valid_prefix;
    for (size_t b : {size_t{0}, prefix / 3, prefix / 2, prefix > 0 ? prefix - 1 : 0, prefix}) {
        if (b > prefix) continue;
        const size_t r = detail::safe_restart(data, b);
        const size_t rr = ref::safe_restart(data, b);
        if (r != rr) mismatch("safe_restart", "len=%zu block_start=%zu expected %zu got %zu", len, b, rr, r);
        expect("validate_scalar_from", detail::validate_scalar_from(data, len, r), want, len);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sable::fuzz::check_exact_and_padded(data, size, check_span);
    return 0;
}
