// Tests of the byte-statistics kernels (src/utf8 and src/bytes): every
// implementation path that runs on this CPU (scalar, SSE2 and AVX2, or NEON,
// and the public dispatcher) on hand-written cases, on faults placed at every
// offset around the block boundaries and at every data address mod 64, and on
// large random inputs compared with the references of tests/reference (which
// the hand-written cases check too).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "reference/byte_stats.hpp"
#include "reference/support.hpp"
#include "reference/utf8.hpp"
#include "bytes/kernels.hpp"
#include "utf8/kernels.hpp"

namespace u = sable::utf8;
namespace d = sable::utf8::detail;
namespace b = sable::bytes;
namespace bd = sable::bytes::detail;
namespace ref = sable::reference;
namespace simd = sable::simd;

using Bytes = std::vector<uint8_t>;

namespace {

// ---------------------------------------------------------------------------
// Helpers

Bytes hex(const char* s) {
    // Characters that are not hex digits are skipped, so the spaces in the case strings only
    // separate bytes for the reader. Digits pair up across them: "C3" makes v 12, then 12 * 16 + 3
    // = 195. A lone digit at the end is dropped, and an empty string gives an empty vector.
    Bytes out;
    unsigned v = 0;
    int digits = 0;
    for (; *s; ++s) {
        const char c = *s;
        int x = -1;
        if (c >= '0' && c <= '9') x = c - '0';
        else if (c >= 'A' && c <= 'F') x = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') x = c - 'a' + 10;
        if (x < 0) continue;
        v = v * 16 + static_cast<unsigned>(x);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(v));
            // Both are cleared after each pair; a v carried over would leak into the next byte.
            v = 0;
            digits = 0;
        }
    }
    return out;
}

// The parentheses pick the count-and-value constructor; braces would be read as a list of
// elements.
Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// The left operand is taken by value, so the pads passed here by name stay unchanged and can be
// used again for the next case.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Formats at most max bytes for a failure message, so that a fault in a 100000-byte input does not
// flood the output.
std::string show(const Bytes& b, size_t max = 24) {
    std::string s;
    char tmp[8];
    for (size_t i = 0; i < b.size() && i < max; ++i) {
        std::snprintf(tmp, sizeof tmp, "%02X ", b[i]);
        s += tmp;
    }
    // The count is that of the whole input, not of the bytes left out.
    if (b.size() > max) s += "... (" + std::to_string(b.size()) + " bytes)";
    return s;
}

using ref::append_utf8;
using ref::ExactBuffer;  // the address sanitizer sees any read past its end

// ---------------------------------------------------------------------------
// Paths under test

using ValidateFn = u::Utf8Validation (*)(const uint8_t*, size_t) noexcept;
using ScoreFn = double (*)(const uint8_t*, size_t) noexcept;
using CountFn = uint64_t (*)(bd::ByteClass, const uint8_t*, size_t) noexcept;
using HistFn = void (*)(const uint8_t*, size_t, uint64_t (&)[256]) noexcept;

// Pairs a function pointer with the name printed when a check on it fails.
template <class F>
struct Named {
    const char* name;
    F fn;
};

// Entry `field` of every kernel table that runs here, by ISA name.
template <class Table, class F>
std::vector<Named<F>> per_isa(const sable::simd::Family<Table>& family, F Table::*field) {
    // The result follows the order of kIsas. An ISA for which the family gives a null table is
    // left out, so the callers loop over what they get and need no test for CPU features.
    std::vector<Named<F>> v;
    for (simd::Isa isa : simd::kIsas)
        if (const Table* t = family.get(isa)) v.push_back({simd::isa_name(isa), t->*field});
    return v;
}

// F is deduced from v alone, because the nested braces of more carry no type; its entries are then
// converted to Named<F>. This is why the per-ISA list has to be the first argument.
template <class F>
std::vector<Named<F>> with(std::vector<Named<F>> v, std::initializer_list<Named<F>> more) {
    v.insert(v.end(), more);
    return v;
}

// Gives the scalar kernel, which returns a pair of counters, the signature of the other score
// paths by turning the counters into the score.
double scalar_score(const uint8_t* data, size_t len) noexcept { return d::score_of(d::score_scalar(data, len)); }

std::vector<Named<ValidateFn>> validators() {
    return with(per_isa(d::kernels, &d::Kernels::validate),
                {{"scalar", d::validate_scalar}, {"public", u::validate_utf8}});
}

std::vector<Named<ScoreFn>> scorers() {
    return with(per_isa(d::kernels, &d::Kernels::score),
                {{"scalar", scalar_score}, {"public", u::utf8_continuation_score}});
}

// Holds table entries only. The public functions return ratios and not counts, so they are checked
// apart from these, through kClasses.
std::vector<Named<CountFn>> counters() { return per_isa(bd::kernels, &bd::Kernels::count_class); }

// The histogram is not looked up in a kernel table here, so its paths are listed by hand; a new
// one must be added to be tested.
std::vector<Named<HistFn>> histograms() {
    return {{"scalar", bd::histogram_scalar}, {"fast", bd::histogram_fast}, {"public", b::byte_histogram}};
}

// Each class as the kernels name it and as the reference defines it, with
// its public ratio.
const struct {
    // The two names must mean the same set of bytes, since each count of the kernel is compared
    // with the reference count of the same row.
    bd::ByteClass kernel;
    ref::ByteClass reference;
    double (*ratio)(const uint8_t*, size_t) noexcept;
} kClasses[] = {
    {bd::ByteClass::High, ref::kHighBytes, b::high_byte_ratio},
    {bd::ByteClass::Null, ref::kNullBytes, b::null_byte_ratio},
    {bd::ByteClass::Cp1252, ref::kCp1252Zone, b::cp1252_zone_ratio},
};

// Runs the reference and every validator on input and checks the outcome
// against the expected prefix (valid exactly when the prefix is the whole
// input).
void expect_validation(const Bytes& input, uint64_t prefix, const char* what) {
    const ExactBuffer e(input);
    const bool valid = prefix == input.size();
    // The reference is held to the hand-written expectation too. A wrong case or a wrong reference
    // therefore shows up under its own label, and not as a fault of every kernel.
    const ref::Validation want = ref::validate(e.data(), e.size());
    CHECK_MSG(want.valid == valid && want.valid_prefix == prefix, "%s [reference]: got (%d, %llu) for %s", what,
              want.valid, static_cast<unsigned long long>(want.valid_prefix), show(input).c_str());
    for (const auto& v : validators()) {
        const u::Utf8Validation r = v.fn(e.data(), e.size());
        CHECK_MSG(r.valid == valid && r.valid_prefix == prefix,
                  "%s [%s]: got (%d, %llu), want (%d, %llu) for %s", what, v.name, r.valid,
                  static_cast<unsigned long long>(r.valid_prefix), valid,
                  static_cast<unsigned long long>(prefix), show(input).c_str());
    }
}

