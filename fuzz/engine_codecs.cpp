// The engine's decoders (engine/codecs.hpp) on any bytes: the first byte
// picks the codec, the rest is the data. Strict and errors="replace" must
// agree with each other and with the decoding of the data's own prefixes:
// - every code point a scalar, never more of them than bytes;
// - replace: always ok, and where strict decoding is ok, the same text
//   with nothing replaced;
// - strict invalid at [position, end): a span inside the data, the text so
//   far the start of replace's text, followed there by U+FFFD; the bytes
//   before the error decode, strictly, to that text;
// - strict cut at the end: the text before the cut the start of replace's,
//   which ends in one or two U+FFFD after it (two: UTF-8's cut surrogate
//   start, whose bytes are each an error to a full decode); the bytes before
//   the cut decode, strictly, to that text;
// - decode_append writes the same after what a container holds.
// tests/test_engine_codecs.py holds the decoders to Python's codecs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/codecs.hpp"
#include "harness_util.hpp"

using namespace sable::fuzz;
namespace eng = sable::engine;

namespace {

struct Run {
    eng::DecodeResult result;
    std::vector<uint32_t> text;
};

Run run(eng::Codec codec, const uint8_t* data, size_t size, eng::Errors errors) {
    Run r;
    r.text.assign(size, 0);
    r.result = eng::decode(codec, {data, size}, r.text.data(), errors);
    if (r.result.written > size) mismatch("written", "%s: %zu code points from %zu bytes", eng::codec_name(codec),
                                          r.result.written, size);
    r.text.resize(r.result.written);
    for (uint32_t c : r.text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            mismatch("scalar", "%s: code point %X", eng::codec_name(codec), c);
    }
    return r;
}

bool starts_with(const std::vector<uint32_t>& text, const std::vector<uint32_t>& head) {
    return head.size() <= text.size() && std::equal(head.begin(), head.end(), text.begin());
}

void check_prefix(eng::Codec codec, const uint8_t* data, size_t size, const Run& strict) {
    const Run head = run(codec, data, size, eng::Errors::strict);
    if (head.result.status != eng::DecodeStatus::ok || head.text != strict.text)
        mismatch("prefix", "%s: the %zu bytes before the stop give status %d and %zu code points, not %zu",
                 eng::codec_name(codec), size, static_cast<int>(head.result.status), head.text.size(),
                 strict.text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0) return 0;
    const auto codec = static_cast<eng::Codec>(input[0] % eng::kCodecCount);
    const uint8_t* data = input + 1;
    const size_t n = size - 1;
    const char* name = eng::codec_name(codec);

    const Run strict = run(codec, data, n, eng::Errors::strict);
    const Run replace = run(codec, data, n, eng::Errors::replace);
    if (replace.result.status != eng::DecodeStatus::ok)
        mismatch("replace", "%s: status %d", name, static_cast<int>(replace.result.status));
    size_t replacements = 0;
    for (uint32_t c : replace.text) replacements += c == 0xFFFD;
    if (replace.result.replaced > replacements)
        mismatch("replaced", "%s: %zu counted, %zu written", name, replace.result.replaced, replacements);

    const eng::DecodeResult& s = strict.result;
    switch (s.status) {
    case eng::DecodeStatus::ok:
        if (s.consumed != n || strict.text != replace.text || replace.result.replaced != 0)
            mismatch("ok", "%s: strict and replace differ on data that decodes", name);
        break;
    case eng::DecodeStatus::invalid:
        if (!(s.consumed < s.error_end && s.error_end <= n))
            mismatch("invalid", "%s: error at [%zu, %zu) of %zu bytes", name, s.consumed, s.error_end, n);
        if (!starts_with(replace.text, strict.text) || replace.text.size() == strict.text.size() ||
            replace.text[strict.text.size()] != 0xFFFD)
            mismatch("invalid", "%s: replace's text does not go on with U+FFFD at the error", name);
        check_prefix(codec, data, s.consumed, strict);
        break;
    case eng::DecodeStatus::cut_at_end: {
        if (!(s.consumed < n))
            mismatch("cut", "%s: cut at %zu of %zu bytes", name, s.consumed, n);
        if (!starts_with(replace.text, strict.text))
            mismatch("cut", "%s: replace's text does not start with the text before the cut", name);
        const size_t rest = replace.text.size() - strict.text.size();
        bool replaced = rest >= 1 && rest <= 2;
        for (size_t k = strict.text.size(); k < replace.text.size(); ++k) replaced = replaced && replace.text[k] == 0xFFFD;
        if (!replaced) mismatch("cut", "%s: replace's text after the cut is %zu code points, not U+FFFD", name, rest);
        check_prefix(codec, data, s.consumed, strict);
        break;
    }
    case eng::DecodeStatus::no_memory: mismatch("status", "%s: no_memory from a buffer of its own", name);
    }

    std::u32string appended = U"ab";
    const eng::DecodeResult a = eng::decode_append(codec, {data, n}, appended, eng::Errors::replace);
    if (a.status != eng::DecodeStatus::ok || appended.size() != 2 + replace.text.size() ||
        !std::equal(replace.text.begin(), replace.text.end(), appended.begin() + 2, [](uint32_t x, char32_t y) {
            return x == static_cast<uint32_t>(y);
        }))
        mismatch("append", "%s: decode_append differs from decode", name);
    return 0;
}
