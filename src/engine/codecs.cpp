// The decoders behind codecs.hpp. Each follows the control flow of Python's
// own decoder for its codec (which byte needs how many more, how many bytes
// an error covers, where errors="replace" resumes), so that its output and
// its stops are Python's; the characters come from codec_tables.inc.
#include "engine/codecs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

namespace sable::engine {

namespace tables {
// The row of a first byte: `count` second bytes from `first` on, whose code
// points start at kPool[offset] (kUndefined: no character); in a
// double-byte codec's table, the byte's kind too (ByteKind).
struct Row {
    uint32_t offset;
    uint16_t count;
    uint8_t first;
    uint8_t kind;
};
// The fields take 4 + 2 + 1 + 1 bytes with no padding. The tables are included below the struct,
// inside this namespace, because their rows are arrays of Row.
static_assert(sizeof(Row) == 8);
#include "engine/codec_tables.inc"
}  // namespace tables

namespace {

using tables::Row;

// These checks pin the layout that the index arithmetic below relies on: the single-byte codecs
// come first, the ten double-byte codecs follow, and utf_32_be is last. A codec added elsewhere in
// the enum would shift the offsets into the tables.
static_assert(tables::kSingleByteCount == kSingleByteCodecs);
static_assert(tables::kDoubleByteCount == 10);
static_assert(static_cast<unsigned>(Codec::utf_32_be) + 1 == kCodecCount);

constexpr CodecKind kSingle = CodecKind::single_byte;
constexpr CodecKind kMulti = CodecKind::multi_byte;

// Indexed by the enum's value, so the order of the entries carries meaning. names_match() checks
// the single-byte and double-byte names at compile time; the stateful and Unicode entries after
// them have no such check and must be kept in step with the enum by hand.
constexpr CodecInfo kInfo[kCodecCount] = {
    {"cp1252", kSingle, true}, {"iso8859-1", kSingle, true}, {"iso8859-15", kSingle, true},
    {"cp1250", kSingle, true}, {"iso8859-2", kSingle, true}, {"cp1251", kSingle, true},
    {"koi8-r", kSingle, true}, {"koi8-u", kSingle, true}, {"iso8859-5", kSingle, true},
    {"cp866", kSingle, true}, {"mac-cyrillic", kSingle, true}, {"cp1253", kSingle, true},
    {"iso8859-7", kSingle, true}, {"cp1254", kSingle, true}, {"iso8859-9", kSingle, true},
    {"cp1257", kSingle, true}, {"iso8859-13", kSingle, true}, {"iso8859-4", kSingle, true},
    {"cp1255", kSingle, true}, {"iso8859-8", kSingle, true}, {"cp1256", kSingle, true},
    {"iso8859-6", kSingle, true}, {"cp874", kSingle, true}, {"tis-620", kSingle, true},
    {"cp1258", kSingle, true}, {"cp850", kSingle, true}, {"cp437", kSingle, true},
    {"mac-roman", kSingle, true},
    // A lead byte takes the next byte whatever it is, so ASCII bytes alone
    // are themselves but an ASCII byte may be a second byte.
    {"gb18030", kMulti, true}, {"gbk", kMulti, true}, {"gb2312", kMulti, true},
    {"big5", kMulti, true}, {"cp950", kMulti, true}, {"cp932", kMulti, true},
    {"shift_jis", kMulti, true}, {"euc_jp", kMulti, true}, {"cp949", kMulti, true},
    {"euc_kr", kMulti, true},
    {"iso2022_jp", CodecKind::stateful, false}, {"iso2022_kr", CodecKind::stateful, false},
    {"ascii", CodecKind::unicode, true}, {"utf-8", CodecKind::unicode, true},
    {"utf-8-sig", CodecKind::unicode, true}, {"utf-16", CodecKind::unicode, false},
    {"utf-16-le", CodecKind::unicode, false}, {"utf-16-be", CodecKind::unicode, false},
    {"utf-32", CodecKind::unicode, false}, {"utf-32-le", CodecKind::unicode, false},
    {"utf-32-be", CodecKind::unicode, false},
};

constexpr unsigned index_of(Codec codec) noexcept { return static_cast<unsigned>(codec); }

// The enum follows sable's order, which the generated tables name.
constexpr bool names_match() noexcept {
    for (unsigned i = 0; i < kSingleByteCodecs; ++i)
        if (std::string_view(kInfo[i].name) != tables::kSingleByteNames[i]) return false;
    for (unsigned i = 0; i < tables::kDoubleByteCount; ++i)
        if (std::string_view(kInfo[kSingleByteCodecs + i].name) != tables::kDoubleByteNames[i]) return false;
    return true;
}
static_assert(names_match(), "codecs.hpp's Codec is in the order of codec_tables.inc");

bool is_single_byte(Codec codec) noexcept { return index_of(codec) < kSingleByteCodecs; }

// ---- output ----

constexpr char32_t kReplacement = 0xFFFD;

// Collects the output of one decoding run. It does no bounds check: out must have one slot per
// input byte, which is enough because each code point or U+FFFD written uses up at least one byte
// of input.
template <class Char>
struct Writer {
    Char* const out;
    Char* o = out;  // the next code point's place
    size_t replaced = 0;