// Runs the reference and the scalar path and checks their exact counters,
// then every score path against the score they give.
void expect_score(const Bytes& input, uint64_t good, uint64_t bad, const char* what) {
    const ExactBuffer e(input);
    const ref::ScoreCounts want = ref::continuation_counts(e.data(), e.size());
    CHECK_MSG(want.well_formed == good && want.malformed == bad, "%s [reference]: got (%llu, %llu) for %s", what,
              static_cast<unsigned long long>(want.well_formed), static_cast<unsigned long long>(want.malformed),
              show(input).c_str());
    const d::ScoreCounts c = d::score_scalar(e.data(), e.size());
    CHECK_MSG(c.well_formed == good && c.malformed == bad, "%s [scalar]: got (%llu, %llu), want (%llu, %llu) for %s",
              what, static_cast<unsigned long long>(c.well_formed), static_cast<unsigned long long>(c.malformed),
              static_cast<unsigned long long>(good), static_cast<unsigned long long>(bad), show(input).c_str());
    // The score comes from the reference counters, which the check above has compared with the
    // hand-written ones. Paths are compared with == and no tolerance, so each must arrive at the
    // same double, bit for bit up to the sign of zero.
    const double score = ref::continuation_score(want);
    for (const auto& s : scorers()) {
        const double got = s.fn(e.data(), e.size());
        CHECK_MSG(got == score, "%s [%s]: got %.17g, want %.17g for %s", what, s.name, got, score,
                  show(input).c_str());
    }
}

// Compares every path of every kernel with the reference on one input.
void compare_all(const Bytes& input) {
    // There is no hand-written expectation here: the reference alone decides. All paths read the
    // same buffer, so a difference between two of them cannot come from their input.
    const ExactBuffer e(input);
    const uint8_t* p = e.data();
    const size_t n = e.size();

    const ref::Validation want = ref::validate(p, n);
    for (const auto& v : validators()) {
        const u::Utf8Validation r = v.fn(p, n);
        CHECK_MSG(r.valid == want.valid && r.valid_prefix == want.valid_prefix,
                  "validate [%s]: (%d, %llu) vs reference (%d, %llu) for %s", v.name, r.valid,
                  static_cast<unsigned long long>(r.valid_prefix), want.valid,
                  static_cast<unsigned long long>(want.valid_prefix), show(input).c_str());
    }

    const ref::ScoreCounts sref = ref::continuation_counts(p, n);
    // The counters are compared before the scores because a score is one number: different pairs
    // of counters, such as (1, 1) and (2, 2), can give the same one.
    const d::ScoreCounts scalar = d::score_scalar(p, n);
    CHECK_MSG(scalar.well_formed == sref.well_formed && scalar.malformed == sref.malformed,
              "score [scalar]: (%llu, %llu) vs reference (%llu, %llu) for %s",
              static_cast<unsigned long long>(scalar.well_formed), static_cast<unsigned long long>(scalar.malformed),
              static_cast<unsigned long long>(sref.well_formed), static_cast<unsigned long long>(sref.malformed),
              show(input).c_str());
    const double score = ref::continuation_score(sref);
    for (const auto& s : scorers()) {
        const double got = s.fn(p, n);
        CHECK_MSG(got == score, "score [%s]: %.17g vs reference %.17g for %s", s.name, got, score,
                  show(input).c_str());
    }

    for (const auto& cls : kClasses) {
        // Computed once per class, then compared with the raw count of every path; the public
        // ratio is checked after them against the reference ratio.
        const uint64_t cref = ref::class_count(cls.reference, p, n);
        for (const auto& c : counters()) {
            const uint64_t got = c.fn(cls.kernel, p, n);
            CHECK_MSG(got == cref, "count %s [%s]: %llu vs %llu (len %zu)", cls.reference.name, c.name,
                      static_cast<unsigned long long>(got), static_cast<unsigned long long>(cref), n);
        }
        CHECK_MSG(cls.ratio(p, n) == ref::class_ratio(cls.reference, p, n), "%s ratio (len %zu)",
                  cls.reference.name, n);
    }

    uint64_t href[256];
    ref::histogram(p, n, href);
    for (const auto& h : histograms()) {
        uint64_t got[256];
        // The fill is far above any count these inputs can reach. A kernel that skips an entry, or
        // adds to what it finds there, thus fails the memcmp below.
        for (auto& g : got) g = 0xDEADBEEF;  // every entry must be overwritten
        h.fn(p, n, got);
        CHECK_MSG(std::memcmp(got, href, sizeof got) == 0, "histogram [%s] differs (len %zu)", h.name, n);
    }

    // The code is a single small integer, so the paths are checked together and the message prints
    // each result to tell which one differs.
    const int nref = ref::null_pattern(p, n);
    CHECK_MSG(bd::null_pattern_scalar(p, n) == nref && bd::null_pattern_fast(p, n) == nref &&
                  b::detect_null_pattern(p, n) == nref,
              "null pattern: scalar %d, fast %d, public %d vs reference %d for %s", bd::null_pattern_scalar(p, n),
              bd::null_pattern_fast(p, n), b::detect_null_pattern(p, n), nref, show(input).c_str());
}

// ---------------------------------------------------------------------------
// UTF-8 validation

struct ValidationCase {
    const char* what;
    // Hex digits as hex() reads them.
    const char* bytes;
    int prefix;  // -1: the whole input is well-formed
};

// The prefix is the offset where the first ill-formed character starts, not that of the byte that
// gives it away. In "61 62 E2 82" the input ends after 82, yet the prefix is 2, where E2 stands;
// in "C3 A9 80" the first character is complete, so the stray 80 is the fault and the prefix is 2.
const ValidationCase kValidationCases[] = {
    {"empty input", "", -1},
    {"ASCII", "61 62 63 00 7F", -1},
    {"2-byte U+0080, lowest", "C2 80", -1},
    {"2-byte U+07FF, highest", "DF BF", -1},
    {"3-byte U+0800, lowest (E0 A0)", "E0 A0 80", -1},
    {"3-byte euro sign", "E2 82 AC", -1},
    {"3-byte U+D7FF, below the surrogates", "ED 9F BF", -1},
    {"3-byte U+E000, above the surrogates", "EE 80 80", -1},
    {"3-byte U+FFFF", "EF BF BF", -1},
    {"4-byte U+10000, lowest (F0 90)", "F0 90 80 80", -1},
    {"4-byte emoji", "F0 9F 98 80", -1},
    {"4-byte U+10FFFF, highest (F4 8F)", "F4 8F BF BF", -1},
    {"mixed text", "61 C3 A9 E2 82 AC F0 9F 98 80 7A", -1},
    {"FF after ASCII", "61 62 63 FF", 3},
    {"single FF", "FF", 0},
    {"single FE", "FE", 0},
    {"F5 lead (beyond U+10FFFF)", "F5 80 80 80", 0},
    {"F8 five-byte form", "F8 88 80 80 80", 0},
    {"overlong C0 80", "C0 80", 0},
    {"overlong C1 BF", "C1 BF", 0},
    {"overlong E0 80 80", "E0 80 80", 0},
    {"overlong E0 9F BF", "E0 9F BF", 0},
    {"overlong F0 80 80 80", "F0 80 80 80", 0},
    {"overlong F0 8F BF BF", "F0 8F BF BF", 0},
    {"surrogate ED A0 80", "ED A0 80", 0},
    {"surrogate ED BF BF", "ED BF BF", 0},
    {"above U+10FFFF: F4 90 80 80", "F4 90 80 80", 0},
    {"above U+10FFFF: F4 BF BF BF", "F4 BF BF BF", 0},
    {"lone continuation byte", "80", 0},
    {"stray continuation after ASCII", "61 BF", 1},
    {"excess continuation byte", "C3 A9 80", 2},
    {"2-byte lead then ASCII", "C3 41", 0},
    {"3-byte lead missing its last byte", "E2 82 41", 0},
    {"4-byte lead missing its last byte", "F0 9F 98 41", 0},
    {"lead followed by a lead", "E2 E2 82 AC", 0},
    {"cut off at the end: 2-byte", "C3", 0},
    {"cut off at the end: 3-byte", "61 62 E2 82", 2},
    {"cut off at the end: 4-byte", "F0 9F 98", 0},
    {"cut off at the end after text", "C3 A9 F0", 2},
    {"C0 at the very end", "61 C0", 1},
    {"F5 at the very end", "61 F5", 1},
    {"fault after valid multibyte text", "C3 A9 E2 82 AC ED A0 80", 5},
};

