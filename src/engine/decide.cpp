// The decision (decide.hpp): every step between the bytes and the ranked
// answer. The steps follow sable's Python decision one for one, so that the
// two give the same answers; each says what it is for where the reason is
// not plain.
#include "engine/decide.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <unordered_map>

#include "bytes/byte_stats.hpp"
#include "engine/declared.hpp"
#include "engine/decide_tables.hpp"
#include "engine/rating.hpp"
#include "engine/unicode.hpp"
#include "language/model.hpp"  // the symbol penalty and the weights of a rating's parts
#include "utf8/validity.hpp"

namespace sable::engine {

namespace confidence_tables {
#include "engine/confidence_tables.inc"
}  // namespace confidence_tables

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr size_t kLegacyCount = 38;  // sable's legacy codecs: cp1252 .. euc_kr
constexpr Codec kCp1258 = Codec::cp1258;

// A single-byte codec's character of a byte, U+FFFD where it has none (as
// Python's errors="replace" decodes it).
constexpr char32_t point_of(uint16_t p) noexcept { return p == kUndefined ? char32_t{0xFFFD} : char32_t{p}; }

constexpr size_t index_of(Codec c) noexcept { return static_cast<size_t>(c); }
constexpr Codec codec_at(size_t i) noexcept { return static_cast<Codec>(i); }

// The bits set in x, without the library call that std::popcount becomes
// on CPUs without a popcount instruction.
constexpr int count_bits(uint64_t x) noexcept {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// C0 controls that no text holds (tab, line feed, form feed, carriage
// return and escape are text), and DEL. NUL is one of them.
constexpr bool is_control_byte(unsigned b) noexcept {
    return (b < 32 && b != 9 && b != 10 && b != 12 && b != 13 && b != 27) || b == 127;
}

// Python's round(x, 4): the value nearest to the decimal of four places that
// is nearest to x (ties to even on the exact binary value, as printf does).
double round4(double x) noexcept {
    if (!std::isfinite(x)) return x;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", x);
    return std::strtod(buffer, nullptr);
}

bool is_ascii(std::u32string_view text) noexcept {
    for (const char32_t c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool is_ascii(std::span<const uint8_t> data) noexcept {
    for (const uint8_t b : data) {
        if (b >= 0x80) return false;
    }
    return true;
}

// str.isalpha of one character: the letter categories (marks are not).
bool is_alpha(char32_t c) noexcept {
    return unicode::is_letter_category(unicode::general_category(c));
}

size_t utf8_length(char32_t c) noexcept { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The characters besides Han that the text of a CJK codec is made of: its
// punctuation, kana, hangul, bopomofo, full-width forms, and the rows of
// symbols, box drawing, enclosed numbers and Latin-1 signs these codecs
// carry.
constexpr bool is_cjk_structure(char32_t c) noexcept {
    return (c >= 0x00A0 && c <= 0x00BF) || c == 0x00D7 || c == 0x00F7 || (c >= 0x2010 && c <= 0x206F) ||
           (c >= 0x2100 && c <= 0x27BF) || (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x33FF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

constexpr bool is_han(char32_t c) noexcept {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// Symbols that Unicode text holds as text, whatever its script: arrows,
// operators, box drawing, shapes, CJK symbols, full-width forms.
constexpr bool is_layout_symbol(char32_t c) noexcept {
    return (c >= 0x2190 && c <= 0x27BF) || (c >= 0x3000 && c <= 0x33FF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Layout symbols that a text's language is rated without: box drawing,
// arrows, shapes, CJK symbols, not the full-width forms. U+xx00 is what
// ASCII becomes in UTF-16 of the other byte order ('2' and NUL: U+3200): of
// those only the line of box drawing, U+2500, counts.
bool is_unicode_layout(char32_t c) noexcept {
    return is_layout_symbol(c) && c < 0xFF00 && ((c & 0xFF) != 0 || c == 0x2500) && unicode::is_symbol(c);
}

// Thai vowels written before the consonant they follow in speech, and the
// consonants.
constexpr bool is_thai_leading_vowel(char32_t c) noexcept { return c >= 0x0E40 && c <= 0x0E44; }
constexpr bool is_thai_consonant(char32_t c) noexcept { return c >= 0x0E01 && c <= 0x0E2E; }

bool is_mark(char32_t c) noexcept { return unicode::is_mark_category(unicode::general_category(c)); }

// A hash of a text for the memos, which compare the texts it matches: a
// few of its characters stand for it (the size, the head, the tail and
// characters spread over it), so that it costs the same for any length.
uint64_t hash_of(std::u32string_view text) noexcept {
    const size_t n = text.size();
    uint64_t h = 0xcbf29ce484222325u ^ n;
    auto mix = [&](char32_t c) { h = (h ^ c) * 0x100000001b3u; };
    if (n <= 64) {
        for (const char32_t c : text) mix(c);
        return h;
    }
    for (size_t i = 0; i < 16; ++i) mix(text[i]);
    for (size_t i = n - 16; i < n; ++i) mix(text[i]);
    const size_t step = n / 32;
    for (size_t i = 16; i < n - 16; i += step) mix(text[i]);
    return h;
}

// Whether 1-3 bytes are the start of a well-formed UTF-8 sequence that the
// end of the data cuts: what Python's incremental decoder accepts before its
// final call.
bool utf8_cut_sequence(std::span<const uint8_t> tail) noexcept {
    if (tail.empty() || tail.size() > 3) return false;
    const uint8_t lead = tail[0];
    size_t need;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    if (tail.size() >= need) return false;
    for (size_t i = 1; i < tail.size(); ++i) {
        const uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (tail[i] < lo || tail[i] > hi) return false;
    }
    return true;
}

// Where a UTF-8 sequence that the end of `data` cuts begins, or its size.
size_t incomplete_tail(std::span<const uint8_t> data) noexcept {
    const size_t n = data.size();
    for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
        const uint8_t b = data[n - back];
        if (b < 0x80) break;
        if (b >= 0xC0) {
            const size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            return need > back ? n - back : n;
        }
    }
    return n;
}

}  // namespace

std::u32string nfc_1258(std::u32string_view text) {
    std::u32string units;
    units.reserve(text.size() + text.size() / 4);
    for (const char32_t c : text) {
        if (const tables::Decomposition* d = tables::decomposition(c)) {
            units.append(d->parts, d->length);
        } else {
            units.push_back(c);
        }
    }
    // A stable insertion sort of each run of marks by combining class.
    for (size_t i = 1; i < units.size(); ++i) {
        const uint8_t cls = tables::combining_class(units[i]);
        if (cls == 0) continue;
        size_t j = i;
        while (j > 0) {
            const uint8_t before = tables::combining_class(units[j - 1]);
            if (before == 0 || before <= cls) break;
            std::swap(units[j - 1], units[j]);
            --j;
        }
    }
    std::u32string out;
    out.reserve(units.size());
    size_t starter = std::u32string::npos;
    uint8_t last_class = 0;
    for (const char32_t c : units) {
        const uint8_t cls = tables::combining_class(c);
        if (starter != std::u32string::npos &&
            (last_class < cls || (last_class == 0 && cls == 0 && out.size() - 1 == starter))) {
            if (const char32_t composed = tables::composition(out[starter], c)) {
                out[starter] = composed;
                continue;
            }
        }
        if (cls == 0) {
            starter = out.size();
            last_class = 0;
        } else {
            last_class = cls;
        }
        out.push_back(c);
    }
    return out;
}

namespace {

// A list of model indices, held inline: the decision makes many short
// lists, each of which would otherwise be an allocation. Its models are
// distinct, so that it never holds more than an Engine's models.
class ModelList {
public:
    ModelList() noexcept = default;
    ModelList(std::initializer_list<int> models) noexcept {
        for (const int m : models) push_back(m);
    }
    template <class It>
    ModelList(It first, It last) noexcept {
        for (; first != last; ++first) push_back(*first);
    }
    void push_back(int model) noexcept {
        if (size_ < kMostModels) ids_[size_++] = static_cast<uint8_t>(model);
    }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    int operator[](size_t i) const noexcept { return ids_[i]; }
    const uint8_t* begin() const noexcept { return ids_.data(); }
    const uint8_t* end() const noexcept { return ids_.data() + size_; }

private:
    std::array<uint8_t, kMostModels> ids_;
    uint8_t size_ = 0;
};

// Indices 0 .. n-1 (n at most kMostModels) in a stable order by `before`,
// a strict weak order: an insertion sort, which allocates nothing where
// std::stable_sort takes a buffer, for the decision's short lists.
using Order = std::array<uint8_t, kMostModels>;
template <class Before>
Order stable_order(size_t n, Before before) noexcept {
    Order order;
    for (size_t i = 0; i < n; ++i) {
        size_t j = i;
        order[j] = static_cast<uint8_t>(i);
        while (j > 0 && before(order[j], order[j - 1])) {
            std::swap(order[j], order[j - 1]);
            --j;
        }
    }
    return order;
}

// A set of non-ASCII characters, for the few hundred distinct ones of an
// excerpt: open addressing, kept at most half full.
class CharSet {
public:
    // Whether c (not NUL) was new.
    bool insert(char32_t c) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        if (!place(slots_, c)) return false;
        ++size_;
        return true;
    }
    bool empty() const noexcept { return size_ == 0; }

private:
    static bool place(std::vector<char32_t>& slots, char32_t c) noexcept {
        const size_t mask = slots.size() - 1;
        for (size_t i = (c * size_t{0x9E3779B1}) >> 7 & mask;; i = (i + 1) & mask) {
            if (slots[i] == c) return false;
            if (slots[i] == 0) {
                slots[i] = c;
                return true;
            }
        }
    }
    void grow() {
        std::vector<char32_t> bigger(2 * slots_.size());
        for (const char32_t c : slots_) {
            if (c) place(bigger, c);
        }
        slots_ = std::move(bigger);
    }

    std::vector<char32_t> slots_ = std::vector<char32_t>(256);
    size_t size_ = 0;
};

// A text the call has made, in a block of its own that stays where it is
// until the call ends: views of it are kept. A decoding is written into an
// uninitialised block of a code point per byte (no codec gives more).
class Held {
public:
    explicit Held(std::u32string&& text) noexcept : owned_(std::move(text)), view_(owned_) {}
    Held(std::unique_ptr<char32_t[]> block, size_t size) noexcept : block_(std::move(block)), view_(block_.get(), size) {}
    operator std::u32string_view() const noexcept { return view_; }
    size_t size() const noexcept { return view_.size(); }
    friend bool operator==(const Held& a, const Held& b) noexcept { return a.view_ == b.view_; }

private:
    std::u32string owned_;
    std::unique_ptr<char32_t[]> block_;
    std::u32string_view view_;
};

struct Rated {
    double quality = -kInf;
    double bad = 1.0;
    int model = -1;  // -1: no model rated it
    double prior = 0.0;  // the part of quality that the codec's prior gave
};

struct Proposal {
    Codec encoding;
    const Held* text;  // null: a single-byte codec's, decoded when needed
    ModelList models;
    std::u32string_view excerpt;  // the part of the text rated first
    // The models that rate the excerpt, when the proposal knows them.
    std::optional<ModelList> first_models;
    // Whether the text may hold a punctuation mark that misplaced() counts.
    bool marks = true;
    // Only a guess from the byte layout (UTF-16 without NUL bytes): it must
    // read as text of some language, not merely decode.
    bool speculative = false;
    // The log of how common its codecs are (confidence_tables.inc).
    double log_prior = 0.0;
    // A single-byte codec's excerpt, one character a byte of these high
    // bytes and ASCII (bit b - 128); null for the others.
    const std::array<uint64_t, 2>* high_bytes = nullptr;
};

struct Candidate {
    Codec encoding;
    std::u32string_view text;  // at most its first kRatedChars characters
    Rated rating;              // with the structure of its text
    const Proposal* proposal;  // its codecs' models among the rest
    double structure = 0.0;    // what the structure added to the rating
    bool partial = false;      // rated on the first part of its text only
};

struct Group {
    std::vector<Codec> members;  // in order of preference
    const Held* text;     // null: a single-byte codec, decoded on demand
    ModelList models;
    std::optional<ModelList> first_models;
    bool marks;
};

// The ratings of one text by several models in one walk, each the rating
// that rate() gives (rating.hpp), to the bit: the same counts, and each
// model's weighted sum one sequential accumulator over the same pairs in the
// same order. What does not depend on the model (the classes, the folding,
// which pairs count and their factors) is worked out once a character.
void rate_together(std::span<const ModelView* const> models, std::span<const char32_t> text,
                   const ClassCounts& counts, Rating* out) noexcept {
    constexpr char32_t kSpace = U' ';
    constexpr char32_t kNone = 0xFFFFFFFFu;
    const size_t n = models.size();
    std::array<uint64_t, kMostModels> letters{};
    std::array<double, kMostModels> weighted{};
    char32_t previous = kNone;
    uint64_t non_space = 0, factor_total = 0;
    for (const char32_t c : text) {
        const char32_t current = (unicode::properties(c) & unicode::kLetter) ? c : kSpace;
        const bool not_space = current != kSpace;
        non_space += not_space;
        if (not_space) {
            for (size_t k = 0; k < n; ++k) letters[k] += models[k]->is_letter(current);
        }
        if (previous != kNone && (previous != kSpace || not_space)) {
            const uint32_t factor = (previous | current) > 127 ? 4u : 1u;
            factor_total += factor;
            const double f = static_cast<double>(factor);
            for (size_t k = 0; k < n; ++k) weighted[k] = weighted[k] + f * models[k]->pair_weight(previous, current);
        }
        previous = current;
    }
    const Penalties charged = penalties(counts);
    const double w = factor_total ? static_cast<double>(factor_total) : 1.0;
    const double m = non_space ? static_cast<double>(non_space) : 1.0;
    for (size_t k = 0; k < n; ++k) {
        double base = 0.0;
        if (!text.empty()) {
            const double pair_part = (language::kPairPartWeight * weighted[k]) / w;
            const double letter_part = (language::kLetterPartWeight * static_cast<double>(letters[k])) / m;
            base = pair_part + letter_part;
        }
        out[k] = Rating{(base - charged.bad_term) - charged.symbol_term, charged.bad_share};
    }
}

}  // namespace

// What an Engine derives from its models once.
struct Engine::Tables {
    const ModelFile& file;
    std::vector<bool> latin;
    std::unordered_map<char32_t, uint64_t> masks;  // non-ASCII letter -> the models that hold it
    ModelList ascii_only;                          // the choice for text without a non-ASCII letter
    std::array<ModelList, kLegacyCount + 2> codec_models;  // and the two ISO-2022 ones
    // Per single-byte codec: the high bytes that cannot be in its text
    // (undefined, or C1 controls), and per model the high bytes that it
    // decodes to a letter of that model; bit b - 128.
    struct SingleByte {
        std::array<uint64_t, 2> impossible{};
        std::vector<std::array<uint64_t, 2>> letters;
        // The high bytes whose character the misplaced-punctuation check
        // looks at, and per single-byte codec the high bytes on which the
        // two codecs give different characters.
        std::array<uint64_t, 2> marks{};
        std::vector<std::array<uint64_t, 2>> differs;
        // The marks among its characters that none of its models knows.
        std::vector<char32_t> foreign_marks;
        // Whether it reads bytes below 0x80 as ASCII.
        bool ascii_same = true;
    };
    std::vector<SingleByte> single;
    // The log priors of each codec and of each model's language.
    std::array<double, kCodecCount> codec_prior{};
    std::vector<double> model_prior;

    explicit Tables(const ModelFile& f) : file(f) {}

    const ModelView& model(int m) const noexcept { return file.models()[static_cast<size_t>(m)]; }
    size_t model_count() const noexcept { return file.models().size(); }
    bool has_letter(int m, char32_t c) const noexcept { return model(m).is_letter(c); }
};

namespace {

// The kinds of answer whose confidence is calibrated apart
// (confidence_tables.inc).
enum class Kind : size_t { ranked, utf_8, wide, language };

// The confidence of an answer of `kind` on a sample of `bytes` bytes whose
// raw score is `score` (0-1): the share of such answers that were right
// where the table was fitted. An unfitted table gives the raw score.
double calibrated(Kind kind, size_t bytes, double score) noexcept {
    namespace ct = confidence_tables;
    score = std::max(0.0, std::min(1.0, score));
    if (!ct::kCalibrated) return round4(score);
    size_t size = 0;
    while (size + 1 < ct::kSizeBands && bytes >= ct::kSizeBandBytes[size + 1]) ++size;
    size_t band = 0;
    while (band + 1 < ct::kScoreBands && score >= ct::kScoreEdges[band + 1]) ++band;
    return round4(ct::kCalibration[static_cast<size_t>(kind)][size][band]);
}

// How thin the evidence of `letters` letters is: 1 for none, a half at
// `scale`, and soon nothing past it (as the eighth power of the letters: a
// sample of a few words is evidence enough, and the priors must not
// overrule it).
double thinness(size_t letters, double scale = kThinLetters) noexcept {
    const double x = static_cast<double>(letters) / scale;
    const double x4 = x * x * x * x;
    return 1.0 / (1.0 + x4 * x4);
}

// The letters of text as evidence: a letter of the scripts above U+3000
// (Han, kana, Hangul), which has two bytes or more in every codec and
// stands for a syllable or a word, counts twice. Counted as far as
// kEvidenceLetters: at 64 times the widest scale thinness() is below 4e-15,
// and a longer text's letters change a quality by less than its rounding.
inline constexpr size_t kEvidenceLetters = static_cast<size_t>(64 * std::max(kThinLetters, kThinLanguageLetters));

size_t evidence_letters(std::u32string_view text) noexcept {
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n < kEvidenceLetters; ++i) {
        if (is_alpha(text[i])) n += text[i] >= 0x3000 ? 2 : 1;
    }
    return n;
}

// What a prior adds to the quality of a text of `chars` characters rated by
// a model of this spread: the log prior in the units of a quality, spread
// over the text (see kPriorStrength).
double prior_part(double log_prior, double spread, size_t chars) noexcept {
    return kCodecPriorStrength * log_prior * kPairPart / (spread * static_cast<double>(std::max<size_t>(chars, 1)));
}

// What one detection has found out about its texts: a text is often looked
// at in the same way at more than one stage.
struct Memo {
    struct RatingMemo {
        int model;
        std::u32string_view text;
        uint64_t hash;
        Rating rating;
    };
    struct MisplacedMemo {
        std::u32string_view text;
        uint64_t hash;
        int count;
    };
    std::vector<RatingMemo> ratings;
    std::vector<MisplacedMemo> misplaced;
};

// One detection's work: what it has decoded, and what it has found out
// about its texts (a text is often looked at in the same way at more than
// one stage).
class Call {
public:
    Call(const Engine::Tables& t, const Hints* hints) : t_(t) {
        if (!hints) return;
        if (hints->encodings) {
            allowed_.emplace();
            allowed_->fill(false);
            for (const Codec c : *hints->encodings) {
                allow(c);
                // A hint of one Unicode form allows its other names: "utf-8"
                // data that starts with a byte order mark is "utf-8-sig", and
                // "utf-16" without one is "utf-16-le" or "utf-16-be".
                switch (c) {
                    case Codec::utf_8: allow(Codec::utf_8_sig); break;
                    case Codec::utf_8_sig: allow(Codec::utf_8); break;
                    case Codec::utf_16: allow(Codec::utf_16_le), allow(Codec::utf_16_be); break;
                    case Codec::utf_32: allow(Codec::utf_32_le), allow(Codec::utf_32_be); break;
                    default: break;
                }
            }
        }
        if (hints->languages) {
            docked_.emplace(t.model_count(), true);
            for (size_t m = 0; m < t.model_count(); ++m) {
                for (const std::string& language : *hints->languages) {
                    if (t.model(static_cast<int>(m)).language() == language) (*docked_)[m] = false;
                }
            }
        }
    }

    bool allowed(Codec c) const noexcept { return !allowed_ || (*allowed_)[index_of(c)]; }
    bool has_allowed() const noexcept { return allowed_.has_value(); }
    bool preferring() const noexcept { return docked_.has_value(); }
    // Whether the hints prefer the language of a model.
    bool preferred(int model) const noexcept { return docked_ && !(*docked_)[static_cast<size_t>(model)]; }

    const Held* keep(std::u32string&& text) {
        texts_.push_back(std::make_unique<Held>(std::move(text)));
        return texts_.back().get();
    }

    // The text of data, or null when it does not decode; a character cut by
    // the end of the data is left out, not held against the codec.
    const Held* decode_prefix(std::span<const uint8_t> data, Codec codec, bool replace = false) {
        std::unique_ptr<char32_t[]> block(new char32_t[std::max<size_t>(data.size(), 1)]);
        const DecodeResult r = decode(codec, data, block.get(), replace ? Errors::replace : Errors::strict);
        if (r.status == DecodeStatus::invalid) return nullptr;
        // Python's incremental decoders keep at most kMaxPending bytes back:
        // a longer cut tail is no decoding there either.
        if (r.status == DecodeStatus::cut_at_end && data.size() - r.consumed > kMaxPending) return nullptr;
        texts_.push_back(std::make_unique<Held>(std::move(block), r.written));
        return texts_.back().get();
    }

    // The model's quality of text, or the rating that the memo holds: like
    // the rating walk, which gives up early only when the bad and symbol
    // shares rule the minimum out, a rating held is returned even below the
    // minimum. With a memo, a model of a language the hints do not prefer
    // rates kPreferredReach lower.
    std::optional<Rating> quality(int model, std::u32string_view text, double minimum, Memo* memo) {
        if (!memo) return rate_text(model, text, minimum);
        const bool docked = docked_ && (*docked_)[static_cast<size_t>(model)];
        if (docked) minimum += kPreferredReach;
        const uint64_t h = hash_of(text);
        std::optional<Rating> r;
        bool found = false;
        for (const Memo::RatingMemo& m : memo->ratings) {
            if (m.model == model && m.hash == h && m.text == text) {
                r = m.rating;
                found = true;
                break;
            }
        }
        if (!found) {
            r = rate_text(model, text, minimum);
            if (r) memo->ratings.push_back({model, text, h, *r});
        }
        if (docked && r) r->quality = r->quality - kPreferredReach;
        return r;
    }

    // The rating of text by a model. A text is rated by several models in a
    // row, and its classes are the same for all: they are counted once. The
    // texts rated here live as long as the call, so that a text is known
    // by where it is.
    std::optional<Rating> rate_text(int model, std::u32string_view text, double minimum) noexcept {
        const std::span<const char32_t> units(text.data(), text.size());
        count(text);
        if (text.data() == together_.data() && text.size() == together_.size() && rated_together_[static_cast<size_t>(model)]) {
            // Rated with others already: what rate() would give, had the
            // minimum not ruled the text out first.
            if (rejects(t_.model(model), penalties(counts_), minimum)) return std::nullopt;
            return ratings_together_[static_cast<size_t>(model)];
        }
        return engine::rate(t_.model(model), units, minimum, &counts_);
    }

    void count(std::u32string_view text) noexcept {
        if (text.data() != counted_.data() || text.size() != counted_.size()) {
            counts_ = count_classes(std::span<const char32_t>(text.data(), text.size()));
            counted_ = text;
        }
    }

    // Rates text by those of `models` that the memo (when given) does not
    // hold a rating of it for, in one walk, for the ratings that follow.
    void rate_ahead(std::u32string_view text, const ModelList& models, const Memo* memo) noexcept {
        std::array<const ModelView*, kMostModels> views;
        std::array<int, kMostModels> ids;
        size_t n = 0;
        const uint64_t h = memo ? hash_of(text) : 0;
        for (const int m : models) {
            bool held = false;
            if (memo) {
                for (const Memo::RatingMemo& r : memo->ratings) {
                    if (r.model == m && r.hash == h && r.text == text) {
                        held = true;
                        break;
                    }
                }
            }
            if (!held) {
                views[n] = &t_.model(m);
                ids[n++] = m;
            }
        }
        together_ = {};
        rated_together_.fill(false);
        if (n < 2) return;  // one model: the plain walk
        count(text);
        std::array<Rating, kMostModels> out;
        rate_together({views.data(), n}, std::span<const char32_t>(text.data(), text.size()), counts_, out.data());
        for (size_t k = 0; k < n; ++k) {
            ratings_together_[static_cast<size_t>(ids[k])] = out[k];
            rated_together_[static_cast<size_t>(ids[k])] = true;
        }
        together_ = text;
    }

    // The same for a text that does not outlive its rating.
    std::optional<Rating> rate_passing(int model, std::u32string_view text, double minimum) const noexcept {
        return engine::rate(t_.model(model), std::span<const char32_t>(text.data(), text.size()), minimum);
    }

    static int misplaced_memo(std::u32string_view text, Memo& memo, bool layout = false) {
        const uint64_t h = hash_of(text) ^ uint64_t{layout};
        for (const Memo::MisplacedMemo& m : memo.misplaced) {
            if (m.hash == h && m.text == text) return m.count;
        }
        const int count = misplaced(text, layout);
        memo.misplaced.push_back({text, h, count});
        return count;
    }

    // How many punctuation marks and symbols of text sit where no text puts
    // them: inside a word, or glued to one side of it. With `layout`, the
    // text is a multi-byte codec's or a Unicode form's, whose box drawing,
    // arrows, shapes and CJK symbols are its own, not marks to check: a
    // table of them is no text with too many marks.
    static int misplaced(std::u32string_view text, bool layout = false) {
        int count = 0;
        const size_t n = text.size();
        // Past a share of kMisplacedCap the cost already rules the text out.
        const int64_t cap = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(n) * kMisplacedCap));
        int64_t checked = 0;
        for (size_t i = 0; i < n; ++i) {
            const char32_t ch = text[i];
            const uint8_t classes = tables::mark_classes(ch);
            if (!classes || (layout && is_layout_symbol(ch))) continue;
            if (checked == cap) return std::max<int>(count, static_cast<int>(cap / 2));
            ++checked;
            const bool before = i > 0 && is_alpha(text[i - 1]);
            const bool after = i + 1 < n && is_alpha(text[i + 1]);
            if (before && after) {
                if (ch == U'\u00B7') {  // Catalan writes l·l, and nothing else
                    const char32_t p = text[i - 1], q = text[i + 1];
                    count += !((p == U'l' || p == U'L') && (q == U'l' || q == U'L'));
                } else {
                    count += !(classes & tables::kJoiner);
                }
            } else if (before) {
                count += (classes & tables::kNotFinal) != 0;
            } else if (after) {
                count += (classes & tables::kNotInitial) != 0;
            }
        }
        return count;
    }

    // The best quality of text over candidates, `shift` added; those that
    // cannot beat `best` stop early.
    Rated rate(std::u32string_view text, const ModelList& candidates, double best, Memo& memo,
               double shift = 0.0) {
        rate_ahead(text, candidates, &memo);
        Rated top;
        for (const int m : candidates) {
            const std::optional<Rating> r = quality(m, text, std::max(best, top.quality) - shift, &memo);
            if (r && r->quality + shift > top.quality) top = {r->quality + shift, r->bad_share, m};
        }
        return top;
    }

    // The models whose letters hold at least half as many of the text's
    // distinct non-ASCII letters as the best-placed one does, judged on its
    // head; and every Latin model for text with few non-ASCII letters.
    ModelList text_models(std::u32string_view text) const {
        const std::u32string_view head = text.substr(0, kLanguageHead * 2);
        if (is_ascii(head)) return t_.ascii_only;
        size_t extra = 0;
        for (const char32_t c : head) extra += utf8_length(c) - 1;
        std::vector<char32_t> probes;
        if (extra >= head.size() / 2) {
            // Mostly non-ASCII: the first kLetterProbes of its letters
            // (past the rules of a table, which are no letters) are
            // enough of them.
            for (size_t i = 0; i < head.size() && probes.size() < kLetterProbes; ++i) {
                if (head[i] >= 0x80 && is_alpha(head[i])) probes.push_back(head[i]);
            }
        } else {
            for (const char32_t c : head) {
                if (c >= 0x80) probes.push_back(c);
            }
        }
        std::sort(probes.begin(), probes.end());
        probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
        std::array<uint64_t, kMostModels> votes{};
        for (const char32_t c : probes) {
            const auto it = t_.masks.find(c);
            if (it == t_.masks.end()) continue;
            for (uint64_t mask = it->second; mask; mask &= mask - 1) ++votes[static_cast<size_t>(__builtin_ctzll(mask))];
        }
        // Latin text with few non-ASCII letters (a foreign name, a sign) may
        // be in any Latin language: those letters tell nothing.
        ModelList chosen = choose_models(votes, t_.model_count(), extra < head.size() / 100);
        // Text mostly in one language with a few foreign names is in that
        // language: a Latin model that holds nearly all of its letters is
        // one of its languages, though the names' letters outvote its own.
        uint64_t letters = 0, ascii_letters = 0;
        std::array<uint64_t, kMostModels> held{};
        for (const char32_t c : head) {
            if (c < 0x80) {
                const bool letter = (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
                letters += letter;
                ascii_letters += letter;
                continue;
            }
            if (!is_alpha(c)) continue;
            ++letters;
            const auto it = t_.masks.find(c);
            if (it == t_.masks.end()) continue;
            for (uint64_t mask = it->second; mask; mask &= mask - 1) ++held[static_cast<size_t>(__builtin_ctzll(mask))];
        }
        for (size_t m = 0; m < t_.model_count() && letters; ++m) {
            if (!t_.latin[m] || std::find(chosen.begin(), chosen.end(), static_cast<int>(m)) != chosen.end()) continue;
            if (static_cast<double>(held[m] + ascii_letters) >= kMixedHold * static_cast<double>(letters)) {
                chosen.push_back(static_cast<int>(m));
            }
        }
        return chosen;
    }

    ModelList choose_models(const std::array<uint64_t, kMostModels>& votes, size_t n, bool few) const {
        const uint64_t top = n ? *std::max_element(votes.begin(), votes.begin() + static_cast<ptrdiff_t>(n)) : 0;
        // Those that hold most of the letters first: language_of breaks
        // ties between them in this order.
        const Order order = stable_order(n, [&](size_t a, size_t b) { return votes[a] > votes[b]; });
        ModelList chosen;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = order[k];
            bool c = top > 0 && 2 * votes[i] >= top;
            if (few || !top) c = c || t_.latin[i];
            if (c) chosen.push_back(static_cast<int>(i));
        }
        return chosen;
    }

    // The largest mean log probability of text under candidates, with the
    // prior of each model's language spread over the text, and the rating
    // by its model; models that cannot rate it as text are left out. With
    // `share`, how much of the likelihood of all the candidates rated the
    // winner has (kPriorStrength characters weighing as one).
    std::pair<double, std::optional<Rated>> likeliest(std::u32string_view text, const ModelList& candidates,
                                                      Memo* memo, double* share = nullptr) {
        double best = -kInf;
        std::optional<Rated> rated;
        const double chars = static_cast<double>(std::max<size_t>(text.size(), 1));
        const double thin = thinness(letters_of(text), kThinLanguageLetters);
        std::array<double, kMostModels> scores;
        size_t scored = 0;
        for (const int m : candidates) {
            const ModelView& info = t_.model(m);
            const double typical = info.typical(), spread = info.spread();
            const double prior = kPriorStrength * thin * t_.model_prior[static_cast<size_t>(m)] / chars;
            // The quality that matches a log probability of `best` under
            // this model.
            double minimum = kPairPart * ((best - prior - typical) / spread + 1.0);
            if (minimum < kMinQuality) minimum = kMinQuality;
            const std::optional<Rating> r = quality(m, text, share ? kMinQuality : minimum, memo);
            if (!r || r->quality < kMinQuality) continue;
            const double score = (r->quality / kPairPart - 1.0) * spread + typical + prior;
            if (scored < kMostModels) scores[scored++] = score;
            if (r->quality >= minimum) {
                best = score;
                rated = Rated{r->quality, r->bad_share, m};
            }
        }
        if (share && rated) {
            double total = 0.0;
            for (size_t i = 0; i < scored; ++i) total += std::exp((scores[i] - best) * chars / kPriorStrength);
            *share = 1.0 / total;
        }
        return {best, rated};
    }

    // The rating of text by the model under which it is likeliest, among
    // candidates (by default the models that its letters point to); none
    // when none rates it as text. With `share`, the winner's share of the
    // likelihood of the finalists.
    std::optional<Rated> language_of(std::u32string_view text, const ModelList* candidates, Memo* memo,
                                     double* share = nullptr) {
        const std::u32string_view excerpt = words_of(text, kLanguageChars);
        if (excerpt.empty() || std::all_of(excerpt.begin(), excerpt.end(), tables::is_space)) return std::nullopt;
        ModelList chosen = candidates ? *candidates : text_models(excerpt);
        if (chosen.size() > kLanguageFinalists && excerpt.size() > kLanguageHead) {
            // Many candidates: the likeliest few on the head of the text,
            // then those on the whole excerpt.
            const std::u32string_view head = excerpt.substr(0, kLanguageHead);
            rate_ahead(head, chosen, memo);
            std::array<double, kMostModels> scores;
            for (size_t i = 0; i < chosen.size(); ++i) {
                scores[i] = -likeliest(head, ModelList{chosen[i]}, memo).first;
            }
            const Order ranked = stable_order(chosen.size(), [&](size_t a, size_t b) { return scores[a] < scores[b]; });
            ModelList finalists;
            for (size_t i = 0; i < kLanguageFinalists; ++i) {
                if (i > 0 && scores[ranked[i]] > scores[ranked[0]] + kFinalistReach) break;
                finalists.push_back(chosen[ranked[i]]);
            }
            chosen = std::move(finalists);
        }
        rate_ahead(excerpt, chosen, memo);
        const std::optional<Rated> whole = likeliest(excerpt, chosen, memo, share).second;
        return whole ? of_most_letters(excerpt, chosen, *whole, memo, share) : whole;
    }

    // The first `limit` characters of text, less its layout symbols (box
    // drawing, arrows, shapes, CJK symbols) and the runs of spaces that
    // pad a table's cells: a table's rules would drown the words of its
    // cells and say nothing of their language.
    std::u32string_view words_of(std::u32string_view text, size_t limit) {
        const std::u32string_view head = text.substr(0, limit);
        if (std::none_of(head.begin(), head.end(), is_unicode_layout)) return head;
        std::u32string words;
        for (size_t i = 0; i < text.size() && words.size() < limit; ++i) {
            const char32_t c = text[i];
            if (is_unicode_layout(c)) continue;
            if ((c == U' ' || c == U'\n') && !words.empty() && (words.back() == U' ' || words.back() == U'\n')) {
                if (c == U'\n') words.back() = c;
                continue;
            }
            words.push_back(c);
        }
        return *keep(std::move(words));
    }

    // The language of most of the letters: a text mostly in one language
    // with a few foreign names is in that language, though the names' own
    // letters (which the other candidates lack, and which weigh more than
    // ASCII in a rating) make another likelier on the whole. The candidates
    // are rated again on the words whose letters all of them hold; when
    // those are most of the letters, and another candidate is likelier on
    // them, it is the language.
    std::optional<Rated> of_most_letters(std::u32string_view text, const ModelList& chosen, const Rated& whole,
                                         Memo* memo, double* share) {
        if (chosen.size() < 2) return whole;
        uint64_t all = 0;
        for (const int m : chosen) all |= uint64_t{1} << m;
        std::u32string common;
        size_t letters = 0, kept = 0;
        for (size_t i = 0; i < text.size();) {
            if (!is_alpha(text[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            bool shared = true;
            while (end < text.size() && is_alpha(text[end])) {
                const char32_t c = text[end];
                if (c >= 0x80) {
                    const auto it = t_.masks.find(c);
                    shared = shared && it != t_.masks.end() && (it->second & all) == all;
                }
                ++end;
            }
            letters += end - i;
            if (shared) {
                kept += end - i;
                common.append(text.substr(i, end - i));
                common.push_back(U' ');
            }
            i = end;
        }
        // Nothing left out, or too much, or too little text to be mostly
        // anything: the whole text says it.
        if (kept == letters || 3 * kept < 2 * letters || letters < kMixedLetters) return whole;
        const Held* held = keep(std::move(common));
        double common_share = 1.0;
        rate_ahead(*held, chosen, memo);
        const std::optional<Rated> most = likeliest(*held, chosen, memo, share ? &common_share : nullptr).second;
        if (!most || most->model == whole.model) return whole;
        // It takes the common words' letters speaking for the other more
        // strongly than all the letters speak for the winner: a text in one
        // of two close languages, whose words without its own letters the
        // other rates a little better, stays in its language.
        const std::optional<Rating> r = quality(most->model, text, -kInf, memo);
        const std::optional<Rating> w = quality(whole.model, *held, -kInf, memo);
        if (!r || !w) return whole;
        auto mean = [&](int m, double q) {
            const ModelView& info = t_.model(m);
            return (q / kPairPart - 1.0) * info.spread() + info.typical();
        };
        const double for_other = static_cast<double>(kept) * (mean(most->model, most->quality) - mean(whole.model, w->quality));
        const double for_winner = static_cast<double>(letters) * (mean(whole.model, whole.quality) - mean(most->model, r->quality));
        if (for_other <= for_winner) return whole;
        if (share) *share = common_share;
        return Rated{r->quality, r->bad_share, most->model};
    }

    // The calibrated confidence in the language that `rated` names, with
    // the share of the likelihood it had.
    double language_confidence(const std::optional<Rated>& rated, double share) const noexcept {
        if (!rated || rated->model < 0) return 0.0;
        const double scale = std::max(0.0, std::min(1.0, rated->quality / kFullConfidence));
        return calibrated(Kind::language, sample_bytes_, share * scale);
    }

    std::string_view language_name(int model) const noexcept {
        return model < 0 ? std::string_view{} : t_.model(model).language();
    }

    // A codec's text rated for a declaration (declared.hpp): by the
    // likeliest of the codec's models (any model's, for a Unicode form),
    // less the cost of its misplaced punctuation.
    // The text is the caller's and may not outlive the call: what the call
    // keeps by a text's place is let go.
    std::optional<Reading> reading(Codec encoding, std::u32string_view text) {
        forget_places();
        Memo memo;
        const std::u32string_view scored = scored_text(encoding, text.substr(0, kRatedChars));
        const ModelList* models = index_of(encoding) < kLegacyCount + 2 ? &t_.codec_models[index_of(encoding)] : nullptr;
        const std::optional<Rated> rated = language_of(scored, models, &memo);
        if (!rated || rated->model < 0) return std::nullopt;
        const std::u32string_view head = scored.substr(0, kMisplacedChars);
        const int wrong = misplaced_memo(head, memo);
        forget_places();
        return Reading{rated->quality - kMisplaced * wrong / static_cast<double>(std::max<size_t>(head.size(), 1)),
                       language_name(rated->model)};
    }

    Answer known(Codec encoding, std::u32string_view text, double confidence, bool bom = false) {
        Memo fresh;
        double share = 1.0;
        const std::optional<Rated> rated = language_of(text, nullptr, preferring() ? &fresh : nullptr, &share);
        Answer a;
        a.best = {codec_name(encoding), rated ? language_name(rated->model) : std::string_view{}, confidence};
        a.bom = bom;
        a.language_confidence = language_confidence(rated, share);
        return a;
    }

    std::u32string_view scored_text(Codec encoding, std::u32string_view text) {
        // windows-1258 writes Vietnamese tones as combining marks. A text
        // is looked at in several stages: its NFC is made once.
        if (encoding == kCp1258) {
            for (const auto& [raw, composed] : nfc_) {
                if (raw.data() == text.data() && raw.size() == text.size()) return *composed;
            }
            const Held* composed = keep(nfc_1258(text));
            nfc_.push_back({text, composed});
            return *composed;
        }
        if (index_of(encoding) >= kSingleByteCodecs) return text;
        // Marks that the codec's models do not know (Arabic short vowels,
        // Hebrew points: the word lists leave them out) are read as part
        // of the letter they sit on.
        const std::vector<char32_t>& marks = t_.single[index_of(encoding)].foreign_marks;
        if (marks.empty()) return text;
        auto foreign = [&](char32_t c) { return c >= 0x80 && std::find(marks.begin(), marks.end(), c) != marks.end(); };
        if (std::none_of(text.begin(), text.end(), foreign)) return text;
        std::u32string bare;
        bare.reserve(text.size());
        for (const char32_t c : text) {
            if (!foreign(c)) bare.push_back(c);
        }
        return *keep(std::move(bare));
    }

    // The share of the high-byte characters of a single-byte codec's text
    // that sit where no text puts them: punctuation or a symbol inside a
    // word or on the wrong side of one (as misplaced() judges it, but
    // without its cap, and as a share of those characters rather than of
    // the text), an ordinal indicator right after a letter (they follow
    // digits), a combining mark after no letter, a Thai vowel that stands
    // before its consonant with none after it.
    // A character's class for misfit_share(): bit 0 a letter, bit 1 a
    // mark, and its mark_classes() above them; looked up once a character
    // (a single-byte codec's text has at most 128 above ASCII).
    uint16_t misfit_class(char32_t c) const noexcept {
        if (c < 0x80) return static_cast<uint16_t>((c | 0x20) - U'a' < 26);
        const size_t slot = (c ^ (c >> 8)) & 0xFF;
        if (misfit_chars_[slot] != c) {
            const unicode::Category k = unicode::general_category(c);
            misfit_chars_[slot] = c;
            misfit_classes_[slot] = static_cast<uint16_t>(unicode::is_letter_category(k) |
                                                          (unicode::is_mark_category(k) << 1) |
                                                          (tables::mark_classes(c) << 8));
        }
        return misfit_classes_[slot];
    }

    double misfit_share(std::u32string_view text) const noexcept {
        size_t high = 0, misfits = 0;
        const size_t n = text.size();
        uint16_t previous = 0, current = n ? misfit_class(text[0]) : 0;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t next = i + 1 < n ? misfit_class(text[i + 1]) : 0;
            const uint16_t here = current;
            const bool before = (previous & 3) != 0, after = (next & 3) != 0;
            previous = current;
            current = next;
            const char32_t c = text[i];
            if (c < 0x80) continue;
            ++high;
            if (here & 2) {
                // Thai writes its marks on a consonant, never on a vowel
                // that stands before one.
                misfits += !before || is_thai_leading_vowel(text[i - 1]);
            } else if (is_thai_leading_vowel(c)) {
                misfits += !(i + 1 < n && is_thai_consonant(text[i + 1]));
            } else if (c == U'\u00AA' || c == U'\u00BA') {
                misfits += before;
            } else if (here & 1) {
                continue;
            } else if (c == U'\u00B7') {  // Catalan writes l·l, and nothing else
                const char32_t p = i > 0 ? text[i - 1] : 0, q = i + 1 < n ? text[i + 1] : 0;
                misfits += (before || after) && !((p == U'l' || p == U'L') && (q == U'l' || q == U'L'));
            } else {
                const uint8_t classes = static_cast<uint8_t>(here >> 8);
                if (before && after) {
                    // A turned comma often stands for the apostrophe.
                    misfits += !(classes & tables::kJoiner) && c != U'\u2018';
                } else if (before) {
                    misfits += (classes & tables::kNotFinal) != 0;
                } else if (after) {
                    misfits += (classes & tables::kNotInitial) != 0;
                } else if (c == U'\u2019') {
                    // An apostrophe belongs to a word; between two spaces
                    // it is a letter read wrong (Mac Roman's í).
                    auto space = [&](size_t j) { return j >= n || text[j] == U' ' || text[j] == U'\n'; };
                    misfits += i > 0 && space(i - 1) && space(i + 1);
                }
            }
        }
        return high ? static_cast<double>(misfits) / static_cast<double>(high) : 0.0;
    }

    // What the structure of a candidate's text adds to its rating. A
    // multi-byte codec decodes only where every high byte is in a valid
    // pair: the symbols and box drawing of those pairs are its text, not
    // badness (their charge in the rating is given back), and the share
    // of its characters that its text is made of (full-width forms among
    // them) counts for it. A Unicode form's layout symbols are given back too.
    // A single-byte codec's misfits count against it.
    double structure(Codec encoding, const ModelList& models, std::u32string_view text) const {
        const CodecKind kind = codec_info(encoding).kind;
        if (kind == CodecKind::single_byte) return -kStructureMisfit * misfit_share(text);
        if (text.empty()) return 0.0;
        const bool legacy = kind != CodecKind::unicode;
        size_t symbols = 0, wide = 0, fit = 0;
        for (const char32_t c : text) {
            if (c < 0x80) continue;
            ++wide;
            // Full-width symbols stay charged: where two codecs part on a
            // pair (81 60 in Shift_JIS is a wave dash, in cp932 a
            // full-width tilde), the one that reads it as a symbol loses.
            const bool full_width = c >= 0xFF00 && c <= 0xFFEF;
            if (unicode::is_symbol(c) && !full_width && (legacy || is_unicode_layout(c))) ++symbols;
            if (legacy) {
                fit += is_cjk_structure(c) ||
                       (is_han(c) && std::any_of(models.begin(), models.end(),
                                                 [&](int m) { return t_.has_letter(m, c); }));
            }
        }
        double shift = language::kSymbolPenalty * static_cast<double>(symbols) / static_cast<double>(text.size());
        if (legacy && wide) {
            // As much as kStructureChars characters of the codec's text
            // tell. Latin text with a few stray high bytes pairs them with
            // ASCII letters into valid but rare characters, which are no
            // fit: a few Han words among ASCII (a command's options) are.
            const double w = static_cast<double>(wide);
            const double amount = std::min(1.0, w / static_cast<double>(kStructureChars));
            shift += kStructureFit * amount * static_cast<double>(fit) / static_cast<double>(wide);
        }
        return shift;
    }

    // The `keep` models of the proposal whose letters hold most of its
    // non-ASCII characters; on a tie, those in which these letters sit
    // best among their neighbours (the weights of their pairs), then the
    // earlier. An accented letter that many languages have (á) says little
    // by itself, but its pairs tell Portuguese "lá" from Spanish or Czech.
    ModelList shortlist(const Proposal& prop, size_t keep) const {
        const ModelList& candidates = prop.models;
        if (candidates.size() <= keep) return prop.first_models ? *prop.first_models : candidates;
        // How many of the excerpt's distinct non-ASCII characters each
        // candidate holds as letters.
        std::array<size_t, kMostModels> counts{};
        bool none = true;
        if (const std::array<uint64_t, 2>* high = prop.high_bytes) {
            // One character a byte, no two bytes the same character.
            const auto& letters = t_.single[index_of(prop.encoding)].letters;
            for (size_t i = 0; i < candidates.size(); ++i) {
                const auto& of = letters[static_cast<size_t>(candidates[i])];
                counts[i] = static_cast<size_t>(count_bits((*high)[0] & of[0]) + count_bits((*high)[1] & of[1]));
            }
            none = ((*high)[0] | (*high)[1]) == 0;
        } else {
            CharSet seen;
            for (const char32_t c : prop.excerpt) {
                if (c < 0x80 || !seen.insert(c)) continue;
                const auto it = t_.masks.find(c);
                if (it == t_.masks.end()) continue;
                for (size_t i = 0; i < candidates.size(); ++i) counts[i] += (it->second >> candidates[i]) & 1u;
            }
            none = seen.empty();
        }
        if (none) {
            if (prop.first_models) return *prop.first_models;
            return ModelList(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(keep));
        }
        Order order = stable_order(candidates.size(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });
        // Candidates that hold as many as another are told apart by the
        // pairs of the first kShortlistLetters non-ASCII letters: only
        // those that could be kept.
        const size_t floor = counts[order[keep - 1]];
        std::array<bool, kMostModels> tied{};
        bool any_tied = false;
        for (size_t i = 0; i + 1 < candidates.size() && counts[order[i]] >= floor; ++i) {
            if (counts[order[i]] == counts[order[i + 1]]) any_tied = tied[order[i]] = tied[order[i + 1]] = true;
        }
        if (any_tied) {
            std::array<double, kMostModels> fits{};
            const std::u32string_view text = prop.excerpt;
            auto folded = [&](size_t i) { return i < text.size() && is_alpha(text[i]) ? text[i] : U' '; };
            size_t letters = 0;
            for (size_t i = 0; i < text.size() && letters < kShortlistLetters; ++i) {
                const char32_t c = text[i];
                if (c < 0x80 || !is_alpha(c)) continue;
                ++letters;
                const char32_t before = i > 0 ? folded(i - 1) : U' ', after = folded(i + 1);
                for (size_t k = 0; k < candidates.size(); ++k) {
                    if (!tied[k]) continue;
                    const ModelView& m = t_.model(candidates[k]);
                    fits[k] += m.pair_weight(before, c) + m.pair_weight(c, after);
                }
            }
            order = stable_order(candidates.size(), [&](size_t a, size_t b) {
                return counts[a] != counts[b] ? counts[a] > counts[b] : fits[a] > fits[b];
            });
        }
        ModelList out;
        for (size_t i = 0; i < keep; ++i) out.push_back(candidates[order[i]]);
        return out;
    }

    // rating less the cost of the misplaced punctuation of text, the
    // proposal's excerpt or its whole text.
    static Rated penalised(Rated rating, const Proposal& prop, std::u32string_view text, Memo& memo) {
        if (rating.model < 0 || text.empty() || !prop.marks) return rating;
        text = text.substr(0, kMisplacedChars);
        const int wrong =
            misplaced_memo(text, memo, codec_info(prop.encoding).kind != CodecKind::single_byte);
        if (!wrong) return rating;
        rating.quality = rating.quality - kMisplaced * wrong / static_cast<double>(text.size());
        return rating;
    }

    // The first `limit` characters of a proposal's text.
    std::u32string_view whole_text(const Proposal& prop, std::span<const uint8_t> sample, size_t limit) {
        // The codec holds every byte the statistics saw; "replace" only
        // matters where the sample's bytes are not those.
        // A single-byte codec makes one character of each byte.
        if (prop.text) return std::u32string_view{*prop.text}.substr(0, limit);
        return *decode_prefix(sample.first(std::min(sample.size(), limit)), prop.encoding, true);
    }

    // Rate proposals on their whole text with the model that rated their
    // excerpt best, best first.
    std::vector<Candidate> rate_whole(const std::vector<std::pair<Rated, const Proposal*>>& proposals,
                                      std::span<const uint8_t> sample, Memo& memo) {
        std::vector<Candidate> rated;
        double best = -kInf;
        for (const auto& [first, prop] : proposals) {
            if (first.model < 0) continue;  // rank passes only proposals that a model rated
            // As much of the text as the later checks read; its first part rated.
            const std::u32string_view text = whole_text(*prop, sample, kCheckedChars);
            const std::u32string_view scored = scored_text(prop->encoding, text);
            const bool partial = scored.size() > kFirstRatedChars || text.size() == kCheckedChars;
            const std::u32string_view part = scored.substr(0, kFirstRatedChars);
            const double shift = structure(prop->encoding, prop->models, text.substr(0, kFirstRatedChars));
            Rated rating = rate(part, ModelList{first.model}, best, memo, shift);
            if (rating.model < 0 || (prop->speculative && rating.quality < kMinQuality)) continue;
            with_prior(rating, part, *prop, shift);
            // Misplaced punctuation only lowers a rating: a hopeless one is
            // not looked at.
            if (rating.quality > best - kHopeless) rating = penalised(rating, *prop, text, memo);
            best = std::max(best, rating.quality);
            rated.push_back({prop->encoding, text, rating, prop, shift, partial});
        }
        sort_candidates(rated);
        return rated;
    }

    // The rating with the prior of the proposal's codecs, spread over the
    // `chars` characters rated. `shift`, the part of the rating that the
    // bytes' structure gave (structure()), stays whole.
    void with_prior(Rated& rating, std::u32string_view text, const Proposal& prop, double shift) const noexcept {
        const size_t letters = letters_of(text);
        const double thin = thinness(letters);
        // A rating of a letter or two says little (a lone Cyrillic capital
        // rates as well as a word): it counts for less, and the prior more.
        // What the structure says does not depend on the letters.
        const double rated = (rating.quality - shift) * (1.0 - thinness(letters, kThinRating)) + shift;
        rating.prior = thin * prior_part(prop.log_prior, t_.model(rating.model).spread(), text.size());
        rating.quality = rated + rating.prior;
    }

    // Candidates close to the best, when there are two or more, rated on
    // all of their first kRatedChars characters: a longer text tells them
    // apart where their first part could not.
    void rate_close_on_more(std::vector<Candidate>& rated, std::span<const uint8_t> sample, Memo& memo) {
        if (rated.size() < 2 || rated[1].rating.quality <= rated[0].rating.quality - kWholeReach) return;
        const double reach = rated[0].rating.quality - kWholeReach;
        bool changed = false;
        for (Candidate& c : rated) {
            if (c.rating.quality <= reach) break;  // best first
            if (!c.partial) continue;
            const Proposal& prop = *c.proposal;
            const std::u32string_view text = whole_text(prop, sample, kRatedChars);
            const std::u32string_view scored = scored_text(prop.encoding, text);
            const double shift = structure(prop.encoding, prop.models, text);
            Rated rating = rate(scored, ModelList{c.rating.model}, -kInf, memo, shift);
            if (rating.model < 0) continue;
            with_prior(rating, scored, prop, shift);
            c.rating = penalised(rating, prop, text, memo);
            c.structure = shift;
            c.text = text;
            c.partial = false;
            changed = true;
        }
        if (changed) sort_candidates(rated);
    }

    static void sort_candidates(std::vector<Candidate>& c) {
        std::stable_sort(c.begin(), c.end(),
                         [](const Candidate& a, const Candidate& b) { return a.rating.quality > b.rating.quality; });
    }

    // Rate every proposal, best first. All are rated on their excerpts with
    // the kFirstModels models that fit their letters best; the best few
    // lose the cost of their misplaced punctuation, and the leaders among
    // them are rated again on their whole text with the model that rated
    // their excerpt best.
    // The models that rate a proposal's excerpt: its shortlist, and its
    // models of the preferred languages.
    ModelList first_raters(const Proposal& prop) const {
        ModelList chosen = shortlist(prop, kFirstModels);
        if (!preferring()) return chosen;
        const size_t shortlisted = chosen.size();
        for (const int m : prop.models) {
            if (preferred(m) && std::find(chosen.begin(), chosen.begin() + static_cast<ptrdiff_t>(shortlisted), m) ==
                                    chosen.begin() + static_cast<ptrdiff_t>(shortlisted)) {
                chosen.push_back(m);
            }
        }
        return chosen;
    }

    std::vector<Candidate> rank(const std::vector<Proposal>& proposals, std::span<const uint8_t> sample,
                                Memo& memo) {
        std::vector<std::pair<Rated, const Proposal*>> first;
        double best = -kInf;
        // Long excerpts are probed first, short ones rated whole: those far
        // behind the best of these are out of the running, and their probe
        // stands for their excerpt.
        const size_t n = proposals.size();
        std::vector<ModelList> raters(n);
        std::vector<std::u32string_view> scored(n);
        // The i-th excerpt's `chars` characters from `from` (npos: all) rated.
        auto rate_excerpt = [&](size_t i, size_t from, size_t chars, double floor) {
            const Proposal& prop = proposals[i];
            const std::u32string_view text = scored[i].substr(from, chars);
            const double shift = structure(prop.encoding, prop.models, prop.excerpt.substr(from, chars));
            Rated rating = rate(text, raters[i], floor, memo, shift);
            if (rating.model >= 0) with_prior(rating, text, prop, shift);
            return rating;
        };
        std::vector<Rated> firsts(n);
        std::vector<bool> probed(n, false);
        double best_probe = -kInf;
        for (size_t i = 0; i < n; ++i) {
            raters[i] = first_raters(proposals[i]);
            scored[i] = scored_text(proposals[i].encoding, proposals[i].excerpt);
            // The probe starts where the codecs part: at the first
            // character above ASCII (after a page's markup, a message's
            // header).
            const std::u32string_view& text = scored[i];
            const size_t from = static_cast<size_t>(
                std::find_if(text.begin(), text.end(), [](char32_t c) { return c >= 0x80; }) - text.begin());
            probed[i] = from < text.size() && text.size() - from > 2 * kProbeChars;
            firsts[i] = probed[i] ? rate_excerpt(i, from, kProbeChars, best_probe)
                                  : rate_excerpt(i, 0, std::u32string_view::npos, best_probe);
            if (firsts[i].model >= 0) best_probe = std::max(best_probe, firsts[i].quality);
        }
        for (size_t i = 0; i < n; ++i) {
            const Proposal& prop = proposals[i];
            if (probed[i] && (firsts[i].model < 0 || firsts[i].quality >= best_probe - kProbeReach)) {
                firsts[i] = rate_excerpt(i, 0, std::u32string_view::npos, best);
            }
            if (firsts[i].model >= 0) {
                best = std::max(best, firsts[i].quality);
                first.push_back({firsts[i], &prop});
            }
        }
        auto by_quality = [](const auto& a, const auto& b) { return a.first.quality > b.first.quality; };
        std::stable_sort(first.begin(), first.end(), by_quality);
        // Misplaced punctuation only lowers a rating: it is looked for in
        // the best few.
        std::vector<std::pair<Rated, const Proposal*>> checked;
        for (size_t i = 0; i < std::min(kChecked, first.size()); ++i) {
            checked.push_back(
                {penalised(first[i].first, *first[i].second, first[i].second->excerpt, memo), first[i].second});
        }
        std::stable_sort(checked.begin(), checked.end(), by_quality);
        if (!checked.empty()) best = checked[0].first.quality;
        std::vector<std::pair<Rated, const Proposal*>> leaders;
        for (size_t i = 0; i < std::min(kLeaders, checked.size()); ++i) {
            if (checked[i].first.quality > best - kLeaderReach) leaders.push_back(checked[i]);
        }
        first_round_.clear();
        for (const auto& [rating, prop] : first) first_round_.push_back({prop->encoding, rating.quality});
        for (const auto& [rating, prop] : checked) {
            for (auto& [encoding, q] : first_round_) {
                if (encoding == prop->encoding) q = rating.quality;
            }
        }
        std::vector<Candidate> rated = rate_whole(leaders, sample, memo);
        if (rated.empty() || rated[0].rating.quality - rated[0].rating.prior < kRetryQuality) {
            // No leader reads as good text: the excerpt misled; rate the rest too.
            std::vector<std::pair<Rated, const Proposal*>> rest;
            for (const auto& rp : first) {
                const bool done = std::any_of(leaders.begin(), leaders.end(),
                                              [&](const auto& l) { return l.second == rp.second; });
                if (!done) rest.push_back(rp);
            }
            std::vector<Candidate> more = rate_whole(rest, sample, memo);
            rated.insert(rated.end(), more.begin(), more.end());
            sort_candidates(rated);
        }
        rate_close_on_more(rated, sample, memo);
        return rated;
    }

    // Whether the candidate's text rates about as well with its letters out
    // of order as in order: random letters, not text.
    bool disordered(const Candidate& c) {
        if (c.rating.model < 0 || c.text.size() < kShuffleMinLetters ||
            c.rating.quality - c.structure >= kOrderedQuality) {
            return false;
        }
        if (std::string_view{codec_name(c.encoding)}.starts_with("utf-")) return false;
        // A multi-byte codec that decodes this many letters cleanly has
        // the structure of its text, in whatever order they come: classical
        // Chinese rates hardly better in order than out of it under models
        // of the modern language.
        const CodecKind kind = codec_info(c.encoding).kind;
        if (kind == CodecKind::multi_byte || kind == CodecKind::stateful) return false;
        // Letters only: digits, spaces and punctuation would move with them,
        // and a table with a few words would read as disordered as random.
        std::u32string letters;
        for (const char32_t ch : scored_text(c.encoding, c.text.substr(0, kShuffleChars))) {
            if (is_alpha(ch)) letters.push_back(ch);
        }
        if (letters.size() < kShuffleMinLetters) return false;
        std::u32string mixed;
        mixed.reserve(letters.size());
        for (size_t start = 0; start < kShuffleStep; ++start) {
            for (size_t i = start; i < letters.size(); i += kShuffleStep) mixed.push_back(letters[i]);
        }
        const std::optional<Rating> ordered = rate_passing(c.rating.model, letters, -kInf);
        const std::optional<Rating> shuffled = rate_passing(c.rating.model, mixed, -kInf);
        if (!ordered || !shuffled) return false;
        return ordered->quality - shuffled->quality < kShuffleLoss;
    }

    Answer verdict(std::vector<Candidate> ranked, Memo& memo) {
        Answer none;
        if (ranked.empty()) return none;
        // Those of the first few that read as random letters give way.
        size_t dropped = 0;
        while (dropped < std::min(kOrderChecked, ranked.size()) && disordered(ranked[dropped])) ++dropped;
        if (dropped == kOrderChecked || dropped == ranked.size()) return none;
        ranked.erase(ranked.begin(), ranked.begin() + static_cast<ptrdiff_t>(dropped));
        const Rated& top = ranked[0].rating;
        if (top.quality - top.prior < kNoTextQuality || top.bad > kMaxBad) return none;
        // Each reading's share of the likelihood of all of them, with its
        // prior, kPriorStrength characters weighing as one: the qualities
        // (mean log probabilities, scaled) times the characters rated.
        // Readings left after the first round count with their first
        // rating.
        const double per_quality = static_cast<double>(std::max<size_t>(ranked[0].text.size(), 1)) *
                                   t_.model(top.model).spread() / (kPairPart * kCodecPriorStrength);
        std::vector<double> weights;
        double total = 0.0;
        for (size_t i = 0; i < ranked.size(); ++i) {
            weights.push_back(std::exp(std::max(-700.0, (ranked[i].rating.quality - top.quality) * per_quality)));
            total += weights.back();
        }
        for (const auto& round : first_round_) {
            const Codec encoding = round.first;
            const double q = round.second;
            const bool whole = std::any_of(ranked.begin(), ranked.end(),
                                           [&](const Candidate& c) { return c.encoding == encoding; });
            if (!whole && q > -kInf) total += std::exp(std::max(-700.0, (q - top.quality) * per_quality));
        }
        const double scale = std::max(0.0, std::min(1.0, (top.quality - top.prior) / kFullConfidence));
        const double share = weights[0] / total;
        const bool wide = is_wide(ranked[0].encoding);
        const double confidence = calibrated(wide ? Kind::wide : ranked[0].encoding == Codec::utf_8 ? Kind::utf_8
                                                                                                      : Kind::ranked,
                                             sample_bytes_, share * scale);
        Answer a;
        for (size_t i = 0; i < std::min(kShown, ranked.size()); ++i) {
            // The alternatives share what the best leaves, as the
            // likelihood does.
            const double c = i == 0 ? confidence
                                    : share < 1.0 ? (1.0 - confidence) * (weights[i] / total) / (1.0 - share) : 0.0;
            const Guess g{codec_name(ranked[i].encoding), language_name(ranked[i].rating.model), round4(c)};
            if (i == 0) {
                a.best = g;
            } else {
                a.alternatives.push_back(g);
            }
        }
        // The language: the likeliest of all the winner's models.
        const Candidate& winner = ranked[0];
        double language_share = 1.0;
        const std::optional<Rated> rated =
            language_of(scored_text(winner.encoding, winner.text), &winner.proposal->models, &memo, &language_share);
        if (rated && rated->model >= 0) a.best.language = language_name(rated->model);
        a.language_confidence = a.best.language.empty() ? 0.0
                                : rated && rated->model >= 0 ? language_confidence(rated, language_share)
                                                             : calibrated(Kind::language, sample_bytes_, 0.0);
        return a;
    }

    // UTF-16 and UTF-32 forms that the NUL bytes point to, each with
    // whether it is only a guess (see Proposal::speculative), in the order
    // found.
    static bool is_wide(Codec c) noexcept {
        return c == Codec::utf_16_le || c == Codec::utf_16_be || c == Codec::utf_32_le || c == Codec::utf_32_be;
    }

    // Whether one byte of each pair of the sample (the even or the odd
    // ones) is nearly always a C0 control and the other is not: the high
    // and low bytes of UTF-16 code units between U+0100 and U+1FFF (Thai
    // is 0E xx), in text that has no space or other ASCII to give it NUL
    // bytes. Controls on both sides are binary data.
    static bool wide_script_layout(std::span<const uint8_t> sample) noexcept {
        if (sample.size() < 4) return false;
        std::array<size_t, 2> controls{};
        for (size_t i = 0; i < sample.size(); ++i) controls[i & 1] += sample[i] >= 0x01 && sample[i] < 0x20;
        const std::array<size_t, 2> total{(sample.size() + 1) / 2, sample.size() / 2};
        auto high_side = [&](size_t high, size_t low) {
            return 4 * controls[high] >= 3 * total[high] && 4 * controls[low] < 3 * total[low];
        };
        return high_side(0, 1) || high_side(1, 0);
    }

    static std::vector<std::pair<Codec, bool>> wide_candidates(std::span<const uint8_t> sample, uint64_t nul,
                                                               bool script_layout) {
        std::vector<std::pair<Codec, bool>> names;
        auto set = [&](Codec c, bool speculative, bool only_if_absent) {
            for (auto& [name, s] : names) {
                if (name == c) {
                    if (!only_if_absent) s = speculative;
                    return;
                }
            }
            names.push_back({c, speculative});
        };
        switch (bytes::detect_null_pattern(sample.data(), sample.size())) {
            case 32: set(Codec::utf_32_be, false, false); break;
            case -32: set(Codec::utf_32_le, false, false); break;
            case 16: set(Codec::utf_16_be, false, false); break;
            case -16: set(Codec::utf_16_le, false, false); break;
            default: break;
        }
        if (sample.size() >= 8) {
            // Every UTF-32 code unit has a zero top byte and a second byte
            // of at most 0x10, whatever the script: the NUL layout sees only
            // text below U+0100.
            auto fits = [&](size_t top, size_t second) {
                uint8_t most = 0;
                for (size_t i = top; i < sample.size(); i += 4) {
                    if (sample[i] != 0) return false;
                }
                for (size_t i = second; i < sample.size(); i += 4) most = std::max(most, sample[i]);
                return most <= 0x10;
            };
            if (fits(3, 2)) set(Codec::utf_32_le, false, false);
            if (fits(0, 1)) set(Codec::utf_32_be, false, false);
        }
        if (nul || script_layout) {
            // UTF-16 of a script above U+00FF has few NUL bytes (or none),
            // too few for a NUL layout: both byte orders are tried, and the
            // models decide.
            set(Codec::utf_16_le, true, true);
            set(Codec::utf_16_be, true, true);
        }
        return names;
    }

    void wide_proposals(std::span<const uint8_t> sample, const std::vector<std::pair<Codec, bool>>& names,
                        std::vector<Proposal>& out) {
        for (const auto& [name, speculative] : names) {
            if (!allowed(name)) continue;
            const Held* text = decode_prefix(sample, name);
            if (!text) continue;
            const std::u32string_view excerpt = std::u32string_view{*text}.substr(0, kExcerptBytes / 2);
            Proposal p{name, text, text_models(excerpt), excerpt, std::nullopt, true, speculative,
                       t_.codec_prior[index_of(name)]};
            out.push_back(std::move(p));
        }
    }

    // Whether most high bytes of the sample touch an ASCII letter, as the
    // accented letters of Latin-script words do; in Cyrillic, Greek,
    // Hebrew, Arabic or Thai text they touch each other.
    static bool latin_words(std::span<const uint8_t> sample) noexcept {
        // 2 for a high byte, 1 for an ASCII letter, 0 for the rest: a pair
        // touches when the product of its classes is 2.
        static constexpr std::array<uint8_t, 256> kClass = [] {
            std::array<uint8_t, 256> c{};
            for (unsigned b = 0; b < 256; ++b) c[b] = b >= 0x80 ? 2 : ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') ? 1 : 0;
            return c;
        }();
        uint64_t high = 0, touching = 0;
        unsigned previous = 0;
        for (const uint8_t b : sample) {
            const unsigned c = kClass[b];
            high += c >> 1;
            touching += previous * c == 2;
            previous = c;
        }
        return high > 0 && touching >= high;
    }

    // The kFirstModels models of a single-byte group whose letters hold
    // most of the characters of the high bytes present.
    ModelList first_models(const std::vector<Codec>& members, const std::array<uint64_t, 2>& present) const {
        const ModelList candidates = group_models(members);
        const auto& sb = t_.single[index_of(members[0])];
        std::array<int, kMostModels> counts;
        for (size_t i = 0; i < candidates.size(); ++i) {
            const auto& l = sb.letters[static_cast<size_t>(candidates[i])];
            counts[i] = count_bits(l[0] & present[0]) + count_bits(l[1] & present[1]);
        }
        const Order order = stable_order(candidates.size(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });
        ModelList first;
        for (size_t i = 0; i < std::min(kFirstModels, candidates.size()); ++i) first.push_back(candidates[order[i]]);
        return first;
    }

    ModelList group_models(const std::vector<Codec>& members) const {
        ModelList out;
        for (const Codec c : members) {
            for (const int m : t_.codec_models[index_of(c)]) {
                if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
            }
        }
        return out;
    }

    // The legacy codecs that decode the sample, grouped by the text they
    // give. Single-byte codecs are grouped by the characters of the high
    // bytes present, before anything is decoded; multi-byte codecs by their
    // decoding.
    std::vector<Group> legacy_groups(std::span<const uint8_t> sample, const std::array<uint64_t, 256>& histogram) {
        std::array<uint64_t, 2> present{};
        for (unsigned b = 128; b < 256; ++b) {
            if (histogram[b]) present[(b - 128) >> 6] |= uint64_t{1} << ((b - 128) & 63);
        }
        const bool latin = latin_words(sample);
        std::vector<Group> groups;
        std::vector<Codec> ruled_out;
        constexpr size_t singles = kSingleByteCodecs;
        // The codecs are grouped by the characters of the high bytes
        // present: two codecs are together when they differ on none of them.
        groups.reserve(singles);
        for (size_t i = 0; i < singles; ++i) {
            const auto& sb = t_.single[i];
            if ((sb.impossible[0] & present[0]) | (sb.impossible[1] & present[1])) {
                ruled_out.push_back(static_cast<Codec>(i));
                continue;
            }
            if (latin && tables::legacy()[i].non_latin) continue;
            bool placed = false;
            for (size_t g = 0; g < groups.size() && !placed; ++g) {
                const auto& differs = sb.differs[index_of(groups[g].members[0])];
                if ((differs[0] & present[0]) | (differs[1] & present[1])) continue;
                groups[g].members.push_back(static_cast<Codec>(i));
                placed = true;
            }
            if (!placed) groups.push_back({{static_cast<Codec>(i)}, nullptr, {}, std::nullopt, false});
        }
        for (Group& g : groups) {
            g.models = group_models(g.members);
            g.first_models = first_models(g.members, present);
            const auto& marks = t_.single[index_of(g.members[0])].marks;
            g.marks = ((marks[0] & present[0]) | (marks[1] & present[1])) != 0;
        }
        if (has_allowed()) {
            // Only the allowed members of each group, and the groups left.
            std::vector<Group> kept;
            for (Group& g : groups) {
                std::vector<Codec> members;
                for (const Codec c : g.members) {
                    if (allowed(c)) members.push_back(c);
                }
                if (members.empty()) continue;
                if (members.size() != g.members.size()) {
                    g.models = group_models(members);
                    g.first_models = first_models(members, present);
                    g.members = std::move(members);
                }
                kept.push_back(std::move(g));
            }
            groups = std::move(kept);
            // Codecs the bytes rule out, or whose script the words do not
            // fit, are still better than no answer among those allowed.
            ruled_out.clear();
            for (size_t i = 0; i < kLegacyCount + 2; ++i) {
                const Codec c = codec_at(i);
                if (!allowed(c)) continue;
                const bool taken = std::any_of(groups.begin(), groups.end(), [&](const Group& g) {
                    return std::find(g.members.begin(), g.members.end(), c) != g.members.end();
                });
                if (!taken) ruled_out.push_back(c);
            }
        }
        std::vector<std::pair<const Held*, std::vector<Codec>>> texts;
        auto add_text = [&](const Held* text, Codec codec) {
            for (auto& [t, members] : texts) {
                if (*t == *text) {
                    members.push_back(codec);
                    return;
                }
            }
            texts.push_back({text, {codec}});
        };
        for (size_t i = singles; i < kLegacyCount; ++i) {
            if (!allowed(codec_at(i))) continue;
            const Held* text = decode_prefix(sample, static_cast<Codec>(i));
            if (text) add_text(text, static_cast<Codec>(i));
        }
        if (groups.empty() && texts.empty()) {
            // Only codecs with controls or undefined bytes are left: the
            // quality's bad share decides whether this is text at all.
            for (const Codec c : ruled_out) add_text(decode_prefix(sample, c, true), c);
        }
        for (auto& [text, members] : texts) {
            ModelList models = group_models(members);
            groups.push_back({std::move(members), text, std::move(models), std::nullopt, true});
        }
        return groups;
    }

    // The part of a legacy-encoded sample rated first: its words with a
    // byte above 0x7F (the only bytes on which ASCII-compatible codecs
    // differ) and their neighbours, up to kExcerptBytes. Splitting at ASCII
    // white space never cuts a character of these codecs.
    std::span<const uint8_t> excerpt_of(std::span<const uint8_t> sample, uint64_t high) {
        if (sample.size() <= kExcerptBytes) return sample;
        if (high * 3 > sample.size()) {
            // Mostly high bytes: every word has some, and half as many tell
            // these codecs apart.
            const size_t size = kExcerptBytes / 2;
            ptrdiff_t cut = -1;
            for (size_t i = size; i-- > 0;) {
                if (sample[i] == ' ' || sample[i] == '\n') {
                    cut = static_cast<ptrdiff_t>(i);
                    break;
                }
            }
            return cut > 0 ? sample.first(static_cast<size_t>(cut)) : sample.first(size);
        }
        // Each word with a high byte, with the words beside it: a word of
        // one letter (Italian "è") says little alone. A line feed counts as
        // a space (both are word breaks to the models). The words are read
        // as far as the excerpt needs: three at a time, the one before a
        // word with a high byte, the word, and the one after it.
        struct Word {
            size_t start = 0, end = 0;  // [start, end)
            bool high = false;
        };
        const size_t n = sample.size();
        size_t at = 0;  // where the next word starts; n + 1 once the last is read
        auto next_word = [&](Word& w) {
            if (at > n) return false;
            w = {at, at, false};
            while (w.end < n && sample[w.end] != ' ' && sample[w.end] != '\n') {
                w.high = w.high || sample[w.end] >= 0x80;
                ++w.end;
            }
            at = w.end + 1;
            return true;
        };
        std::vector<uint8_t> out;
        out.reserve(kExcerptBytes + 64);
        size_t size = 0;
        Word before, word, after;
        bool has_before = false;
        bool has_word = next_word(word);
        bool has_after = has_word && next_word(after);
        bool skip = false;  // the word was the one after a word taken
        while (has_word) {
            if (word.high && !skip) {
                const size_t from = has_before ? before.start : word.start;
                const size_t to = has_after ? after.end : word.end;
                if (!out.empty()) out.push_back(' ');
                for (size_t k = from; k < to; ++k) out.push_back(sample[k] == '\n' ? ' ' : sample[k]);
                size += to - from + 1;
                if (size >= kExcerptBytes) break;
                skip = true;
            } else {
                skip = false;
            }
            before = word;
            has_before = true;
            word = after;
            has_word = has_after;
            has_after = has_word && next_word(after);
        }
        excerpts_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(out)));
        return *excerpts_.back();
    }

    Answer analyse(std::span<const uint8_t> sample, const Scan& scan, bool own_scan);

    // UTF-8 as a candidate for a sample that does not decode: its U+FFFD
    // characters count as bad.
    void replaced_utf8(std::span<const uint8_t> sample, std::vector<Proposal>& out) {
        const Held* text = decode_prefix(sample, Codec::utf_8, true);
        out.push_back({Codec::utf_8, text, text_models(*text), std::u32string_view{*text}.substr(0, kExcerptBytes),
                       std::nullopt, true, false, t_.codec_prior[index_of(Codec::utf_8)]});
    }

    // The names that pure ASCII data may be given, in order: every codec
    // that decodes ASCII bytes to the same text.
    static const std::vector<Codec>& ascii_names() {
        static const std::vector<Codec> names = [] {
            std::vector<Codec> n{Codec::ascii, Codec::utf_8};
            for (size_t i = 0; i < kLegacyCount + 2; ++i) n.push_back(codec_at(i));
            n.push_back(Codec::utf_8_sig);
            return n;
        }();
        return names;
    }

    // And no data at all, in every codec.
    static const std::vector<Codec>& empty_names() {
        static const std::vector<Codec> names = [] {
            std::vector<Codec> n{Codec::utf_8};
            for (const Codec c : ascii_names()) n.push_back(c);
            for (const Codec c : {Codec::utf_16, Codec::utf_32, Codec::utf_16_le, Codec::utf_16_be,
                                  Codec::utf_32_le, Codec::utf_32_be}) {
                n.push_back(c);
            }
            return n;
        }();
        return names;
    }

    static std::vector<std::pair<Codec, bool>> all_wide() {
        return {{Codec::utf_16_le, true}, {Codec::utf_16_be, true}, {Codec::utf_32_le, true}, {Codec::utf_32_be, true}};
    }

    // The first of `names` that is allowed.
    std::optional<Codec> first_allowed(const std::vector<Codec>& names) const {
        for (const Codec c : names) {
            if (allowed(c)) return c;
        }
        return std::nullopt;
    }

private:
    const Engine::Tables& t_;
    // What the call has decoded: each text stays where it is until the call
    // ends (views of it are kept).
    std::vector<std::unique_ptr<Held>> texts_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> excerpts_;
    std::optional<std::array<bool, kCodecCount>> allowed_;
    std::optional<std::vector<bool>> docked_;  // per model: its language is not preferred
    std::vector<std::pair<std::u32string_view, const Held*>> nfc_;  // windows-1258 texts and their NFC
    std::u32string_view counted_;              // the text whose classes counts_ holds
    ClassCounts counts_;
    // The size of the sample, which the confidences are calibrated by, and
    // the quality of every reading after the first round of the ranking.
    size_t sample_bytes_ = 0;
    std::vector<std::pair<Codec, double>> first_round_;

public:
    void set_sample_bytes(size_t n) noexcept { sample_bytes_ = n; }

private:
    // The text that rate_ahead() rated, and by which models.
    std::u32string_view together_;
    std::array<Rating, kMostModels> ratings_together_;
    std::array<bool, kMostModels> rated_together_{};
    // misfit_class()'s characters and their classes.
    mutable std::array<char32_t, 256> misfit_chars_{};
    mutable std::array<uint16_t, 256> misfit_classes_{};
    // The text whose evidence letters letters_ holds.
    mutable std::u32string_view lettered_;
    mutable size_t letters_ = 0;

    // What is kept by a text's place rather than its characters, let go
    // before a text that may not outlive the call takes another's place.
    void forget_places() noexcept {
        counted_ = {};
        together_ = {};
        rated_together_.fill(false);
        lettered_ = {};
        nfc_.clear();
    }

    // evidence_letters(text), for the text last asked about: its
    // candidates ask one after another.
    size_t letters_of(std::u32string_view text) const noexcept {
        if (text.data() != lettered_.data() || text.size() != lettered_.size()) {
            letters_ = evidence_letters(text);
            lettered_ = text;
        }
        return letters_;
    }

    void allow(Codec c) noexcept { (*allowed_)[index_of(c)] = true; }
};

Answer Call::analyse(std::span<const uint8_t> sample, const Scan& scan, bool own_scan) {
    static constexpr uint8_t kBom32Le[] = {0xFF, 0xFE, 0x00, 0x00};
    static constexpr uint8_t kBom32Be[] = {0x00, 0x00, 0xFE, 0xFF};
    static constexpr uint8_t kBom8[] = {0xEF, 0xBB, 0xBF};
    static constexpr uint8_t kBom16Le[] = {0xFF, 0xFE};
    static constexpr uint8_t kBom16Be[] = {0xFE, 0xFF};
    struct Bom {
        std::span<const uint8_t> bytes;
        Codec name;     // the codec that removes it
        Codec ordered;  // the codec of its byte order
    };
    const Bom kBoms[] = {
        {kBom32Le, Codec::utf_32, Codec::utf_32_le}, {kBom32Be, Codec::utf_32, Codec::utf_32_be},
        {kBom8, Codec::utf_8_sig, Codec::utf_8},     {kBom16Le, Codec::utf_16, Codec::utf_16_le},
        {kBom16Be, Codec::utf_16, Codec::utf_16_be},
    };
    for (const Bom& bom : kBoms) {
        if (sample.size() >= bom.bytes.size() && std::equal(bom.bytes.begin(), bom.bytes.end(), sample.begin()) &&
            (allowed(bom.name) || allowed(bom.ordered))) {
            if (const Held* text = decode_prefix(sample, bom.name)) return known(bom.name, *text, 1.0, true);
        }
    }

    const auto& histogram = scan.histogram;
    const uint64_t nul = histogram[0];
    // UTF-16 of text below U+0100 and every UTF-32 have NUL bytes; UTF-16
    // of some scripts has C0 controls in their place.
    uint64_t low = 0;  // bytes 01-1F
    for (unsigned b = 1; b < 0x20; ++b) low += histogram[b];
    const bool script_layout = !nul && 4 * low >= scan.length && wide_script_layout(sample);
    std::vector<std::pair<Codec, bool>> wide;
    if (nul || script_layout) wide = wide_candidates(sample, nul, script_layout);
    std::erase_if(wide, [&](const auto& w) { return !allowed(w.first); });
    if (nul || script_layout) {
        std::vector<Codec> layout;
        for (const auto& [name, speculative] : wide) {
            if (!speculative) layout.push_back(name);
        }
        if (layout.size() == 1) {
            // The NUL bytes' layout is UTF-16 or UTF-32 of text below U+0100
            // in one byte order: the other order reads it as characters
            // U+xx00, no text. Decoding cleanly and reading as text settles it.
            if (const Held* text = decode_prefix(sample, layout[0])) {
                Memo fresh;
                double share = 1.0;
                const std::optional<Rated> rated =
                    language_of(*text, nullptr, preferring() ? &fresh : nullptr, &share);
                if (rated && rated->model >= 0 && rated->bad <= kMaxBad) {
                    Answer a;
                    a.best = {codec_name(layout[0]), language_name(rated->model),
                              calibrated(Kind::wide, sample_bytes_, rated->quality / kFullConfidence)};
                    a.language_confidence = language_confidence(rated, share);
                    return a;
                }
            }
        }
        std::vector<Proposal> proposals;
        wide_proposals(sample, wide, proposals);
        if (!proposals.empty() || nul * 100 > scan.length) {
            Memo memo;
            return verdict(rank(proposals, sample, memo), memo);
        }
    }

    uint64_t high = 0, controls = 0;
    for (unsigned b = 128; b < 256; ++b) high += histogram[b];
    for (unsigned b = 0; b < 256; ++b) {
        if (is_control_byte(b)) controls += histogram[b];
    }
    // Statistics taken apart from the sample may not be of its bytes (the
    // data changed between the two reads): where they contradict it, the
    // sample is judged on statistics of its own.
    if (high == 0 && !own_scan && !is_ascii(sample)) return analyse(sample, scan_sample(sample), true);
    if (high == 0) {
        bool escapes = false;
        for (size_t i = 0; i + 1 < sample.size() && !escapes; ++i) {
            escapes = sample[i] == 0x1B && (sample[i + 1] == '$' || sample[i + 1] == '(');
        }
        if (escapes) {
            for (const Codec codec : {Codec::iso2022_jp, Codec::iso2022_kr}) {
                if (!allowed(codec)) continue;
                if (const Held* text = decode_prefix(sample, codec)) return known(codec, *text, 0.95);
            }
        }
        if ((controls + nul) * 20 > scan.length) return Answer{};
        if (const std::optional<Codec> name = first_allowed(ascii_names())) {
            const Held* text = keep(std::u32string(sample.begin(), sample.end()));
            return known(*name, *text, 1.0);
        }
        // Only UTF-16 or UTF-32 is allowed: their code units may be bytes
        // below 0x80 (U+4E40 is 40 4E).
        std::vector<Proposal> proposals;
        wide_proposals(sample, all_wide(), proposals);
        Memo memo;
        return verdict(rank(proposals, sample, memo), memo);
    }

    if (scan.utf8_valid && allowed(Codec::utf_8)) {
        if (const Held* text = decode_prefix(sample, Codec::utf_8)) {
            // The more characters of more than one byte, the less likely
            // the bytes are another codec's text that happens to be UTF-8.
            size_t wide_chars = 0;
            for (const char32_t c : std::u32string_view{*text}) wide_chars += c >= 0x80;
            const double score = 1.0 - 1.0 / (1.0 + static_cast<double>(wide_chars));
            return known(Codec::utf_8, *text, calibrated(Kind::utf_8, sample_bytes_, score));
        }
        if (!own_scan) return analyse(sample, scan_sample(sample), true);
    }

    const std::span<const uint8_t> excerpt = excerpt_of(sample, high);
    std::array<uint64_t, 2> excerpt_high{};
    for (const uint8_t b : excerpt) {
        if (b >= 0x80) excerpt_high[(b - 128) >> 6] |= uint64_t{1} << ((b - 128) & 63);
    }
    std::vector<Proposal> proposals;
    std::vector<Group> groups = legacy_groups(sample, histogram);
    proposals.reserve(groups.size() + 5);
    for (Group& g : groups) {
        const Codec name = g.members[0];
        const Held* short_text = decode_prefix(excerpt, name, true);
        std::u32string_view short_view;
        if (short_text) {
            short_view = *short_text;
        } else if (g.text) {  // a stateful codec cut at a bad place
            short_view = std::u32string_view{*g.text}.substr(0, kExcerptBytes);
        }
        proposals.push_back({name, g.text, std::move(g.models), short_view, std::move(g.first_models), g.marks, false});
        if (index_of(name) < kSingleByteCodecs && t_.single[index_of(name)].ascii_same &&
            short_view.size() == excerpt.size()) {
            proposals.back().high_bytes = &excerpt_high;
        }
        // Codecs that give the same text are one reading: their priors add.
        double prior = 0.0;
        for (const Codec c : g.members) prior += std::exp(t_.codec_prior[index_of(c)]);
        proposals.back().log_prior = std::log(prior);
    }
    if (allowed(Codec::utf_8) && utf8::utf8_continuation_score(sample.data(), sample.size()) >= 0.9) {
        // Mostly UTF-8 with a few stray bytes: a candidate like the others,
        // its U+FFFD characters counted as bad.
        replaced_utf8(sample, proposals);
    }
    wide_proposals(sample, wide, proposals);
    if (sample.size() >= 4 && wide.empty()) {
        // UTF-16 of text with no character below U+0100 has no NUL byte.
        // Its code units' high bytes are seldom 0x20 (U+20xx, punctuation),
        // while an 8-bit text has spaces at both parities.
        std::vector<std::pair<Codec, bool>> names;
        for (const auto& [name, parity] : {std::pair{Codec::utf_16_le, size_t{1}}, std::pair{Codec::utf_16_be, size_t{0}}}) {
            uint64_t spaces = 0, count = 0;
            for (size_t i = parity; i < sample.size(); i += 2) {
                spaces += sample[i] == 0x20;
                ++count;
            }
            if (spaces * 50 < count) names.push_back({name, true});
        }
        wide_proposals(sample, names, proposals);
    }
    if (proposals.empty() && has_allowed()) {
        // Nothing allowed fits the bytes' layout: every allowed Unicode form
        // is tried, and the ratings say whether this is text at all.
        wide_proposals(sample, all_wide(), proposals);
        if (allowed(Codec::utf_8)) replaced_utf8(sample, proposals);
    }
    Memo memo;
    return verdict(rank(proposals, sample, memo), memo);
}

}  // namespace

Scan scan_sample(std::span<const uint8_t> sample) noexcept {
    Scan scan;
    uint64_t counts[256];
    bytes::byte_histogram(sample.data(), sample.size(), counts);
    std::copy(std::begin(counts), std::end(counts), scan.histogram.begin());
    scan.length = sample.size();
    const utf8::Utf8Validation v = utf8::validate_utf8(sample.data(), sample.size());
    if (!v.valid) {
        // UTF-8 with a character cut at its end: the tail must be the start
        // of a sequence, and the rest must hold UTF-8 of its own (a lone
        // lead byte at the end is no evidence: "café" in windows-1252 ends
        // in one).
        const size_t cut = static_cast<size_t>(v.valid_prefix);
        scan.utf8_valid = sample.size() - cut < 4 && !is_ascii(sample.first(cut)) &&
                          utf8_cut_sequence(sample.subspan(cut));
    }
    return scan;
}

void Scanner::feed(std::span<const uint8_t> piece) noexcept {
    uint64_t counts[256];
    bytes::byte_histogram(piece.data(), piece.size(), counts);
    for (size_t b = 0; b < 256; ++b) scan_.histogram[b] += counts[b];
    scan_.length += piece.size();
    if (!scan_.utf8_valid) return;
    auto take = [&](std::span<const uint8_t> data) {
        const size_t cut = incomplete_tail(data);
        const std::span<const uint8_t> whole = data.first(cut);
        if (!utf8::validate_utf8(whole.data(), whole.size()).valid) scan_.utf8_valid = false;
        utf8_seen_ = utf8_seen_ || !is_ascii(whole);
        carry_size_ = static_cast<uint8_t>(data.size() - cut);
        std::copy(data.begin() + static_cast<ptrdiff_t>(cut), data.end(), carry_.begin());
    };
    if (carry_size_ == 0) {
        take(piece);
        return;
    }
    if (carry_size_ + piece.size() <= 8) {
        // A short piece: the carry and the piece together.
        uint8_t joined[8];
        std::copy(carry_.begin(), carry_.begin() + carry_size_, joined);
        std::copy(piece.begin(), piece.end(), joined + carry_size_);
        take({joined, carry_size_ + piece.size()});
        return;
    }
    // The carried sequence completed from the head of the piece, then the
    // rest of the piece: the carry is where a character starts.
    const uint8_t lead = carry_[0];
    const size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t head = need - carry_size_;
    uint8_t joined[4];
    std::copy(carry_.begin(), carry_.begin() + carry_size_, joined);
    std::copy(piece.begin(), piece.begin() + static_cast<ptrdiff_t>(head), joined + carry_size_);
    if (!utf8::validate_utf8(joined, need).valid) scan_.utf8_valid = false;
    utf8_seen_ = true;
    take(piece.subspan(head));
}

Scan Scanner::result() const noexcept {
    Scan scan = scan_;
    scan.utf8_valid = scan_.utf8_valid &&
                      (carry_size_ == 0 || (utf8_seen_ && utf8_cut_sequence({carry_.data(), carry_size_})));
    return scan;
}

Engine::Engine(const ModelFile& models) noexcept : models_(models) {}
Engine::~Engine() = default;

std::unique_ptr<Engine> Engine::make(const ModelFile& models, std::string& error) {
    const size_t n = models.models().size();
    if (n > kMostModels) {
        error = "the decision takes at most 64 models, not " + std::to_string(n);
        return nullptr;
    }
    if (tables::legacy().size() != kLegacyCount || tables::iso2022().size() != 2) {
        error = "the decision's codec tables do not match its codec list";
        return nullptr;
    }
    auto t = std::make_unique<Tables>(models);
    for (size_t i = 0; i < n; ++i) {
        const ModelView& m = models.models()[i];
        for (uint32_t k = 0; k < m.letter_count(); ++k) {
            const char32_t c = m.letter(k);
            if (c >= 0x80) t->masks[c] |= uint64_t{1} << i;
        }
        t->latin.push_back(m.script() == "latin");
    }
    for (size_t i = 0; i < n; ++i) {
        if (t->latin[i]) t->ascii_only.push_back(static_cast<int>(i));
    }
    auto model_of = [&](std::string_view id) -> int {
        for (size_t i = 0; i < n; ++i) {
            if (models.models()[i].id() == id) return static_cast<int>(i);
        }
        return -1;
    };
    for (size_t c = 0; c < kLegacyCount + 2; ++c) {
        const tables::LegacyCodec& codec = c < kLegacyCount ? tables::legacy()[c] : tables::iso2022()[c - kLegacyCount];
        if (std::string_view{codec.name} != codec_name(codec_at(c))) {
            error = std::string("the decision's codec ") + codec.name + " is not the decoders' " + codec_name(codec_at(c));
            return nullptr;
        }
        for (size_t k = 0; k < codec.model_count; ++k) {
            const int m = model_of(codec.models[k]);
            if (m < 0) {
                error = std::string("no model ") + codec.models[k] + " for the codec " + codec.name;
                return nullptr;
            }
            t->codec_models[c].push_back(m);
        }
    }
    for (size_t i = 0; i < kSingleByteCodecs; ++i) {
        Tables::SingleByte sb;
        const Codec codec = codec_at(i);
        const uint16_t* table = single_byte_points(codec);
        // Undefined bytes and C1 controls never occur in real text.
        const HighByteMask undefined = single_byte_undefined(codec), controls = single_byte_controls(codec);
        for (size_t w = 0; w < 2; ++w) sb.impossible[w] = undefined.words[w] | controls.words[w];
        sb.letters.resize(n);
        sb.differs.resize(kSingleByteCodecs);
        for (unsigned b = 0; b < 128; ++b) sb.ascii_same = sb.ascii_same && table[b] == b;
        for (unsigned b = 128; b < 256; ++b) {
            const uint64_t bit = uint64_t{1} << ((b - 128) & 63);
            if (tables::mark_classes(point_of(table[b]))) sb.marks[(b - 128) >> 6] |= bit;
            for (size_t j = 0; j < kSingleByteCodecs; ++j) {
                if (single_byte_points(codec_at(j))[b] != table[b]) sb.differs[j][(b - 128) >> 6] |= bit;
            }
            const char32_t c = point_of(table[b]);
            const ModelList& known = t->codec_models[i];
            if (is_mark(c) && std::none_of(known.begin(), known.end(), [&](int m) { return t->has_letter(m, c); })) {
                sb.foreign_marks.push_back(c);
            }
        }
        for (size_t m = 0; m < n; ++m) {
            for (unsigned b = 128; b < 256; ++b) {
                if (t->has_letter(static_cast<int>(m), point_of(table[b]))) {
                    sb.letters[m][(b - 128) >> 6] |= uint64_t{1} << ((b - 128) & 63);
                }
            }
        }
        t->single.push_back(std::move(sb));
    }
    // Codecs and languages the priors do not name are as rare as the rarest.
    namespace ct = confidence_tables;
    double rarest = 0.0;
    for (const ct::CodecPrior& p : ct::kCodecPriors) rarest = std::min(rarest, p.log_share);
    for (const ct::LanguagePrior& p : ct::kLanguagePriors) rarest = std::min(rarest, p.log_share);
    t->codec_prior.fill(rarest);
    for (const ct::CodecPrior& p : ct::kCodecPriors) {
        if (const std::optional<Codec> c = codec_named(p.name)) t->codec_prior[index_of(*c)] = p.log_share;
    }
    t->model_prior.assign(n, rarest);
    for (size_t i = 0; i < n; ++i) {
        for (const ct::LanguagePrior& p : ct::kLanguagePriors) {
            if (models.models()[i].id() == p.model) t->model_prior[i] = p.log_share;
        }
    }
    std::unique_ptr<Engine> engine(new Engine(models));
    engine->tables_ = std::move(t);
    return engine;
}

Answer Engine::analyse(std::span<const uint8_t> sample, const Scan* scan, const Hints* hints) const {
    Call call(*tables_, hints);
    call.set_sample_bytes(sample.size());
    if (sample.empty()) {
        Answer a;
        const std::optional<Codec> name = call.first_allowed(Call::empty_names());
        a.best = {name ? codec_name(*name) : nullptr, {}, 1.0};
        return a;
    }
    const Scan own_scan = scan ? Scan{} : scan_sample(sample);
    Answer answer = call.analyse(sample, scan ? *scan : own_scan, !scan);
    // A charset the data declares is followed or overruled (declared.hpp).
    if (const std::optional<Declaration> declared = find_declaration(sample)) {
        auto rate = [&](Codec c, std::u32string_view text) { return call.reading(c, text); };
        return settle(*declared, std::move(answer), sample, scan ? *scan : own_scan,
                      declared->codec && call.allowed(*declared->codec), rate);
    }
    return answer;
}

Answer Engine::detect(std::span<const uint8_t> data, const Hints* hints) const {
    const std::span<const uint8_t> sample = data.first(std::min(data.size(), kSampleBytes));
    if (data.size() <= kSampleBytes) return analyse(sample, nullptr, hints);
    Scanner scanner;
    for (size_t start = 0; start < data.size(); start += kPieceBytes) {
        scanner.feed(data.subspan(start, std::min(kPieceBytes, data.size() - start)));
    }
    const Scan scan = scanner.result();
    return analyse(sample, &scan, hints);
}

}  // namespace sable::engine
