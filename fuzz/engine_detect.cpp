// The engine's decision, bytes in, answer out, with the shipped models. The
// first byte picks what else is tried:
// - bit 0: encodings= hints, one or two codecs picked by the next bytes;
// - bit 1: languages= hints, the language of a model the next byte picks;
// - bit 2: the statistics taken in pieces (of a size the next byte picks)
//   by a Scanner: they must equal those of the whole, and the answer from
//   them the answer from the whole.
// The rest is the data. Every answer must be well-formed: an encoding the
// decoders know or none (then no confidence and no alternatives), a
// confidence from 0 to 1, at most four alternatives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/codecs.hpp"
#include "engine/decide.hpp"
#include "engine/model_file.hpp"
#include "harness_util.hpp"

using namespace sable::fuzz;
namespace eng = sable::engine;

namespace {

struct Loaded {
    std::unique_ptr<eng::ModelFile> file;
    std::unique_ptr<eng::Engine> engine;
};

const Loaded& loaded() {
    static const Loaded l = [] {
        Loaded out;
        const std::string path =
            (std::filesystem::path(__FILE__).parent_path() / ".." / "sable" / "data" / "models.bin").string();
        eng::LoadError error;
        out.file = eng::ModelFile::open(path.c_str(), error);
        if (!out.file) mismatch("load", "%s: %s", path.c_str(), error.detail);
        std::string reason;
        out.engine = eng::Engine::make(*out.file, reason);
        if (!out.engine) mismatch("engine", "%s", reason.c_str());
        return out;
    }();
    return l;
}

void check_guess(const eng::Guess& g, bool best) {
    if (g.encoding && !eng::codec_named(g.encoding)) mismatch("answer", "unknown encoding %s", g.encoding);
    if (!(g.confidence >= 0.0 && g.confidence <= 1.0)) mismatch("answer", "confidence %.17g", g.confidence);
    if (!best && !g.encoding) mismatch("answer", "an alternative without an encoding");
}

void check_answer(const eng::Answer& a) {
    check_guess(a.best, true);
    if (!a.best.encoding && (a.best.confidence != 0.0 || !a.alternatives.empty() || a.bom)) {
        mismatch("answer", "no text, yet a confidence, a mark or alternatives");
    }
    if (a.alternatives.size() > 4) mismatch("answer", "%zu alternatives", a.alternatives.size());
    for (const eng::Guess& g : a.alternatives) check_guess(g, false);
}

bool same(const eng::Answer& a, const eng::Answer& b) {
    if (a.best.encoding != b.best.encoding || a.best.language != b.best.language ||
        !same_double(a.best.confidence, b.best.confidence) || a.bom != b.bom ||
        a.alternatives.size() != b.alternatives.size()) {
        return false;
    }
    for (size_t i = 0; i < a.alternatives.size(); ++i) {
        if (a.alternatives[i].encoding != b.alternatives[i].encoding ||
            !same_double(a.alternatives[i].confidence, b.alternatives[i].confidence)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Loaded& l = loaded();
    Reader r(data, size);
    const uint8_t flags = r.byte();
    eng::Hints hints;
    if (flags & 1) {
        hints.encodings.emplace();
        const unsigned n = 1 + (r.byte() & 1);
        for (unsigned i = 0; i < n; ++i) hints.encodings->push_back(static_cast<eng::Codec>(r.byte() % eng::kCodecCount));
    }
    if (flags & 2) {
        const auto models = l.file->models();
        hints.languages.emplace();
        hints.languages->emplace_back(models[r.byte() % models.size()].language());
    }
    const size_t piece = (flags & 4) ? 1 + r.byte() : 0;
    const size_t head = size - r.left();
    const std::span<const uint8_t> bytes(data + head, size - head);
    const eng::Hints* hinted = (flags & 3) ? &hints : nullptr;

    const eng::Answer answer = l.engine->detect(bytes, hinted);
    check_answer(answer);
    if (piece) {
        eng::Scanner scanner;
        for (size_t start = 0; start < bytes.size(); start += piece) {
            scanner.feed(bytes.subspan(start, std::min(piece, bytes.size() - start)));
        }
        const eng::Scan scan = scanner.result();
        const eng::Scan whole = eng::scan_sample(bytes);
        if (scan.histogram != whole.histogram || scan.utf8_valid != whole.utf8_valid || scan.length != whole.length) {
            mismatch("scanner", "pieces of %zu: utf8_valid %d, whole %d", piece, scan.utf8_valid, whole.utf8_valid);
        }
        if (bytes.size() <= eng::kSampleBytes && !same(l.engine->analyse(bytes, &scan, hinted), answer)) {
            mismatch("scanner", "the answer from pieces of %zu differs", piece);
        }
    }
    return 0;
}
