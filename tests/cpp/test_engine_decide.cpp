// The engine's decision (src/engine/decide.hpp) on its own, with the shipped
// model file: the statistics of data fed in pieces equal those of the whole
// at every cut, windows-1258's NFC on named cases, and decisions on named
// inputs whose answer is known, from one thread and from many at once.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check.hpp"
#include "engine/decide.hpp"
#include "engine/model_file.hpp"

namespace eng = sable::engine;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

bool same_scan(const eng::Scan& a, const eng::Scan& b) {
    return a.histogram == b.histogram && a.utf8_valid == b.utf8_valid && a.length == b.length;
}

// The statistics of data fed in two pieces, cut at every place, and in
// pieces of one byte, are those of the whole (UTF-8 cut anywhere included).
void test_scanner_pieces() {
    const char* const cases[] = {
        "plain ASCII text",
        "caf\xc3\xa9 na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 end",
        "caf\xe9 in windows-1252",
        "cut at the end \xe6\x97",
        "a lone lead byte at the end \xc3",
        "\xed\xa0\x80 a surrogate's bytes",
        "\xf0\x9f\x98",
        "\xc3\xa9\xc3",
    };
    for (const char* c : cases) {
        const std::vector<uint8_t> data = bytes_of(c);
        const eng::Scan whole = eng::scan_sample(data);
        for (size_t cut = 0; cut <= data.size(); ++cut) {
            eng::Scanner two;
            two.feed({data.data(), cut});
            two.feed({data.data() + cut, data.size() - cut});
            CHECK_MSG(same_scan(two.result(), whole), "%s cut at %zu", c, cut);
        }
        eng::Scanner ones;
        for (size_t i = 0; i < data.size(); ++i) ones.feed({data.data() + i, 1});
        CHECK_MSG(same_scan(ones.result(), whole), "%s in single bytes", c);
    }
    // Long pieces: the carried sequence completed from a piece's head.
    std::vector<uint8_t> long_text;
    for (int i = 0; i < 400; ++i) long_text.insert(long_text.end(), {0xE6, 0x97, 0xA5, 'a'});
    for (size_t cut = 1; cut < 12; ++cut) {
        eng::Scanner s;
        s.feed({long_text.data(), cut});
        s.feed({long_text.data() + cut, long_text.size() - cut});
        CHECK(same_scan(s.result(), eng::scan_sample(long_text)));
        CHECK(s.result().utf8_valid);
    }
}

void test_nfc() {
    struct Case {
        std::u32string in, out;
    };
    const Case cases[] = {
        {U"a\u0302\u0301", U"\u1EA5"},        // a, circumflex, acute: one letter
        {U"\u00E2\u0301", U"\u1EA5"},         // precomposed a-circumflex, then acute
        {U"e\u0323\u0302", U"\u1EC7"},        // dot below, then circumflex
        {U"a\u0301\u0323", U"\u1EA1\u0301"},  // reordered: dot below first
        {U"o\u031B\u0300", U"\u1EDD"},        // horn, then grave
        {U"u\u031B\u0323\u0303", U"\u1EF1\u0303"},
        {U"\u0301a", U"\u0301a"},             // a mark with nothing to sit on
        {U"A\u0300 Vi\u00EA\u0323t", U"\u00C0 Vi\u1EC7t"},
        {U"\uFFFD\u0300", U"\uFFFD\u0300"},
    };
    for (const Case& c : cases) CHECK(eng::nfc_1258(c.in) == c.out);
}

std::string models_path() {
    return (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "sable" / "data" / "models.bin").string();
}

struct Known {
    const char* name;
    std::string data;
    const char* encoding;  // null: no text
    const char* language;  // null: no language
    bool bom;
};

std::vector<Known> known_cases() {
    std::string random;
    uint32_t x = 22;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1664525u + 1013904223u;
        random.push_back(static_cast<char>(0xA0 + (x >> 24) % 0x60));
    }
    std::string koi8;  // "Все счастливые семьи похожи друг на друга" in KOI8-R
    for (int i = 0; i < 4; ++i) {
        koi8 += "\xf7\xd3\xc5 \xd3\xde\xc1\xd3\xd4\xcc\xc9\xd7\xd9\xc5 \xd3\xc5\xcd\xd8\xc9 "
                "\xd0\xcf\xc8\xcf\xd6\xc9 \xc4\xd2\xd5\xc7 \xce\xc1 \xc4\xd2\xd5\xc7\xc1. ";
    }
    std::string utf32("\xff\xfe\0\0", 4);
    for (const char c : std::string_view{"the quick brown fox jumps over the lazy dog"}) {
        utf32 += c;
        utf32.append(3, '\0');
    }
    return {
        {"empty", "", "utf-8", nullptr, false},
        {"ASCII", "plain text, nothing more", "ascii", "en", false},
        {"UTF-8 with its mark", "\xef\xbb\xbfGr\xc3\xbc\xc3\x9f""e aus K\xc3\xb6ln", "utf-8-sig", "de", true},
        {"UTF-8", "Gr\xc3\xbc\xc3\x9f""e aus K\xc3\xb6ln, wir haben sch\xc3\xb6nes Wetter.", "utf-8", "de", false},
        {"UTF-16-LE by its NUL bytes", std::string("h\0e\0l\0l\0o\0 \0w\0o\0r\0l\0d\0", 22), "utf-16-le", "en",
         false},
        {"UTF-32 with its mark", utf32, "utf-32", "en", true},
        {"windows-1252", "Gr\xfc\xdf""e aus K\xf6ln, wir haben sch\xf6nes Wetter.", "cp1252", "de", false},
        {"KOI8-R", koi8, "koi8-r", "ru", false},
        {"control bytes", std::string(40, '\x01'), nullptr, nullptr, false},
        {"random high bytes", random, nullptr, nullptr, false},
    };
}

