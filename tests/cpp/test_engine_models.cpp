// The engine's model file: the loader against the plain writer of
// tests/reference (every letter and pair found, nothing else; the rating
// bit for bit the naive quality of the same model), the file mapped from disk
// and copied from bytes, and every kind of damage refused with its reason:
// cut anywhere, bad magic, another version, a changed byte, and each size and
// offset out of range with the checksum made good again. Runs on big-endian
// s390x too, where every field is read byte-swapped.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "engine/model_file.hpp"
#include "engine/rating.hpp"
#include "engine/unicode.hpp"
#include "reference/model.hpp"
#include "reference/model_file.hpp"

namespace {

namespace eng = sable::engine;
namespace ref = sable::reference;
namespace lang = sable::language;
using Kind = eng::LoadError::Kind;

// A pair's weight is its one-byte level times this step, so level 255 weighs 1.5. The file is
// written with the same constant that the checks multiply by, so the doubles can be compared bit
// for bit.
constexpr double kStep = 1.5 / 255;

// The order matters: test_damage edits the first section and expects messages about "model 0
// (latin)", and its duplicate id test overwrites the name of model 1. Put new models at the end.
std::vector<ref::FileModel> sample_models() {
    std::vector<ref::FileModel> models(4);
    ref::FileModel& latin = models[0];
    latin.id = "latin";
    latin.language = "la";
    for (uint32_t c = 'a'; c <= 'z'; ++c) latin.letters.push_back(c);
    // With a to z these make 30 letters, none above U+FFFF. The "first astral" edit in test_damage
    // counts on that number: 31 is the first value past the end.
    for (uint32_t c : {0xE9u, 0xE8u, 0x17Eu, 0x1E9Eu}) latin.letters.push_back(c);
    const uint32_t latin_chars[] = {' ', 'a', 'e', 'n', 's', 't', 0xE9, 0x17E, 0x1E9E};
    uint8_t level = 1;
    for (uint32_t p : latin_chars) {
        for (uint32_t c : latin_chars) {
            // Nine characters give 81 combinations, and leaving out the double space makes 80
            // pairs.
            if (p == ' ' && c == ' ') continue;
            latin.pairs[{p, c}] = level;
            // The cast wraps at 256, so levels spread over the byte instead of stopping at the
            // top: 1, 8, 15 and so on up to 253, then 260, which is kept as 4.
            level = static_cast<uint8_t>(level % 255 + 7);
        }
    }
    // The top level, on a pair outside the grid of characters above.
    latin.pairs[{'q', 'u'}] = 255;

    ref::FileModel& han = models[1];
    han.id = "zh-hans";
    han.language = "zh";
    han.script = "han";
    han.typical = -3.9;
    // Steps of three give 100 letters with gaps between them, so U+4E01 lies inside the range
    // without being a letter, which check_file asks about.
    for (uint32_t c = 0x4E00; c < 0x4E00 + 300; c += 3) han.letters.push_back(c);
    // Letters above U+FFFF, and one (U+3042) that sorts before those already added. The list is
    // left unsorted on purpose of the test: check_file expects the loaded letters in ascending
    // order.
    for (uint32_t c : {0x20000u, 0x2A6D6u, 0x3042u, 0x10FFFDu}) han.letters.push_back(c);
    for (uint32_t k = 0; k < 700; ++k) {
        // 7 and 13 share no factor with 300, so the pairs repeat after 300 rounds and the last
        // level written wins. U+4E00 followed by itself is set at k = 0, 300 and 600, to 1, 46 and
        // 91, and stays at 91. The 700 rounds leave 300 different pairs.
        const uint32_t p = 0x4E00 + (k * 7) % 300, c = 0x4E00 + (k * 13) % 300;
        han.pairs[{p, c}] = static_cast<uint8_t>(1 + k % 255);
    }
    han.pairs[{' ', 0x4E00}] = 90;
    han.pairs[{0x4E00, ' '}] = 91;
    // Code points above U+FFFF as the first, the second and both halves of a pair, so that both
    // 21-bit fields of the key are used beyond 16 bits.
    han.pairs[{0x20000, 0x4E03}] = 92;
    han.pairs[{0x4E03, 0x20000}] = 93;
    han.pairs[{0x20000, 0x10FFFD}] = 94;
    han.ascii_grid = false;

    // One home slot for eight pairs: every entry but the first displaced,
    // every miss read to the end.
    ref::FileModel& tiny = models[2];
    tiny.id = "tiny";
    tiny.letters = {'x', 'y'};
    for (uint32_t k = 0; k < 8; ++k) tiny.pairs[{'x' + k % 2, 'a' + k}] = static_cast<uint8_t>(10 + k);
    // Zero bits means 2^0 = 1 home slot.
    tiny.slot_bits = 0;
    tiny.ascii_grid = false;

    // Four home slots for thirteen pairs: long runs, entries pushed past
    // the last home slot.
    ref::FileModel& crowded = models[3];
    crowded.id = "crowded";
    crowded.letters = {0x416, 0x417};
    // The previous characters, U+0400 to U+040C, are not among this model's letters: a pair need
    // not be made of letters.
    for (uint32_t k = 0; k < 13; ++k) crowded.pairs[{0x400 + k, 0x416}] = static_cast<uint8_t>(k + 1);
    crowded.slot_bits = 2;
    return models;
}

// Builds the property byte that the naive quality expects, from the engine's character classes and
// the reference model's own letters. Both sides of the comparison thus share one classification,
// and a difference in the rating comes from elsewhere; the classes themselves are spot-checked in
// test_unicode.
uint8_t props(const ref::Model& m, uint32_t s) {
    const uint8_t u = eng::unicode::properties(s);
    uint8_t p = lang::PROP_CLASSIFIED;
    if (u & eng::unicode::kLetter) p |= lang::PROP_LETTER;
    if (u & eng::unicode::kBad) p |= lang::PROP_BAD;
    if (u & eng::unicode::kSymbol) p |= lang::PROP_SYMBOL;
    if (m.is_letter(s)) p |= lang::PROP_IN_LETTERS;
    return p;
}

// Compares the bits, not the values: 0.0 and -0.0 differ here, and a NaN equals a NaN with the
// same bits.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Encodes without checking its input. Surrogates and values from 0x110000 up would come out as
// bytes that are not UTF-8, so the caller must keep such texts away, as check_file does with
// no_surrogates.
std::string to_utf8(const std::vector<char32_t>& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // U+20000 becomes F0 A0 80 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Every answer of the loaded file against the models it was written from.
void check_file(const eng::ModelFile& file, const std::vector<ref::FileModel>& models) {
    CHECK(file.models().size() == models.size());
    CHECK(same(file.weight_step(), kStep));
    // A fixed seed, and plain remainders instead of the library's distributions, whose results
    // differ between implementations: a failing round can be repeated on another platform. Each
    // call starts the sequence anew, so the viewed, shifted, copied and mapped files are rated on
    // the same texts.
    std::mt19937 rng(7);
    for (const ref::FileModel& want : models) {
        const eng::ModelView* got = file.find(want.id);
        CHECK_MSG(got != nullptr, "%s", want.id.c_str());
        // The remaining checks read through this pointer; the failure is already recorded.
        if (!got) continue;
        CHECK(got->language() == want.language && got->script() == want.script);
        CHECK(same(got->typical(), want.typical) && same(got->spread(), want.spread));
        CHECK(same(got->max_weight(), want.max_weight(kStep)));
        // The set sorts the letters and drops repeats, which gives the order and the count that
        // the loaded model must show.
        const std::set<uint32_t> letters(want.letters.begin(), want.letters.end());
        CHECK(got->letter_count() == letters.size());
        uint32_t i = 0;
        for (uint32_t c : letters) {
            CHECK_MSG(got->letter(i++) == c && got->is_letter(c), "%s letter U+%04X", want.id.c_str(), c);
        }
        // Probes at the edges: neighbours of real letters (U+4E01, U+20001), both sides of
        // U+10000, the last code point, and values past Unicode, which must be answered with false
        // like any other absent letter.
        for (uint32_t c : {0u, 0x20u, 0x41u, 0x4E01u, 0xFFFFu, 0x10000u, 0x20001u, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu}) {
            CHECK_MSG(got->is_letter(c) == (letters.count(c) != 0), "%s U+%04X", want.id.c_str(), c);
        }
        CHECK(got->pair_count() == want.pairs.size());
        for (const auto& [pair, level] : want.pairs) {
            // The two lookups must agree, since a model may carry an ASCII grid beside its pair
            // table and test_shipped_file holds the grid to the table's levels.
            CHECK_MSG(got->pair_level(pair.first, pair.second) == level && got->table_level(pair.first, pair.second) == level,
                      "%s pair U+%04X U+%04X", want.id.c_str(), pair.first, pair.second);
            // The same multiplication as on the expected side, so even the rounding must match.
            CHECK(same(got->pair_weight(pair.first, pair.second), level * kStep));
        }
        // Pairs it does not have: near misses of its own and values past the key's 21 bits.
        for (const auto& [pair, level] : want.pairs) {
            // The first is a neighbour, the second flips the top bit of the 21-bit field, and the
            // third sets the bit just above it. Packed unchecked as previous << 21 | current, that
            // last bit lands on the lowest bit of previous. 'q' is 0x71, where this bit is already
            // set, so 'q' with 'u' + 0x200000 would be mistaken for "qu" and answer 255.
            for (uint32_t other : {pair.second + 1, pair.second ^ 0x100000u, pair.second + 0x200000u}) {
                // A neighbour may be a real pair: in the latin model "as" plus one is "at".
                if (want.pairs.count({pair.first, other})) continue;
                CHECK_MSG(got->pair_level(pair.first, other) == 0, "%s absent pair", want.id.c_str());
            }
        }
        CHECK(got->pair_level(0xFFFFFFFFu, 'a') == 0 && got->pair_level('a', 0x200000u + 'a') == 0);

        // The rating, bit for bit the naive quality, on texts of the model's
        // own letters and pairs mixed with spaces, punctuation, symbols and
        // bad code points, with and without a minimum and with counts given.
        const ref::Model model = want.reference(kStep);
        // Letters first, then 16 other entries, three of them the space so that texts break into
        // words more often. The small models draw mostly from those 16.
        std::vector<uint32_t> pool(letters.begin(), letters.end());
        for (uint32_t c : {0x20u, 0x20u, 0x20u, 0x2Eu, 0x2Cu, 0x0u, 0x9u, 0xFFFDu, 0xE000u, 0x20ACu, 0xD800u,
                           0x41u, 0x301u, 0x110000u, 0x5Fu, 0x3000u}) {
            pool.push_back(c);
        }
        for (int round = 0; round < 200; ++round) {
            // Lengths run from 0 to 39, so empty texts are rated too.
            std::vector<char32_t> text(rng() % 40);
            for (char32_t& c : text) c = pool[rng() % pool.size()];
            const std::vector<uint32_t> units(text.begin(), text.end());
            auto p = [&](uint32_t s) { return props(model, s); };
            std::optional<double> minimum;
            // Two rounds in three have a minimum, from -0.8 to 1.199 in steps of 0.001; the others
            // have none.
            if (round % 3) minimum = (static_cast<double>(rng() % 2000) - 800.0) / 1000.0;
            const std::optional<lang::Quality> expected = ref::quality(model, p, units, units, minimum);
            // Counts made beforehand may save the rating a step but must not change it: a is rated
            // without them, b with them, and f from the folded form, and all three are held to the
            // same expected value.
            const eng::ClassCounts counts = eng::count_classes(std::span<const char32_t>(text));
            const std::optional<eng::Rating> a = eng::rate(*got, std::span<const char32_t>(text), minimum);
            const std::optional<eng::Rating> b = eng::rate(*got, std::span<const char32_t>(text), minimum, &counts);
            eng::FoldedText folded;
            eng::fold_text(std::span<const char32_t>(text), folded);
            const std::optional<eng::Rating> f = eng::rate(*got, folded, minimum);
            CHECK(folded.counts.scalars == counts.scalars && folded.counts.bad == counts.bad &&
                  folded.counts.symbols == counts.symbols);
            bool no_surrogates = true;
            // The pool holds 0xD800 and 0x110000, which UTF-8 cannot carry. One of them in the
            // text is enough to skip the UTF-8 half of the round.
            for (char32_t c : text) no_surrogates &= !(c >= 0xD800 && c < 0xE000) && c < 0x110000;
            for (const auto& r : {a, b, f}) {
                // Whether there is a rating at all must agree before the values are compared; an
                // empty result on both sides is a match.
                CHECK_MSG(r.has_value() == expected.has_value(), "%s round %d", want.id.c_str(), round);
                if (r && expected) {
                    CHECK_MSG(same(r->quality, expected->quality) && same(r->bad_share, expected->bad_share),
                              "%s round %d: %.17g vs %.17g", want.id.c_str(), round, r->quality, expected->quality);
                }
            }
            if (no_surrogates) {  // UTF-8 holds scalars only
                const std::string utf8 = to_utf8(text);
                const std::optional<eng::Rating> c = eng::rate(*got, std::string_view(utf8), minimum);
                CHECK(c.has_value() == expected.has_value());
                if (c && expected) CHECK(same(c->quality, expected->quality));
                eng::FoldedText folded8;
                eng::fold_text(std::string_view(utf8), folded8);
                // Folding must give the same sequence whether the text came as code points or as
                // UTF-8.
                CHECK(folded8.scalars == folded.scalars);
                const eng::ClassCounts counted = eng::count_classes(std::string_view(utf8));
                CHECK(counted.scalars == counts.scalars && counted.bad == counts.bad && counted.symbols == counts.symbols);
            }
        }
    }
}

void test_crc() {
    const char* nine = "123456789";
    // The published check value of CRC-32 for these nine digits. It ties the result to the
    // standard, while the comparisons below only tie two implementations to each other.
    CHECK(eng::crc32({reinterpret_cast<const uint8_t*>(nine), 9}) == 0xCBF43926u);
    CHECK(eng::crc32({}) == 0);
    std::mt19937 rng(1);
    std::vector<uint8_t> data(1000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    // Lengths on both sides of 8 and 64, where code that works in blocks passes to its remainder.
    for (size_t n : {1u, 7u, 8u, 9u, 63u, 64u, 999u, 1000u}) {
        // Starting at the second byte puts the data off alignment; n = 1 leaves an empty range.
        CHECK(eng::crc32({data.data() + 1, n - 1}) == ref::bytewise_crc32(data.data() + 1, n - 1));
        // In two parts, continued.
        const uint32_t first = eng::crc32({data.data(), n / 3});
        // The second argument carries the checksum of the bytes before. For n = 8 the parts are 2
        // and 6 bytes, and for n = 1 the first is empty, so the continued sum starts from 0.
        CHECK(eng::crc32({data.data() + n / 3, n - n / 3}, first) == ref::bytewise_crc32(data.data(), n));
    }
}

void test_loads(const std::vector<uint8_t>& bytes, const std::vector<ref::FileModel>& models) {
    eng::LoadError error;
    auto viewed = eng::ModelFile::view(bytes, error);
    CHECK_MSG(viewed != nullptr, "%s", error.detail);
    if (viewed) {
        CHECK(!viewed->mapped());
        check_file(*viewed, models);
    }
    // At an odd address: no field is read aligned.
    std::vector<uint8_t> shifted(bytes.size() + 3);
    // A vector's storage is aligned for the ordinary number types, so three bytes further on no
    // field keeps its 2, 4 or 8-byte alignment.
    std::memcpy(shifted.data() + 3, bytes.data(), bytes.size());
    auto odd = eng::ModelFile::view({shifted.data() + 3, bytes.size()}, error);
    CHECK(odd != nullptr);
    if (odd) check_file(*odd, models);
    auto copied = eng::ModelFile::from_bytes({shifted.data() + 3, bytes.size()}, error);
    // The source sits at an odd address, so the 64-byte alignment can only come from the copy.
    CHECK(copied != nullptr && reinterpret_cast<uintptr_t>(copied->bytes().data()) % 64 == 0);
    if (copied) check_file(*copied, models);
}

void test_open(const std::vector<uint8_t>& bytes, const std::vector<ref::FileModel>& models) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "sable-test-engine-models.bin";
    {
        // The inner block closes the stream, so that the bytes have left its buffer before the
        // file is opened for reading.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::u8string u8 = path.u8string();
    // The name is passed on as UTF-8 on each platform; path::string() would use the local code
    // page on Windows. u8string() holds char8_t, hence the copy into a plain string.
    const std::string name(u8.begin(), u8.end());
    eng::LoadError error;
    {
        // The block ends the mapping before the file is written again. Shortening a file that is
        // still mapped fails on Windows, and on POSIX systems a read past the new end raises a
        // signal.
        auto mapped = eng::ModelFile::open(name.c_str(), error);
        CHECK_MSG(mapped != nullptr, "%s", error.detail);
        if (mapped) {
            CHECK(mapped->mapped());
            check_file(*mapped, models);
        }
    }
    {
        std::ofstream out(path, std::ios::binary);
        // Opening the stream empties the file first. 30 bytes end inside the header, before the
        // weight step at offset 32.
        out.write(reinterpret_cast<const char*>(bytes.data()), 30);
    }
    eng::LoadError cut;
    CHECK(eng::ModelFile::open(name.c_str(), cut) == nullptr && cut.kind == Kind::kTruncated);
    std::filesystem::remove(path);
    eng::LoadError missing;
    CHECK(eng::ModelFile::open(name.c_str(), missing) == nullptr && missing.kind == Kind::kOpen);
    CHECK(missing.os_error != 0);
    eng::LoadError directory;
    const std::u8string dir = std::filesystem::temp_directory_path().u8string();
    // POSIX systems let a directory be opened for reading and only fail later, so the loader has
    // to report this case as kOpen itself.
    CHECK(eng::ModelFile::open(std::string(dir.begin(), dir.end()).c_str(), directory) == nullptr);
    CHECK(directory.kind == Kind::kOpen);
}

// Returns kNone when the bytes load, which no caller expects, so a wrongly accepted file fails the
// check. The detail is written only on a refusal and otherwise keeps its old text; callers compare
// the kind first.
Kind refused(const std::vector<uint8_t>& bytes, std::string* detail = nullptr) {
    eng::LoadError error;
    auto file = eng::ModelFile::view(bytes, error);
    if (file) return Kind::kNone;
    if (detail) *detail = error.detail;
    return error.kind;
}

// Writes the lowest byte first whatever the host's byte order: put(b, 8, 2, 4) stores 02 00 00 00.
// The range must lie inside the vector, and bytes may be 8 at most, to keep the shift below 64.
void put(std::vector<uint8_t>& b, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint64_t v = 0;
    // Widened before the shift, since a byte would otherwise be an int and could not be shifted by
    // 32 or more.
    for (int i = 0; i < bytes; ++i) v |= uint64_t{b[at + i]} << (8 * i);
    return v;
}

void test_damage(const std::vector<uint8_t>& good) {
    // Cut anywhere.
    for (size_t n = 0; n < good.size(); n += (n < 512 ? 1 : 509)) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        // Each length below 512 is tried, then each 509th. The odd stride makes the later cuts
        // fall at changing places within the 8-byte fields.
        CHECK_MSG(refused(cut) == Kind::kTruncated, "cut at %zu", n);
    }
    std::vector<uint8_t> b = good;
    b[3] ^= 1;
    std::string detail;
    CHECK(refused(b, &detail) == Kind::kMagic && detail == "not a model file (bad magic)");
    b = good;
    // The version is the four bytes at offset 8. The checksum is not renewed, and the answer must
    // still be the version.
    put(b, 8, 2, 4);
    CHECK(refused(b, &detail) == Kind::kVersion && detail == "version 2, this build reads version 1");
    // Any byte changed after the checksum's own field.
    for (size_t at = 16; at < good.size(); at += 97) {
        b = good;
        // Only the first round, at 16, touches the size. Flipping 0x20 there changes it by 32:
        // upwards the file seems cut short (kTruncated), downwards it seems too long (kLayout).
        // The next round is already at 113.
        b[at] ^= 0x20;
        const Kind kind = refused(b);
        // Bytes 16-23 are the size, which is checked first.
        CHECK_MSG(at < 24 ? kind == Kind::kTruncated || kind == Kind::kLayout : kind == Kind::kChecksum, "byte %zu", at);
    }
    b = good;
    b.push_back(0);
    CHECK(refused(b) == Kind::kLayout);  // longer than the header says
    b = good;
    // The header now claims one byte less than there is.
    put(b, 16, good.size() - 1, 8);
    ref::fix_checksum(b);
    CHECK(refused(b) == Kind::kLayout);

    // The layout, each field out of range with the checksum made good.
    const size_t section = get(good, 64, 8), section_size = get(good, 72, 8);
    // One field to overwrite: the offset in the file, the value and its width in bytes, and the
    // exact message the loader must give. Section entries follow each other from offset 64, 16
    // bytes each, so 64 and 72 are the offset and size of model 0, and 80 is the offset of model
    // 1.
    struct Edit {
        const char* what;
        size_t at;
        uint64_t value;
        int bytes;
        const char* detail;
    };
    // Values are either just past a limit or far beyond it. The latin model has 30 letters, so a
    // first astral index of 31 is one too many; 20 slot bits would need 2^20 slots of 8 bytes, 8
    // MiB. The two large step and weight patterns are a NaN and infinity. Name errors give only
    // the model's number, while later ones can quote the id.
    const Edit edits[] = {
        {"model count", 24, 1u << 30, 4, "section table out of range"},
        {"table offset", 28, 8, 4, "section table out of range"},
        {"table past the end", 28, good.size() - 8, 4, "section table out of range"},
        {"step", 32, 0x7FF8000000000000u, 8, "weight step out of range"},
        {"step zero", 32, 0, 8, "weight step out of range"},
        {"section offset", 64, good.size() - 64, 8, "model 0: section out of range"},
        {"section size", 72, 127, 8, "model 0: section out of range"},
        {"section huge", 72, ~uint64_t{0}, 8, "model 0: section out of range"},
        {"empty id", section, 0, 1, "model 0: bad name"},
        {"unprintable id", section + 1, 0x07, 1, "model 0: bad name"},
        {"id without end", section + 8, 0x4141414141414141u, 8, "model 0: bad name"},
        {"letters", section + 64, 1u << 29, 4, "model 0 (latin): letters out of range"},
        {"letters offset", section + 68, 4, 4, "model 0 (latin): letters out of range"},
        {"first astral", section + 72, 31, 4, "model 0 (latin): letters out of range"},
        {"bitmap", section + 76, section_size - 100, 4, "model 0 (latin): letter bitmap out of range"},
        {"slot bits", section + 80, 29, 4, "model 0 (latin): pair table out of range"},
        {"slot bits past the section", section + 80, 20, 4, "model 0 (latin): pair table out of range"},
        {"slots", section + 84, section_size - 64, 4, "model 0 (latin): pair table out of range"},
        {"pair count", section + 88, 1u << 20, 4, "model 0 (latin): pair table out of range"},
        {"max displacement", section + 92, 1u << 14, 4, "model 0 (latin): pair table out of range"},
        {"displacement past the section", section + 92, 3000, 4, "model 0 (latin): pair table out of range"},
        {"ascii grid", section + 96, section_size - 64, 4, "model 0 (latin): ASCII grid out of range"},
        {"max weight", section + 56, 0x7FF0000000000000u, 8, "model 0 (latin): max weight out of range"},
        {"two ids alike", get(good, 80, 8), get(good, section, 8), 8, "model 1: id latin given twice"},
    };
    for (const Edit& e : edits) {
        // A fresh copy each time, so that one edit is tested alone.
        b = good;
        put(b, e.at, e.value, e.bytes);
        if (std::strcmp(e.what, "two ids alike") == 0) put(b, e.at + 8, 0, 8);  // "latin\0\0\0", then zeros
        // Without this the loader would stop at kChecksum and never reach the field in question.
        ref::fix_checksum(b);
        CHECK_MSG(refused(b, &detail) == Kind::kLayout && detail == e.detail, "%s: %s", e.what, detail.c_str());
    }
}

void test_unicode() {
    using eng::unicode::Category;
    using eng::unicode::general_category;
    CHECK(general_category('A') == Category::Lu && general_category(0x4E00) == Category::Lo);
    // A value past the last code point is answered as unassigned.
    CHECK(general_category(0xD800) == Category::Cs && general_category(0x110000) == Category::Cn);
    // Unicode files U+FFFD under symbols; here it counts as bad and must not be counted twice.
    CHECK(eng::unicode::is_bad(0xFFFD) && !eng::unicode::is_symbol(0xFFFD));
    // The tab is a control character that ordinary text contains, so it is not bad, unlike DEL.
    CHECK(!eng::unicode::is_bad('\t') && eng::unicode::is_bad(0x7F) && eng::unicode::is_symbol(0x20AC));
    // A combining mark counts as a letter, so an accent written separately does not break a word.
    CHECK(eng::unicode::is_letter(0x301) && !eng::unicode::is_letter(' ') && eng::unicode::is_punctuation(0x3002));
    CHECK(std::strcmp(eng::unicode::category_name(Category::Zs), "Zs") == 0);
}

// The shipped file, where the source tree is at hand: every entry of every
// pair table is found where the lookup looks, the ASCII grid holds the
// table's levels, the letters ascend. On s390x this reads it big-endian.
void test_shipped_file() {
    const std::filesystem::path path =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "sable" / "data" / "models.bin";
    const std::u8string u8 = path.u8string();
    eng::LoadError error;
    auto file = eng::ModelFile::open(std::string(u8.begin(), u8.end()).c_str(), error);
    // The test may run away from the source tree; this part is then skipped without counting as a
    // failure.
    if (!file) {
        std::printf("test_engine_models: the shipped file is not at hand (%s)\n", error.detail);
        return;
    }
    CHECK(file->models().size() >= 40 && file->find("en") && file->find("zh-hans"));
    for (const eng::ModelView& m : file->models()) {
        const std::span<const uint8_t> bytes = m.slot_bytes();
        uint32_t entries = 0;
        for (size_t at = 0; at < bytes.size(); at += 8) {
            const uint64_t entry = eng::le::u64(bytes.data() + at);
            // Zero marks an empty slot. A used entry cannot be zero, because its displacement is
            // stored plus one.
            if (!entry) continue;
            ++entries;
            // The level takes the low 8 bits, the current character the 21 bits from bit 8, and
            // the previous one the 21 bits from bit 29. That leaves 14 bits for the displacement,
            // which is why test_damage tries 1 << 14.
            const auto previous = static_cast<char32_t>((entry >> 29) & 0x1FFFFF);
            const auto current = static_cast<char32_t>((entry >> 8) & 0x1FFFFF);
            // Its displacement is its distance from its home slot.
            const uint64_t home = eng::home_slot((uint64_t{previous} << 21) | current, m.slot_bits());
            // An entry in its home slot stores 1. One in slot 12 whose home is 10 stores 3. A slot
            // before its home would wrap to a huge number and fail.
            CHECK(at / 8 - home + 1 == (entry >> eng::kEntryDisplacementShift));
            CHECK_MSG(m.table_level(previous, current) == (entry & 0xFF) && m.pair_level(previous, current) == (entry & 0xFF),
                      "%.*s pair U+%04X U+%04X", static_cast<int>(m.id().size()), m.id().data(), previous, current);
        }
        CHECK(entries == m.pair_count());
        if (m.has_ascii_grid()) {
            for (char32_t p = 0; p < 128; ++p) {
                // Row previous, column current: "ab" is at 97 * 128 + 98 = 12514. Pairs absent
                // from the table must be 0 in the grid.
                for (char32_t c = 0; c < 128; ++c) CHECK(m.ascii_grid()[p * 128 + c] == m.table_level(p, c));
            }
        }
        for (uint32_t i = 0; i < m.letter_count(); ++i) {
            // Strictly ascending, so a repeated letter fails too. The test for i == 0 keeps i - 1
            // from wrapping.
            CHECK(m.is_letter(m.letter(i)) && (i == 0 || m.letter(i - 1) < m.letter(i)));
        }
    }
}

}  // namespace

int main() {
    test_shipped_file();
    test_crc();
    test_unicode();
    const std::vector<ref::FileModel> models = sample_models();
    // Written once and shared by the three tests below, which take it as const; test_damage works
    // on copies.
    const std::vector<uint8_t> bytes = ref::write_model_file(models, kStep);
    test_loads(bytes, models);
    test_open(bytes, models);
    test_damage(bytes);
    return sable::test::report("test_engine_models");
}