// Runs each table case alone, behind ASCII of several lengths, behind multibyte text, and between
// two ASCII pads. The expected prefix moves by exactly the length of what is put in front.
void test_validation_table() {
    const Bytes ascii_pad = repeat('a', 200);
    // Grows to 64 characters, 192 bytes: 189 is still below 190, so one more is added. As 192 is 3
    // * 64, a case behind this pad starts on a multiple of 64 in the data, while one behind the
    // whole ASCII pad starts 8 bytes past one.
    Bytes mb_pad;
    while (mb_pad.size() < 190) append_utf8(mb_pad, 0x4E2D);  // 3-byte characters
    for (const auto& c : kValidationCases) {
        const Bytes b = hex(c.bytes);
        // A case marked -1 is expected to be valid to its end, so its prefix becomes its own
        // length; expect_validation reads validity from that equality.
        const uint64_t prefix = c.prefix < 0 ? b.size() : static_cast<uint64_t>(c.prefix);
        expect_validation(b, prefix, c.what);
        // The same case behind long text, so that vector blocks see it in place
        // and at varying offsets from their boundaries.
        for (size_t shift : {1u, 15u, 31u, 61u, 63u, 64u, 65u, 127u, 200u}) {
            // With a shift of 61 a three-byte sequence takes offsets 61 to 63 and ends right at
            // 64; with 63 only its first byte lies before 64 and the rest comes after.
            const Bytes pre(ascii_pad.begin(), ascii_pad.begin() + static_cast<long>(shift));
            expect_validation(cat(pre, b), shift + prefix, c.what);
        }
        // The pad ends on a whole character, so it adds its full length to the prefix and no fault
        // of its own.
        expect_validation(cat(mb_pad, b), mb_pad.size() + prefix, c.what);
        // Followed by ASCII: a cut-off sequence stays ill-formed at the same offset.
        expect_validation(cat(cat(ascii_pad, b), ascii_pad),
                          c.prefix < 0 ? 400 + b.size() : 200 + prefix, c.what);
    }

    // Lengths around the 64-byte block size.
    expect_validation(cat(repeat('a', 63), hex("FF")), 63, "63 x 61, FF");
    // This input has 63 bytes, one less than a block, while the one above fills a block exactly
    // with the fault in its last byte.
    expect_validation(cat(repeat('a', 62), hex("FF")), 62, "62 x 61, FF");
    Bytes hundred = repeat('a', 100);
    // Offset 70 lies beyond the first 64 bytes, in a remainder of 36 that does not fill a second
    // block.
    hundred[70] = 0xFF;
    expect_validation(hundred, 70, "100 x 61 with FF at 70");
    expect_validation(repeat('a', 100000), 100000, "long ASCII");
}

// A fault at every offset 0..300 of long ASCII and multibyte inputs.
void test_validation_every_offset() {
    // The last fault starts at 300 and is at most 4 bytes long, so at least 116 bytes of plain
    // text follow it and the end of the input plays no part.
    const Bytes ascii = repeat('q', 420);
    // Each of these is ill-formed from its first byte on, even when a later byte is fine by
    // itself, like the 41 in "E2 41". That makes the offset of the fault the expected prefix.
    const Bytes faults[] = {hex("FF"), hex("80"), hex("C0 80"), hex("E2 41"), hex("ED A0 80"),
                            hex("F4 90 80 80"), hex("E0 80 80"), hex("F0 9F 98 41")};
    for (const Bytes& f : faults) {
        for (size_t off = 0; off <= 300; ++off) {
            // A fresh copy for each offset, so that no earlier fault remains in front of the one
            // under test.
            Bytes b = ascii;
            // Overwrites and does not insert, which keeps the length at 420 for every offset.
            std::copy(f.begin(), f.end(), b.begin() + static_cast<long>(off));
            expect_validation(b, off, "fault in ASCII");
        }
    }

    // Multibyte text of 1- to 4-byte characters; a byte that never occurs in
    // UTF-8 placed anywhere makes the character holding it the first fault.
    Bytes text;
    std::vector<size_t> start_of;  // byte offset -> offset of its character
    // One round of the cycle takes 1+2+2+3+4+1+4+2+3+3 = 25 bytes. That number is odd, so
    // successive rounds start at different offsets within a 64-byte block and the characters meet
    // its boundaries in different ways.
    const uint32_t cycle[] = {0x41, 0xE9, 0x416, 0x4E2D, 0x1F600, 0x20, 0x10FFFF, 0x7FF, 0x800, 0xFFFD};
    for (size_t k = 0; text.size() < 420; ++k) {
        // Taken before the append, so each byte of the new character gets the offset of its first
        // one. The text begins with characters of 1, 2 and 2 bytes, which gives 0, 1, 1, 3, 3.
        const size_t at = text.size();
        append_utf8(text, cycle[k % 10]);
        while (start_of.size() < text.size()) start_of.push_back(at);
    }
    // None of these can be a continuation byte or start a character, so it spoils the character it
    // lands in, whether it replaces the lead or a later byte. At offset 2, the second byte of the
    // character at 1, the expected prefix is 1.
    for (uint8_t bad : {uint8_t{0xFF}, uint8_t{0xC1}, uint8_t{0xF5}}) {
        for (size_t off = 0; off <= 300; ++off) {
            Bytes b = text;
            b[off] = bad;
            expect_validation(b, start_of[off], "never-valid byte in multibyte text");
        }
    }
    // A stray continuation byte written over a character start.
    for (size_t off = 0; off <= 300; ++off) {
        // Offsets inside a character are skipped because 0x80 may be a fitting continuation there:
        // C3 A9 would become C3 80, which is still valid. At a start the character before is
        // complete, so the 0x80 is a stray and the prefix is off itself.
        if (start_of[off] != off) continue;
        Bytes b = text;
        b[off] = 0x80;
        expect_validation(b, off, "continuation byte over a character start");
    }
}

