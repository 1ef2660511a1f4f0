// The engine's model file loader, fed bytes as a model file: it must refuse
// or accept them without reading outside them, and whatever it accepts must
// be safe to query. Two kinds of input, by the first byte:
// - raw (bit 0 clear): the rest is the file, its checksum (bit 1) and size
//   field (bit 2) made good first, so that damage reaches the checks of the
//   layout behind them; the models it accepts are queried and rated;
// - made (bit 0 set): the rest describes models (letters, pairs, table
//   sizes), which the plain writer of tests/reference writes; then up to
//   four bytes of the file are changed at places the input picks, the
//   checksum made good. Unchanged, the file must load and answer every
//   letter, pair and rating exactly like the models it was written from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "engine/model_file.hpp"
#include "engine/rating.hpp"
#include "engine/unicode.hpp"
#include "harness_util.hpp"
#include "reference/model.hpp"
#include "reference/model_file.hpp"

using namespace sable::fuzz;
namespace eng = sable::engine;
namespace lang = sable::language;

namespace {

constexpr double kStep = 1.5 / 255;

// Queries every model of an accepted file: letters, pairs and a rating over
// scalars from the input. Nothing to compare; the sanitizers watch.
void query(const eng::ModelFile& file, Reader& r) {
    for (const eng::ModelView& m : file.models()) {
        const std::vector<uint32_t> text = r.scalars(24);
        std::vector<char32_t> units(text.begin(), text.end());
        units.push_back(r.u24() << 8);  // past U+10FFFF and past the 21-bit key
        volatile uint64_t sink = 0;
        for (size_t i = 0; i + 1 < units.size(); ++i) {
            sink = sink + m.is_letter(units[i]) + m.pair_level(units[i], units[i + 1]);
        }
        for (uint32_t i = 0; i < m.letter_count() && i < 64; ++i) sink = sink + m.letter(i);
        const std::optional<double> minimum = (r.byte() & 1) ? std::optional<double>(r.real()) : std::nullopt;
        (void)eng::rate(m, std::span<const char32_t>(units), minimum);
        const std::string bytes(text.begin(), text.end());  // any bytes as UTF-8
        (void)eng::rate(m, std::string_view(bytes), minimum);
    }
}

ref::FileModel read_model(Reader& r, int index) {
    ref::FileModel m;
    m.id = "m" + std::to_string(index);
    m.letters = r.scalars(24);
    const size_t pairs = r.byte() % 48;
    const std::vector<uint32_t> chars = r.scalars(12);
    for (size_t i = 0; i < pairs; ++i) {
        uint32_t p = chars.empty() ? r.scalar() : chars[r.byte() % chars.size()];
        uint32_t c = (r.byte() & 3) ? (chars.empty() ? r.scalar() : chars[r.byte() % chars.size()]) : r.scalar();
        if (p == 0 && c == 0) c = 1;  // the empty slot's key
        m.pairs[{p, c}] = static_cast<uint8_t>(1 + r.byte() % 255);
    }
    const uint8_t sizing = r.byte();
    if (sizing & 1) m.slot_bits = sizing >> 5;  // 0-7 slot bits: crowded (or full) or sparse tables
    if (m.slot_bits >= 0 && (size_t{1} << m.slot_bits) < m.pairs.size()) m.slot_bits = -1;
    m.ascii_grid = sizing & 2;
    return m;
}

uint8_t props(const sable::reference::Model& m, uint32_t s) {
    const uint8_t u = eng::unicode::properties(s);
    uint8_t p = lang::PROP_CLASSIFIED;
    if (u & eng::unicode::kLetter) p |= lang::PROP_LETTER;
    if (u & eng::unicode::kBad) p |= lang::PROP_BAD;
    if (u & eng::unicode::kSymbol) p |= lang::PROP_SYMBOL;
    if (m.is_letter(s)) p |= lang::PROP_IN_LETTERS;
    return p;
}

void made(Reader& r) {
    std::vector<ref::FileModel> models;
    const int count = 1 + r.byte() % 3;
    for (int i = 0; i < count; ++i) models.push_back(read_model(r, i));
    std::vector<uint8_t> file = ref::write_model_file(models, kStep);
    const int changes = r.byte() % 5;
    for (int i = 0; i < changes; ++i) {
        const size_t at = r.u24() % file.size();
        file[at] = r.byte();
    }
    if (changes) ref::fix_checksum(file);

    eng::LoadError error;
    const auto loaded = eng::ModelFile::view(file, error);
    if (!changes && !loaded) mismatch("load", "a file written from models was refused: %s", error.detail);
    if (!loaded) return;
    if (changes) {
        query(*loaded, r);
        return;
    }
    for (const ref::FileModel& want : models) {
        const eng::ModelView* got = loaded->find(want.id);
        if (!got) mismatch("find", "%s missing", want.id.c_str());
        const std::set<uint32_t> letters(want.letters.begin(), want.letters.end());
        for (uint32_t c : letters) {
            if (!got->is_letter(c)) mismatch("letter", "U+%04X missing from %s", c, want.id.c_str());
        }
        for (const auto& [pair, level] : want.pairs) {
            if (got->pair_level(pair.first, pair.second) != level) {
                mismatch("pair", "U+%04X U+%04X in %s: %u, written %u", pair.first, pair.second, want.id.c_str(),
                         got->pair_level(pair.first, pair.second), level);
            }
        }
        const sable::reference::Model model = want.reference(kStep);
        for (int round = 0; round < 4 && !r.empty(); ++round) {
            const std::vector<uint32_t> text = r.scalars(32);
            const std::vector<char32_t> units(text.begin(), text.end());
            for (size_t i = 0; i + 1 < text.size(); ++i) {
                if (got->is_letter(text[i]) != model.is_letter(text[i])) mismatch("letter", "U+%04X", text[i]);
                const double w = model.weight(text[i], text[i + 1]);
                if (!same_double(got->pair_weight(text[i], text[i + 1]), w)) {
                    mismatch("weight", "U+%04X U+%04X", text[i], text[i + 1]);
                }
            }
            const std::optional<double> minimum = (r.byte() & 1) ? std::optional<double>(r.real()) : std::nullopt;
            const auto expected = sable::reference::quality(
                model, [&](uint32_t s) { return props(model, s); }, text, text, minimum);
            eng::FoldedText folded;
            eng::fold_text(std::span<const char32_t>(units), folded);
            for (const auto& got_rating : {eng::rate(*got, std::span<const char32_t>(units), minimum),
                                           eng::rate(*got, folded, minimum)}) {
                if (got_rating.has_value() != expected.has_value() ||
                    (got_rating && (!same_double(got_rating->quality, expected->quality) ||
                                    !same_double(got_rating->bad_share, expected->bad_share)))) {
                    mismatch("rate", "%s: %.17g, expected %.17g", want.id.c_str(),
                             got_rating ? got_rating->quality : -99.0, expected ? expected->quality : -99.0);
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if (mode & 1) {
        Reader r(data + 1, size - 1);
        made(r);
        return 0;
    }
    // An exact-size copy, so that a read past the end is caught.
    std::vector<uint8_t> file(data + 1, data + size);
    if ((mode & 4) && file.size() >= 24) {
        for (int i = 0; i < 8; ++i) file[16 + i] = static_cast<uint8_t>(uint64_t{file.size()} >> (8 * i));
    }
    if (mode & 2) sable::reference::fix_checksum(file);
    eng::LoadError error;
    const auto loaded = eng::ModelFile::view(file, error);
    if (loaded) {
        Reader r(data, size);
        query(*loaded, r);
    } else if (error.kind == eng::LoadError::Kind::kNone || error.detail[0] == 0) {
        mismatch("load", "refused without a reason");
    }
    return 0;
}
