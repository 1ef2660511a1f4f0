// Tests of the language-model kernels: hash containers, model construction, the
// text score, the property cache and the quality estimate, checked on worked
// examples and against the reference model of tests/reference over random
// models and texts.
#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The allocation hooks below pair operator new with free(); GCC cannot see
// that they are consistent replacements.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "check.hpp"
#include "language/forms.hpp"
#include "language/model.hpp"
#include "language/utf8_walk.hpp"
#include "reference/model.hpp"
#include "reference/support.hpp"
#include "reference/utf8.hpp"

using namespace sable::language;
namespace reference = sable::reference;
using reference::decode_utf8;
using reference::to_utf8;

// ---------------------------------------------------------------------------
// Allocation failure injection: while g_alloc_budget >= 0, each allocation uses
// one unit and an allocation with no unit left throws std::bad_alloc. Clang's
// thread sanitizer runtime defines the global operator new itself, so that
// build runs without injection and skips the tests that need it.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SABLE_TEST_NO_ALLOC_INJECTION 1
#endif
#endif

namespace {
std::atomic<long> g_alloc_budget{-1};
#ifdef SABLE_TEST_NO_ALLOC_INJECTION
constexpr bool kAllocInjection = false;
#else
constexpr bool kAllocInjection = true;
#endif
}  // namespace