    void put(char32_t c) noexcept { *o++ = static_cast<Char>(c); }
    void replacement() noexcept {
        put(kReplacement);
        ++replaced;
    }
    size_t written() const noexcept { return static_cast<size_t>(o - out); }
    // A full decode reports the whole input as consumed, even when replacements were made;
    // replaced is then the only sign of errors.
    DecodeResult done(size_t size) const noexcept {
        return {DecodeStatus::ok, written(), size, 0, replaced};
    }
    // A strict stop over [start, end): a character cut by the end of the
    // data, or an invalid sequence.
    DecodeResult stop(size_t start, size_t end, bool cut) const noexcept {
        // The stop position is the start of the bad sequence, so what was written stands for
        // exactly the input before it (less a skipped BOM). The replaced count is 0 because strict
        // decoding writes no U+FFFD.
        return {cut ? DecodeStatus::cut_at_end : DecodeStatus::invalid, written(), start, end, 0};
    }
};

// An error over [start, end) at the decoding loop's position i: strict
// decoding stops; replace writes one U+FFFD and goes on at `end`. `cut`: the
// character is only incomplete, cut by the end of the data.
#define SABLE_CODEC_ERROR(start, end, cut)       \
    if constexpr (!Replace) {                    \
        return w.stop((start), (end), (cut));    \
    } else {                                     \
        w.replacement();                         \
        i = (end);                               \
        continue;                                \
    }

// Copies the run of ASCII bytes at p[i..n) and moves i past it, 16 bytes
// at a time while they are all ASCII (a loop the compiler widens).
template <class Char>
inline void ascii_run(const uint8_t* p, size_t& i, size_t n, Writer<Char>& w) noexcept {
    // The position is advanced in a local copy and stored back at the end; without that store the
    // next put() would overwrite the run.
    Char* o = w.o;
    while (n - i >= 16) {
        uint64_t a, b;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + i + 8, 8);
        // One test covers 16 bytes: a byte of 0x80 or more leaves its top bit set in a | b. The
        // byte order of the loads does not matter. On a break, up to 15 leading ASCII bytes are
        // still copied by the loop below.
        if ((a | b) & 0x8080808080808080ull) break;
        for (int k = 0; k < 16; ++k) o[k] = static_cast<Char>(p[i + k]);
        o += 16;
        i += 16;
    }
    while (i < n && p[i] < 0x80) *o++ = static_cast<Char>(p[i++]);
    w.o = o;
}

// ---- single-byte codecs and ASCII ----

template <class Char, bool Replace>
DecodeResult decode_single(const uint16_t* table, bool complete, const uint8_t* p, size_t n,
                           Char* out) noexcept {
    // Output and input advance in step here, one code point per byte, so the eight slots written
    // ahead of the check below still lie within the n slots of out.
    Writer<Char> w{out};
    size_t i = 0;
    // Eight bytes at a time, looked up without a branch; a block with an
    // undefined byte (0xFFFF, the one entry whose successor reaches bit 16)
    // is written again byte by byte below.
    Char* o = w.o;
    while (n - i >= 8) {
        uint32_t seen = 0;
        for (int k = 0; k < 8; ++k) {
            const uint32_t c = table[p[i + k]];
            o[k] = static_cast<Char>(c);
            // Adding 1 carries into bit 16 only for 0xFFFF: 0x0041 gives 0x0042, 0xFFFF gives
            // 0x10000. Since no other entry can set that bit, the OR of all eight sums tells
            // whether one of them was undefined.
            seen |= c + 1;
        }
        // Neither o nor i has moved yet, so the byte loop overwrites this block from its start.
        // That loop then handles all the remaining input, not just this block. The test is skipped
        // for a complete table, so `complete` must agree with the table or 0xFFFF would be written
        // as a character.
        if (!complete && (seen & 0x10000u)) break;
        o += 8;
        i += 8;
    }
    w.o = o;
    while (i < n) {
        const uint16_t c = table[p[i]];
        if (c == kUndefined) [[unlikely]] {
            SABLE_CODEC_ERROR(i, i + 1, false)
        }
        w.put(c);
        ++i;
    }
    return w.done(n);
}

// After ascii_run() the position is either at the end or on a byte of 0x80 or more, so each such
// byte is an error of its own: in replace mode 41 80 81 gives U+0041 and two U+FFFD.
template <class Char, bool Replace>
DecodeResult decode_ascii(const uint8_t* p, size_t n, Char* out) noexcept {
    Writer<Char> w{out};
    size_t i = 0;
    while (i < n) {
        ascii_run(p, i, n, w);
        if (i == n) break;
        SABLE_CODEC_ERROR(i, i + 1, false)
    }
    return w.done(n);
}

// ---- double-byte codecs ----

enum ByteKind : uint8_t { kChar = 0, kLead = 1, kInvalid = 2 };

// The code point of second byte b in a row, kUndefined when it has none.
inline uint16_t row_point(const Row& row, uint8_t b) noexcept {
    // The subtraction is unsigned, so a byte below `first` wraps to a huge value and one
    // comparison rejects both sides. For a row with first 0xA1 and count 94, 0xFE gives 93 and is
    // looked up, while 0xA0 wraps and is refused. A row with count 0 refuses every byte.
    const unsigned d = static_cast<unsigned>(b) - row.first;
    if (d >= row.count) return kUndefined;
    return tables::kPool[row.offset + d];
}

// Where a double-byte codec leaves the common scheme (ASCII, characters
// alone, a lead and a trail from the codec's rows).
enum class Family : uint8_t {
    plain,
    gb18030,  // a second byte 0x30-0x39 starts a four-byte sequence
    euc_jp,   // 0x8F leads a three-byte JIS X 0212 character
    euc_kr,   // A4 D4 starts an eight-byte make-up sequence
};

// `rows` is indexed by the first byte. `lone` is indexed by the same byte, but is read only when
// the row's kind is kChar.
struct DoubleByte {
    const Row* rows;
    const uint16_t* lone;
    Family family;
};

// Indexed by the codec's enum value less kSingleByteCodecs, so the entries follow the enum from
// gb18030 to euc_kr. The multiples of 256 into kLonePoints follow the same order; moving an entry
// means moving its block of lone points too.
const DoubleByte kDoubleByte[tables::kDoubleByteCount] = {
    {tables::kRows_gb18030, tables::kLonePoints + 0 * 256, Family::gb18030},
    {tables::kRows_gbk, tables::kLonePoints + 1 * 256, Family::plain},
    {tables::kRows_gb2312, tables::kLonePoints + 2 * 256, Family::plain},
    {tables::kRows_big5, tables::kLonePoints + 3 * 256, Family::plain},
    {tables::kRows_cp950, tables::kLonePoints + 4 * 256, Family::plain},
    {tables::kRows_cp932, tables::kLonePoints + 5 * 256, Family::plain},
    {tables::kRows_shift_jis, tables::kLonePoints + 6 * 256, Family::plain},
    {tables::kRows_euc_jp, tables::kLonePoints + 7 * 256, Family::euc_jp},
    {tables::kRows_cp949, tables::kLonePoints + 8 * 256, Family::plain},
    {tables::kRows_euc_kr, tables::kLonePoints + 9 * 256, Family::euc_kr},
};

// GB18030's four-byte sequence of linear index `index` below U+10000.
inline char32_t gb18030_bmp(uint32_t index) noexcept {
    // The range starts must be in ascending order for the binary search. upper_bound finds the
    // first start beyond the index, and the range before it holds the index. If the starts were 0,
    // 36 and 38, index 37 would fall in the range at 36 and give that range's first code point
    // plus 1.
    const uint16_t* begin = tables::kGb18030RangeIndex;
    const uint16_t* end = begin + tables::kGb18030RangeCount;
    const uint16_t* range = std::upper_bound(begin, end, index) - 1;  // index 0 starts the first
    return tables::kGb18030RangePoint[range - begin] + (index - *range);
}

constexpr uint8_t kJamoLead = 0xA4, kJamoFiller = 0xD4, kNoJamo = 0xFF;

// One loop serves all the double-byte codecs; F is a template parameter, so a codec's special
// sequences are compiled only into its own instance. The special forms are tested before the
// ordinary pair lookup because they begin with bytes that are also lead bytes.
template <Family F, class Char, bool Replace>
DecodeResult decode_double(const DoubleByte& codec, const uint8_t* p, size_t n, Char* out) noexcept {
    Writer<Char> w{out};
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            ascii_run(p, i, n, w);
            continue;
        }
        const Row& row = codec.rows[c];
        const uint8_t kind = row.kind;
        if (kind == kChar) {
            w.put(codec.lone[c]);
            ++i;
            continue;
        }
        if (kind == kInvalid) {
            SABLE_CODEC_ERROR(i, i + 1, false)
        }
        if constexpr (F == Family::euc_jp) {
            if (c == 0x8F) {
                // The length is tested before the other two bytes are looked at, so 8F followed by
                // one last byte counts as cut whatever that byte is, and a replacement covers
                // both.
                if (n - i < 3) {
                    SABLE_CODEC_ERROR(i, n, true)
                }
                const uint16_t cp = row_point(tables::kRows_euc_jp_0212[p[i + 1]], p[i + 2]);
                if (cp == kUndefined) {
                    SABLE_CODEC_ERROR(i, i + 1, false)
                }
                w.put(cp);
                i += 3;
                continue;
            }
        }
        // Only lead bytes get this far, since ASCII, lone characters and invalid bytes have been
        // dealt with above. A lead without a second byte is a cut character, not an invalid one.
        if (n - i < 2) {
            SABLE_CODEC_ERROR(i, n, true)
        }
        const uint8_t c2 = p[i + 1];
        if constexpr (F == Family::gb18030) {
            if (c2 >= 0x30 && c2 <= 0x39) {
                if (n - i < 4) {
                    SABLE_CODEC_ERROR(i, n, true)
                }
                const uint8_t c3 = p[i + 2], c4 = p[i + 3];
                if (c < 0x81 || c > 0xFE || c3 < 0x81 || c3 > 0xFE || c4 < 0x30 || c4 > 0x39) {
                    SABLE_CODEC_ERROR(i, i + 1, false)
                }
                // The last three bytes act as digits with 10, 126 and 10 values, so one lead byte
                // spans 12600 sequences. After the lead, 30 81 30 is index 0 and 30 82 31 is (0 *
                // 126 + 1) * 10 + 1 = 11.
                const uint32_t index =
                    ((c2 - 0x30u) * 126u + (c3 - 0x81u)) * 10u + (c4 - 0x30u);
                // Leads 81 to 84 number the sequences below U+10000, at most 4 * 12600 = 50400 of
                // them. The table defines fewer or as many as kGb18030BmpSequences, and an index
                // past that limit must not reach the range search, which would extend the last
                // range.
                if (c < 0x85) {
                    const uint32_t bmp = (c - 0x81u) * 12600u + index;
                    if (bmp < tables::kGb18030BmpSequences) {
                        w.put(gb18030_bmp(bmp));
                        i += 4;
                        continue;
                    }
                } else if (c >= tables::kGb18030SupplementaryLead) {
                    const uint32_t cp =
                        0x10000u + (c - uint32_t{tables::kGb18030SupplementaryLead}) * 12600u + index;
                    // Sequences from the supplementary lead on map linearly: that lead followed by
                    // 30 81 30 is U+10000. High leads run past the end of Unicode, hence the
                    // limit.
                    if (cp <= 0x10FFFF) {
                        w.put(cp);
                        i += 4;
                        continue;
                    }
                }
                // Reached by an index past the last BMP sequence, a lead between the two blocks,
                // or a value above U+10FFFF. The error covers the lead alone, so the digit after
                // it is decoded again as ASCII.
                SABLE_CODEC_ERROR(i, i + 1, false)
            }
        }
        if constexpr (F == Family::euc_kr) {
            if (c == kJamoLead && c2 == kJamoFiller) {
                if (n - i < 8) {
                    SABLE_CODEC_ERROR(i, n, true)
                }
                // The whole sequence is A4 D4 followed by three pairs, each led by A4, for the
                // initial, medial and final parts. The lead bytes sit at offsets 2, 4 and 6 and
                // the values at 3, 5 and 7.
                if (p[i + 2] != kJamoLead || p[i + 4] != kJamoLead || p[i + 6] != kJamoLead) {
                    SABLE_CODEC_ERROR(i, i + 1, false)
                }
                const uint8_t initial = tables::kJamoInitial[p[i + 3]];
                const uint8_t medial = tables::kJamoMedial[p[i + 5]];
                const uint8_t final = tables::kJamoFinal[p[i + 7]];
                // This test has to come before the sum, where the marker 0xFF would count as an
                // ordinary index and yield a wrong syllable.
                if (initial == kNoJamo || medial == kNoJamo || final == kNoJamo) {
                    SABLE_CODEC_ERROR(i, i + 1, false)
                }
                // Unicode orders the syllables by initial, medial and final, with 28 finals per
                // medial and 21 * 28 = 588 syllables per initial. Initial 2, medial 1 and final 4
                // give 0xAC00 + 1176 + 28 + 4 = U+B0B8.
                w.put(0xAC00u + initial * 588u + medial * 28u + final);
                i += 8;
                continue;
            }
        }
        const uint16_t cp = row_point(row, c2);
        // Only the lead is dropped; the second byte is read again as a first byte. A lead followed
        // by an unmapped 0x41 therefore gives U+FFFD and then the letter A in replace mode.
        if (cp == kUndefined) {
            SABLE_CODEC_ERROR(i, i + 1, false)
        }
        w.put(cp);
        i += 2;
    }
    return w.done(n);
}