// Sequences cut off by the very end of inputs of every length up to 260, so
// that the cut falls on every position relative to 16/32/64-byte blocks.
void test_validation_cut_off_at_end() {
    // One sequence for each multibyte length. The inner loop keeps its first k bytes, so every
    // possible cut is tried, and k == s.size() is the complete sequence as a control that must
    // pass.
    const Bytes seqs[] = {hex("C3 A9"), hex("E2 82 AC"), hex("F0 9F 98 80")};
    Bytes mb;
    while (mb.size() < 300) append_utf8(mb, 0x416);  // 2-byte characters
    for (const Bytes& s : seqs) {
        for (size_t total = 1; total <= 260; ++total) {
            for (size_t k = 1; k <= s.size() && k <= total; ++k) {
                // The head makes up the rest, so this input is exactly total bytes long. The loop
                // condition k <= total keeps the subtraction from wrapping.
                const Bytes head = repeat('z', total - k);
                const Bytes tail(s.begin(), s.begin() + static_cast<long>(k));
                // A complete sequence makes the whole input valid; a cut one is a fault at its
                // lead. For total 64 and two bytes of E2 82 AC, the expected prefix is 62.
                const uint64_t want = k == s.size() ? total : total - k;
                expect_validation(cat(head, tail), want, "sequence at the end after ASCII");
                // After multibyte text (an even head length keeps whole characters).
                const size_t h = (total - k) & ~size_t{1};
                // When total - k is odd, the head is rounded down and the input comes out one byte
                // shorter than total: 64 with k = 3 gives a head of 60 and 63 bytes in all. The
                // expected prefix is therefore computed from h and not from total.
                const Bytes mhead(mb.begin(), mb.begin() + static_cast<long>(h));
                expect_validation(cat(mhead, tail), k == s.size() ? h + k : h, "sequence at the end after text");
            }
        }
    }
}

// Long inputs are checked in blocks aligned to 64-byte addresses after a head
// of 64 to 127 bytes, so the head's length follows the data's address: every
// kernel on inputs placed at every address mod 64, clean and with a fault in
// the head, where it meets the aligned blocks, or at the end. Each copy ends
// where its allocation ends, so the address sanitizer sees a read past it.
struct AlignedDelete {
    // Memory from the aligned form of operator new must go back through the aligned form of
    // operator delete with the same alignment; the default deleter of unique_ptr would use a plain
    // delete expression. Bytes need no destructor call.
    void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t{64}); }
};