#ifndef SABLE_TEST_NO_ALLOC_INJECTION
// The replaced allocation functions pair malloc with free on purpose; gcc cannot
// see that new and delete are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
void* operator new(std::size_t n) {
    long budget = g_alloc_budget.load(std::memory_order_relaxed);
    if (budget >= 0) {
        if (budget == 0) throw std::bad_alloc();
        g_alloc_budget.store(budget - 1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Model make_model(const std::string& letters, std::vector<PairEntry> pairs) {
    return build_model(letters, std::span<const PairEntry>(pairs));
}

// The score of a UTF-8 text through score(), which must be the same when the
// text comes as its code points (walked as such, or encoded in place).
double score_of(const Model& m, const std::string& utf8, double bad, double symbols) {
    Text text = Text::utf8(utf8);
    std::vector<uint32_t> units = decode_utf8(utf8);
    Text code_points = Text::code_points(units);
    const std::optional<double> got = score(m, text, bad, symbols);
    const std::optional<double> from_code_points = score(m, code_points, bad, symbols);
    CHECK(got && from_code_points && reference::same_double(*got, *from_code_points));
    return got.value_or(kNaN);
}

// A classify stand-in: property records per scalar (PROP_LETTER/BAD/SYMBOL bits).
using Classifier = uint8_t (*)(uint32_t);

// The estimate given the counts of raw from pending_utf8, which must be the
// estimate without them, bit for bit.
std::optional<Quality> estimate_with(const Model& m, const PropertyMap& map, const std::string& raw,
                                     const std::string& lower, std::optional<double> minimum,
                                     const RawCounts& counts) {
    std::optional<Quality> with = detail::estimate_utf8(m, map, raw, lower, minimum, &counts);
    std::optional<Quality> without = detail::estimate_utf8(m, map, raw, lower, minimum);
    Text raw_text = Text::utf8(raw), lower_text = Text::utf8(lower);
    std::optional<Quality> chosen = estimate_quality(m, map, raw_text, lower_text, minimum, &counts);
    for (const std::optional<Quality>& other : {without, chosen}) {
        CHECK(with.has_value() == other.has_value() &&
              (!with || (same_bits(with->quality, other->quality) && same_bits(with->bad_share, other->bad_share))));
    }
    return with;
}

bool same_counts(const RawCounts& a, const RawCounts& b) {
    return a.scalars == b.scalars && a.bad == b.bad && a.symbols == b.symbols && a.complete == b.complete;
}

// pending_utf8, after checking that PendingScalars finds the same scalars and
// counts from the UTF-8 texts, and from raw's scalars in parts of every size
// from one to all.
std::vector<uint32_t> pending_checked(const Model& m, const std::string& raw, const std::string& lower,
                                      RawCounts& counts) {
    std::vector<uint32_t> pending = detail::pending_utf8(m, raw, lower, &counts);
    PendingScalars whole(m);
    CHECK(whole.finish(Text::utf8(raw), Text::utf8(lower)) == pending && same_counts(whole.raw_counts(), counts));
    const std::vector<uint32_t> scalars = decode_utf8(raw);
    for (size_t part : {size_t{1}, size_t{7}, size_t{64}, scalars.size() + 1}) {
        PendingScalars steps(m);
        for (size_t from = 0; from < scalars.size(); from += part) {
            const size_t size = std::min(part, scalars.size() - from);
            steps.add_raw(std::span<const uint32_t>(scalars).subspan(from, size));
        }
        steps.raw_seen();
        CHECK_MSG(steps.finish(Text::utf8(raw), Text::utf8(lower)) == pending, "pending in parts of %zu", part);
        CHECK_MSG(same_counts(steps.raw_counts(), counts), "counts in parts of %zu", part);
    }
    return pending;
}

// What the quality method does with the pending scalars: it asks classify
// about them and stores the answers.
template <typename Classify>
void store_answers(Model& m, const std::vector<uint32_t>& pending, Classify&& classify, PropertyMap& map) {
    std::vector<uint8_t> records;
    for (uint32_t s : pending) records.push_back(classify(s));
    store_properties(m, pending, records, map);
}

// What the quality method does around the estimate: collect the pending
// scalars, classify them, store the bytes, then estimate.
std::optional<Quality> run_quality(Model& m, const std::string& raw, const std::string& lower,
                                   std::optional<double> minimum, Classifier classify) {
    PropertyMap map;
    RawCounts counts;
    store_answers(m, pending_checked(m, raw, lower, counts), classify, map);
    return estimate_with(m, map, raw, lower, minimum, counts);
}

// ---------------------------------------------------------------------------
// Hash containers

// Keys whose home slot in a table of `capacity` slots is `home`.
template <typename Key>
std::vector<Key> colliding_keys(size_t capacity, size_t home, size_t count, Key start) {
    std::vector<Key> keys;
    for (Key k = start; keys.size() < count; ++k) {
        if ((detail::mix(k) & (capacity - 1)) == home) keys.push_back(k);
    }
    return keys;
}

void test_scalar_set() {
    // Every kind of key, including 0 and the all-ones empty marker.
    {
        ScalarSet s;
        CHECK(s.empty());
        CHECK(!s.contains(0));
        CHECK(!s.contains(0xFFFFFFFFu));
        const uint32_t keys[] = {0, 1, 0x20, 0xFFFF, 0x10000, 0x10FFFF, 0x7FFFFFFF, 0xFFFFFFFEu,
                                 0xFFFFFFFFu};
        for (uint32_t k : keys) CHECK(s.insert(k));
        for (uint32_t k : keys) CHECK(!s.insert(k));
        CHECK(s.size() == std::size(keys));
        for (uint32_t k : keys) CHECK_MSG(s.contains(k), "key %u", k);
        CHECK(!s.contains(2));
        CHECK(!s.contains(0x110000));
    }
    // Growth from empty against std::unordered_set, with repeats; iteration
    // yields each distinct key exactly once.
    {
        ScalarSet s;
        std::unordered_set<uint32_t> ref;
        std::mt19937 rng(7);
        for (int i = 0; i < 20000; ++i) {
            uint32_t k = (i % 3 == 0) ? rng() : rng() % 3000;
            if (i % 997 == 0) k = 0xFFFFFFFFu;
            if (i % 1009 == 0) k = 0;
            CHECK(s.insert(k) == ref.insert(k).second);
        }
        CHECK(s.size() == ref.size());
        std::vector<uint32_t> seen;
        s.for_each([&](uint32_t k) { seen.push_back(k); });
        std::vector<uint32_t> expected(ref.begin(), ref.end());
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        CHECK(seen == expected);
        for (uint32_t k = 3000; k < 6000; ++k) CHECK(s.contains(k) == (ref.count(k) != 0));
    }
    // A probe chain of colliding keys that wraps around the end of the array.
    {
        ScalarSet s;
        s.reserve(4);
        const size_t cap = s.capacity();
        CHECK(cap == 8);
        auto keys = colliding_keys<uint32_t>(cap, cap - 1, 4, 1);
        for (uint32_t k : keys) CHECK(s.insert(k));
        CHECK(s.capacity() == cap);
        for (uint32_t k : keys) CHECK(s.contains(k));
        auto others = colliding_keys<uint32_t>(cap, cap - 1, 8, keys.back() + 1);
        for (uint32_t k : others) CHECK(!s.contains(k));
    }
    // reserve keeps the contents and prevents growth up to the reserved count.
    {
        ScalarSet s;
        s.insert(5);
        s.insert(0xFFFFFFFFu);
        s.reserve(1000);
        const size_t cap = s.capacity();
        CHECK(s.contains(5) && s.contains(0xFFFFFFFFu) && s.size() == 2);
        for (uint32_t k = 100; k < 1098; ++k) s.insert(k);
        CHECK(s.capacity() == cap);
        CHECK(s.size() == 1000);
    }
    // Moving hands the contents over.
    {
        ScalarSet a;
        for (uint32_t k = 0; k < 100; ++k) a.insert(k * 7919);
        a.insert(0xFFFFFFFFu);
        ScalarSet b(std::move(a));
        CHECK(b.size() == 101 && b.contains(99 * 7919) && b.contains(0xFFFFFFFFu));
        ScalarSet c;
        c.insert(1);
        c = std::move(b);
        CHECK(c.size() == 101 && c.contains(0) && !c.contains(1));
    }
}

void test_maps() {
    // PairMap: extreme keys, overwrite, absent keys.
    {
        PairMap m;
        CHECK(m.empty());
        CHECK(m.find(0) == nullptr);
        CHECK(m.get_or(~uint64_t{0}, -1.5) == -1.5);
        const uint64_t keys[] = {0, 1, uint64_t{1} << 32, 0x0000006100000062ULL, 0xFFFFFFFFULL,
                                 0xFFFFFFFF00000000ULL, ~uint64_t{0} - 1, ~uint64_t{0}};
        double v = 0.5;
        for (uint64_t k : keys) CHECK(m.insert_or_assign(k, v++));
        CHECK(m.size() == std::size(keys));
        v = 0.5;
        for (uint64_t k : keys) {
            const double* p = m.find(k);
            CHECK(p && *p == v);
            v += 1.0;
        }
        for (uint64_t k : keys) CHECK(!m.insert_or_assign(k, -double(k % 13)));
        for (uint64_t k : keys) CHECK(m.get_or(k, 99.0) == -double(k % 13));
        CHECK(m.size() == std::size(keys));
        CHECK(!m.contains(2) && !m.contains(uint64_t{2} << 32));
    }
    // PairMap growth with pair-shaped keys against std::unordered_map, last write wins.
    {
        PairMap m;
        std::unordered_map<uint64_t, double> ref;
        std::mt19937_64 rng(11);
        for (int i = 0; i < 30000; ++i) {
            uint64_t k = (uint64_t{0x400 + rng() % 64} << 32) | (0x400 + rng() % 64);
            if (i % 5 == 0) k = rng();
            double w = double(i);
            m.insert_or_assign(k, w);
            ref[k] = w;
        }
        CHECK(m.size() == ref.size());
        size_t visited = 0;
        bool all_match = true;
        m.for_each([&](uint64_t k, double w) {
            ++visited;
            auto it = ref.find(k);
            all_match = all_match && it != ref.end() && it->second == w;
        });
        CHECK(all_match && visited == ref.size());
        for (uint64_t a = 0x3F0; a < 0x450; ++a) {
            for (uint64_t b = 0x3F0; b < 0x450; ++b) {
                uint64_t k = (a << 32) | b;
                auto it = ref.find(k);
                const double* p = m.find(k);
                CHECK((p == nullptr) == (it == ref.end()));
                if (p && it != ref.end()) CHECK(*p == it->second);
            }
        }
    }
    // Colliding 64-bit keys overwrite in place inside a probe chain.
    {
        PairMap m;
        m.reserve(4);
        const size_t cap = m.capacity();
        auto keys = colliding_keys<uint64_t>(cap, 3, 4, uint64_t{1} << 40);
        for (size_t i = 0; i < keys.size(); ++i) m.insert_or_assign(keys[i], double(i));
        m.insert_or_assign(keys[1], 10.0);
        CHECK(m.capacity() == cap && m.size() == 4);
        CHECK(m.get_or(keys[0], -1) == 0.0 && m.get_or(keys[1], -1) == 10.0);
        CHECK(m.get_or(keys[2], -1) == 2.0 && m.get_or(keys[3], -1) == 3.0);
    }
    // PropertyMap: value 0 is an ordinary value, every key is allowed.
    {
        PropertyMap m;
        m.insert_or_assign(0, 0);
        m.insert_or_assign(0xFFFFFFFFu, 0);
        m.insert_or_assign(0x1F600, 0x13);
        CHECK(m.size() == 3);
        CHECK(m.find(0) && *m.find(0) == 0);
        CHECK(m.find(0xFFFFFFFFu) && *m.find(0xFFFFFFFFu) == 0);
        CHECK(m.get_or(0x1F600, 0) == 0x13);
        CHECK(m.find(0x1F601) == nullptr);
        m.insert_or_assign(0xFFFFFFFFu, 0x0F);
        CHECK(m.get_or(0xFFFFFFFFu, 0) == 0x0F && m.size() == 3);
    }
    // A failed growth throws std::bad_alloc and leaves the map as it was.
    if (kAllocInjection) {
        PairMap m;
        for (uint64_t k = 0; k < 4; ++k) m.insert_or_assign(k, double(k));
        const size_t cap = m.capacity();
        g_alloc_budget = 0;
        bool threw = false;
        try {
            m.insert_or_assign(100, 1.0);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Overwriting an existing key at full load needs no growth.
        bool overwrite_ok = true;
        try {
            m.insert_or_assign(2, 20.0);
        } catch (const std::bad_alloc&) {
            overwrite_ok = false;
        }
        g_alloc_budget = -1;
        CHECK(threw && overwrite_ok);
        CHECK(m.capacity() == cap && m.size() == 4 && !m.contains(100));
        CHECK(m.get_or(2, 0) == 20.0 && m.get_or(3, 0) == 3.0);
    }
}

// The window compare of the pair index over the build's baseline SIMD layer
// against its scalar form: the key in each of the kPairWindow slots and in
// none, twice, beside keys that differ from it in one bit (the top one
// included, which signed lane compares would get wrong), and the window at
// every offset of a block.
void test_window_match() {
#if SABLE_SIMD_BASELINE
    constexpr size_t kWin = detail::kPairWindow;
    std::mt19937 rng(7);
    alignas(64) uint32_t block[64 + kWin];
    size_t wrong = 0, cases = 0;
    for (size_t offset = 0; offset < 64; ++offset) {
        uint32_t* const w = block + offset;
        for (int round = 0; round < 40; ++round) {
            const uint32_t key = round % 4 == 0 ? 0x80000000u | rng() : rng();
            for (size_t j = 0; j < kWin; ++j) w[j] = key ^ (1u << (rng() % 32));
            const size_t at = rng() % (kWin + 1);  // kWin: not in the window
            if (at < kWin) w[at] = key;
            if (round % 8 == 1) w[rng() % kWin] = key;  // a second copy
            if (round % 8 == 2) w[rng() % kWin] = 0;    // an empty slot
            const unsigned want = detail::window_match_scalar(w, key);
            wrong += detail::window_match<sable::simd::BaselineTarget>(w, key) != want;
            wrong += detail::window_match<sable::simd::BaselineTarget>(w, 0) != detail::window_match_scalar(w, 0);
            ++cases;
        }
    }
    CHECK_MSG(wrong == 0, "%zu of %zu windows compared wrongly (%s)", wrong, cases,
              sable::simd::isa_name(sable::simd::kBaseline));
#endif
}

// The fast pair index in both layouts against a plain map: every entry, absent
// pairs, the extreme key (U+FFFF, U+FFFF) and pairs with U+0000.
void test_pair_index() {
    for (size_t distinct : {size_t{40}, size_t{3000}}) {
        std::mt19937 rng(static_cast<uint32_t>(distinct));
        std::vector<BmpPairIndex::Entry> entries;
        std::unordered_map<uint64_t, double> ref;
        auto add = [&](uint32_t a, uint32_t b, double w) {
            if (ref.emplace((uint64_t{a} << 32) | b, w).second) entries.push_back({a, b, w});
        };
        add(0xFFFF, 0xFFFF, 1.5);
        add(0, 0x100, 2.5);
        add(0x100, 0, -0.0);
        add('a', 'b', 3.5);  // a Latin-1 pair: the grid holds it, the window does not
        for (int i = 0; i < 20000; ++i) {
            uint32_t a = 0x400 + rng() % distinct, b = rng() % 3 ? 0x400 + rng() % distinct : ' ';
            add(a, b, double(i) + 0.25);
        }
        BmpPairIndex index;
        CHECK(index.build(entries));
        CHECK(index.is_grid() == (distinct < 100));
        CHECK(index.has_window() == (distinct >= 100));
        size_t wrong = 0;
        for (const auto& e : entries) {
            if ((e.previous | e.current) < 256 && !index.is_grid()) continue;
            double got = index.is_grid() ? index.grid_find(e.previous, e.current)
                                         : index.window_find(e.previous, e.current);
            wrong += !same_bits(got, e.weight);
        }
        for (int i = 0; i < 20000; ++i) {
            uint32_t a = rng() % 0x10000, b = rng() % 0x10000;
            if ((a | b) < 256) continue;
            auto it = ref.find((uint64_t{a} << 32) | b);
            double want = it == ref.end() ? 0.0 : it->second;
            double got = index.is_grid() ? index.grid_find(a, b) : index.window_find(a, b);
            wrong += !same_bits(got, want);
        }
        CHECK_MSG(wrong == 0, "%zu wrong lookups with %zu distinct scalars", wrong, distinct);
        BmpPairIndex moved(std::move(index));
        CHECK(!index.is_grid() && !index.has_window());
        CHECK(moved.is_grid() ? moved.grid_find(0xFFFF, 0xFFFF) == 1.5 : moved.window_find(0xFFFF, 0xFFFF) == 1.5);
    }
    BmpPairIndex none;
    CHECK(!none.build({}) && !none.is_grid() && !none.has_window());

}

// The window layout's buckets, taken when the weights of the pairs with a
// scalar of 256 or more are at most 255 levels besides +0.0, against a plain
// map: enough pairs that some buckets spill into later ones, the levels
// including -0.0, NaN (with payloads), the infinities and +0.0, absent pairs
// and the extreme key; with one level more the Robin Hood form remains.
void test_pair_buckets() {
    const double specials[] = {0.0, -0.0, kNaN, -kNaN, std::bit_cast<double>(uint64_t{0x7FF8000000000123}),
                               kInf, -kInf, 5e-324, 1e308};
    for (size_t levels : {size_t{1}, size_t{40}, size_t{255}, size_t{256}}) {
        std::vector<double> level(std::begin(specials), std::end(specials));
        for (size_t k = 0; level.size() < levels + 1; ++k) level.push_back(double(k) / 8.0 + 0.125);
        level.resize(levels + 1);  // +0.0 and `levels` others
        std::mt19937 rng(static_cast<uint32_t>(levels));
        std::vector<BmpPairIndex::Entry> entries;
        std::unordered_map<uint64_t, double> ref;
        auto add = [&](uint32_t a, uint32_t b, double w) {
            if (ref.emplace((uint64_t{a} << 32) | b, w).second) entries.push_back({a, b, w});
        };
        add(0xFFFF, 0xFFFF, level[levels]);
        add(0, 0x100, level[1 % (levels + 1)]);
        add('a', 'b', 3.5);  // a Latin-1 pair: not the window's, and no level
        // Each level used once at least, then at random.
        for (size_t k = 0; k <= levels; ++k) add(0x4E00 + uint32_t(k), 0x3000, level[k]);
        while (entries.size() < 60000) add(0x100 + rng() % 0xFF00, rng() % 0x10000, level[rng() % (levels + 1)]);
        BmpPairIndex index;
        CHECK(index.build(entries));
        CHECK(index.has_window() && !index.is_grid());
        CHECK_MSG(index.has_buckets() == (levels <= 255), "%zu levels", levels);
        if (index.has_buckets()) CHECK_MSG(index.max_spill() >= 1, "no bucket spilled with %zu levels", levels);
        size_t wrong = 0;
        for (const auto& e : entries) {
            if ((e.previous | e.current) >= 256) wrong += !same_bits(index.window_find(e.previous, e.current), e.weight);
        }
        for (int i = 0; i < 200000; ++i) {
            const uint32_t a = rng() % 0x10000, b = rng() % 0x10000;
            if ((a | b) < 256) continue;
            auto it = ref.find((uint64_t{a} << 32) | b);
            wrong += !same_bits(index.window_find(a, b), it == ref.end() ? 0.0 : it->second);
        }
        CHECK_MSG(wrong == 0, "%zu wrong lookups with %zu levels", wrong, levels);
        BmpPairIndex moved(std::move(index));
        CHECK(!index.has_window() && !index.has_buckets());
        CHECK(same_bits(moved.window_find(0xFFFF, 0xFFFF), level[levels]));
    }
}

// ---------------------------------------------------------------------------
// Model construction

void test_build_model() {
    const std::string zhe = to_utf8({0x416});  // Ж
    {
        Model m = make_model("", {});
        CHECK(m.letter_set().empty() && m.pair_map().empty());
        CHECK(m.max_weight() == 1.0);
        bool zeros = true;
        for (size_t i = 0; i < kTableSize; ++i) {
            zeros = zeros && same_bits(m.pair_table()[i], 0.0) && m.property(i) == 0;
        }
        CHECK(zeros);
        CHECK(!m.is_letter('a') && !m.is_letter(0x20) && !m.is_letter(0x1F600));
        CHECK(m.pair_weight('a', 'b') == 0.0 && m.pair_weight('a', 0x416) == 0.0);
    }
    // Short pair strings add no pair but count for max_weight.
    {
        Model m = make_model("", {{"a", 7.5}, {"", 9.0}, {"b", -3.0}});
        CHECK(m.max_weight() == 9.0);
        CHECK(m.pair_map().empty());
        bool zeros = true;
        for (size_t i = 0; i < kTableSize; ++i) zeros = zeros && m.pair_table()[i] == 0.0;
        CHECK(zeros);
        Model one = make_model("", {{"a", 7.5}});
        CHECK(one.max_weight() == 7.5 && one.pair_weight('a', 'a') == 0.0);
    }
    // Key from the first two scalars; last entry wins on both paths.
    {
        Model m = make_model("", {{"abc", 1.25},
                                  {"ab", 1.0},
                                  {"ab", 2.0},
                                  {"a" + zhe, 1.0},
                                  {"a" + zhe, 2.0},
                                  {"\xC3\xA9!", 0.5},  // é!
                                  {zhe + "xyz", -4.0}});
        CHECK(m.pair_weight('a', 'b') == 2.0);
        CHECK(m.pair_weight('b', 'c') == 0.0);
        CHECK(m.pair_table()['a' * 256 + 'b'] == 2.0);
        CHECK(m.pair_table()[0xE9 * 256 + 0x21] == 0.5 && m.pair_weight(0xE9, 0x21) == 0.5);
        CHECK(m.pair_weight('a', 0x416) == 2.0);
        CHECK(m.pair_weight(0x416, 'x') == -4.0);
        CHECK(m.pair_weight(0x416, 'a') == 0.0 && m.pair_weight('x', 0x416) == 0.0);
        CHECK(m.pair_map().size() == 2);
        CHECK(m.pair_map().get_or((uint64_t{'a'} << 32) | 0x416, 0) == 2.0);
        // Wide pairs never land in the dense table.
        size_t nonzero = 0;
        for (size_t i = 0; i < kTableSize; ++i) nonzero += m.pair_table()[i] != 0.0;
        CHECK(nonzero == 2);
        CHECK(m.max_weight() == 2.0);
    }
    // max_weight: never below 1.0, NaN ignored in any position, +inf wins.
    {
        struct Case {
            std::vector<double> weights;
            double expected;
        };
        const Case cases[] = {
            {{0.5, -2.0, 0.999}, 1.0}, {{-kInf}, 1.0},         {{kNaN}, 1.0},
            {{kNaN, 3.0}, 3.0},        {{3.0, kNaN}, 3.0},      {{kNaN, 0.5, kNaN}, 1.0},
            {{2.0, kInf, 5.0}, kInf},  {{1.0000000000000002}, 1.0000000000000002},
        };
        for (const Case& c : cases) {
            std::vector<PairEntry> pairs;
            for (size_t i = 0; i < c.weights.size(); ++i) {
                pairs.push_back({std::string(1, char('a' + i)) + "z", c.weights[i]});
            }
            Model m = make_model("", pairs);
            CHECK_MSG(same_bits(m.max_weight(), c.expected), "got %g want %g", m.max_weight(), c.expected);
        }
        Model m = make_model("", {{"ab", kNaN}, {"a" + zhe, kNaN}});
        CHECK(std::isnan(m.pair_weight('a', 'b')) && std::isnan(m.pair_weight('a', 0x416)));
    }
    // Letters: repeats collapse; the space, Latin-1 and high scalars are letters too.
    {
        Model m = make_model("abca " + to_utf8({0xE9, 0x416, 0xFFFF, 0x10000, 0x1F600, 0x1F600}), {});
        CHECK(m.letter_set().size() == 9);
        for (uint32_t c : {uint32_t{'a'}, uint32_t{'b'}, uint32_t{'c'}, 0x20u, 0xE9u, 0x416u,
                           0xFFFFu, 0x10000u, 0x1F600u}) {
            CHECK_MSG(m.is_letter(c) && m.letter_set().contains(c), "U+%04X", c);
        }
        for (uint32_t c : {uint32_t{'d'}, 0x0u, 0xE8u, 0x417u, 0xFFFEu, 0x10001u, 0x10FFFFu}) {
            CHECK_MSG(!m.is_letter(c), "U+%04X", c);
        }
    }
    // Construction under memory exhaustion throws std::bad_alloc and leaks
    // nothing (the leak checker sees every attempt); with enough memory the
    // model is complete.
    if (kAllocInjection) {
        std::vector<PairEntry> pairs;
        for (uint32_t i = 0; i < 200; ++i) pairs.push_back({to_utf8({0x430 + i % 40, 0x430 + i / 5}), i * 0.5});
        pairs.push_back({"ab", 3.0});
        bool built = false;
        int failures = 0;
        for (long budget = 0; budget < 64 && !built; ++budget) {
            g_alloc_budget = budget;
            try {
                Model m = make_model("abc" + to_utf8({0x430, 0x10000}), pairs);
                g_alloc_budget = -1;
                built = true;
                CHECK(m.pair_weight('a', 'b') == 3.0);
                CHECK(m.pair_weight(0x430 + 199 % 40, 0x430 + 199 / 5) == 99.5);
                CHECK(m.is_letter(0x10000) && m.is_letter(0x430) && m.max_weight() == 99.5);
            } catch (const std::bad_alloc&) {
                g_alloc_budget = -1;
                ++failures;
            }
        }
        CHECK(built && failures >= 3);
    }
    // A moved model keeps working; the moved-from one can be destroyed.
    {
        Model a = make_model("ab", {{"ab", 2.0}, {"a" + zhe, 0.5}});
        Model b = std::move(a);
        CHECK(b.pair_weight('a', 'b') == 2.0 && b.pair_weight('a', 0x416) == 0.5 && b.is_letter('b'));
        CHECK(score_of(b, "ab", 0, 0) == 1.75);
    }
}

// ---------------------------------------------------------------------------
// Text score

void test_score_examples() {
    const std::string e_acute = to_utf8({0xE9}), zhe = to_utf8({0x416}), grin = to_utf8({0x1F600});
    Model m = make_model("ab" + e_acute + grin, {{"ab", 2.0},
                                                 {"a ", 1.0},
                                                 {" b", 3.0},
                                                 {" a", 0.5},
                                                 {e_acute + "!", 0.5},
                                                 {"a" + zhe, 1.0},
                                                 {"\x7f" "a", 2.0},
                                                 {grin + "a", 1.0}});
    struct Case {
        std::string text;
        double bad, symbols, expected;
    };
    const Case cases[] = {
        {"", 0, 0, 0.0},
        {"", 0.5, 0.25, -3.25},
        {"   ", 0.5, 0.25, -3.25},  // spaces only: as empty
        {"a", 0, 0, 0.25},
        {"z", 0, 0, 0.0},
        {"aaa", 0, 0, 0.25},        // repeats count; (a,a) weighs 0
        {"ab", 0, 0, 1.75},         // 0.75 * 2.0 + 0.25
        {"ab", -0.5, 0, 4.25},      // a negative penalty raises the score
        {"ab", 0, 1, -1.25},
        {"a b", 0, 0, 1.75},        // (a,' ') 1.0 and (' ',b) 3.0: 0.75 * 4 / 2 + 0.25
        {"a   b", 0, 0, 1.75},      // a run of spaces acts as one
        {" a", 0, 0, 0.625},        // (' ',a) 0.5
        {"a ", 0, 0, 1.0},          // (a,' ') 1.0
        {"a\tb", 0, 0, 0.16666666666666666},  // tab is no space: 2 letters of 3, pairs weigh 0
        {e_acute + "!", 0, 0, 0.5},           // factor 4: 0.75 * 2.0 / 4 + 0.25 / 2
        {"a" + zhe, 0, 0, 0.875},             // factor 4 from pair_map: 0.75 + 0.125
        {zhe + "a", 0, 0, 0.125},             // absent wide pair
        {"\x7f" "a", 0, 0, 1.625},            // U+007F keeps factor 1: 1.5 + 0.125
        {grin + "a", 0, 0, 1.0},              // high letter and high pair: 0.75 + 0.25
        {"ab", kNaN, 0, kNaN},
        {"ab", kInf, 0, -kInf},
        {"ab", 0, -kInf, kInf},
    };
    for (const Case& c : cases) {
        double got = score_of(m, c.text, c.bad, c.symbols);
        CHECK_MSG(same_bits(got, c.expected) || (std::isnan(got) && std::isnan(c.expected)),
                  "score('%s', %g, %g) = %.17g, want %.17g", c.text.c_str(), c.bad, c.symbols, got,
                  c.expected);
    }
    CHECK(std::isnan(score_of(m, "ab", kInf, -kInf)));

    // No letters at all: only the pair part remains.
    Model bare = make_model("", {{"ab", 2.0}, {"ba", kNaN}});
    CHECK(score_of(bare, "ab", 0, 0) == 1.5);
    CHECK(score_of(bare, "a", 0, 0) == 0.0);
    CHECK(std::isnan(score_of(bare, "ab a", 0, 0)) == false);
    CHECK(std::isnan(score_of(bare, "aba", 0, 0)));  // a NaN weight spoils the result once met
    // The space is never asked about, even when it is a letter.
    Model spacey = make_model(" a", {});
    CHECK(score_of(spacey, " a ", 0, 0) == 0.25);
}

// ---------------------------------------------------------------------------
// Property records and cache

uint8_t classify_ab(uint32_t s) {
    if (s == 'a' || s == 'b' || s == 0xE9 || s == 0x416) return PROP_LETTER;
    if (s == '-') return PROP_SYMBOL;
    if (s == '?') return PROP_BAD;
    return 0;
}

void test_store_properties() {
    Model m = make_model("ab" + to_utf8({0x10000}), {});
    const uint32_t scalars[] = {'a', 'c', '-', 0x20, 0xFFFF, 0x10000, 0x1F600, 0};
    const uint8_t records[] = {PROP_LETTER, 0, PROP_SYMBOL, PROP_LETTER | PROP_BAD,
                               PROP_BAD | PROP_SYMBOL, 0, 0xFF, 0xF0};
    const uint8_t expected[] = {0x13, 0x01, 0x09, 0x07, 0x0D, 0x11, 0x0F, 0x01};
    PropertyMap map;
    store_properties(m, scalars, records, map);
    for (size_t i = 0; i < std::size(scalars); ++i) {
        uint32_t s = scalars[i];
        uint8_t got = s < kTableSize ? m.property(s) : map.get_or(s, 0);
        CHECK_MSG(got == expected[i], "U+%04X: %#x, want %#x", s, got, expected[i]);
    }
    CHECK(map.size() == 2);          // only U+10000 and U+1F600
    CHECK(m.property('b') == 0);

    // U+0000 and U+FFFF are cached, U+10000 and above are pending every time.
    std::string text = to_utf8({0, 0xFFFF, 0x10000, 0x1F600, 'a', 'b', 'b'});
    std::vector<uint32_t> pending = detail::pending_utf8(m, text, text);
    std::sort(pending.begin(), pending.end());
    CHECK((pending == std::vector<uint32_t>{'b', 0x10000, 0x1F600}));

    // Each distinct scalar once, from both texts, in any order.
    Model fresh = make_model("", {});
    std::vector<uint32_t> both = detail::pending_utf8(fresh, "abca", to_utf8({'c', 'd', 0x1F600, 0x1F600}));
    std::sort(both.begin(), both.end());
    CHECK((both == std::vector<uint32_t>{'a', 'b', 'c', 'd', 0x1F600}));
    CHECK(detail::pending_utf8(fresh, "", "").empty());

    // raw's counts come with its pending scalars, complete only when none of
    // them is pending.
    RawCounts counts;
    CHECK(detail::pending_utf8(m, to_utf8({'a', '-', 0x20, 0xFFFF, 0xFFFF, 'c', 0}), "b", &counts).size() == 1);
    CHECK(counts.complete && counts.scalars == 7 && counts.bad == 3 && counts.symbols == 3);
    detail::pending_utf8(m, to_utf8({'a', 0x10000}), "", &counts);
    CHECK(!counts.complete);
    detail::pending_utf8(m, "ca", "", &counts);
    CHECK(counts.complete && counts.scalars == 2 && counts.bad == 0 && counts.symbols == 0);
    detail::pending_utf8(m, "cab", "", &counts);
    CHECK(!counts.complete);

    // All or nothing: when the map cannot grow, the cache stays untouched.
    if (kAllocInjection) {
        Model n = make_model("a", {});
        const uint32_t s2[] = {'a', 0x10000, 'b', 0x20000};
        const uint8_t r2[] = {PROP_LETTER, PROP_LETTER, PROP_BAD, 0};
        PropertyMap map2;
        g_alloc_budget = 0;
        bool threw = false;
        try {
            store_properties(n, s2, r2, map2);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        g_alloc_budget = -1;
        CHECK(threw);
        CHECK(n.property('a') == 0 && n.property('b') == 0 && map2.empty());
        store_properties(n, s2, r2, map2);
        CHECK(n.property('a') == 0x13 && n.property('b') == 0x05);
        CHECK(map2.get_or(0x10000, 0) == 0x03 && map2.get_or(0x20000, 0) == 0x01);
    }
}

// ---------------------------------------------------------------------------
// Quality estimate

void check_quality(const std::optional<Quality>& got, std::optional<Quality> want, const char* what) {
    if (!want) {
        CHECK_MSG(!got, "%s: expected rejection, got (%.17g, %.17g)", what, got->quality, got->bad_share);
        return;
    }
    CHECK_MSG(got.has_value(), "%s: unexpected rejection", what);
    if (got) {
        CHECK_MSG(same_bits(got->quality, want->quality) && same_bits(got->bad_share, want->bad_share),
                  "%s: (%.17g, %.17g), want (%.17g, %.17g)", what, got->quality, got->bad_share,
                  want->quality, want->bad_share);
    }
}

void test_quality_examples() {
    const std::string e_acute = to_utf8({0xE9}), zhe = to_utf8({0x416});
    Model m = make_model("ab", {{"ab", 2.0}});
    struct Case {
        std::string raw, lower;
        std::optional<double> minimum;
        std::optional<Quality> expected;
    };
    const std::optional<Quality> rejected;
    const Case cases[] = {
        {"", "", std::nullopt, Quality{0.0, 0.0}},
        {"", "", 1.75, Quality{0.0, 0.0}},  // ceiling 1.75 + kCeilingSlack
        {"", "", 1.75 + kCeilingSlack, Quality{0.0, 0.0}},  // equal to the ceiling: kept
        {"", "", 1.76, rejected},
        {"ab", "ab", std::nullopt, Quality{1.75, 0.0}},
        {"a-b", "a-b", std::nullopt, Quality{-0.75, 0.0}},
        {"a-b", "a--b", std::nullopt, Quality{-0.75, 0.0}},  // no pair between non-letters
        {"?a", "?a", std::nullopt, Quality{-2.25, 0.5}},
        {"?", "ab", std::nullopt, Quality{-3.25, 1.0}},      // texts taken independently
        {"ab", "", std::nullopt, Quality{0.0, 0.0}},
        {"??", "ab", kNaN, Quality{-3.25, 1.0}},             // NaN never rejects
        {"??", "ab", -kInf, Quality{-3.25, 1.0}},
        {"", "", kInf, rejected},
        {"-", "ab", -1.25, Quality{-1.25, 0.0}},             // ceiling -1.25 + kCeilingSlack
        {"-", "ab", -1.2499, rejected},
        {e_acute + "a", e_acute + "a", std::nullopt, Quality{0.125, 0.0}},  // factor 4, weight 0
        {"a" + zhe, "a" + zhe, std::nullopt, Quality{0.125, 0.0}},         // absent wide pair
    };
    for (const Case& c : cases) {
        std::string what = "'" + c.raw + "' / '" + c.lower + "'";
        check_quality(run_quality(m, c.raw, c.lower, c.minimum, classify_ab), c.expected, what.c_str());
    }
    // Everything seen in the texts above is cached now; nothing is pending.
    CHECK(detail::pending_utf8(m, "ab-?" + e_acute, zhe).empty());

    // Wide pairs weigh from pair_map with factor 4.
    Model wide = make_model("a" + zhe, {{"a" + zhe, 1.0}, {zhe + " ", -1.0}});
    // (a,Ж) f4 w1, (Ж,' ') f4 w-1: sum 0; 2 letters of 2.
    check_quality(run_quality(wide, "", "a" + zhe + "-", std::nullopt, classify_ab), Quality{0.25, 0.0},
                  "wide");
    // (a,Ж) only: 0.75 * 4 / 4 + 0.25.
    check_quality(run_quality(wide, "", "a" + zhe, std::nullopt, classify_ab), Quality{1.0, 0.0},
                  "wide pair");
    // The letter count follows letter_set, not classify: 'b' is a letter by
    // classify only, so it folds in but does not count.
    check_quality(run_quality(wide, "", "ab", std::nullopt, classify_ab), Quality{0.125, 0.0},
                  "letter_set");

    // A space that classify calls a letter is still a space.
    Model sp = make_model("a ", {{"a ", 2.0}});
    auto classify_space = [](uint32_t s) -> uint8_t { return (s == 'a' || s == ' ') ? PROP_LETTER : 0; };
    check_quality(run_quality(sp, "", "a  ", std::nullopt, classify_space), Quality{1.75, 0.0},
                  "space letter");
}

// ---------------------------------------------------------------------------
// Differential tests against the reference model

// The records of the differential tests' classify: a hash of the scalar and a
// seed.
uint8_t seeded_record(uint32_t seed, uint32_t s) {
    uint32_t h = (s ^ seed) * 0x9E3779B1u;
    h ^= h >> 15;
    uint8_t r = static_cast<uint8_t>(h & (PROP_LETTER | PROP_BAD | PROP_SYMBOL));
    if ((h >> 8) % 4 == 0) r |= PROP_LETTER;  // more letters than not
    return r;
}

// The reference model of the arguments of a build_model call, whose scalars
// classify answers with seeded_record(seed, ...); texts in UTF-8.
struct Reference {
    reference::Model model;
    uint32_t seed;

    Reference(const std::string& letters, std::span<const PairEntry> pairs, uint32_t seed)
        : model(reference::build_model(letters, pairs)), seed(seed) {}

    // The records of the test's classify, one scalar at a time.
    auto classify() const {
        return [seed = seed](uint32_t s) { return seeded_record(seed, s); };
    }
    uint8_t property(uint32_t s) const { return reference::property_byte(model, s, seeded_record(seed, s)); }
    double score(const std::string& text, double bad, double symbols) const {
        return reference::score(model, decode_utf8(text), bad, symbols);
    }
    double ceiling(const std::string& raw) const {
        auto props = [&](uint32_t s) { return property(s); };
        return reference::rejection_ceiling(model, reference::raw_terms(props, decode_utf8(raw)));
    }
    std::optional<Quality> quality(const std::string& raw, const std::string& lower,
                                   std::optional<double> minimum) const {
        auto props = [&](uint32_t s) { return property(s); };
        return reference::quality(model, props, decode_utf8(raw), decode_utf8(lower), minimum);
    }
};

const uint32_t kPool[] = {'a', 'b', 'c', 'e', 'n', 'o', ' ', ' ', ' ', '\t', '\n', '-', '?', '!', 0,
                          0x7F, 0x80, 0xA0, 0xE9, 0xFF, 0x100, 0x416, 0x430, 0x43E, 0x4E00, 0x65E5,
                          0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};

// Scalars from kPool, and with `wide` also from a block of 400 CJK scalars
// (enough distinct scalars that pair lookups leave the small-alphabet path).
std::vector<uint32_t> random_scalars(std::mt19937& rng, size_t max_len, bool wide = false) {
    std::vector<uint32_t> out(rng() % (max_len + 1));
    for (uint32_t& c : out) c = wide && rng() % 2 ? 0x4E00 + rng() % 400 : kPool[rng() % std::size(kPool)];
    return out;
}

double random_weight(std::mt19937& rng, bool specials) {
    const double fixed[] = {0.0, -0.0, 1.0, 0.5, -1.5, 2.0, 1e308, 5e-324};
    if (specials && rng() % 12 == 0) {
        const double odd[] = {kNaN, -kNaN, kInf, -kInf};
        return odd[rng() % 4];
    }
    if (rng() % 3 == 0) return fixed[rng() % std::size(fixed)];
    return std::uniform_real_distribution<double>(-2.0, 4.0)(rng);
}

// The quality of a text given as its scalars, as both raw and lower, against
// the reference, before and after its scalars are classified, by the walk of
// code points and by the one estimate_quality chooses for a Text of them; the
// pending scalars and the counts are those of its UTF-8 form.
void check_scalar_quality(Model& m, const std::vector<uint32_t>& cs, const Reference& ref, const char* what) {
    const std::string text = to_utf8(cs);
    for (int round = 0; round < 2; ++round) {
        RawCounts counts, utf8_counts;
        std::vector<uint32_t> pending = detail::pending_code_points(m, cs, &counts);
        std::vector<uint32_t> block = cs;
        Text one = Text::code_points(block);
        PendingScalars from_text(m);
        CHECK_MSG(from_text.finish(one, one) == pending && same_counts(from_text.raw_counts(), counts),
                  "%s: pending scalars of the Text", what);
        std::vector<uint32_t> utf8_pending = detail::pending_utf8(m, text, text, &utf8_counts);
        std::sort(pending.begin(), pending.end());
        std::sort(utf8_pending.begin(), utf8_pending.end());
        CHECK_MSG(pending == utf8_pending && counts.complete == utf8_counts.complete &&
                      (!counts.complete || (counts.scalars == utf8_counts.scalars && counts.bad == utf8_counts.bad &&
                                            counts.symbols == utf8_counts.symbols)),
                  "%s: pending scalars or counts", what);
        PropertyMap map;
        store_answers(m, pending, ref.classify(), map);
        for (std::optional<double> minimum : {std::optional<double>{}, std::optional<double>{-kInf}}) {
            const std::optional<Quality> q = detail::estimate_code_points(m, map, cs, minimum, &counts);
            check_quality(q, ref.quality(text, text, minimum), what);
            check_quality(detail::estimate_code_points(m, map, cs, minimum), ref.quality(text, text, minimum), what);
            std::vector<uint32_t> units = cs;
            Text t = Text::code_points(units);
            CHECK(t.check());
            check_quality(estimate_quality(m, map, t, t, minimum, &counts), ref.quality(text, text, minimum), what);
        }
    }
}

// The two forms of a Text: code points are checked once and encoded in place;
// one that is no scalar leaves score() and the check without a result, on a
// model that walks code points and on one that encodes them.
void test_text_forms() {
    const std::vector<uint32_t> good = {'a', 0xE9, 0x416, 0x4E00, 0xFFFF, 0x10000, 0x10FFFF};
    std::vector<uint32_t> block = good;
    Text text = Text::code_points(block);
    CHECK(text.has_code_points() && text.utf8().empty() && text.code_points().size() == good.size());
    CHECK(text.check() && text.check());
    CHECK(text.encode_in_place());
    CHECK(!text.has_code_points() && text.utf8() == to_utf8(good) && text.check());
    CHECK(Text().utf8().empty() && Text().check() && Text::utf8("ab").utf8() == "ab");

    std::vector<PairEntry> wide_pairs;
    for (uint32_t k = 0; k < 300; ++k) wide_pairs.push_back({to_utf8({0x6000 + k, 0x6000 + k}), 1.0});
    const Model wide = make_model("ab", wide_pairs);
    const Model latin = make_model("ab", {{"ab", 2.0}});
    CHECK(wide.bmp_walk() && !latin.bmp_walk());
    for (const uint32_t odd : {0xD800u, 0xDFFFu, 0x110000u}) {
        for (const Model* m : {&wide, &latin}) {
            std::vector<uint32_t> cs(300, 0x6001);
            cs[250] = odd;
            Text bad = Text::code_points(cs);
            CHECK_MSG(!score(*m, bad, 0, 0), "U+%04X", odd);
            CHECK(!bad.check());
            std::vector<uint32_t> again(cs);
            Text checked_first = Text::code_points(again);
            CHECK(!checked_first.check() && !score(*m, checked_first, 0, 0));
        }
    }
}

void test_differential() {
    std::mt19937 rng(20240611);
    int score_mismatches = 0, quality_mismatches = 0, pending_mismatches = 0;
    for (int round = 0; round < 1500; ++round) {
        const bool specials = round % 3 == 0;
        const bool wide = round % 4 == 1;
        const bool levelled = round % 8 == 1;  // few distinct weights: the window's buckets
        const uint32_t seed = rng();
        const std::string letters = to_utf8(random_scalars(rng, round % 7 == 0 ? 0 : 20));
        std::vector<PairEntry> pairs;
        size_t n_pairs = wide ? 1500 + rng() % 200 : rng() % 40;
        for (size_t i = 0; i < n_pairs; ++i) {
            std::vector<uint32_t> ps = random_scalars(rng, 3, wide);
            double w = random_weight(rng, specials);
            if (levelled) w = std::round(w * 16.0) / 16.0;  // -0.0, NaN and the infinities stay
            pairs.push_back({to_utf8(ps), w});
        }
        Model model = build_model(letters, pairs);
        Reference ref(letters, pairs, seed);
        if (!same_bits(model.max_weight(), ref.model.max_weight)) ++score_mismatches;
        // Both layouts of the fast pair lookup are exercised.
        if (wide) {
            CHECK_MSG(model.bmp_pairs().has_window(), "grid=%d", model.bmp_pairs().is_grid());
            CHECK(model.bmp_pairs().has_buckets() == levelled);
        } else {
            bool any_bmp = false;  // a pair below U+10000 that weighs other than +0.0
            for (const auto& [key, w] : ref.model.pairs) {
                any_bmp = any_bmp || ((key.first | key.second) < kTableSize && !same_bits(w, 0.0));
            }
            CHECK(model.bmp_pairs().is_grid() || !any_bmp);
        }

        for (int t = 0; t < 6; ++t) {
            std::string text = to_utf8(random_scalars(rng, 30, wide));
            double bad = random_weight(rng, specials), symbols = random_weight(rng, specials);
            double got = score_of(model, text, bad, symbols), want = ref.score(text, bad, symbols);
            if (!reference::same_double(got, want)) {
                ++score_mismatches;
                std::fprintf(stderr, "score mismatch round %d: %.17g vs %.17g\n", round, got, want);
            }

            std::string raw = to_utf8(random_scalars(rng, 30, wide));
            std::string lower = rng() % 4 ? to_utf8(random_scalars(rng, 30, wide)) : raw;
            // Minimums on both sides of the ceiling and exactly on it.
            std::optional<double> minimum;
            switch (rng() % 6) {
                case 0:
                case 1:
                    break;
                case 2: {
                    const double odd[] = {kNaN, kInf, -kInf, 0.0};
                    minimum = odd[rng() % 4];
                    break;
                }
                case 3:
                    minimum = std::uniform_real_distribution<double>(-6.0, 3.0)(rng);
                    break;
                default: {
                    double c = ref.ceiling(raw);
                    int side = static_cast<int>(rng() % 3);
                    minimum = side == 0 ? c : std::nextafter(c, side == 1 ? kInf : -kInf);
                }
            }

            // Pending scalars: exactly the distinct uncached ones, each once.
            const std::set<uint32_t> expected_pending =
                reference::pending_scalars(ref.model, decode_utf8(raw), decode_utf8(lower));
            RawCounts counts;
            std::vector<uint32_t> pending = detail::pending_utf8(model, raw, lower, &counts);
            std::vector<uint32_t> sorted = pending;
            std::sort(sorted.begin(), sorted.end());
            if (sorted != std::vector<uint32_t>(expected_pending.begin(), expected_pending.end())) {
                ++pending_mismatches;
            }
            std::vector<uint8_t> records;
            for (uint32_t s : pending) records.push_back(seeded_record(ref.seed, s));
            PropertyMap map;
            store_properties(model, pending, records, map);
            std::map<uint32_t, uint8_t> ref_map;
            reference::store_properties(ref.model, pending, records, ref_map);

            std::optional<Quality> q = estimate_with(model, map, raw, lower, minimum, counts);
            std::optional<Quality> rq = ref.quality(raw, lower, minimum);
            bool same = q.has_value() == rq.has_value() &&
                        (!q || (reference::same_double(q->quality, rq->quality) &&
                                same_bits(q->bad_share, rq->bad_share)));
            if (!same) {
                ++quality_mismatches;
                std::fprintf(stderr, "quality mismatch round %d: %d %.17g %.17g vs %d %.17g %.17g\n", round,
                             q.has_value(), q ? q->quality : 0.0, q ? q->bad_share : 0.0, rq.has_value(),
                             rq ? rq->quality : 0.0, rq ? rq->bad_share : 0.0);
            }
        }
    }
    CHECK(score_mismatches == 0);
    CHECK(quality_mismatches == 0);
    CHECK(pending_mismatches == 0);
}

// Long texts exercise the eight-byte ASCII runs of the decoder and the walks
// of one- and two-byte scalars next to longer scalars at every alignment.
// Each text draws most of its scalars from one common group: ASCII letters
// and spaces, or two-byte letters with spaces and Latin-1.
void test_long_texts() {
    const uint32_t two_byte[] = {0x430, 0x43E, 0x416, 0x7FF, 0x80, 0xE9, ' ', ' '};
    auto common = [&](std::mt19937& g, int t) {
        return t % 2 ? two_byte[g() % std::size(two_byte)] : kPool[g() % 6];
    };
    std::mt19937 rng(5);
    std::vector<PairEntry> pairs;
    for (uint32_t a : kPool) {
        for (uint32_t b : kPool) {
            if (rng() % 3 == 0) continue;
            double w = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
            pairs.push_back({to_utf8({a, b}), w});
        }
    }
    std::string letters = to_utf8({'a', 'b', 'c', 'e', 'n', 'o', 0xE9, 0x430, 0x4E00, 0x1F600});
    Model model = build_model(letters, pairs);
    const Reference ref(letters, pairs, 91);
    for (int t = 0; t < 200; ++t) {
        std::vector<uint32_t> cs;
        size_t len = rng() % 400;
        for (size_t i = 0; i < len; ++i) {
            cs.push_back(rng() % 4 ? common(rng, t) : kPool[rng() % std::size(kPool)]);
        }
        std::string text = to_utf8(cs);
        CHECK(same_bits(detail::score_utf8(model, text, 0.0, 0.0), ref.score(text, 0.0, 0.0)));
        CHECK(same_bits(score_of(model, text, 0.25, 0.5), ref.score(text, 0.25, 0.5)));
        CHECK(same_bits(detail::score_code_points(model, cs, 0.25, 0.5), detail::score_utf8(model, text, 0.25, 0.5)));
        CHECK(!prefers_code_points(model, cs));  // not in the window layout
    }
    // Long texts take the quality estimate's tables of property bytes: raw
    // and lower the same, lower cased differently, or unrelated, with and
    // without a minimum.
    const auto classify = ref.classify();
    for (int t = 0; t < 150; ++t) {
        std::vector<uint32_t> cs;
        size_t len = 60 + rng() % 2500;
        for (size_t i = 0; i < len; ++i) {
            cs.push_back(rng() % 5 ? common(rng, t) : kPool[rng() % std::size(kPool)]);
        }
        std::vector<uint32_t> other = cs;
        for (uint32_t& c : other) {
            if (rng() % 7 == 0) c = kPool[rng() % std::size(kPool)];
        }
        const std::string raw = to_utf8(cs);
        const std::string lower = t % 3 == 0 ? raw : to_utf8(t % 3 == 1 ? other : std::vector<uint32_t>(cs.rbegin(), cs.rend()));
        check_scalar_quality(model, cs, ref, "long texts as scalars");
        for (std::optional<double> minimum : {std::optional<double>{}, std::optional<double>{-kInf}}) {
            PropertyMap map;
            RawCounts counts;
            store_answers(model, detail::pending_utf8(model, raw, lower, &counts), classify, map);
            check_quality(estimate_with(model, map, raw, lower, minimum, counts),
                          ref.quality(raw, lower, minimum), "long texts");
        }
    }
}

// The walks for models in the window layout, on long texts of a cluster of
// CJK scalars whose pairs all weigh something, mixed with ASCII, Latin-1 and
// astral scalars; with weights of a few levels (the buckets of the window
// layout) and of many, and with and without pairs of two Latin-1 scalars.
void test_long_window_texts(bool levelled, bool latin1) {
    std::mt19937 rng(levelled ? 18 : 17);
    std::vector<PairEntry> pairs;
    auto add = [&](uint32_t a, uint32_t b, double w) { pairs.push_back({to_utf8({a, b}), w}); };
    std::vector<uint32_t> cluster;
    for (uint32_t k = 0; k < 20; ++k) cluster.push_back(0x4E00 + 7 * k);
    for (uint32_t a : cluster) {
        for (uint32_t b : cluster) {
            const double w = std::uniform_real_distribution<double>(-1.0, 2.0)(rng);
            add(a, b, levelled ? std::round(w * 16.0) / 16.0 : w);
        }
        add(a, ' ', 0.5);
        add(' ', a, 0.25);
        add('a', a, 1.5);
    }
    for (uint32_t k = 0; k < 300; ++k) add(0x6000 + k, 0x6000 + k, 1.0);  // past the grid's 255 scalars
    if (latin1) {
        add('a', 'b', 2.0);
        add(0xE9, 'a', -0.5);
    }
    add(0x1F600, cluster[0], 3.0);
    add(cluster[1], 0x1F600, -2.0);
    add(cluster[2], 0x5000, 1.25);  // 0x5000 only ever second, 0x5001 only first
    add(0x5001, cluster[3], 0.75);
    std::string letters = to_utf8({'a', 'b', cluster[0], cluster[1], cluster[2], 0x1F600});
    Model model = build_model(letters, pairs);
    CHECK(model.bmp_pairs().has_window());
    CHECK(model.bmp_pairs().has_buckets() == levelled);
    CHECK(model.latin1_mask() == (latin1 ? kTableSize - 1 : 0));
    const Reference ref(letters, pairs, 5);
    const uint32_t others[] = {' ', ' ', 'a', 'b', '.', 0xE9, 0x1F600, 0x6001, 0x10FFFF, 0x5000, 0x5001};
    // Scalars are walked without decoding unless runs of ASCII are common.
    CHECK(same_bits(detail::score_code_points(model, {}, 0.25, 0.5), detail::score_utf8(model, "", 0.25, 0.5)));
    std::vector<uint32_t> head(256, cluster[0]);
    CHECK(prefers_code_points(model, head));
    std::fill_n(head.begin(), 64, uint32_t{'a'});
    CHECK(!prefers_code_points(model, head));  // a quarter of the blocks of eight are ASCII
    for (int t = 0; t < 120; ++t) {
        std::vector<uint32_t> cs(rng() % 3000);
        for (uint32_t& c : cs) c = rng() % 4 ? cluster[rng() % cluster.size()] : others[rng() % std::size(others)];
        const std::string raw = to_utf8(cs);
        CHECK(same_bits(detail::score_utf8(model, raw, 0.0, 0.0), ref.score(raw, 0.0, 0.0)));
        CHECK(same_bits(score_of(model, raw, 0.25, 0.5), ref.score(raw, 0.25, 0.5)));
        CHECK(same_bits(detail::score_code_points(model, cs, 0.25, 0.5), detail::score_utf8(model, raw, 0.25, 0.5)));
        if (cs.size() >= 256) CHECK(prefers_code_points(model, std::span(cs).first(256)));
        check_scalar_quality(model, cs, ref, "long window texts as scalars");
        std::vector<uint32_t> other = cs;
        for (uint32_t& c : other) {
            if (rng() % 9 == 0) c = others[rng() % std::size(others)];
        }
        const std::string lower = t % 2 ? raw : to_utf8(other);
        PropertyMap map;
        RawCounts counts;
        store_answers(model, detail::pending_utf8(model, raw, lower, &counts), ref.classify(), map);
        for (std::optional<double> minimum : {std::optional<double>{}, std::optional<double>{-kInf}}) {
            check_quality(estimate_with(model, map, raw, lower, minimum, counts),
                          ref.quality(raw, lower, minimum), "long window texts");
        }
    }
}

// A lower text equal to raw (the same buffer, or an equal copy) is walked once
// where nothing can be rejected; the pending scalars and the estimate must be
// those of two separate passes, with and without a minimum, astral scalars
// (property_map) included.
void test_quality_shared_text() {
    std::mt19937 rng(11);
    std::vector<PairEntry> pairs;
    for (uint32_t a : kPool) {
        for (uint32_t b : kPool) {
            if (rng() % 2 == 0) continue;
            double w = std::uniform_real_distribution<double>(-1.0, 3.0)(rng);
            pairs.push_back({to_utf8({a, b}), w});
        }
    }
    std::string letters = to_utf8({'a', 'e', 0xE9, 0x430, 0x4E00, 0x1F600});
    Model model = build_model(letters, pairs);
    const Reference ref(letters, pairs, 77);
    const auto classify = ref.classify();
    for (int t = 0; t < 60; ++t) {
        std::vector<uint32_t> cs;
        size_t len = 1 + rng() % 600;
        for (size_t i = 0; i < len; ++i) cs.push_back(kPool[rng() % std::size(kPool)]);
        const std::string raw = to_utf8(cs);
        const std::string copy = raw;
        for (const std::string* lower : {&raw, &copy}) {
            RawCounts counts;
            std::vector<uint32_t> pending = detail::pending_utf8(model, raw, *lower, &counts);
            std::set<uint32_t> want;
            for (uint32_t c : cs) {
                if (c >= kTableSize || model.property(c) == 0) want.insert(c);
            }
            CHECK(std::set<uint32_t>(pending.begin(), pending.end()) == want && pending.size() == want.size());
            PropertyMap map;
            store_answers(model, pending, classify, map);
            for (std::optional<double> minimum : {std::optional<double>{}, std::optional<double>{-kInf},
                                                  std::optional<double>{0.5}}) {
                check_quality(estimate_with(model, map, raw, *lower, minimum, counts),
                              ref.quality(raw, raw, minimum), "shared text");
            }
        }
    }
}

// The decoder stays inside its span on any bytes, truncated sequences included.
void test_decoder_bounds() {
    std::mt19937 rng(3);
    Model m = make_model("", {});
    for (int t = 0; t < 3000; ++t) {
        size_t n = rng() % 12;
        std::unique_ptr<char[]> buf(new char[n ? n : 1]);
        for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(rng() % 3 ? 0x80 | rng() : rng());
        uint32_t max_seen = 0;
        size_t count = 0;
        detail::for_each_scalar(std::string_view(buf.get(), n), [&](uint32_t c) {
            max_seen = std::max(max_seen, c);
            ++count;
        });
        CHECK(max_seen < 0x200000 && count <= n);
        // small indexes a table of 0x800 entries, whatever the bytes.
        size_t split_count = 0;
        bool split_in_range = true;
        detail::for_each_scalar_split(
            std::string_view(buf.get(), n), [&](uint32_t c) { split_in_range &= c < 0x800; ++split_count; },
            [&](uint32_t c) { split_in_range &= c < 0x200000; ++split_count; }, detail::NoAscii8{});
        CHECK(split_in_range && split_count <= n);
        (void)detail::score_utf8(m, std::string_view(buf.get(), n), 0, 0);
    }
    // Well-formed text decodes to exactly its scalars.
    std::vector<uint32_t> cs = {'x', 0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 'y',
                                'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 0x416};
    std::vector<uint32_t> got;
    detail::for_each_scalar(to_utf8(cs), [&](uint32_t c) { got.push_back(c); });
    CHECK(got == cs);
    // So does the split walk, with and without runs of ASCII, from every start.
    for (size_t from = 0; from < cs.size(); ++from) {
        const std::vector<uint32_t> tail(cs.begin() + static_cast<ptrdiff_t>(from), cs.end());
        for (bool runs : {false, true}) {
            std::vector<uint32_t> split;
            auto one = [&](uint32_t c) { split.push_back(c); };
            if (runs) {
                detail::for_each_scalar_split(to_utf8(tail), one, one, [&](const unsigned char* p) {
                    for (int k = 0; k < 8; ++k) split.push_back(p[k]);
                });
            } else {
                detail::for_each_scalar_split(to_utf8(tail), one, one, detail::NoAscii8{});
            }
            CHECK(split == tail);
        }
    }
}

// for_each_scalar_not_in leaves out exactly scalars that the reference text
// has too, whatever the edits between the two: same-length and other-length
// replacements, insertions, deletions, a cut end. On arbitrary bytes it stays
// inside the text.
void test_scalars_not_in() {
    std::mt19937 rng(5);
    const uint32_t pool[] = {'a', 'B', ' ', 0xE9, 0xC9, 0x416, 0x436, 0x130, 0x4E00, 0x1F600};
    auto pick = [&] { return pool[rng() % std::size(pool)]; };
    for (int t = 0; t < 4000; ++t) {
        std::vector<uint32_t> ref;
        for (size_t i = 0, n = rng() % 40; i < n; ++i) ref.push_back(pick());
        std::vector<uint32_t> text = ref;
        for (int e = 0, edits = static_cast<int>(rng() % 4); e < edits; ++e) {
            const size_t at = text.empty() ? 0 : rng() % text.size();
            switch (rng() % 4) {
                case 0: if (!text.empty()) text[at] = pick(); break;
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), pick()); break;
                case 2: if (!text.empty()) text.erase(text.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default: text.resize(at); break;
            }
        }
        std::set<uint32_t> got, in_ref(ref.begin(), ref.end()), want;
        for (uint32_t c : text) {
            if (!in_ref.count(c)) want.insert(c);
        }
        bool stray = false;
        detail::for_each_scalar_not_in(to_utf8(text), to_utf8(ref), [&](uint32_t c) {
            got.insert(c);
            stray |= std::find(text.begin(), text.end(), c) == text.end();
        });
        // Every scalar of text missing from ref is reported; nothing foreign is.
        CHECK(!stray);
        for (uint32_t c : want) CHECK_MSG(got.count(c), "U+%04X of the text not reported", c);
    }
    std::string same = to_utf8({'x', 0x416, 0x4E00, 0x1F600, 'y'});
    size_t calls = 0;
    detail::for_each_scalar_not_in(same, same, [&](uint32_t) { ++calls; });
    CHECK(calls == 0);
    for (int t = 0; t < 3000; ++t) {
        size_t n = rng() % 20, m = rng() % 20;
        std::unique_ptr<char[]> a(new char[n ? n : 1]), b(new char[m ? m : 1]);
        for (size_t i = 0; i < n; ++i) a[i] = static_cast<char>(rng() % 3 ? 0x80 | rng() : rng());
        for (size_t i = 0; i < m; ++i) b[i] = i < n && rng() % 2 ? a[i] : static_cast<char>(rng());
        size_t count = 0;
        detail::for_each_scalar_not_in(std::string_view(a.get(), n), std::string_view(b.get(), m),
                                       [&](uint32_t c) { count += c < 0x200000; });
        CHECK(count <= n);
    }
}

// Several threads classify and estimate on one model at once; every estimate
// equals the single-threaded reference.
void test_threads() {
    std::vector<PairEntry> pairs = {{"ab", 1.5}, {to_utf8({0x430, 0x43E}), 0.75}, {"a ", 0.25}};
    std::string letters = to_utf8({'a', 'b', 0x430});
    Model model = build_model(letters, pairs);
    const Reference ref(letters, pairs, 99);

    std::vector<std::string> texts;
    std::mt19937 rng(17);
    for (int i = 0; i < 16; ++i) texts.push_back(to_utf8(random_scalars(rng, 200)));

    std::atomic<int> mismatches{0};
    auto worker = [&](int id) {
        for (int k = 0; k < 40; ++k) {
            const std::string& raw = texts[(id + k) % texts.size()];
            const std::string& lower = texts[(id * 3 + k) % texts.size()];
            PropertyMap map;
            RawCounts counts;
            store_answers(model, detail::pending_utf8(model, raw, lower, &counts), ref.classify(), map);
            auto q = detail::estimate_utf8(model, map, raw, lower, std::nullopt, &counts);
            auto want = ref.quality(raw, lower, std::nullopt);
            if (!q || !same_bits(q->quality, want->quality)) ++mismatches;
            if (!same_bits(detail::score_utf8(model, raw, 0.5, 0.25), ref.score(raw, 0.5, 0.25))) ++mismatches;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(worker, i);
    for (auto& t : threads) t.join();
    CHECK(mismatches.load() == 0);
}

}  // namespace

int main() {
    test_scalar_set();
    test_maps();
    test_window_match();
    test_pair_index();
    test_pair_buckets();
    test_build_model();
    test_score_examples();
    test_text_forms();
    test_store_properties();
    test_quality_examples();
    test_differential();
    test_long_texts();
    for (bool levelled : {false, true}) {
        for (bool latin1 : {true, false}) test_long_window_texts(levelled, latin1);
    }
    test_quality_shared_text();
    test_decoder_bounds();
    test_scalars_not_in();
    test_threads();
    return sable::test::report("language");
}