template <class Char, bool Replace>
DecodeResult decode_double_byte(Codec codec, const uint8_t* p, size_t n, Char* out) noexcept {
    // The subtraction is valid only for double-byte codecs. decode_any() ensures this: it handles
    // the single-byte codecs first and names all the others in its switch, leaving just these for
    // its default case.
    const DoubleByte& table = kDoubleByte[index_of(codec) - kSingleByteCodecs];
    switch (table.family) {
    case Family::gb18030: return decode_double<Family::gb18030, Char, Replace>(table, p, n, out);
    case Family::euc_jp: return decode_double<Family::euc_jp, Char, Replace>(table, p, n, out);
    case Family::euc_kr: return decode_double<Family::euc_kr, Char, Replace>(table, p, n, out);
    case Family::plain: break;
    }
    return decode_double<Family::plain, Char, Replace>(table, p, n, out);
}

// ---- ISO-2022 ----

// A charset is its final byte, with kDbcs for a double-byte one.
constexpr uint16_t kDbcs = 0x100;
// The kDbcs bit keeps apart sets that share a final byte: ESC ( B selects 0x42, ASCII, while ESC $
// B selects 0x142, JIS X 0208.
constexpr uint16_t kAsciiSet = 'B';
constexpr uint16_t kJisRomanSet = 'J';
constexpr uint16_t kJisX0208Set = kDbcs | 'B';
constexpr uint16_t kJisX0208OldSet = kDbcs | '@';
constexpr uint16_t kKsX1001Set = kDbcs | 'C';
constexpr uint8_t kEsc = 0x1B, kSo = 0x0E, kSi = 0x0F, kLf = 0x0A;
// Python looks this far for the final byte of an escape sequence.
constexpr size_t kMaxEscape = 16;

