// The codecs the engine decodes, with Python's semantics: the text of
// bytes.decode(codec) (strict) or bytes.decode(codec, errors="replace"),
// character for character, and where strict decoding stops. The legacy
// codecs decode from tables that tools/gen_codec_tables.py derives from
// Python's own codecs (codec_tables.inc); the control flow of each decoder
// (how many bytes a lead needs, how many an error covers) is Python's.
// Pure C++: no Python, no exceptions, no allocation but the output's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sable::engine {

// In the order of the decision's codec numbers (decide.hpp): the legacy
// codecs in sable's order of preference (sable/_codecs.py LEGACY), the two
// ISO-2022 codecs, ASCII and the Unicode forms.
enum class Codec : uint8_t {
    cp1252, iso8859_1, iso8859_15, cp1250, iso8859_2, cp1251, koi8_r, koi8_u, iso8859_5,
    cp866, mac_cyrillic, cp1253, iso8859_7, cp1254, iso8859_9, cp1257, iso8859_13,
    iso8859_4, cp1255, iso8859_8, cp1256, iso8859_6, cp874, tis_620, cp1258, cp850, cp437,
    mac_roman,
    gb18030, gbk, gb2312, big5, cp950, cp932, shift_jis, euc_jp, cp949, euc_kr,
    iso2022_jp, iso2022_kr,
    ascii, utf_8, utf_8_sig,
    utf_16,  // byte order from its BOM (the host's without one), as Python's "utf-16"
    utf_16_le, utf_16_be,
    utf_32,  // likewise
    utf_32_le, utf_32_be,
};
inline constexpr unsigned kCodecCount = 49;
inline constexpr unsigned kSingleByteCodecs = 28;  // cp1252 .. mac_roman

enum class CodecKind : uint8_t {
    single_byte,  // one byte, one character (or undefined)
    multi_byte,   // characters of one to four bytes (GB18030 to four, EUC-KR's make-ups eight)
    stateful,     // ISO-2022: escapes switch the charset
    unicode,      // ASCII, UTF-8, UTF-16, UTF-32
};

struct CodecInfo {
    const char* name;       // Python's canonical name (codecs.lookup(name).name)
    CodecKind kind;
    // Where a character starts, a byte below 0x80 is that character (in the
    // double-byte codecs such a byte may still be a second byte); ISO-2022,
    // UTF-16 and UTF-32 are not.
    bool ascii_compatible;
};

const CodecInfo& codec_info(Codec codec) noexcept;
inline const char* codec_name(Codec codec) noexcept { return codec_info(codec).name; }
// The codec of a canonical name, as codec_info gives it; nullopt for any other.
std::optional<Codec> codec_named(std::string_view name) noexcept;

// ---- single-byte tables ----

// The code point of byte b in a single-byte codec; kUndefined where the
// codec has no character for it.
inline constexpr uint16_t kUndefined = 0xFFFF;
uint16_t single_byte_point(Codec codec, uint8_t b) noexcept;
// The 256 code points of a single-byte codec.
const uint16_t* single_byte_points(Codec codec) noexcept;
// Masks over the high bytes (bit b - 0x80 of word (b - 0x80) / 64): those a
// single-byte codec leaves undefined, and those it decodes to C1 controls.
// Real text holds neither.
struct HighByteMask {
    uint64_t words[2];
    bool has(uint8_t b) const noexcept {
        return b >= 0x80 && (words[(b - 0x80) >> 6] >> ((b - 0x80) & 63) & 1);
    }
};
HighByteMask single_byte_undefined(Codec codec) noexcept;
HighByteMask single_byte_controls(Codec codec) noexcept;

// ---- bytes that rule a codec out ----

// A set of bytes: bit b % 64 of word b / 64.
struct ByteSet {
    uint64_t words[4];
    bool has(uint8_t b) const noexcept { return words[b >> 6] >> (b & 63) & 1; }
};

// The bytes that no character of a codec holds: data with one of them, but
// for its last kLongestCut bytes, does not decode strictly (not even with a
// character cut by the end left out), so the codec is ruled out without
// decoding. Single-byte codecs: their undefined bytes; ASCII: 0x80-0xFF;
// UTF-8: C0, C1, F5-FF. None for ISO-2022 (an escape it does not know passes
// any byte through), UTF-16 and UTF-32.
ByteSet impossible_bytes(Codec codec) noexcept;
// The most bytes of a character cut by the end that can hold an impossible
// byte (EUC-KR's eight-byte make-up sequence less its last byte).
inline constexpr size_t kLongestCut = 7;

// ---- decoding ----

enum class Errors : uint8_t {
    strict,   // stop at the first error
    replace,  // U+FFFD for each error, where Python's errors="replace" puts one
};

enum class DecodeStatus : uint8_t {
    ok,          // all of the data decoded (with replace: always, replacements counted)
    invalid,     // strict: a sequence the codec does not decode; the text so far is written
    cut_at_end,  // strict: all but a character cut by the end decoded (see decode)
    no_memory,   // the output could not grow (the container overloads only)
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::ok;
    size_t written = 0;      // code points written
    // ok: the data's size. invalid: where the error starts. cut_at_end: where
    // the cut character starts (the bytes after it are the decoder's pending ones).
    size_t consumed = 0;
    // invalid and cut_at_end: where the error that bytes.decode raises ends,
    // as UnicodeDecodeError.end (for a cut character the data's size, but for
    // UTF-8's cut ED A0-BF, an error of one byte to a full decode). For
    // utf-8-sig both positions count from the data's start, the BOM included.
    size_t error_end = 0;
    size_t replaced = 0;     // replace: U+FFFD written for errors
};

// Python's incremental decoders keep at most this many bytes pending: a CJK
// or ISO-2022 decoder given a longer cut tail with final=False raises
// UnicodeError("pending buffer overflow") instead of returning the text.
inline constexpr size_t kMaxPending = 8;

// Decodes `data` as Python's bytes.decode(codec, errors) does, writing one
// code point per 32-bit unit to `out`, which has room for data.size() of
// them (no codec gives more code points than bytes).
//
// Strict: ok, or invalid where bytes.decode raises, unless every byte before
// the failing character decodes and that character is only cut by the end
// of the data: then cut_at_end, with the text before it. That is what
// Python's incremental decoder returns for decode(data, final=False), which
// sable's decode_prefix falls back on: a character cut at the end is left
// out, not held against the codec. (One case is cut there and not in a full
// decode: UTF-8 ED A0-BF at the end, a surrogate's first bytes. One is not:
// "utf-16" and "utf-32" without a BOM, whose incremental decoders want one.)
//
// Replace: always ok, the text of errors="replace".
DecodeResult decode(Codec codec, std::span<const uint8_t> data, char32_t* out,
                    Errors errors) noexcept;
DecodeResult decode(Codec codec, std::span<const uint8_t> data, uint32_t* out,
                    Errors errors) noexcept;

// The same, appending to a container (grown once, by data.size(), then
// trimmed to what was written); no_memory when it cannot grow.
DecodeResult decode_append(Codec codec, std::span<const uint8_t> data, std::u32string& out,
                           Errors errors) noexcept;
DecodeResult decode_append(Codec codec, std::span<const uint8_t> data,
                           std::vector<uint32_t>& out, Errors errors) noexcept;

}  // namespace sable::engine
