// The decision: which codec decodes a sample to text, and in which language,
// in one call. Pure C++: nothing here knows about Python.
//
// The order of the questions:
// 1. A byte order mark names its Unicode form.
// 2. NUL bytes mean UTF-16 or UTF-32 (their layout says which, and the byte
//    order), or no text at all.
// 3. Well-formed UTF-8 with any non-ASCII byte is UTF-8; bytes below 0x80
//    only are ASCII (or ISO-2022, when they hold its escapes).
// 4. Otherwise every legacy codec that can hold the data's bytes decodes
//    the sample; codecs that give the same text form one candidate, and the
//    language models of the languages each codec serves rate the
//    candidates. The best rating wins; the next ones are the alternatives.
// 5. A charset that the data declares in its first bytes is then followed
//    or overruled (declared.hpp).
//
// It decodes with the codecs of codecs.hpp and rates with the mapped models
// of model_file.hpp (rating.hpp). An Engine holds no state between calls
// but what it derives from its models once, so one Engine serves every
// thread at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codecs.hpp"
#include "engine/model_file.hpp"

namespace sable::engine {

// ---- thresholds of the decision (one place for each) ----

// The decision decodes and rates at most this much of its data.
inline constexpr size_t kSampleBytes = 64 * 1024;
// Data beyond the sample is counted in pieces of this size.
inline constexpr size_t kPieceBytes = 1 << 20;
// Data whose best candidate has more than kMaxBad of bad characters, or a
// quality below kNoTextQuality, is no text. A model that rates a text below
// kMinQuality names no language.
inline constexpr double kMinQuality = 0.05;
inline constexpr double kNoTextQuality = -0.5;
inline constexpr double kMaxBad = 0.1;
// The cost of a misplaced punctuation mark, as a share of the text; past a
// share of kMisplacedCap the count stops: the text is ruled out already.
inline constexpr double kMisplaced = 15.0;
inline constexpr double kMisplacedCap = 0.05;
// Legacy candidates are rated first on an excerpt of this many bytes, with
// the kFirstModels models that fit them best; the kChecked best are checked
// for misplaced punctuation, and the kLeaders best of those, if within
// kLeaderReach of the best, rated again on the whole sample; when none of
// these reaches kRetryQuality, the rest are rated on their whole text too.
inline constexpr size_t kExcerptBytes = 1024;
inline constexpr size_t kFirstModels = 2;
// The shortlist of kFirstModels breaks ties by the pairs of the excerpt's
// first kShortlistLetters non-ASCII letters.
inline constexpr size_t kShortlistLetters = 32;
inline constexpr size_t kChecked = 4;
inline constexpr size_t kLeaders = 3;
inline constexpr double kRetryQuality = 0.5;
inline constexpr double kLeaderReach = 0.3;
// An excerpt longer than twice kProbeChars is rated first on its first
// kProbeChars characters; those of its proposal's probe that rate
// kProbeReach below the best probe stand for its excerpt's rating (they are
// out of the running), and only the others are rated on the whole excerpt.
inline constexpr size_t kProbeChars = 100;
inline constexpr double kProbeReach = 0.5;
// A text's first kRatedChars characters stand for all of it in the
// whole-text rating: they rate it as well, and bound what a long sample
// costs. They are rated on their first kFirstRatedChars first (of the
// kCheckedChars decoded for the checks that follow); only the candidates
// within kWholeReach of the best, when there are two or more, are rated on
// all of them. A candidate rated kHopeless below the best of its round
// already is not looked at for misplaced punctuation, which only lowers a
// rating.
inline constexpr size_t kRatedChars = 16384;
inline constexpr size_t kFirstRatedChars = 1024;
inline constexpr size_t kCheckedChars = 4096;
inline constexpr double kWholeReach = 0.1;
inline constexpr double kHopeless = 0.45;
// The language of a text is judged on its first kLanguageChars characters,
// among the models that hold most of its non-ASCII letters (those of its
// first kLetterProbes characters, for text mostly in another script).
inline constexpr size_t kLanguageChars = 1000;
inline constexpr size_t kLanguageHead = 300;
inline constexpr size_t kLanguageFinalists = 3;
// Finalists whose log probability on the head is more than kFinalistReach
// below the best one's do not go on.
inline constexpr double kFinalistReach = 1.0;
inline constexpr size_t kLetterProbes = 48;
// With languages to prefer, the models of other languages rate a text
// kPreferredReach lower; the preferred models of a candidate rate its
// excerpt beside the kFirstModels that fit its letters best.
inline constexpr double kPreferredReach = 0.25;
// The structure of a candidate's bytes weighs beside its rating. A
// multi-byte codec's text gains up to kStructureFit by the share of its
// non-ASCII characters that its own text is made of (kana, hangul, Han its
// models know, CJK punctuation, full-width forms, box drawing and the
// symbol rows), once it has kStructureChars of them; a single-byte codec's
// loses up to kStructureMisfit by the share of its high bytes that land
// where no text puts them (a quotation mark inside a word, an ordinal
// indicator after a letter, a combining mark after no letter).
inline constexpr double kStructureFit = 0.15;
inline constexpr size_t kStructureChars = 8;
inline constexpr double kStructureMisfit = 0.6;
// Misplaced punctuation is counted on the first kMisplacedChars characters,
// which tell as much as the whole and bound the cost of a long text.
inline constexpr size_t kMisplacedChars = 4096;
// Random bytes decode to random letters, which a model of a small alphabet
// rates about as well as some real text. What tells them apart is order:
// the letters of the winner's first kShuffleChars characters, in order and
// read kShuffleStep apart (all at 0, 7, 14..., then at 1, 8, 15...); from
// kShuffleMinLetters letters on, a loss below kShuffleLoss is no text. Only
// legacy codecs are tested. The best kOrderChecked candidates are tested,
// best first, and those that read as random letters give way to the next;
// when all of them do, the data is no text.
inline constexpr size_t kShuffleChars = 2000;
inline constexpr size_t kShuffleMinLetters = 800;
inline constexpr size_t kShuffleStep = 7;
inline constexpr double kShuffleLoss = 0.03;
inline constexpr size_t kOrderChecked = 3;
// What a candidate's text holds before it is rated on all of it is enough
// for the checks that read it.
static_assert(kCheckedChars >= kMisplacedChars && kCheckedChars >= kShuffleChars && kCheckedChars >= kLanguageChars);
// Random letters rate at most 0.75: a candidate rated kOrderedQuality or
// more is not tested.
inline constexpr double kOrderedQuality = 0.8;
// Softmax temperature turning quality differences into confidences, and the
// quality that earns full confidence.
inline constexpr double kTemperature = 0.03;
inline constexpr double kFullConfidence = 0.6;
// Priors (confidence_tables.inc) weigh as the evidence of kPriorStrength
// characters of text (kCodecPriorStrength for a codec's) weighs against one: the pairs of a text are not
// independent evidence, and the models are not its true language. The more
// text, the less a prior decides.
// Where the evidence is thin: a prior's weight is a half at kThinLetters
// letters (kThinLanguageLetters for a language's) and soon nothing past, and a rating of fewer than about kThinRating
// letters counts for less.
inline constexpr double kPriorStrength = 1.0;
inline constexpr double kCodecPriorStrength = 4.0;
inline constexpr double kThinLetters = 8.0;
inline constexpr double kThinLanguageLetters = 6.0;
inline constexpr double kThinRating = 2.0;
// A Latin-script model whose letters hold kMixedHold of a text's letters is
// among the text's languages, whatever few foreign letters (a name) the text
// has besides; a text of kMixedLetters letters or more is in the language
// of most of them.
inline constexpr double kMixedHold = 0.9;
inline constexpr size_t kMixedLetters = 100;
// How many candidates the confidence weighs, and how many the answer shows.
inline constexpr size_t kWeighed = 8;
inline constexpr size_t kShown = 5;
// The pair part of a quality, as the models weigh it (the quality of a mean
// log probability goes through it).
inline constexpr double kPairPart = 0.75;
// The most models an Engine takes (a letter's models are one 64-bit mask).
inline constexpr size_t kMostModels = 64;

// ---- statistics of all the data ----

// Byte statistics of all the data that was read, of which the sample (the
// part that is decoded and rated) is the start.
struct Scan {
    std::array<uint64_t, 256> histogram{};
    bool utf8_valid = true;  // well-formed, but for a character cut at the end
    uint64_t length = 0;
};

// The scan of a sample that is all of the data.
Scan scan_sample(std::span<const uint8_t> sample) noexcept;

// Byte statistics of a stream of pieces, in bounded memory: a summed
// histogram and whether the whole stream is well-formed UTF-8 (a character
// cut by the end of the stream does not count against it).
class Scanner {
public:
    void feed(std::span<const uint8_t> piece) noexcept;
    Scan result() const noexcept;

private:
    Scan scan_;
    std::array<uint8_t, 3> carry_{};
    uint8_t carry_size_ = 0;
    bool utf8_seen_ = false;  // a non-ASCII byte before the carry
};

// NFC of windows-1258 text (its characters, U+FFFD, and what they compose
// to), which writes Vietnamese tones as combining marks: decomposition,
// canonical order and composition, with tables generated from unicodedata.
std::u32string nfc_1258(std::u32string_view text);

// ---- the answer ----

struct Guess {
    const char* encoding = nullptr;  // Python's canonical name; null: no text
    std::string_view language;       // ISO 639-1, empty when unknown
    double confidence = 0.0;
};

struct Answer {
    Guess best;
    bool bom = false;
    std::vector<Guess> alternatives;  // best first
    // How likely best.language is right (0 when there is none); best's
    // confidence is the same for its encoding. Both are calibrated: of the
    // answers given at 0.9, about nine in ten are right.
    double language_confidence = 0.0;
    // The charset the data declares (declared.hpp): the codec's name, or the
    // label when sable has no codec for it; empty for none. Whether the
    // answer goes against it.
    std::string declared;
    bool overruled = false;
};

// What the caller knows about the data.
struct Hints {
    // The only codecs the answer may be in (with their Unicode siblings:
    // utf-8 allows utf-8-sig, utf-16 its two byte orders); none: any.
    std::optional<std::vector<Codec>> encodings;
    // The languages (ISO 639-1, as the models name them) to prefer; none:
    // no preference.
    std::optional<std::vector<std::string>> languages;
};

class Engine {
public:
    // An engine over the models of a file, which must outlive it. Null,
    // with the reason in `error`, when the models do not suit the decision
    // (too many, or a codec's model missing). Throws std::bad_alloc only.
    static std::unique_ptr<Engine> make(const ModelFile& models, std::string& error);
    ~Engine();

    // The verdict on `sample`, the start of data whose statistics are `scan`
    // (null: the sample is all of it), within what `hints` allow (null:
    // none). Statistics that contradict the sample (the data changed
    // between two reads) give way to the sample's own. Throws
    // std::bad_alloc only.
    Answer analyse(std::span<const uint8_t> sample, const Scan* scan, const Hints* hints = nullptr) const;

    // analyse() over data of any size: the first kSampleBytes are the
    // sample, every byte is counted in kPieceBytes pieces.
    Answer detect(std::span<const uint8_t> data, const Hints* hints = nullptr) const;

    struct Tables;

private:
    explicit Engine(const ModelFile& models) noexcept;
    const ModelFile& models_;
    std::unique_ptr<Tables> tables_;
};

}  // namespace sable::engine
