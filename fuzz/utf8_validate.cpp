// Differential fuzzing of UTF-8 validation: every implementation path, the
// dispatcher, the exact rescan from a character boundary and the block
// restart point, each against a byte-at-a-time reference written from the
// table of well-formed byte sequences.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "harness_util.hpp"
#include "utf8/byte_stats.hpp"
#include "utf8/paths.hpp"

namespace {

using sable::fuzz::mismatch;
using sable::utf8::Utf8Validation;
namespace detail = sable::utf8::detail;

// Length of the well-formed sequence starting at data[i], or 0 when the bytes
// there are ill-formed or cut off by the end.
size_t ref_sequence(const uint8_t* data, size_t len, size_t i) {
    const uint8_t b = data[i];
    if (b < 0x80) return 1;
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b == 0xE0) {
        n = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        n = 3;
    } else if (b == 0xED) {
        n = 3, hi = 0x9F;
    } else if (b == 0xF0) {
        n = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
        n = 4;
    } else if (b == 0xF4) {
        n = 4, hi = 0x8F;
    } else {
        return 0;
    }
    if (len - i < n) return 0;
    if (data[i + 1] < lo || data[i + 1] > hi) return 0;
    for (size_t k = 2; k < n; ++k) {
        if (data[i + k] < 0x80 || data[i + k] > 0xBF) return 0;
    }
    return n;
}

Utf8Validation ref_validate(const uint8_t* data, size_t len) {
    size_t i = 0;
    while (i < len) {
        size_t n = ref_sequence(data, len, i);
        if (n == 0) return {false, i};
        i += n;
    }
    return {true, len};
}

size_t ref_safe_restart(const uint8_t* data, size_t block_start) {
    size_t stop = block_start >= 4 ? block_start - 4 : 0;
    for (size_t i = block_start; i > stop; --i) {
        if ((data[i - 1] & 0xC0) != 0x80) return i - 1;
    }
    return 0;
}

void expect(const char* path, const Utf8Validation& got, const Utf8Validation& want, size_t len) {
    if (got.valid != want.valid || got.valid_prefix != want.valid_prefix) {
        mismatch(path, "len=%zu expected (valid=%d, prefix=%llu) got (valid=%d, prefix=%llu)", len,
                 int(want.valid), (unsigned long long)want.valid_prefix, int(got.valid),
                 (unsigned long long)got.valid_prefix);
    }
}

void check_span(const uint8_t* data, size_t len) {
    const Utf8Validation want = ref_validate(data, len);
    expect("validate_utf8", sable::utf8::validate_utf8(data, len), want, len);
    expect("validate_scalar", detail::validate_scalar(data, len), want, len);
#if defined(__x86_64__)
    expect("validate_sse2", detail::validate_sse2(data, len), want, len);
    if (detail::have_avx2()) expect("validate_avx2", detail::validate_avx2(data, len), want, len);
#endif
    // Rescans from character boundaries inside the valid prefix, and block
    // restarts at a few offsets inside it.
    const size_t prefix = want.valid_prefix;
    for (size_t b : {size_t{0}, prefix / 3, prefix / 2, prefix > 0 ? prefix - 1 : 0, prefix}) {
        if (b > prefix) continue;
        const size_t r = detail::safe_restart(data, b);
        const size_t rr = ref_safe_restart(data, b);
        if (r != rr) mismatch("safe_restart", "len=%zu block_start=%zu expected %zu got %zu", len, b, rr, r);
        expect("validate_scalar_from", detail::validate_scalar_from(data, len, r), want, len);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as it is, in a buffer that ends where the input ends.
    {
        sable::fuzz::ExactBuffer buf(data, size);
        check_span(buf.data(), buf.size());
    }
    if (size == 0) return 0;
    // The same bytes behind an ASCII run whose length the first byte picks,
    // starting at an odd address, so that errors and cut-off sequences land
    // at every position relative to the vector blocks.
    const size_t pad = data[0];
    const size_t shift = (data[0] >> 1) & 15;
    const size_t body = size - 1;
    const size_t total = shift + pad + body;
    std::unique_ptr<uint8_t[]> storage(new uint8_t[total]);
    std::memset(storage.get(), 'a', shift + pad);
    std::memcpy(storage.get() + shift + pad, data + 1, body);
    check_span(storage.get() + shift, pad + body);
    return 0;
}
