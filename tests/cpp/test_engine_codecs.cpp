// Tests of the engine's decoders (engine/codecs.hpp) on named cases: short
// texts in each codec with their code points (as Python decodes them),
// invalid sequences, characters cut by the end, ISO-2022 escapes, the
// replacement characters of errors="replace", and the codec table. Every
// case runs again behind ASCII padding, which moves it off the start and
// through the decoders' ASCII runs. tests/test_engine_codecs.py holds the
// same decoders to Python's codecs exhaustively.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "engine/codecs.hpp"

using namespace sable::engine;

namespace {

// Runs the engine's decoders over a table of named byte strings and compares status, code points
// and positions with what the row states. test_cases hands each row to check_case bare and, where
// pads() agrees, twice more behind ASCII. The later tests use no rows: they hold the codec names,
// single-byte tables, decode_append, impossible_bytes and the output bound against decode or fixed
// values. The tests share nothing but the failure count behind CHECK, so their order is free, but
// main must call report() after them.
struct Case {
    const char* what;
    Codec codec;
    // A view into a string literal, which lives as long as the program, so the row needs no copy.
    // It may hold NUL bytes.
    std::string_view bytes;
    Errors errors;
    DecodeStatus status;
    std::u32string text;   // the code points written
    // Counted from the start of the row's own bytes; check_case adds the padding's length. ALL
    // stands for the end of the data.
    size_t consumed;       // position (as DecodeResult::consumed)
    // Compared for cut_at_end as well as invalid, and counted from the row's first byte like
    // consumed. Rows that expect ok put 0 here, which is not looked at.
    size_t error_end;      // invalid only
};

constexpr Errors S = Errors::strict;
constexpr Errors R = Errors::replace;
constexpr DecodeStatus OK = DecodeStatus::ok;
constexpr DecodeStatus BAD = DecodeStatus::invalid;
constexpr DecodeStatus CUT = DecodeStatus::cut_at_end;
// The largest size_t, which cannot be a real position in these short inputs; check_case swaps it
// for the data's size.
constexpr size_t ALL = static_cast<size_t>(-1);  // the data's size

// Takes the length explicitly because a view built from a bare pointer would stop at the first
// NUL, and the UTF-16 and UTF-32 rows are full of them.
std::string_view B(const char* s, size_t n) { return {s, n}; }
// sizeof counts the literal's closing NUL, hence the - 1. The argument must be a literal or an
// array: for a pointer, sizeof would give the pointer's size.
#define BYTES(s) B(s, sizeof(s) - 1)

// Literals are split where a hex escape meets a letter that is also a hex digit: "\x81" "c" is two
// bytes, while "\x81c" would be read as one oversized escape. Reading a row: "gbk cut" holds D6 D0
// CE, where D6 D0 is one character and CE lacks its trail byte, so consumed is 2 and error_end is
// 3.
const Case kCases[] = {
    // Single-byte codecs: a letter above 0x7F, a mark, an undefined byte.
    {"cp1252 text", Codec::cp1252, BYTES("caf\xe9 \x80 \x9c"), S, OK, U"caf\u00e9 \u20ac \u0153", ALL, 0},
    {"cp1252 undefined", Codec::cp1252, BYTES("ab\x81" "c"), S, BAD, U"ab", 2, 3},
    {"cp1252 undefined replaced", Codec::cp1252, BYTES("ab\x81\x8d" "c"), R, OK, U"ab\uFFFD\uFFFDc", ALL, 0},
    {"iso8859-1 C1", Codec::iso8859_1, BYTES("\x80\xff"), S, OK, U"\u0080\u00ff", ALL, 0},
    {"koi8-r text", Codec::koi8_r, BYTES("\xf0\xd2\xc9\xd7\xc5\xd4"), S, OK, U"Привет", ALL, 0},
    {"cp1251 text", Codec::cp1251, BYTES("\xcf\xf0\xe8\xe2\xe5\xf2"), S, OK, U"Привет", ALL, 0},
    {"iso8859-7 undefined", Codec::iso8859_7, BYTES("\xe1\xae"), S, BAD, U"α", 1, 2},
    {"cp874 text", Codec::cp874, BYTES("\xc0\xd2\xc9\xd2\xe4\xb7\xc2"), S, OK, U"ภาษาไทย", ALL, 0},
    {"mac-roman apple", Codec::mac_roman, BYTES("\xf0"), S, OK, U"\uF8FF", ALL, 0},
    {"ascii high byte", Codec::ascii, BYTES("abc\x80"), S, BAD, U"abc", 3, 4},
    {"ascii replaced", Codec::ascii, BYTES("a\x80\xff" "b"), R, OK, U"a\uFFFD\uFFFDb", ALL, 0},

    // GBK and GB2312; GB18030's four-byte sequences.
    {"gbk text", Codec::gbk, BYTES("\xd6\xd0\xce\xc4 ok"), S, OK, U"中文 ok", ALL, 0},
    {"gbk cut", Codec::gbk, BYTES("\xd6\xd0\xce"), S, CUT, U"中", 2, 3},
    {"gbk cut replaced", Codec::gbk, BYTES("\xd6\xd0\xce"), R, OK, U"中\uFFFD", ALL, 0},
    {"gbk bad trail", Codec::gbk, BYTES("\xd6 x"), S, BAD, U"", 0, 1},
    {"gbk bad trail replaced", Codec::gbk, BYTES("\xd6 x"), R, OK, U"\uFFFD x", ALL, 0},
    {"gbk ascii trail", Codec::gbk, BYTES("\x81\x40"), S, OK, U"\u4E02", ALL, 0},
    {"gbk lone 0x80 at end", Codec::gbk, BYTES("a\x80"), S, CUT, U"a", 1, 2},
    {"gb2312 text", Codec::gb2312, BYTES("\xd6\xd0\xce\xc4"), S, OK, U"中文", ALL, 0},
    {"gb2312 no gbk row", Codec::gb2312, BYTES("\x81\x40"), S, BAD, U"", 0, 1},
    {"gb18030 U+0080", Codec::gb18030, BYTES("\x81\x30\x81\x30"), S, OK, U"\u0080", ALL, 0},
    {"gb18030 U+FFFF", Codec::gb18030, BYTES("\x84\x31\xa4\x39"), S, OK, U"\uFFFF", ALL, 0},
    {"gb18030 past the BMP's", Codec::gb18030, BYTES("\x84\x31\xa5\x30"), S, BAD, U"", 0, 1},
    {"gb18030 U+10000", Codec::gb18030, BYTES("\x90\x30\x81\x30"), S, OK, U"\U00010000", ALL, 0},
    {"gb18030 U+10FFFF", Codec::gb18030, BYTES("\xe3\x32\x9a\x35"), S, OK, U"\U0010FFFF", ALL, 0},
    {"gb18030 past U+10FFFF", Codec::gb18030, BYTES("\xe3\x32\x9a\x36"), S, BAD, U"", 0, 1},
    {"gb18030 four-byte cut", Codec::gb18030, BYTES("a\x81\x30\x81"), S, CUT, U"a", 1, 4},
    {"gb18030 four-byte lead 0x80", Codec::gb18030, BYTES("\x80\x30\x81\x30"), R, OK, U"\uFFFD0\uFFFD", ALL, 0},
    {"gb18030 two-byte", Codec::gb18030, BYTES("\xd6\xd0"), S, OK, U"中", ALL, 0},

    // Big5 and CP950.
    {"big5 text", Codec::big5, BYTES("\xa4\xa4\xa4\xe5"), S, OK, U"中文", ALL, 0},
    {"big5 undefined", Codec::big5, BYTES("\xa3\xe1"), S, BAD, U"", 0, 1},
    {"cp950 euro", Codec::cp950, BYTES("\xa3\xe1"), S, OK, U"\u20AC", ALL, 0},

    // Shift_JIS, CP932, EUC-JP.
    {"shift_jis text", Codec::shift_jis, BYTES("\x93\xfa\x96\x7b\xb1"), S, OK, U"日本\uFF71", ALL, 0},
    {"shift_jis 0x80 alone is invalid, not cut", Codec::shift_jis, BYTES("a\x80"), S, BAD, U"a", 1, 2},
    {"shift_jis lead cut", Codec::shift_jis, BYTES("a\x93"), S, CUT, U"a", 1, 2},
    {"cp932 bytes alone", Codec::cp932, BYTES("\x80\xa0\xfd"), S, OK, U"\u0080\uF8F0\uF8F1", ALL, 0},
    {"cp932 NEC row", Codec::cp932, BYTES("\x87\x40"), S, OK, U"\u2460", ALL, 0},
    {"euc_jp text", Codec::euc_jp, BYTES("\xc6\xfc\xcb\xdc"), S, OK, U"日本", ALL, 0},
    {"euc_jp half-width kana", Codec::euc_jp, BYTES("\x8e\xb1"), S, OK, U"\uFF71", ALL, 0},
    {"euc_jp JIS X 0212", Codec::euc_jp, BYTES("\x8f\xb0\xa1"), S, OK, U"\u4E02", ALL, 0},
    {"euc_jp JIS X 0212 cut", Codec::euc_jp, BYTES("\x8f\xb0"), S, CUT, U"", 0, 2},
    {"euc_jp JIS X 0212 undefined", Codec::euc_jp, BYTES("\x8f\xa1\xa1"), R, OK, U"\uFFFD\u3000", ALL, 0},

    // EUC-KR and CP949, with EUC-KR's make-up sequences.
    {"euc_kr text", Codec::euc_kr, BYTES("\xc7\xd1\xb1\xb9"), S, OK, U"한국", ALL, 0},
    {"euc_kr make-up", Codec::euc_kr, BYTES("\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xd4"), S, OK, U"가", ALL, 0},
    {"euc_kr make-up with a final", Codec::euc_kr, BYTES("\xa4\xd4\xa4\xbe\xa4\xd3\xa4\xbe"), S, OK, U"힣", ALL, 0},
    {"euc_kr make-up cut", Codec::euc_kr, BYTES("\xa4\xd4\xa4\xa1"), S, CUT, U"", 0, 4},
    {"euc_kr filler alone", Codec::euc_kr, BYTES("\xa4\xd4" "abcdef"), S, BAD, U"", 0, 1},
    // Refused, its first byte replaced, the rest read again in pairs.
    {"euc_kr no such make-up", Codec::euc_kr, BYTES("\xa4\xd4\xa4\xbf\xa4\xbf\xa4\xd4"), R, OK,
     U"\uFFFD\u6E21\uC5D8\uC5D8\uFFFD", ALL, 0},
    {"cp949 filler", Codec::cp949, BYTES("\xa4\xd4"), S, OK, U"\u3164", ALL, 0},
    {"cp949 extension", Codec::cp949, BYTES("\x81\x41"), S, OK, U"\uAC02", ALL, 0},
    {"euc_kr no extension", Codec::euc_kr, BYTES("\x81\x41"), S, BAD, U"", 0, 1},

    // ISO-2022-JP: designations, cut escapes, escapes of charsets it lacks,
    // escapes that are not ISO-2022's (passed through to their final byte).
    {"iso2022_jp text", Codec::iso2022_jp, BYTES("\x1b$B\x46\x7c\x4b\x5c\x1b(B jp"), S, OK, U"日本 jp", ALL, 0},
    {"iso2022_jp 1978", Codec::iso2022_jp, BYTES("\x1b$@\x30\x21"), S, OK, U"亜", ALL, 0},
    {"iso2022_jp revision prefix", Codec::iso2022_jp, BYTES("\x1b&@\x1b$B\x30\x21"), S, OK, U"亜", ALL, 0},
    {"iso2022_jp Roman", Codec::iso2022_jp, BYTES("\x1b(J\\~a"), S, OK, U"\u00A5\u203Ea", ALL, 0},
    {"iso2022_jp escape cut", Codec::iso2022_jp, BYTES("ab\x1b$"), S, CUT, U"ab", 2, 4},
    {"iso2022_jp ESC cut", Codec::iso2022_jp, BYTES("ab\x1b"), S, CUT, U"ab", 2, 3},
    {"iso2022_jp pair cut", Codec::iso2022_jp, BYTES("\x1b$B\x30"), S, CUT, U"", 3, 4},
    {"iso2022_jp GB2312", Codec::iso2022_jp, BYTES("\x1b$A\x30\x21"), S, BAD, U"", 0, 3},
    {"iso2022_jp GB2312 replaced", Codec::iso2022_jp, BYTES("\x1b$A\x30\x21"), R, OK, U"\uFFFD0!", ALL, 0},
    {"iso2022_jp katakana", Codec::iso2022_jp, BYTES("\x1b(I\x31"), S, BAD, U"", 0, 3},
    {"iso2022_jp not an escape", Codec::iso2022_jp, BYTES("\x1bx\xff" "A\xff"), R, OK, U"\x1bx\u00FFA\uFFFD", ALL, 0},
    // A bad pair is replaced whole; the "a" after it is cut, as half a pair.
    {"iso2022_jp bad pair", Codec::iso2022_jp, BYTES("\x1b$B\x21\x7f" "a"), R, OK, U"\uFFFD\uFFFD", ALL, 0},
    {"iso2022_jp controls in JIS X 0208", Codec::iso2022_jp, BYTES("\x1b$B\x30\x21\n\x30\x21"), S, OK,
     U"亜\n亜", ALL, 0},
    {"iso2022_jp 8-bit", Codec::iso2022_jp, BYTES("a\x80"), S, BAD, U"a", 1, 2},
    {"iso2022_jp no final byte", Codec::iso2022_jp, BYTES("\x1b$0123456789abcdef"), S, BAD, U"", 0, 1},

    // ISO-2022-KR: shifts, a line feed ends a shift.
    {"iso2022_kr text", Codec::iso2022_kr, BYTES("\x1b$)C\x0e\x47\x51\x0f ko"), S, OK, U"한 ko", ALL, 0},
    {"iso2022_kr line feed", Codec::iso2022_kr, BYTES("\x1b$)C\x0e\x30\x21\n\x30\x21"), S, OK, U"가\n0!", ALL, 0},
    {"iso2022_kr shift without a designation", Codec::iso2022_kr, BYTES("\x0e\x30\x21\x0f"), S, OK, U"0!", ALL, 0},
    {"iso2022_kr JIS", Codec::iso2022_kr, BYTES("\x1b$B\x30\x21"), S, BAD, U"", 0, 3},

    // UTF-8: Python's maximal-subpart errors and its cut characters.
    {"utf-8 text", Codec::utf_8, BYTES("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), S, OK, U"aé€\U0001F600", ALL, 0},
    {"utf-8 surrogate", Codec::utf_8, BYTES("\xed\xa0\x80"), S, BAD, U"", 0, 1},
    {"utf-8 surrogate replaced", Codec::utf_8, BYTES("\xed\xa0\x80"), R, OK, U"\uFFFD\uFFFD\uFFFD", ALL, 0},
    {"utf-8 overlong", Codec::utf_8, BYTES("\xc0\xaf"), R, OK, U"\uFFFD\uFFFD", ALL, 0},
    {"utf-8 bad third byte", Codec::utf_8, BYTES("\xe2\x82" "a"), S, BAD, U"", 0, 2},
    {"utf-8 bad fourth byte", Codec::utf_8, BYTES("\xf0\x9f\x98" "a"), R, OK, U"\uFFFDa", ALL, 0},
    {"utf-8 beyond U+10FFFF", Codec::utf_8, BYTES("\xf4\x90\x80\x80"), S, BAD, U"", 0, 1},
    {"utf-8 cut", Codec::utf_8, BYTES("ab\xf0\x9f\x98"), S, CUT, U"ab", 2, 5},
    {"utf-8 cut replaced", Codec::utf_8, BYTES("ab\xf0\x9f\x98"), R, OK, U"ab\uFFFD", ALL, 0},
    {"utf-8 cut surrogate start", Codec::utf_8, BYTES("ab\xed\xa0"), S, CUT, U"ab", 2, 3},
    {"utf-8 cut bad start", Codec::utf_8, BYTES("ab\xf4\x90"), S, BAD, U"ab", 2, 3},
    {"utf-8-sig BOM", Codec::utf_8_sig, BYTES("\xef\xbb\xbf" "ab"), S, OK, U"ab", ALL, 0},
    {"utf-8-sig error after BOM", Codec::utf_8_sig, BYTES("\xef\xbb\xbf" "a\xff"), S, BAD, U"a", 4, 5},

    // UTF-16 and UTF-32.
    {"utf-16-le pair", Codec::utf_16_le, BYTES("a\x00\x3d\xd8\x00\xde"), S, OK, U"a\U0001F600", ALL, 0},
    {"utf-16-le low surrogate first", Codec::utf_16_le, BYTES("\x00\xdc" "a\x00"), R, OK, U"\uFFFDa", ALL, 0},
    {"utf-16-le high surrogate alone", Codec::utf_16_le, BYTES("\x00\xd8" "a\x00"), S, BAD, U"", 0, 2},
    {"utf-16-le pair cut", Codec::utf_16_le, BYTES("a\x00\x3d\xd8\x00"), S, CUT, U"a", 2, 5},
    {"utf-16-le odd byte", Codec::utf_16_le, BYTES("a\x00" "b"), R, OK, U"a\uFFFD", ALL, 0},
    {"utf-16-be", Codec::utf_16_be, BYTES("\x00" "a\xd8\x3d\xde\x00"), S, OK, U"a\U0001F600", ALL, 0},
    {"utf-16 BOM big", Codec::utf_16, BYTES("\xfe\xff\x00" "a"), S, OK, U"a", ALL, 0},
    {"utf-16 BOM little", Codec::utf_16, BYTES("\xff\xfe" "a\x00"), S, OK, U"a", ALL, 0},
    {"utf-16 BOM cut", Codec::utf_16, BYTES("\xff\xfe" "a\x00" "b"), S, CUT, U"a", 4, 5},
    {"utf-32-le", Codec::utf_32_le, BYTES("\x00\xf6\x01\x00"), S, OK, U"\U0001F600", ALL, 0},
    {"utf-32-le surrogate", Codec::utf_32_le, BYTES("\x00\xd8\x00\x00"), S, BAD, U"", 0, 4},
    {"utf-32-le beyond", Codec::utf_32_le, BYTES("\x00\x00\x11\x00" "a\x00\x00\x00"), R, OK, U"\uFFFDa", ALL, 0},
    {"utf-32-be cut", Codec::utf_32_be, BYTES("\x00\x00\x00" "a\x00\x00"), S, CUT, U"a", 4, 6},
    {"utf-32 BOM", Codec::utf_32, BYTES("\x00\x00\xfe\xff\x00\x00\x00" "a"), S, OK, U"a", ALL, 0},
};

// Lists code points as text for failure messages, so that unprintable or look-alike characters can
// be told apart: "a" followed by U+FFFD gives "U+0041 U+FFFD ".
std::string show(const std::u32string& s) {
    std::string out;
    // Even a corrupt 32-bit value fits: "U+", eight hex digits, a space and the closing NUL take
    // 12 bytes.
    char buf[16];
    for (char32_t c : s) {
        std::snprintf(buf, sizeof buf, "U+%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// Decodes one row behind the given padding and checks the result field by field. The padding must
// be ASCII that the codec decodes to itself, which pads() decides; an empty padding suits every
// codec. A failed comparison does not stop the later ones, so one wrong row may print several
// lines.
void check_case(const Case& c, std::string_view padding) {
    std::string data(padding);
    data += c.bytes;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // One slot per input byte is enough room, since no codec yields more code points than bytes;
    // test_output_bound holds the decoders to that.
    std::u32string out(data.size(), U'\0');
    const DecodeResult r = decode(c.codec, {bytes, data.size()}, out.data(), c.errors);
    // Drops the unused slots. Without this the zeros left after the last code point would make the
    // comparison with want fail.
    out.resize(r.written);
    std::u32string want;
    // Each padding character widens to one code point, which is right for ASCII only.
    for (char ch : padding) want += static_cast<char32_t>(ch);
    want += c.text;
    // With the 18-byte padding, "gbk cut" expects 18 + 2 = 20 here and an error end of 18 + 3 =
    // 21.
    const size_t consumed = c.consumed == ALL ? data.size() : padding.size() + c.consumed;
    CHECK_MSG(r.status == c.status, "%s (padding %zu): status %d", c.what, padding.size(), int(r.status));
    // The string show() returns lives until the end of the printing statement, so passing its
    // c_str() is valid. It is built only when the check fails.
    CHECK_MSG(out == want, "%s (padding %zu): got %s", c.what, padding.size(), show(out).c_str());
    CHECK_MSG(r.consumed == consumed, "%s (padding %zu): consumed %zu", c.what, padding.size(), r.consumed);
    // error_end is compared just for the two statuses that report a faulty or unfinished sequence.
    if (c.status == BAD || c.status == CUT) {
        const size_t end = padding.size() + c.error_end;
        CHECK_MSG(r.error_end == end, "%s (padding %zu): error end %zu", c.what, padding.size(), r.error_end);
    }
    if (c.errors == R) {
        size_t replacements = 0;
        // Takes the expected count from the row's text, adding 1 for each U+FFFD. This holds as
        // long as no row in replace mode encodes a genuine U+FFFD in its bytes; such a row would
        // be counted wrongly.
        for (char32_t ch : c.text) replacements += ch == 0xFFFD;
        CHECK_MSG(r.replaced == replacements, "%s: %zu replaced", c.what, r.replaced);
    }
}

// Tells whether a row may run behind ASCII padding without changing what its own bytes mean.
bool pads(Codec codec) {
    // ASCII before the case is that ASCII text in these codecs; the UTF-16
    // and UTF-32 forms, ISO-2022's state and the BOM forms are left alone.
    const CodecInfo& info = codec_info(codec);
    // utf-8-sig is left out by name because its BOM is a signature only at the very start; behind
    // padding, EF BB BF would decode as a character.
    return info.ascii_compatible && codec != Codec::utf_8_sig;
}

void test_cases() {
    for (const Case& c : kCases) {
        check_case(c, "");
        if (pads(c.codec)) {
            // These 18 bytes make two full runs of 8 with 2 bytes left over, so the row begins
            // partway into a run.
            check_case(c, "0123456789abcdefg ");  // past the 8-byte ASCII runs
            // A single byte is too short for a run and moves the row to an odd offset.
            check_case(c, "x");
        }
    }
}

// Walks the codec ids from 0 to kCodecCount - 1, so the enum must stay without gaps. Each name
// must lead back to the id it came from.
void test_codec_table() {
    for (unsigned i = 0; i < kCodecCount; ++i) {
        const Codec codec = static_cast<Codec>(i);
        const auto found = codec_named(codec_name(codec));
        // found is tested first because it may hold no codec, and reading it then would be
        // undefined.
        CHECK_MSG(found && *found == codec, "%s names codec %u", codec_name(codec), i);
        // The single-byte codecs must come first in the enum, and no others among them. Loops in
        // the tests below run up to kSingleByteCodecs and depend on this order.
        CHECK((codec_info(codec).kind == CodecKind::single_byte) == (i < kSingleByteCodecs));
    }
    // Lookup is by exact name: neither this alias nor the upper-case spelling below finds a codec.
    CHECK(!codec_named("latin_1"));
    CHECK(!codec_named("UTF-8"));
    CHECK(!codec_named(""));
    CHECK(codec_info(Codec::gb18030).kind == CodecKind::multi_byte);
    CHECK(codec_info(Codec::iso2022_kr).kind == CodecKind::stateful);
    // After an escape, bytes below 0x80 are halves of pairs here: in the table, 46 7C following
    // ESC $ B is one kanji.
    CHECK(!codec_info(Codec::iso2022_jp).ascii_compatible);
    CHECK(!codec_info(Codec::utf_16_le).ascii_compatible);
    CHECK(codec_info(Codec::utf_8).ascii_compatible);
}

// Checks the lookup tables on known points, then compares them with what decode really does for
// every high byte.
void test_single_byte_tables() {
    CHECK(single_byte_point(Codec::cp1252, 0x80) == 0x20AC);
    CHECK(single_byte_point(Codec::cp1252, 0x81) == kUndefined);
    CHECK(single_byte_point(Codec::koi8_r, 0xC1) == 0x0430);
    // A multi-byte codec has no single-byte table, so even a plain ASCII letter gives kUndefined,
    // and the request for the whole table below gives a null pointer.
    CHECK(single_byte_point(Codec::gbk, 0x41) == kUndefined);  // not single-byte
    CHECK(single_byte_points(Codec::utf_8) == nullptr);
    // The lower half of every single-byte codec must be ASCII unchanged.
    for (unsigned b = 0; b < 0x80; ++b)
        for (unsigned i = 0; i < kSingleByteCodecs; ++i)
            CHECK(single_byte_point(static_cast<Codec>(i), static_cast<uint8_t>(b)) == b);
    CHECK(single_byte_undefined(Codec::cp1252).has(0x81));
    CHECK(!single_byte_undefined(Codec::cp1252).has(0x80));
    // Undefined and control are separate sets: 0x81 has no character in cp1252, so it is no
    // control there, whereas iso8859-1 maps 0x80 to 0x9F to the C1 controls.
    CHECK(!single_byte_controls(Codec::cp1252).has(0x81));
    CHECK(single_byte_controls(Codec::iso8859_1).has(0x80));
    CHECK(single_byte_controls(Codec::iso8859_1).has(0x9F));
    // 0x9F above and 0xA0 here pin the upper edge of the C1 range.
    CHECK(!single_byte_controls(Codec::iso8859_1).has(0xA0));
    CHECK(!single_byte_controls(Codec::iso8859_1).has(0x41));
    CHECK(single_byte_undefined(Codec::iso8859_8).has(0xFF));
    // Each undefined byte is one the decoder refuses, and only those.
    for (unsigned i = 0; i < kSingleByteCodecs; ++i) {
        const Codec codec = static_cast<Codec>(i);
        // Starts at 0x80 because the loop above has already covered the lower half.
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const uint8_t byte = static_cast<uint8_t>(b);
            // One byte yields at most one code point, so one slot is enough.
            char32_t out[1];
            const DecodeResult r = decode(codec, {&byte, 1}, out, Errors::strict);
            // Comparing the two truth values catches a mismatch both ways: a byte listed as
            // undefined that decodes, and a refused byte missing from the set.
            CHECK((r.status == DecodeStatus::invalid) == single_byte_undefined(codec).has(byte));
        }
    }
}

// Checks that decode_append adds after what the container already holds, for both a u32string and
// a vector of uint32_t, and that the container ends at the last code point written.
void test_append() {
    const std::string_view gbk = "\xd6\xd0\xce\xc4";
    const std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(gbk.data()), gbk.size()};
    std::u32string text = U"> ";
    DecodeResult r = decode_append(Codec::gbk, bytes, text, Errors::strict);
    CHECK(r.status == DecodeStatus::ok && text == U"> 中文");
    // The starting values 1 and 2 would show it if the call overwrote or cleared earlier content.
    std::vector<uint32_t> points{1, 2};
    // The first three bytes are D6 D0 CE: one whole character, U+4E2D, and a lead byte without its
    // trail. Strict decoding therefore stops at position 2.
    r = decode_append(Codec::gbk, bytes.first(3), points, Errors::strict);
    CHECK(r.status == DecodeStatus::cut_at_end && r.consumed == 2);
    CHECK((points == std::vector<uint32_t>{1, 2, 0x4E2D}));
    // points is not reset, so the same three bytes add U+4E2D a second time, and the cut lead byte
    // now becomes U+FFFD.
    r = decode_append(Codec::gbk, bytes.first(3), points, Errors::replace);
    CHECK(r.status == DecodeStatus::ok && r.replaced == 1);
    CHECK((points == std::vector<uint32_t>{1, 2, 0x4E2D, 0x4E2D, 0xFFFD}));
    std::u32string empty;
    // Empty input is a success that writes nothing, not a cut character.
    r = decode_append(Codec::utf_16_le, {}, empty, Errors::strict);
    CHECK(r.status == DecodeStatus::ok && empty.empty() && r.written == 0);
}

// Strictly decodes a short byte list. out is scratch space that callers pass again and again to
// spare an allocation; it keeps one slot per input byte, so the number of code points is in the
// result's written, not in out.size().
DecodeResult decode_bytes(Codec codec, std::initializer_list<uint8_t> bytes, std::vector<uint32_t>& out) {
    const std::vector<uint8_t> data(bytes);
    out.assign(data.size(), 0);
    return decode(codec, data, out.data(), Errors::strict);
}

// A byte that impossible_bytes names is in no character: with any other byte
// before or after it, it does not decode (nor in EUC-JP's triples); every
// other byte of a single- or double-byte codec is a character alone or half
// of a pair (or in a triple).
void test_impossible_bytes() {
    std::vector<uint32_t> out;
    // Takes in the ten ids that follow the single-byte codecs as well, so a codec added or moved
    // in the enum can change which ones are tested here.
    for (unsigned i = 0; i < kSingleByteCodecs + 10; ++i) {
        const Codec codec = static_cast<Codec>(i);
        const ByteSet impossible = impossible_bytes(codec);
        for (unsigned v = 0; v < 256; ++v) {
            const uint8_t b = static_cast<uint8_t>(v);
            // A byte that is a character by itself needs no search for a partner, which skips the
            // inner loop.
            bool found = decode_bytes(codec, {b}, out).status == DecodeStatus::ok;
            for (unsigned u = 0; u < 256 && !found; ++u) {
                const uint8_t a = static_cast<uint8_t>(u);
                // Tries b as trail byte and as lead byte. Both calls write to the same out, which
                // does no harm because only their results are read. Asking for written == 1 makes
                // sure the two bytes form one character together.
                for (const DecodeResult r : {decode_bytes(codec, {a, b}, out), decode_bytes(codec, {b, a}, out)})
                    found = found || (r.status == DecodeStatus::ok && r.written == 1);
                // EUC-JP also has three-byte characters led by 0x8F, such as 8F B0 A1. b is tried
                // as the second, the third and the first byte; without the last form, 0x8F itself
                // would look impossible.
                if (codec == Codec::euc_jp) {
                    for (const DecodeResult r : {decode_bytes(codec, {0x8F, a, b}, out),
                                                 decode_bytes(codec, {0x8F, b, a}, out),
                                                 decode_bytes(codec, {b, 0xB0, a}, out)})
                        found = found || (r.status == DecodeStatus::ok && r.written == 1);
                }
            }
            // Both are bool, so != demands that exactly one holds: the byte is in some character
            // or it is in the set.
            CHECK_MSG(found != impossible.has(b), "%s: byte %02X is %s", codec_name(codec), v,
                      found ? "in a character" : "in none");
        }
    }
    // UTF-8 is checked apart, with a few fixed sequences, because bytes in pairs would not reach
    // its longer characters.
    const ByteSet utf8 = impossible_bytes(Codec::utf_8);
    for (unsigned v = 0; v < 256; ++v) {
        const uint8_t b = static_cast<uint8_t>(v);
        // For a byte below 0xC0 this is false, so the check below demands that the set does not
        // hold it: it is ASCII or a continuation byte.
        const bool lead_only = v >= 0xC0;  // no continuation byte either way
        // The second bytes 80, 90 and A0 are needed because some leads restrict what follows: E0
        // wants A0 or more, ED refuses A0, F0 wants 90 or more and F4 refuses 90. F0, for example,
        // fails with 80 but decodes as F0 90 80 80. No sequence decodes for C0, C1 or F5 to FF, so
        // those are the bytes the set must hold.
        const bool decodes = decode_bytes(Codec::utf_8, {b, 0x80, 0x80, 0x80}, out).status == DecodeStatus::ok ||
                             decode_bytes(Codec::utf_8, {b, 0x90, 0x80, 0x80}, out).status == DecodeStatus::ok ||
                             decode_bytes(Codec::utf_8, {b, 0xA0, 0x80}, out).status == DecodeStatus::ok ||
                             decode_bytes(Codec::utf_8, {b, 0x80, 0x80}, out).status == DecodeStatus::ok ||
                             decode_bytes(Codec::utf_8, {b, 0x80}, out).status == DecodeStatus::ok ||
                             decode_bytes(Codec::utf_8, {0xC2, b}, out).status == DecodeStatus::ok;
        CHECK_MSG(utf8.has(b) == (lead_only && !decodes), "utf-8: byte %02X", v);
    }
    CHECK(impossible_bytes(Codec::ascii).has(0x80) && !impossible_bytes(Codec::ascii).has(0x7F));
    // The set must be empty for these. Any byte value can be half of a UTF-16 unit, and the table
    // shows ISO-2022-JP passing FF through after an unknown escape.
    for (const Codec codec : {Codec::iso2022_jp, Codec::utf_16_le, Codec::utf_32})
        for (unsigned v = 0; v < 256; ++v) CHECK(!impossible_bytes(codec).has(static_cast<uint8_t>(v)));
}

// Code points never outnumber bytes: the output's room is data.size().
void test_output_bound() {
    std::string data;
    // Each byte value once, in rising order, so every codec meets leads, trails and undefined
    // bytes.
    for (unsigned b = 0; b < 256; ++b) data += static_cast<char>(b);
    data += "\x1b" "x";  // ISO-2022 passing an escape through
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (unsigned i = 0; i < kCodecCount; ++i) {
        // The extra last slot is a guard. 0xABCDEF lies above U+10FFFF, so no decoded character
        // can equal it by chance, and a changed value means a write past the room.
        std::vector<uint32_t> out(data.size() + 1, 0xABCDEF);
        // Replace mode reads on past faults and writes a code point for them, so the whole input
        // is used; strict mode would stop at the first fault.
        const DecodeResult r = decode(static_cast<Codec>(i), {bytes, data.size()}, out.data(), Errors::replace);
        // Checks the reported count and the guard slot separately, since a decoder could report a
        // fitting count and still have written too far.
        CHECK_MSG(r.written <= data.size() && out[data.size()] == 0xABCDEF, "%s writes past its room",
                  codec_name(static_cast<Codec>(i)));
    }
}

}  // namespace

int main() {
    test_cases();
    test_codec_table();
    test_single_byte_tables();
    test_append();
    test_impossible_bytes();
    test_output_bound();
    // Gives 1 if any check above failed and 0 otherwise, which is how a test runner sees the
    // outcome.
    return sable::test::report("test_engine_codecs");
}