// g0 and g1 hold the charsets designated so far, and shifted tells which one is in use. Only the
// Korean codec handles SO and SI, so the Japanese one always reads through g0, even after an
// escape has set g1.
struct Iso2022State {
    uint16_t g0 = kAsciiSet;
    uint16_t g1 = kAsciiSet;
    bool shifted = false;
    bool escape_through = false;  // inside an escape sequence that is not ISO-2022's
};

inline bool escape_end(uint8_t c) noexcept { return (c >= 'A' && c <= 'Z') || c == '@'; }
inline bool iso2022_escape(uint8_t c) noexcept {
    return c == '(' || c == ')' || c == '$' || c == '.' || c == '&';
}

// The escape sequence at p (p[0] is ESC, `left` bytes remain): 0 once it is
// applied (its length in `length`), -1 when it is cut by the end, or the
// number of bytes its error covers.
inline long iso2022_designate(bool jp, const uint8_t* p, size_t left, Iso2022State& state,
                              size_t& length) noexcept {
    // `end` becomes the sequence's length including ESC, so ESC $ B gives 3. It stays 0 if no
    // final byte turns up among the bytes after ESC that are searched, and the error then covers
    // ESC alone. Running out of data first returns -1, as more input could complete the sequence.
    size_t end = 0;
    for (size_t k = 1; k < kMaxEscape; ++k) {
        if (k >= left) return -1;
        if (escape_end(p[k])) {
            end = k + 1;
            break;
        }
        // ESC & @ (a JIS X 0208 revision) before ESC $ B is one sequence.
        if (jp && k + 1 < left && p[k] == '&' && p[k + 1] == '@') k += 2;
    }
    uint16_t charset;
    int slot;
    // The length decides the form: three bytes are ESC $ X, ESC ( X or ESC ) X, four are ESC $ ( X
    // or ESC $ ) X, and six can only be the revision prefix with ESC $ B. Any other form is an
    // error over its whole length.
    switch (end) {
    case 0: return 1;
    case 3:
        if (p[1] == '$') {
            charset = kDbcs | p[2];
            slot = 0;
        } else {
            charset = p[2];
            if (p[1] == '(') slot = 0;
            else if (p[1] == ')') slot = 1;
            else return 3;
        }
        break;
    case 4:
        if (p[1] != '$') return 4;
        charset = kDbcs | p[3];
        if (p[2] == '(') slot = 0;
        else if (p[2] == ')') slot = 1;
        else return 4;
        break;
    case 6:
        if (jp && p[3] == kEsc && p[4] == '$' && p[5] == 'B') {
            charset = kJisX0208Set;
            slot = 0;
        } else {
            return 6;
        }
        break;
    default: return static_cast<long>(end);
    }
    // ASCII may be designated in both codecs; any other set must be one the codec knows. The check
    // comes before the state is touched, so a refused escape leaves the earlier designations in
    // force.
    if (charset != kAsciiSet) {
        const bool known = jp ? (charset == kJisX0208Set || charset == kJisX0208OldSet ||
                                 charset == kJisRomanSet)
                              : charset == kKsX1001Set;
        if (!known) return static_cast<long>(end);
    }
    (slot == 0 ? state.g0 : state.g1) = charset;
    length = end;
    return 0;
}