void test_every_address() {
    Bytes text;
    // A round takes 18 bytes, and the text stops at 602: 33 rounds make 594, then characters of 1,
    // 2, 2 and 3 bytes follow. The fault offsets 597 to 599 below thus fall into the last five
    // bytes of every copy.
    const uint32_t cycle[] = {0x41, 0xE9, 0x416, 0x4E2D, 0x1F600, 0x20, 0x7FF, 0x800};
    for (size_t k = 0; text.size() < 600; ++k) append_utf8(text, cycle[k % 8]);
    // Two clean inputs, and one whose only fault is a lead byte cut off by the end of the data.
    // The faulty copies of text are added below; offsets 62 to 67 lie around the shortest head and
    // 126 to 131 around the longest.
    std::vector<Bytes> inputs = {text, repeat('a', 300), cat(repeat('a', 299), hex("C3"))};
    for (size_t at : {0u, 1u, 2u, 3u, 62u, 63u, 64u, 65u, 66u, 67u, 100u, 126u, 127u, 128u, 129u, 130u, 131u, 300u, 597u,
                      598u, 599u}) {
        // A byte that is never valid, a continuation and a lead. The second may leave the text
        // valid when it replaces another continuation, so what to expect is asked of the reference
        // and not written down here.
        for (uint8_t bad : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0xC2}}) {
            Bytes b = text;
            b[at] = bad;
            inputs.push_back(b);
        }
    }
    for (const Bytes& input : inputs) {
        const size_t n = input.size();
        // Computed once from the original bytes: the address must not change any result, so one
        // expectation serves all 64 placements.
        const ref::Validation want = ref::validate(input.data(), n);
        const double score = ref::continuation_score(ref::continuation_counts(input.data(), n));
        for (size_t offset = 0; offset < 64; ++offset) {
            const std::align_val_t align{64};
            // The allocation starts at a multiple of 64, so adding offset gives p exactly that
            // address mod 64, and the offset + n bytes end where the copied input ends.
            const std::unique_ptr<uint8_t, AlignedDelete> mem(
                static_cast<uint8_t*>(::operator new(offset + n, align)));
            uint8_t* const p = mem.get() + offset;
            std::memcpy(p, input.data(), n);
            const size_t address = reinterpret_cast<uintptr_t>(p) % 64;
            for (const auto& v : validators()) {
                const u::Utf8Validation r = v.fn(p, n);
                CHECK_MSG(r.valid == want.valid && r.valid_prefix == want.valid_prefix,
                          "validate [%s] at address %zu mod 64: (%d, %llu) vs reference (%d, %llu) for %s", v.name,
                          address, r.valid, static_cast<unsigned long long>(r.valid_prefix), want.valid,
                          static_cast<unsigned long long>(want.valid_prefix), show(input).c_str());
            }
            for (const auto& s : scorers()) {
                // All placements must give the identical double, although the split into head,
                // blocks and tail moves with the address.
                CHECK_MSG(s.fn(p, n) == score, "score [%s] at address %zu mod 64 for %s", s.name, address,
                          show(input).c_str());
            }
            for (const auto& cls : kClasses) {
                for (const auto& c : counters()) {
                    CHECK_MSG(c.fn(cls.kernel, p, n) == ref::class_count(cls.reference, input.data(), n),
                              "count %s [%s] at address %zu mod 64", cls.reference.name, c.name, address);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Random inputs

struct Gen {
    // The seed is fixed and the engine's output is laid down by the standard, so a failing input
    // comes up again on the next run. Each test that makes its own Gen starts from the same state.
    std::mt19937_64 rng{0x5AB1E};
    // Gives 0 to n - 1. n must not be zero, since that would be a division by zero; callers whose
    // bound can be zero have to test it first. The modulo favours small values slightly, which
    // does not matter for bounds this small against 2^64.
    uint64_t below(uint64_t n) { return rng() % n; }

    // Returns only code points that have a UTF-8 form, never a surrogate, so text built from it is
    // valid until something else edits it. Two of the eight cases are ASCII, and the others spread
    // over the longer encodings.
    uint32_t codepoint() {
        switch (below(8)) {
            case 0:
            case 1: return static_cast<uint32_t>(below(0x80));
            case 2: return static_cast<uint32_t>(0x80 + below(0x780));
            // 0x800 + 0xD000 is 0xD800, so the highest value here is 0xD7FF, just below the
            // surrogates; the next case resumes at 0xE000, just above them.
            case 3: return static_cast<uint32_t>(0x800 + below(0xD000));
            case 4: return static_cast<uint32_t>(0xE000 + below(0x2000));
            // The highest value is 0x10000 + 0xFFFFF = 0x10FFFF, the last code point.
            case 5: return static_cast<uint32_t>(0x10000 + below(0x100000));
            case 6: {  // values at the edges of every range
                const uint32_t edge[] = {0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
                return edge[below(9)];
            }
            default: return static_cast<uint32_t>(0x4E00 + below(0x5000));
        }
    }

    // Adds whole characters until at least len bytes are there, so the result can be up to 3 bytes
    // longer: from 9 bytes with len 10, a four-byte character leads to 13. A caller that needs the
    // exact length must cut it.
    Bytes valid_text(size_t len) {
        Bytes b;
        // Half of the texts take three characters in four straight from ASCII, which gives longer
        // ASCII runs with few multibyte characters in between; the others draw every character
        // from codepoint().
        const bool ascii_heavy = below(2) == 0;
        while (b.size() < len) append_utf8(b, ascii_heavy && below(4) ? static_cast<uint32_t>(below(0x80)) : codepoint());
        return b;
    }

    // Makes one to three small edits to a copy. The result is not sure to be ill-formed, as an
    // edit may hit ASCII or yield another valid character, so it suits only checks against a
    // reference.
    Bytes mutate(Bytes b) {
        const uint64_t edits = 1 + below(3);
        // An edit can remove the last byte, for instance a cut at offset 0. The loop then stops,
        // because below(0) would divide by zero.
        for (uint64_t e = 0; e < edits && !b.empty(); ++e) {
            const size_t at = below(b.size());
            switch (below(5)) {
                case 0: b[at] = static_cast<uint8_t>(rng()); break;
                // Inserts a byte from 0x80 to 0xFF, which shifts everything after it against the
                // block boundaries.
                case 1: b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(0x80 + below(0x80))); break;
                case 2: b.erase(b.begin() + static_cast<long>(at)); break;
                // Drops the byte at this offset and everything behind it, often in the middle of a
                // character.
                case 3: b.resize(at); break;
                default: b[at] ^= static_cast<uint8_t>(1u << below(8)); break;
            }
        }
        return b;
    }

    // Bytes drawn from the values that matter to UTF-8 structure.
    Bytes structural_noise(size_t len) {
        // Holds both sides of the limits that UTF-8 sets on a second byte, 8F and 90 after F0 and
        // F4, 9F and A0 after E0 and ED, along with the leads themselves. Random picks thus often
        // form near misses, which uniform bytes rarely do.
        static const uint8_t pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
        Bytes b(len);
        // The elements are single bytes, so sizeof pool is also their number.
        for (auto& x : b) x = pool[below(sizeof pool)];
        return b;
    }

    Bytes random_bytes(size_t len) {
        Bytes b(len);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    }

    // UTF-16/32-like layouts with noise, for the null pattern.
    Bytes wide_text(size_t len) {
        // The layout is chosen once for the whole text: units of 2 or 4 bytes with the non-zero
        // byte last (big) or first. Width 4 with big gives 00 00 00 xx.
        const unsigned width = below(2) ? 2 : 4;
        const bool big = below(2) == 0;
        // The chance, in sixteenths, that a byte is replaced afterwards. Zero leaves the layout
        // untouched, and 3 can push the share of matching units towards the threshold of the
        // detector.
        const uint64_t noise = below(4);
        Bytes b(len, 0);
        // Only whole units get a non-zero byte; a partial one at the end stays all NUL until the
        // noise is applied.
        for (size_t i = 0; i + width <= len; i += width)
            b[big ? i + width - 1 : i] = static_cast<uint8_t>(1 + below(255));
        // Two of three replacements are NUL and the third is any byte, so units are damaged in
        // both directions.
        for (auto& x : b)
            if (below(16) < noise) x = static_cast<uint8_t>(below(3) ? 0 : rng());
        return b;
    }

    // Mixes lengths so that short tails, single blocks and long runs all occur, with most inputs
    // below 3000 bytes to keep the number of rounds high.
    size_t length() {
        switch (below(10)) {
            case 0: return below(16);
            case 1: return below(80);
            case 2:
            case 3: return below(600);
            case 4: return 64 * (1 + below(40)) + below(3);  // near block multiples
            // Reaches up to 69999, which lies above the 64 KiB from which the histogram uses its
            // larger set of sub-tables.
            case 5: return 20000 + below(50000);
            default: return below(3000);
        }
    }
};

void test_random_against_reference() {
    Gen g;
    uint64_t bytes = 0;
    // The budget counts bytes and not rounds, so the amount of work stays about the same however
    // the lengths fall. An empty input is compared as well but adds nothing to it.
    while (bytes < 12'000'000) {
        const size_t n = g.length();
        Bytes b;
        switch (g.below(6)) {
            case 0: b = g.valid_text(n); break;
            case 1:
            case 2: b = g.mutate(g.valid_text(n)); break;
            case 3: b = g.structural_noise(n); break;
            case 4: b = g.random_bytes(n); break;
            default: b = g.wide_text(n); break;
        }
        // Both valid_text and an inserting edit can go past n. The cut brings back the exact
        // length drawn, which matters for lengths picked close to a multiple of 64.
        if (b.size() > n) b.resize(n);  // may cut a character at the end
        compare_all(b);
        bytes += b.size();
    }
    // The same generators on long valid text with a single late fault, where
    // the vector paths run in place for many blocks before the fault.
    for (int r = 0; r < 40; ++r) {
        Bytes b = g.valid_text(30000 + g.below(5000));
        // Puts a byte from 0xF5 to 0xFF, never valid in UTF-8, among the last 500 bytes. As the
        // text has at least 30000 bytes, the fault lies at offset 29500 or later.
        b[b.size() - 1 - g.below(500)] = static_cast<uint8_t>(0xF5 + g.below(11));
        compare_all(b);
    }
}

// ---------------------------------------------------------------------------
// Continuation score

void test_score_cases() {
    struct Case {
        const char* what;
        const char* bytes;
        // The two are counted in different units: good adds one for a whole sequence, bad adds one
        // for each byte that belongs to none. E2 82 41 gives (0, 2), for E2 and 82, while the
        // three bytes E0 80 80 give (1, 0). ASCII counts in neither.
        uint64_t good, bad;
    } const cases[] = {
        {"empty", "", 0, 0},
        {"ASCII only", "61 62 63", 0, 0},
        {"one 2-byte sequence", "C3 A9", 1, 0},
        {"sequence then stray continuation", "C3 A9 80", 1, 1},
        {"3-byte lead missing a byte, stray, ASCII", "E2 82 41", 0, 2},
        {"cut off at the end", "E2 82", 0, 2},
        {"C0 is no lead", "C0 80", 0, 2},
        {"overlong still counts as well-formed", "E0 80 80", 1, 0},
        {"surrogate still counts as well-formed", "ED A0 80", 1, 0},
        {"above U+10FFFF still counts", "F4 90 80 80", 1, 0},
        {"4-byte sequence then ASCII", "F0 9F 98 80 41", 1, 0},
        {"F5..FF are no leads", "F5 80 FF", 0, 3},
        {"lead after a failed lead is a new start", "E2 82 E2 82 AC", 1, 2},
        {"4-byte lead with two continuations", "F0 9F 98", 0, 3},
    };
    for (const auto& c : cases) expect_score(hex(c.bytes), c.good, c.bad, c.what);

    // Public results for the same shapes.
    const Bytes e0 = hex("E0 80 80"), c3 = hex("C3 A9 80"), a = hex("61 62");
    // With no sequence and no stray byte there is nothing to divide by, and the score is defined
    // as 0.
    CHECK(u::utf8_continuation_score(nullptr, 0) == 0.0);
    CHECK(u::utf8_continuation_score(a.data(), a.size()) == 0.0);
    // One sequence and one stray byte give 1 / (1 + 1).
    CHECK(u::utf8_continuation_score(c3.data(), c3.size()) == 0.5);
    CHECK(u::utf8_continuation_score(e0.data(), e0.size()) == 1.0);
    // The same bytes scored 1.0 above: the score looks only at leads and the number of
    // continuations after them, while validation also rejects the overlong form.
    CHECK(!u::validate_utf8(e0.data(), e0.size()).valid);

    // Cut-off sequences at the very end of inputs of every length, and a long
    // run whose per-lane tallies must be folded before they wrap.
    for (size_t total = 3; total <= 200; ++total) {
        // The length is total in both checks, so the sequence ends on the last byte at each length
        // from 3 to 200, once missing its fourth byte and once complete.
        expect_score(cat(repeat('a', total - 3), hex("F0 9F 98")), 0, 3, "cut-off 4-byte at the end");
        expect_score(cat(repeat('a', total - 3), hex("E2 82 AC")), 1, 0, "complete 3-byte at the end");
    }
    Bytes many;
    for (int k = 0; k < 40000; ++k) append_utf8(many, 0x1F600);
    expect_score(many, 40000, 0, "40000 emoji");
    // Every byte adds to the malformed count, the fastest growth possible. The total is above
    // 65535, so a 16-bit counter would show, and 70001 = 64 * 1093 + 49 leaves a remainder behind
    // the last whole block.
    Bytes strays = repeat(0x80, 70001);
    expect_score(strays, 0, 70001, "70001 stray continuation bytes");
}

// ---------------------------------------------------------------------------
// Histogram and byte-class ratios

void test_histogram() {
    for (const auto& h : histograms()) {
        uint64_t c[256];
        // A non-zero fill shows that the histogram is written even for empty input, where a kernel
        // might return early. The same array then serves the later calls, so each must also clear
        // the counts of the one before.
        for (auto& x : c) x = 7;
        h.fn(nullptr, 0, c);
        bool zero = true;
        for (auto x : c) zero = zero && x == 0;
        CHECK_MSG(zero, "histogram [%s] of empty input", h.name);

        const ExactBuffer three(hex("00 FF FF"));
        h.fn(three.data(), three.size(), c);
        uint64_t others = 0;
        // Leaves out 0 and 255, the two values that occur, and so finds a count that landed in any
        // other entry.
        for (int k = 1; k < 255; ++k) others += c[k];
        CHECK_MSG(c[0] == 1 && c[255] == 2 && others == 0, "histogram [%s] of 00 FF FF", h.name);

        // Runs of one value, long enough for each sub-table path (eight
        // tables, and sixteen from 64 KiB), with every tail of a block.
        for (size_t base : {size_t{5000}, size_t{65536}}) {
            for (int v = 0; v < 256; ++v) {
                // v % 16 adds 0 to 15 bytes, so over the 256 values each remainder mod 16 occurs
                // with either base.
                const size_t n = base + static_cast<size_t>(v % 16);
                // In a run of one value all sub-tables count into the same entry, so the total is
                // right only if every one of them is added in, and added once.
                const ExactBuffer run(repeat(static_cast<uint8_t>(v), n));
                h.fn(run.data(), run.size(), c);
                uint64_t rest = 0;
                for (int k = 0; k < 256; ++k)
                    if (k != v) rest += c[k];
                CHECK_MSG(c[v] == n && rest == 0, "histogram [%s] of %zu x %02X", h.name, n, v);
            }
        }
    }
}

void test_ratios() {
    struct Case {
        const char* bytes;
        // Expected shares of the input's bytes. 7F 80 9F A0 has three bytes from 80 up, 0.75, and
        // two in 80 to 9F, 0.5. They are compared with ==, so 1.0 / 3.0 is written as the same
        // division of count by length.
        double high, null, cp1252;
    } const cases[] = {
        {"", 0.0, 0.0, 0.0},
        {"7F 80", 0.5, 0.0, 0.5},
        {"00", 0.0, 1.0, 0.0},
        {"61 00 62", 0.0, 1.0 / 3.0, 0.0},
        {"7F 80 9F A0", 0.75, 0.0, 0.5},
        {"A0 FF", 1.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const ExactBuffer e(hex(c.bytes));
        CHECK_MSG(b::high_byte_ratio(e.data(), e.size()) == c.high, "high_byte_ratio of %s", c.bytes);
        CHECK_MSG(b::null_byte_ratio(e.data(), e.size()) == c.null, "null_byte_ratio of %s", c.bytes);
        CHECK_MSG(b::cp1252_zone_ratio(e.data(), e.size()) == c.cp1252, "cp1252_zone_ratio of %s", c.bytes);
    }

    // Every byte value, on its own, against each class boundary, at lengths
    // that exercise the folded loop, whole vectors and the padded tail.
    for (int v = 0; v < 256; ++v) {
        const uint8_t b = static_cast<uint8_t>(v);
        // 31 and 33 stand on either side of a 32-byte vector. 4133 is 64 * 64 + 37, so it leaves
        // one 32-byte vector and 5 more bytes after the 64-byte blocks.
        for (size_t n : {size_t{1}, size_t{31}, size_t{33}, size_t{1000}, size_t{4133}}) {
            const ExactBuffer run(repeat(b, n));
            for (const auto& cls : kClasses) {
                // The run holds a single value, so the count is either 0 or n, and a byte on the
                // wrong side of a class boundary is off by the whole length.
                const uint64_t want = ref::class_count(cls.reference, run.data(), run.size());
                for (const auto& c : counters()) {
                    const uint64_t got = c.fn(cls.kernel, run.data(), run.size());
                    CHECK_MSG(got == want, "count %s [%s] of %zu x %02X: %llu", cls.reference.name, c.name, n, v,
                              static_cast<unsigned long long>(got));
                }
            }
        }
    }
    // All bytes in class, long enough that 8-bit lane tallies must be folded.
    for (size_t n : {size_t{255 * 64}, size_t{255 * 128 + 1}, size_t{300000 + 77}}) {
        // 0x85 is both a high byte and in the cp1252 zone, so one buffer fills both classes. An
        // 8-bit tally holds at most 255: the sizes are 255 rounds of 64 bytes, one byte more than
        // 255 rounds of 128, and one far beyond both.
        const ExactBuffer zeros(repeat(0x00, n)), c1(repeat(0x85, n));
        for (const auto& c : counters()) {
            CHECK_MSG(c.fn(bd::ByteClass::Null, zeros.data(), n) == n, "null count [%s] of %zu NULs", c.name, n);
            CHECK_MSG(c.fn(bd::ByteClass::High, c1.data(), n) == n, "high count [%s] of %zu x 85", c.name, n);
            CHECK_MSG(c.fn(bd::ByteClass::Cp1252, c1.data(), n) == n, "cp1252 count [%s] of %zu x 85", c.name, n);
        }
    }
}

// ---------------------------------------------------------------------------
// Null pattern

void test_null_pattern() {
    struct Case {
        const char* what;
        const char* bytes;
        // The size is the width of a unit in bits, and the sign tells the order: positive for
        // big-endian, negative for little-endian. 0 means that no layout was found.
        int code;
    } const cases[] = {
        {"seven bytes are too short", "00 41 00 41 00 41 00", 0},
        {"eight NULs", "00 00 00 00 00 00 00 00", 0},
        {"UTF-32 BE", "00 00 00 41 00 00 00 42", 32},
        {"UTF-32 LE", "41 00 00 00 42 00 00 00", -32},
        {"UTF-16 BE", "00 41 00 42 00 43 00 44", 16},
        {"UTF-16 LE", "41 00 42 00 43 00 44 00", -16},
        {"two of four X Z units is not more than half", "41 00 42 00 43 44 45 46", 0},
        {"three of four X Z units", "41 00 42 00 43 00 45 46", -16},
        {"one group of each layout", "41 00 00 00 00 00 00 41", 0},
        {"4-byte test comes before 2-byte", "00 00 00 41 00 00 00 41 00 00 00 41 00 41 00 41", 32},
        {"three of four Z X units", "00 41 00 42 00 43 41 41", 16},
        {"nine bytes, UTF-16 BE", "00 41 00 42 00 43 00 44 00", 16},
        {"eleven bytes: the partial group is ignored", "00 00 00 41 00 00 00 41 00 00 00", 32},
    };
    // A layout needs more than half of the whole units. In the case for the order of the tests,
    // three of four groups look like UTF-32 BE, but five of the eight 2-byte units also look like
    // UTF-16 BE; both would pass, and the result must be 32.
    for (const auto& c : cases) {
        const ExactBuffer e(hex(c.bytes));
        CHECK_MSG(ref::null_pattern(e.data(), e.size()) == c.code, "reference: %s", c.what);
        CHECK_MSG(bd::null_pattern_scalar(e.data(), e.size()) == c.code, "scalar: %s", c.what);
        CHECK_MSG(bd::null_pattern_fast(e.data(), e.size()) == c.code, "fast: %s", c.what);
        CHECK_MSG(b::detect_null_pattern(e.data(), e.size()) == c.code, "public: %s", c.what);
    }
    CHECK(b::detect_null_pattern(nullptr, 0) == 0);

    Bytes le16;
    for (int k = 0; k < 5000; ++k) le16.insert(le16.end(), {static_cast<uint8_t>('a' + k % 26), 0});
    const ExactBuffer long_le(le16);
    CHECK(b::detect_null_pattern(long_le.data(), long_le.size()) == -16);
    // The first 512 bytes hold no NUL, and the UTF-16 text behind them must not count: only the
    // start of the input is sampled.
    const ExactBuffer late(cat(repeat('a', 512), le16));
    CHECK(b::detect_null_pattern(late.data(), late.size()) == 0);
    CHECK(bd::null_pattern_scalar(late.data(), late.size()) == 0);
    // Thresholds at the 512-byte sample: 65 of 128 groups pass, 64 do not.
    for (int groups : {64, 65}) {
        // 512 bytes make 128 groups of four. The bytes that are not zeroed stay 'x', which
        // completes each zeroed group to 00 00 00 78.
        Bytes b = repeat('x', 2000);
        for (int g = 0; g < groups; ++g) b[static_cast<size_t>(4 * g)] = b[4 * g + 1] = b[4 * g + 2] = 0;
        const ExactBuffer e(b);
        // 64 groups are exactly half and not more. They do not pass as UTF-16 either, since each
        // holds one 00 78 unit, 64 of 256, so the result is 0.
        const int want = groups > 64 ? 32 : 0;
        CHECK_MSG(bd::null_pattern_fast(e.data(), e.size()) == want, "fast: %d groups", groups);
        CHECK_MSG(bd::null_pattern_scalar(e.data(), e.size()) == want, "scalar: %d groups", groups);
        CHECK_MSG(ref::null_pattern(e.data(), e.size()) == want, "reference: %d groups", groups);
    }
}

// ---------------------------------------------------------------------------

void test_empty_and_dispatch() {
    // A null pointer with length 0 is legal input for every path, and an empty input is valid with
    // a prefix of 0.
    for (const auto& v : validators()) {
        const u::Utf8Validation r = v.fn(nullptr, 0);
        CHECK_MSG(r.valid && r.valid_prefix == 0, "empty validation [%s]", v.name);
    }
    for (const auto& s : scorers()) CHECK_MSG(s.fn(nullptr, 0) == 0.0, "empty score [%s]", s.name);
    for (const auto& cls : kClasses)
        for (const auto& c : counters()) CHECK_MSG(c.fn(cls.kernel, nullptr, 0) == 0, "empty count [%s]", c.name);
    CHECK(b::high_byte_ratio(nullptr, 0) == 0.0);
    CHECK(b::null_byte_ratio(nullptr, 0) == 0.0);
    CHECK(b::cp1252_zone_ratio(nullptr, 0) == 0.0);

    // The dispatcher's choice: the best ISA that runs here, and its tables.
    const simd::Isa chosen = simd::chosen_isa();
    // The addresses are compared, so both families must use the very table that belongs to the
    // chosen ISA, and not just one that behaves alike.
    CHECK(simd::runs_here(chosen) && d::kernels.get(chosen) == &d::kernels.chosen() &&
          bd::kernels.get(chosen) == &bd::kernels.chosen());
#if SABLE_SIMD_X86
    // Falling back to scalar code would fail here: without AVX2, the x86 build must still choose
    // SSE2.
    CHECK(chosen == (simd::runs_here(simd::Isa::Avx2) ? simd::Isa::Avx2 : simd::Isa::Sse2));
#elif SABLE_SIMD_NEON
    CHECK(chosen == simd::Isa::Neon);
#else
    CHECK(chosen == simd::Isa::Scalar);
#endif
    std::string paths;
    for (simd::Isa isa : simd::kIsas)
        if (simd::runs_here(isa)) paths += std::string(paths.empty() ? "" : ", ") + simd::isa_name(isa);
    std::printf("utf8: paths %s; dispatch to %s\n", paths.c_str(), simd::isa_name(chosen));
}


// ---------------------------------------------------------------------------
// UTF-8 encoding of code points

using EncodeFn = size_t (*)(const uint32_t*, size_t, uint8_t*) noexcept;

std::vector<Named<EncodeFn>> encode_paths() {
    return with(per_isa(d::kernels, &d::Kernels::encode), {{"scalar", d::encode_utf8_scalar}, {"dispatch", u::encode_utf8}});
}

using EncodableFn = bool (*)(const uint32_t*, size_t) noexcept;

std::vector<Named<EncodableFn>> encodable_paths() {
    return with(per_isa(d::kernels, &d::Kernels::encodable), {{"scalar", d::encodable_scalar}, {"dispatch", u::encodable}});
}

// encodable() on every path, then every encoding path on an output block of
// exactly 4 * n bytes (the address sanitizer sees a write past it) and in
// place over a copy of the units: the reference encoding, or
// kNotScalars when want_fail.
void expect_encoding(const std::vector<uint32_t>& in, bool want_fail, const char* what) {
    // The reference encoding of the units, used only when the input is expected to pass; for a
    // failing one it is built but not compared.
    Bytes want;
    for (uint32_t c : in) append_utf8(want, c);
    for (auto [name, fn] : encodable_paths()) {
        // Must be the exact opposite of want_fail on every path, as encode refuses the same inputs
        // that encodable rejects.
        CHECK_MSG(fn(in.data(), in.size()) == !want_fail, "encodable [%s] %s (n %zu)", name, what, in.size());
    }
    for (auto [name, fn] : encode_paths()) {
        for (bool in_place : {false, true}) {
            // Made anew for each run, because encoding in place destroys the units. It holds
            // exactly n units, 4 * n bytes, which is the most UTF-8 can need; an empty input gets
            // one unit so that there is still a real element to point to.
            std::unique_ptr<uint32_t[]> block(new uint32_t[in.size() + (in.empty() ? 1 : 0)]);
            std::copy(in.begin(), in.end(), block.get());
            std::unique_ptr<uint8_t[]> separate(in_place ? nullptr : new uint8_t[4 * in.size() + 1]);
            // In place, the output starts at the first unit. A code point takes at most 4 bytes,
            // the size of its unit, so after k units at most 4 * k bytes are written; a kernel
            // that stores whole vectors must still not reach units it has not read.
            uint8_t* const out = in_place ? reinterpret_cast<uint8_t*>(block.get()) : separate.get();
            const size_t got = fn(block.get(), in.size(), out);
            if (want_fail) {
                // Only the return value is checked: what the output block holds after a refusal is
                // left open.
                CHECK_MSG(got == u::kNotScalars, "encode [%s%s] %s: accepted (n %zu)", name,
                          in_place ? ", in place" : "", what, in.size());
            } else {
                // The test for 0 comes first because data() of an empty vector may be null, and
                // memcmp must not be given a null pointer even for length 0.
                CHECK_MSG(got == want.size() && (got == 0 || std::memcmp(out, want.data(), got) == 0),
                          "encode [%s%s] %s: %zu bytes, want %zu (n %zu)", name, in_place ? ", in place" : "",
                          what, got, want.size(), in.size());
            }
        }
    }
}

void test_encode() {
    expect_encoding({}, false, "empty");
    // Each range edge alone, and in every position of 72 code points (two
    // blocks of 32, of four parts of eight each, and one block of eight),
    // among NULs, among two-byte Cyrillic and among CJK (three bytes each,
    // the output that comes closest to input not yet read when encoding in
    // place).
    const uint32_t edges[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
    // Both ends of the two surrogate halves, the first value past the last code point, and two
    // with the top bit set. The latter are negative as signed 32-bit numbers, so a signed vector
    // comparison against 0x10FFFF would let them through.
    const uint32_t faults[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x110000, 0x80000000, 0xFFFFFFFF};
    for (uint32_t filler : {uint32_t{0}, uint32_t{0x416}, uint32_t{0x4E2D}}) {
        for (size_t at = 0; at < 72; ++at) {
            for (uint32_t c : edges) {
                std::vector<uint32_t> in(72, filler);
                in[at] = c;
                expect_encoding(in, false, "edge");
            }
            for (uint32_t c : faults) {
                // One bad unit among 71 good ones must make the whole call fail, whichever
                // position or part of a block it is in.
                std::vector<uint32_t> in(72, filler);
                in[at] = c;
                expect_encoding(in, true, "surrogate or too large");
            }
        }
    }
    // Random texts of one script's mix each: ASCII, Latin, Cyrillic, CJK and
    // everything, with the odd fault.
    Gen g;
    for (int r = 0; r < 4000; ++r) {
        // Three quarters of the rounds are short, 0 to 69 units, where the remainders after the
        // blocks matter most; the others have 1000 to 3999.
        const size_t n = r < 3000 ? g.below(70) : 1000 + g.below(3000);
        const uint64_t mix = g.below(5);
        std::vector<uint32_t> in(n);
        for (auto& c : in) {
            // Drawn for every unit, also in the mixes that do not look at it, so one unit in four
            // is ASCII where a mix asks for it.
            const bool ascii = g.below(4) == 0;
            switch (mix) {
                case 0: c = static_cast<uint32_t>(g.below(0x80)); break;
                // ASCII in five of eight cases, otherwise 0xC0 to 0x23F, which takes two bytes.
                // The output is thus a mixture of one- and two-byte characters within the same
                // block.
                case 1: c = ascii || g.below(2) ? static_cast<uint32_t>(g.below(0x80)) : 0xC0 + g.below(0x180); break;
                case 2: c = ascii ? ' ' : static_cast<uint32_t>(0x400 + g.below(0x100)); break;
                case 3: c = ascii ? ' ' : static_cast<uint32_t>(0x4E00 + g.below(0x5000)); break;
                default: c = g.codepoint(); break;
            }
        }
        // The test of n comes first: an empty input has no place for a fault, and below(0) would
        // divide by zero.
        const bool fault = n && g.below(8) == 0;
        // The other units are all encodable, so this one alone decides that the input has to be
        // refused.
        if (fault) in[g.below(n)] = faults[g.below(std::size(faults))];
        expect_encoding(in, fault, "random");
    }
}

}  // namespace

// The hand-written cases for validation, score and null pattern run before the random comparison,
// so the references it relies on have been checked by then. The value of report becomes the exit
// status of the program.
int main() {
    test_empty_and_dispatch();
    test_validation_table();
    test_validation_every_offset();
    test_validation_cut_off_at_end();
    test_every_address();
    test_score_cases();
    test_histogram();
    test_ratios();
    test_null_pattern();
    test_random_against_reference();
    test_encode();
    return sable::test::report("utf8");
}
