// Differential fuzzing of classification and the quality estimate over a
// sequence of calls on one model: the pending scalars of each call, the
// property bytes stored (in the model's cache and the call's map), calls whose
// classification fails and so store nothing, and estimate_quality() bit for
// bit against the naive reference; raw and lower come as UTF-8, or as one
// Text of code points when they are the same text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "harness_util.hpp"
#include "language/model.hpp"
#include "model_input.hpp"
#include "reference/model.hpp"

using namespace sable::fuzz;

namespace {

// The classification that one call's callback answers: a mix of the scalar
// and a per-call seed, so that two calls can disagree about a scalar.
uint8_t classify(uint32_t s, uint8_t seed) {
    uint32_t h = (s ^ (uint32_t{seed} * 0x9E3779B1u)) * 0x85EBCA6Bu;
    h ^= h >> 13;
    if (seed & 1) {
        // Spaces and the ASCII marks answer like a real classifier would.
        if (s == '?') return lang::PROP_BAD;
        if (s == '-' || s == '!') return lang::PROP_SYMBOL;
        if (s >= 'a' && s <= 'z') return lang::PROP_LETTER;
    }
    return static_cast<uint8_t>(h & (lang::PROP_LETTER | lang::PROP_BAD | lang::PROP_SYMBOL));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r(data, size);
    const ModelInput in = read_model_input(r);
    lang::Model model = lang::build_model(in.letters_utf8, in.entries);
    ref::Model expected = ref::build_model(in.letters_utf8, in.entries);

    for (int round = 0; round < 8 && !r.empty(); ++round) {
        const std::vector<uint32_t> raw = r.scalars(48);
        const bool one_text = r.byte() & 1;  // lower is raw: one Text of code points serves as both
        const std::vector<uint32_t> lower = one_text ? raw : r.scalars(48);
        const uint8_t seed = r.byte();
        const uint8_t flags = r.byte();
        std::optional<double> minimum;
        if (flags & 2) minimum = r.real();
        const bool classify_fails = (flags & 0x1C) == 0x1C;  // one call in eight

        const ExactBuffer raw8(to_utf8(raw));
        const ExactBuffer lower8(to_utf8(lower));
        std::vector<uint32_t> block = raw;
        lang::Text raw_text = one_text ? lang::Text::code_points(block) : lang::Text::utf8(raw8.view());
        lang::Text lower_text = lang::Text::utf8(lower8.view());
        lang::Text& lower_given = one_text ? raw_text : lower_text;
        if (!raw_text.check()) mismatch("check", "round %d: scalars refused", round);

        // Pending: distinct scalars without a cached byte, or not cacheable.
        const std::set<uint32_t> want_pending = ref::pending_scalars(expected, raw, lower);
        lang::PendingScalars scan(model);
        const std::vector<uint32_t> pending = scan.finish(raw_text, lower_given);
        const std::set<uint32_t> got_pending(pending.begin(), pending.end());
        if (got_pending.size() != pending.size()) {
            mismatch("pending_scalars", "round %d: %zu scalars with repeats (%zu distinct)", round,
                     pending.size(), got_pending.size());
        }
        if (got_pending != want_pending) {
            mismatch("pending_scalars", "round %d: expected %zu distinct scalars, got %zu (or other ones)",
                     round, want_pending.size(), got_pending.size());
        }
        if (classify_fails) continue;  // the call ends before anything is stored

        std::vector<uint8_t> records;
        for (uint32_t s : pending) records.push_back(classify(s, seed));
        lang::PropertyMap map;
        lang::store_properties(model, pending, records, map);

        std::map<uint32_t, uint8_t> high;  // this call's bytes for scalars >= 65536
        ref::store_properties(expected, pending, records, high);
        for (const auto* text : {&raw, &lower}) {
            for (uint32_t s : *text) {
                const uint8_t want = ref::property_of(expected, high, s);
                if (s < lang::kTableSize) {
                    const uint8_t got = model.property(s);
                    if (got != want) mismatch("property_cache", "U+%04X expected %02x got %02x", s, want, got);
                } else {
                    const uint8_t got = map.get_or(s, 0);
                    if (got != want) mismatch("property_map", "U+%04X expected %02x got %02x", s, want, got);
                }
            }
        }
        if (map.size() != high.size()) {
            mismatch("property_map", "expected %zu entries got %zu", high.size(), map.size());
        }

        auto props = [&](uint32_t s) { return ref::property_of(expected, high, s); };
        const std::optional<lang::Quality> want = ref::quality(expected, props, raw, lower, minimum);
        const std::optional<lang::Quality> got =
            lang::estimate_quality(model, map, raw_text, lower_given, minimum, &scan.raw_counts());
        if (want.has_value() != got.has_value()) {
            mismatch("estimate_quality", "round %d minimum=%.17g: expected %s got %s", round,
                     minimum.value_or(0.0), want ? "a value" : "rejection", got ? "a value" : "rejection");
        }
        if (got && (!same_double(got->quality, want->quality) || !same_double(got->bad_share, want->bad_share))) {
            mismatch("estimate_quality", "round %d: expected (%.17g, %.17g) got (%.17g, %.17g)", round,
                     want->quality, want->bad_share, got->quality, got->bad_share);
        }
    }
    return 0;
}