// The order of the tests matters: an unrecognised escape swallows bytes before anything else sees
// them, then come escapes, shifts and controls, and only what is left is read through the
// designated charset. Controls below 0x20 therefore keep their meaning in a double-byte set.
template <class Char, bool Replace>
DecodeResult decode_iso2022(bool jp, const uint8_t* p, size_t n, Char* out) noexcept {
    Writer<Char> w{out};
    Iso2022State state;
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (state.escape_through) {
            // Passed through as ISO-8859-1 up to its final byte.
            w.put(c);
            ++i;
            if (escape_end(c)) state.escape_through = false;
            continue;
        }
        if (c == kEsc) {
            if (n - i < 2) {
                SABLE_CODEC_ERROR(i, n, true)
            }
            if (iso2022_escape(p[i + 1])) {
                size_t length = 0;
                const long err = iso2022_designate(jp, p + i, n - i, state, length);
                if (err < 0) {
                    SABLE_CODEC_ERROR(i, n, true)
                }
                if (err > 0) {
                    SABLE_CODEC_ERROR(i, i + static_cast<size_t>(err), false)
                }
                i += length;
            } else {
                // Such an escape is no error: ESC is written as a character and the bytes after it
                // are copied as they are, up to and including the first byte that is @ or a
                // capital letter.
                w.put(kEsc);
                state.escape_through = true;
                ++i;
            }
            continue;
        }
        if (!jp && (c == kSo || c == kSi)) {
            state.shifted = c == kSo;
            ++i;
            continue;
        }
        // A line feed ends the shift to g1 but keeps both designations, so a later SO returns to
        // the same set. The line feed itself is written by the next branch.
        if (c == kLf) state.shifted = false;
        if (c < 0x20) {
            w.put(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            SABLE_CODEC_ERROR(i, i + 1, false)
        }
        const uint16_t charset = state.shifted ? state.g1 : state.g0;
        if (charset == kAsciiSet) {
            w.put(c);
            ++i;
            continue;
        }
        if (charset == kJisRomanSet) {
            w.put(tables::kJisRoman[c]);
            ++i;
            continue;
        }
        if (n - i < 2) {
            SABLE_CODEC_ERROR(i, n, true)
        }
        // The single-byte sets have returned to the loop by now, leaving KS X 1001 or one of the
        // two JIS X 0208 designations, which share one table.
        const Row* rows = charset == kKsX1001Set ? tables::kRows_ksx1001 : tables::kRows_jisx0208;
        const uint16_t cp = row_point(rows[c], p[i + 1]);
        if (cp == kUndefined) {
            // Here the error covers both bytes, unlike decode_double(), where only the lead is
            // dropped.
            SABLE_CODEC_ERROR(i, i + 2, false)
        }
        w.put(cp);
        i += 2;
    }
    return w.done(n);
}

// ---- UTF-8 ----