bool same_answer(const eng::Answer& a, const eng::Answer& b) {
    if (a.best.encoding != b.best.encoding || a.best.language != b.best.language ||
        a.best.confidence != b.best.confidence || a.bom != b.bom || a.alternatives.size() != b.alternatives.size()) {
        return false;
    }
    for (size_t i = 0; i < a.alternatives.size(); ++i) {
        if (a.alternatives[i].encoding != b.alternatives[i].encoding ||
            a.alternatives[i].confidence != b.alternatives[i].confidence) {
            return false;
        }
    }
    return true;
}

void check_known(const eng::Engine& engine) {
    for (const Known& k : known_cases()) {
        const std::vector<uint8_t> data = bytes_of(k.data);
        const eng::Answer a = engine.detect(data);
        const bool encoding_ok = k.encoding ? a.best.encoding && std::strcmp(a.best.encoding, k.encoding) == 0
                                            : a.best.encoding == nullptr;
        CHECK_MSG(encoding_ok, "%s: %s", k.name, a.best.encoding ? a.best.encoding : "no text");
        CHECK_MSG(a.best.language == (k.language ? std::string_view{k.language} : std::string_view{}), "%s: %.*s",
                  k.name, static_cast<int>(a.best.language.size()), a.best.language.data());
        CHECK_MSG(a.bom == k.bom, "%s", k.name);
        CHECK_MSG(a.best.confidence >= 0.0 && a.best.confidence <= 1.0, "%s", k.name);
        if (!k.encoding) CHECK(a.best.confidence == 0.0 && a.alternatives.empty());
    }
}

void check_hints(const eng::Engine& engine) {
    const std::vector<uint8_t> latin = bytes_of("Gr\xfc\xdf""e aus K\xf6ln");
    eng::Hints only_latin1;
    only_latin1.encodings = std::vector<eng::Codec>{eng::Codec::iso8859_1};
    CHECK(std::strcmp(engine.detect(latin, &only_latin1).best.encoding, "iso8859-1") == 0);
    // An ASCII text is in the first codec allowed that reads it alike.
    const std::vector<uint8_t> ascii = bytes_of("plain ASCII text");
    eng::Hints cp1251;
    cp1251.encodings = std::vector<eng::Codec>{eng::Codec::cp1251};
    CHECK(std::strcmp(engine.detect(ascii, &cp1251).best.encoding, "cp1251") == 0);
    // A mark whose codec is not allowed is read as plain bytes.
    const std::vector<uint8_t> marked = bytes_of("\xef\xbb\xbfplain");
    eng::Hints cp1252;
    cp1252.encodings = std::vector<eng::Codec>{eng::Codec::cp1252};
    const eng::Answer a = engine.detect(marked, &cp1252);
    CHECK(a.best.encoding && std::strcmp(a.best.encoding, "cp1252") == 0 && !a.bom);
    // The empty data in the first codec allowed.
    eng::Hints utf16;
    utf16.encodings = std::vector<eng::Codec>{eng::Codec::utf_16};
    CHECK(std::strcmp(engine.detect({}, &utf16).best.encoding, "utf-16") == 0);
}

// The statistics of data beyond the sample count: a byte that rules a codec
// out after the first 64 KiB still does, and so does UTF-8 cut by the sample.
void check_beyond_the_sample(const eng::Engine& engine) {
    std::vector<uint8_t> data(eng::kSampleBytes + 10, 'a');
    data.push_back(0xC3);
    data.push_back(0xA9);
    CHECK(std::strcmp(engine.detect(data).best.encoding, "utf-8") == 0);
    data.push_back(0xFF);  // never in UTF-8
    const eng::Answer a = engine.detect(data);
    CHECK(!a.best.encoding || std::strcmp(a.best.encoding, "utf-8") != 0);
    std::vector<uint8_t> cut;
    while (cut.size() < eng::kSampleBytes + 100) cut.insert(cut.end(), {0xE6, 0x97, 0xA5});
    CHECK(std::strcmp(engine.detect(cut).best.encoding, "utf-8") == 0);
}

void check_threads(const eng::Engine& engine) {
    const std::vector<Known> cases = known_cases();
    std::vector<eng::Answer> alone;
    for (const Known& k : cases) alone.push_back(engine.detect(bytes_of(k.data)));
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < cases.size(); ++i) {
                    const size_t k = (i + t) % cases.size();
                    if (!same_answer(engine.detect(bytes_of(cases[k].data)), alone[k])) ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const int m : mismatches) CHECK(m == 0);
}

}  // namespace

int main() {
    test_scanner_pieces();
    test_nfc();
    eng::LoadError error;
    const std::unique_ptr<eng::ModelFile> file = eng::ModelFile::open(models_path().c_str(), error);
    CHECK_MSG(file != nullptr, "%s: %s", models_path().c_str(), error.detail);
    if (file) {
        std::string reason;
        const std::unique_ptr<eng::Engine> engine = eng::Engine::make(*file, reason);
        CHECK_MSG(engine != nullptr, "%s", reason.c_str());
        if (engine) {
            check_known(*engine);
            check_hints(*engine);
            check_beyond_the_sample(*engine);
            check_threads(*engine);
        }
    }
    return sable::test::report("test_engine_decide");
}