inline bool continuation(uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

// Python's UTF-8 decoder: an error covers the longest start of a valid
// sequence (at least one byte), as Unicode's "maximal subpart" practice.
template <class Char, bool Replace>
DecodeResult decode_utf8(const uint8_t* p, size_t n, size_t start, Char* out) noexcept {
    Writer<Char> w{out};
    // Starting past a BOM leaves it out of the output, while the positions reported on a stop
    // still count from the beginning of the data.
    size_t i = start;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            ascii_run(p, i, n, w);
            continue;
        }
        const size_t left = n - i;
        if (c < 0xC2) {
            SABLE_CODEC_ERROR(i, i + 1, false)  // a continuation, or an overlong lead
        }
        if (c < 0xE0) {
            if (left < 2) {
                SABLE_CODEC_ERROR(i, n, true)
            }
            if (!continuation(p[i + 1])) {
                SABLE_CODEC_ERROR(i, i + 1, false)
            }
            // Five bits come from the lead and six from the continuation: D0 96 gives (0x10 << 6)
            // | 0x16 = U+0416.
            w.put(((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
            i += 2;
            // Cyrillic, Greek, Hebrew, Arabic: runs of two-byte letters.
            Char* o = w.o;
            while (n - i >= 2) {
                const uint32_t b0 = p[i], b1 = p[i + 1];
                // The unsigned subtraction checks for C2 to DF at once: lower bytes wrap to large
                // values and E0 gives 0x1E. Whatever fails is left unread for the outer loop,
                // which decides whether it is an error and how long.
                if (b0 - 0xC2u >= 0x1Eu || (b1 & 0xC0) != 0x80) break;
                *o++ = static_cast<Char>(((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu));
                i += 2;
            }
            w.o = o;
            continue;
        }
        if (c < 0xF0) {
            // E0 needs A0-BF next (no overlong form), ED 80-9F (no surrogate).
            const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
            // The length test must come first, as it guards the reads of the next two bytes. The
            // range test wraps for values below lo: E0 9F fails because 0x9F - 0xA0 wraps, and ED
            // A0 fails because 0x20 exceeds 0x1F.
            if (left >= 3 && p[i + 1] - lo <= hi - lo && continuation(p[i + 2])) [[likely]] {
                w.put(((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
                i += 3;
                // Text in a script above U+07FF comes in runs of them.
                Char* o = w.o;
                while (n - i >= 3) {
                    const uint32_t b0 = p[i], b1 = p[i + 1], b2 = p[i + 2];
                    const uint32_t l = b0 == 0xE0 ? 0xA0 : 0x80, h = b0 == 0xED ? 0x9F : 0xBF;
                    if ((b0 & 0xF0) != 0xE0 || b1 - l > h - l || (b2 & 0xC0) != 0x80) break;
                    *o++ = static_cast<Char>(((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu));
                    i += 3;
                }
                w.o = o;
                continue;
            }
            // Which error, and how long, as Python tells it.
            if (left >= 2) {
                const uint8_t c2 = p[i + 1];
                // The choice at A0 picks the lead that cannot take this byte: below A0 that is E0,
                // from A0 on it is ED.
                const bool bad2 = !continuation(c2) || (c2 < 0xA0 ? c == 0xE0 : c == 0xED);
                if (bad2) {
                    // ED A0-BF cut by the end is a surrogate's start, which
                    // Python's incremental decoder keeps pending.
                    if (!Replace && left == 2 && c == 0xED && c2 >= 0xA0 && c2 <= 0xBF)
                        return w.stop(i, i + 1, true);
                    // The second byte cannot continue this lead, so the lead is an error alone and
                    // the bytes after it are judged afresh. In replace mode ED A0 80 gives three
                    // U+FFFD.
                    SABLE_CODEC_ERROR(i, i + 1, false)
                }
            }
            if (left < 3) {
                SABLE_CODEC_ERROR(i, n, true)
            }
            // The first two bytes were a valid start and form one error, while the third is read
            // again: E2 82 41 gives U+FFFD and then the letter A.
            if (!continuation(p[i + 2])) {
                SABLE_CODEC_ERROR(i, i + 2, false)
            }
            w.put(((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
            i += 3;
            continue;
        }
        if (c < 0xF5) {
            // F0 needs 90-BF next (no overlong form), F4 80-8F (no more than U+10FFFF).
            const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
            if (left >= 4 && p[i + 1] - lo <= hi - lo && continuation(p[i + 2]) &&
                continuation(p[i + 3])) [[likely]] {
                // F0 9F 98 80 gives (0x1F << 12) | (0x18 << 6) | 0 = U+1F600.
                w.put(((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                      (p[i + 3] & 0x3Fu));
                i += 4;
                continue;
            }
            if (left >= 2) {
                const uint8_t c2 = p[i + 1];
                // Bad bytes are looked for before the length, so a wrong byte near the end is
                // reported as invalid rather than as cut: F0 41 at the end is an error over F0
                // alone, whereas F0 9F at the end is a cut character.
                if (!continuation(c2) || (c2 < 0x90 ? c == 0xF0 : c == 0xF4)) {
                    SABLE_CODEC_ERROR(i, i + 1, false)
                }
                if (left >= 3 && !continuation(p[i + 2])) {
                    SABLE_CODEC_ERROR(i, i + 2, false)
                }
            }
            if (left < 4) {
                SABLE_CODEC_ERROR(i, n, true)
            }
            if (!continuation(p[i + 3])) {
                SABLE_CODEC_ERROR(i, i + 3, false)
            }
            w.put(((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                  (p[i + 3] & 0x3Fu));
            i += 4;
            continue;
        }
        // Bytes F5 to FF start no sequence, because even the lowest value they could lead lies
        // above U+10FFFF.
        SABLE_CODEC_ERROR(i, i + 1, false)
    }
    return w.done(n);
}

// ---- UTF-16 and UTF-32 ----

template <bool Big>
inline uint32_t unit16(const uint8_t* p) noexcept {
    return Big ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
}
template <bool Big>
inline uint32_t unit32(const uint8_t* p) noexcept {
    // Assembling the unit from bytes makes it independent of alignment and of the host's byte
    // order. The casts matter: p[0] would otherwise be promoted to int, and shifting a byte of
    // 0x80 or more by 24 would reach its sign bit.
    return Big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

template <bool Big, class Char, bool Replace>
DecodeResult decode_utf16(const uint8_t* p, size_t n, size_t start, Char* out) noexcept {
    Writer<Char> w{out};
    size_t i = start;
    while (n - i >= 2) {
        const uint32_t u = unit16<Big>(p + i);
        if (u < 0xD800 || u > 0xDFFF) {
            w.put(u);
            i += 2;
            continue;
        }
        if (u >= 0xDC00) {
            SABLE_CODEC_ERROR(i, i + 2, false)  // a low surrogate first
        }
        // Two or three bytes remain here, so the low surrogate may still be to come. The error
        // takes them all, and replace mode writes a single U+FFFD for the high surrogate and any
        // odd byte after it.
        if (n - i < 4) {
            SABLE_CODEC_ERROR(i, n, true)
        }
        const uint32_t u2 = unit16<Big>(p + i + 2);
        // Only the high surrogate is dropped; the unit after it is decoded in its own right, so
        // D800 0041 gives U+FFFD and then the letter A.
        if (u2 < 0xDC00 || u2 > 0xDFFF) {
            SABLE_CODEC_ERROR(i, i + 2, false)  // a high surrogate alone
        }
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600.
        w.put(0x10000u + ((u - 0xD800u) << 10) + (u2 - 0xDC00u));
        i += 4;
    }
    // One odd byte is left over. It ends the data, so there is no need to move i before done()
    // reports all n bytes as consumed.
    if (i < n) {
        if constexpr (!Replace) return w.stop(i, n, true);
        w.replacement();
    }
    return w.done(n);
}

template <bool Big, class Char, bool Replace>
DecodeResult decode_utf32(const uint8_t* p, size_t n, size_t start, Char* out) noexcept {
    Writer<Char> w{out};
    size_t i = start;
    while (n - i >= 4) {
        const uint32_t u = unit32<Big>(p + i);
        // Surrogates are refused as well as values past U+10FFFF, and the error covers the whole
        // unit so that decoding stays aligned to four bytes.
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            SABLE_CODEC_ERROR(i, i + 4, false)
        }
        w.put(u);
        i += 4;
    }
    if (i < n) {
        if constexpr (!Replace) return w.stop(i, n, true);
        w.replacement();
    }
    return w.done(n);
}

#undef SABLE_CODEC_ERROR

// Whether a single-byte codec has a character for every byte.
constexpr auto kComplete = [] {
    // The two mask words per codec cover bytes 80 to FF only, so the tables must define every byte
    // below 80 for this result to hold. decode_single() skips its check for undefined bytes on the
    // strength of it.
    std::array<bool, kSingleByteCodecs> complete{};
    for (unsigned i = 0; i < kSingleByteCodecs; ++i)
        complete[i] = (tables::kSingleByteUndefined[2 * i] | tables::kSingleByteUndefined[2 * i + 1]) == 0;
    return complete;
}();

constexpr bool kBigEndianHost = std::endian::native == std::endian::big;

// Python's incremental "utf-16" and "utf-32" decoders refuse data that has
// a code unit and no BOM, so a cut character there leaves nothing to keep.
inline DecodeResult without_bom(DecodeResult result, size_t bom, size_t unit) noexcept {
    // Consumed is where the cut character starts, so this asks whether a whole unit came before
    // it. UTF-16 data of five bytes without a BOM stops at 4 and becomes invalid, while a single
    // byte stops at 0 and remains cut. Replace mode never yields cut_at_end and is unaffected.
    if (bom == 0 && result.status == DecodeStatus::cut_at_end && result.consumed >= unit)
        result.status = DecodeStatus::invalid;
    return result;
}

template <class Char, bool Replace>
DecodeResult decode_any(Codec codec, const uint8_t* p, size_t n, Char* out) noexcept {
    if (is_single_byte(codec))
        return decode_single<Char, Replace>(tables::kSingleBytePoints + 256 * index_of(codec),
                                            kComplete[index_of(codec)], p, n, out);
    switch (codec) {
    case Codec::iso2022_jp: return decode_iso2022<Char, Replace>(true, p, n, out);
    case Codec::iso2022_kr: return decode_iso2022<Char, Replace>(false, p, n, out);
    case Codec::ascii: return decode_ascii<Char, Replace>(p, n, out);
    case Codec::utf_8: return decode_utf8<Char, Replace>(p, n, 0, out);
    case Codec::utf_8_sig: {
        const bool bom = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
        return decode_utf8<Char, Replace>(p, n, bom ? 3 : 0, out);
    }
    case Codec::utf_16: {
        // Without a BOM the host's byte order applies, so the same bytes can decode differently on
        // another machine. A BOM overrides it and is not written to the output.
        bool big = kBigEndianHost;
        size_t start = 0;
        if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
            big = p[0] == 0xFE;
            start = 2;
        }
        DecodeResult result = big ? decode_utf16<true, Char, Replace>(p, n, start, out)
                                  : decode_utf16<false, Char, Replace>(p, n, start, out);
        return without_bom(result, start, 2);
    }
    case Codec::utf_16_le: return decode_utf16<false, Char, Replace>(p, n, 0, out);
    case Codec::utf_16_be: return decode_utf16<true, Char, Replace>(p, n, 0, out);
    case Codec::utf_32: {
        bool big = kBigEndianHost;
        size_t start = 0;
        if (n >= 4 && unit32<false>(p) == 0xFEFF) {
            big = false;
            start = 4;
        } else if (n >= 4 && unit32<true>(p) == 0xFEFF) {
            big = true;
            start = 4;
        }
        DecodeResult result = big ? decode_utf32<true, Char, Replace>(p, n, start, out)
                                  : decode_utf32<false, Char, Replace>(p, n, start, out);
        return without_bom(result, start, 4);
    }
    case Codec::utf_32_le: return decode_utf32<false, Char, Replace>(p, n, 0, out);
    case Codec::utf_32_be: return decode_utf32<true, Char, Replace>(p, n, 0, out);
    default: return decode_double_byte<Char, Replace>(codec, p, n, out);
    }
}

template <class Char>
DecodeResult decode_to(Codec codec, std::span<const uint8_t> data, Char* out, Errors errors) noexcept {
    // An enum value cast from an arbitrary number could index past the tables, so it is refused
    // here, before decode_any() uses it.
    if (index_of(codec) >= kCodecCount) return {DecodeStatus::invalid, 0, 0, 0, 0};
    return errors == Errors::replace ? decode_any<Char, true>(codec, data.data(), data.size(), out)
                                     : decode_any<Char, false>(codec, data.data(), data.size(), out);
}

template <class Container>
DecodeResult append_to(Codec codec, std::span<const uint8_t> data, Container& out, Errors errors) noexcept {
    // Grows the container by one slot per input byte, the most a decode can write, and then trims
    // it to what was written. If memory runs out the container keeps its old contents; after a
    // strict stop it also keeps the characters before the error. The data must not lie inside the
    // container, since growing may move its storage.
    const size_t base = out.size();
    try {
        out.resize(base + data.size());
    } catch (const std::bad_alloc&) {
        return {DecodeStatus::no_memory, 0, 0, 0, 0};
    } catch (const std::length_error&) {
        return {DecodeStatus::no_memory, 0, 0, 0, 0};
    }
    const DecodeResult result = decode_to(codec, data, out.data() + base, errors);
    out.resize(base + result.written);  // shrinking never reallocates
    return result;
}

}  // namespace

const CodecInfo& codec_info(Codec codec) noexcept {
    // An out-of-range value gets the entry for ASCII, so the returned reference always refers to a
    // real entry.
    const unsigned i = index_of(codec);
    return kInfo[i < kCodecCount ? i : index_of(Codec::ascii)];
}

std::optional<Codec> codec_named(std::string_view name) noexcept {
    // The match is exact: case, hyphens and underscores count, so "UTF-8" and "utf_8" are not
    // found.
    for (unsigned i = 0; i < kCodecCount; ++i)
        if (name == kInfo[i].name) return static_cast<Codec>(i);
    return std::nullopt;
}

uint16_t single_byte_point(Codec codec, uint8_t b) noexcept {
    return is_single_byte(codec) ? tables::kSingleBytePoints[256 * index_of(codec) + b] : kUndefined;
}

const uint16_t* single_byte_points(Codec codec) noexcept {
    return is_single_byte(codec) ? tables::kSingleBytePoints + 256 * index_of(codec) : nullptr;
}

HighByteMask single_byte_undefined(Codec codec) noexcept {
    // A codec that is not single-byte has no table here, so all 128 high bytes are reported as
    // undefined, in line with single_byte_point() giving kUndefined for it.
    if (!is_single_byte(codec)) return {{~0ull, ~0ull}};
    return {{tables::kSingleByteUndefined[2 * index_of(codec)],
             tables::kSingleByteUndefined[2 * index_of(codec) + 1]}};
}

HighByteMask single_byte_controls(Codec codec) noexcept {
    if (!is_single_byte(codec)) return {{0, 0}};
    return {{tables::kSingleByteControl[2 * index_of(codec)],
             tables::kSingleByteControl[2 * index_of(codec) + 1]}};
}

ByteSet impossible_bytes(Codec codec) noexcept {
    const unsigned i = index_of(codec);
    // Word k of the set holds bytes 64k to 64k + 63, lowest bit first. The single-byte masks start
    // at 80 and so fill the last two words; no byte below 80 is reported for these codecs.
    if (i < kSingleByteCodecs) {
        const HighByteMask high = single_byte_undefined(codec);
        return {{0, 0, high.words[0], high.words[1]}};
    }
    if (i < kSingleByteCodecs + tables::kDoubleByteCount) {
        const uint64_t* w = tables::kDoubleByteImpossible + 4 * (i - kSingleByteCodecs);
        return {{w[0], w[1], w[2], w[3]}};
    }
    switch (codec) {
    case Codec::ascii: return {{0, 0, ~0ull, ~0ull}};
    case Codec::utf_8:
    case Codec::utf_8_sig:
        // C0 and C1 would start overlong forms, F5-FF what lies past U+10FFFF.
        return {{0, 0, 0, 0x3ull | (0x7FFull << 53)}};
    // Nothing can be ruled out for the remaining codecs. UTF-16 and UTF-32 can contain any byte
    // value, and ISO-2022 copies even high bytes while it passes an unrecognised escape through.
    default: return {{0, 0, 0, 0}};
    }
}

// The caller must provide data.size() slots at out. Only the first `written` of them are
// meaningful, as the table lookup may have stored scratch values beyond a strict stop.
DecodeResult decode(Codec codec, std::span<const uint8_t> data, char32_t* out, Errors errors) noexcept {
    return decode_to(codec, data, out, errors);
}

DecodeResult decode(Codec codec, std::span<const uint8_t> data, uint32_t* out, Errors errors) noexcept {
    return decode_to(codec, data, out, errors);
}

DecodeResult decode_append(Codec codec, std::span<const uint8_t> data, std::u32string& out,
                           Errors errors) noexcept {
    return append_to(codec, data, out, errors);
}

DecodeResult decode_append(Codec codec, std::span<const uint8_t> data, std::vector<uint32_t>& out,
                           Errors errors) noexcept {
    return append_to(codec, data, out, errors);
}

}  // namespace sable::engine
