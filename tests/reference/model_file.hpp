// A deliberately plain writer of the engine's model file (the layout that
// src/engine/model_file.hpp describes and tools/model_file.py writes), for
// the C++ tests and the loader's fuzz target: models made up on the spot,
// written byte by byte, with a bytewise CRC-32. It takes from src/engine only
// the layout's constants, no code.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/model_file.hpp"
#include "reference/model.hpp"

namespace sable::reference {

namespace eng = sable::engine;

struct FileModel {
    std::string id = "xx", language = "xx", script = "latin";
    double typical = -2.5, spread = 6.0;
    std::vector<uint32_t> letters;                          // any order; repeats collapse
    std::map<std::pair<uint32_t, uint32_t>, uint8_t> pairs;  // levels 1-255
    int slot_bits = -1;                                      // -1: the least with load <= 1/2
    bool ascii_grid = true;                                  // written when an ASCII pair exists

    // max(1.0, heaviest weight), as the file states it.
    double max_weight(double step) const {
        double m = 1.0;
        for (const auto& [pair, level] : pairs) {
            if (level * step > m) m = level * step;
        }
        return m;
    }
    // The same model for the naive quality of reference/model.hpp.
    Model reference(double step) const {
        Model m;
        m.letters.insert(letters.begin(), letters.end());
        for (const auto& [pair, level] : pairs) m.pairs[pair] = static_cast<double>(level) * step;
        m.max_weight = max_weight(step);
        return m;
    }
};

// CRC-32 (zlib's) a byte at a time, from a table of each byte's remainder.
inline uint32_t bytewise_crc32(const uint8_t* p, size_t n) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[b] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = (c >> 8) ^ table[(c ^ p[i]) & 0xFF];
    return ~c;
}

namespace file_detail {
inline void put(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void put_double(std::vector<uint8_t>& out, size_t at, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put(out, at, bits, 8);
}
inline void pad(std::vector<uint8_t>& out) {
    while (out.size() % 64) out.push_back(0);
}
inline void put_name(std::vector<uint8_t>& out, size_t at, const std::string& name, size_t size) {
    for (size_t i = 0; i < size; ++i) out[at + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
}
}  // namespace file_detail

// The checksum of the header made right for the bytes as they are.
inline void fix_checksum(std::vector<uint8_t>& file) {
    if (file.size() < 16) return;
    file_detail::put(file, 12, bytewise_crc32(file.data() + 16, file.size() - 16), 4);
}

inline std::vector<uint8_t> model_section(const FileModel& m, double step) {
    using namespace file_detail;
    std::vector<uint8_t> s(eng::kModelHeaderSize, 0);
    const std::set<uint32_t> letters(m.letters.begin(), m.letters.end());
    uint32_t first_astral = 0;
    const size_t letters_at = s.size();
    for (uint32_t c : letters) {
        s.resize(s.size() + 4);
        put(s, s.size() - 4, c, 4);
        if (c < 0x10000) ++first_astral;
    }
    pad(s);
    const size_t bitmap_at = s.size();
    s.resize(s.size() + eng::kLetterBitmapSize, 0);
    for (uint32_t c : letters) {
        if (c < 0x10000) s[bitmap_at + c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    }
    pad(s);
    uint32_t bits = 0;
    if (m.slot_bits >= 0) {
        bits = static_cast<uint32_t>(m.slot_bits);
    } else {
        while ((uint64_t{1} << bits) < 2 * m.pairs.size()) ++bits;
    }
    // Robin Hood, in key order as the tool inserts: an entry that has come
    // further from its home takes the slot of one that has come less far;
    // past the last home slot the table grows instead of wrapping.
    const size_t home_slots = size_t{1} << bits;
    std::vector<uint64_t> entries(home_slots, 0);
    std::vector<int64_t> moved_by(home_slots, -1);  // -1: empty
    for (const auto& [pair, level] : m.pairs) {
        const uint64_t key = (uint64_t{pair.first} << 21) | pair.second;
        uint64_t entry = (key << 8) | level;
        int64_t moved = 0;
        size_t at = static_cast<size_t>(((key * eng::kFibonacci) >> 32) >> (32 - bits));
        for (;; ++at, ++moved) {
            if (at == entries.size()) {
                entries.push_back(0);
                moved_by.push_back(-1);
            }
            if (moved_by[at] < 0) {
                entries[at] = entry;
                moved_by[at] = moved;
                break;
            }
            if (moved_by[at] < moved) {
                std::swap(entries[at], entry);
                std::swap(moved_by[at], moved);
            }
        }
    }
    uint32_t most = 0;
    for (int64_t d : moved_by) {
        if (d > static_cast<int64_t>(most)) most = static_cast<uint32_t>(d);
    }
    entries.resize(home_slots + most, 0);
    moved_by.resize(home_slots + most, -1);
    const size_t slots_at = s.size();
    s.resize(s.size() + entries.size() * 8, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (moved_by[i] >= 0) put(s, slots_at + i * 8, (uint64_t(moved_by[i] + 1) << 50) | entries[i], 8);
    }
    size_t ascii_at = 0;
    bool any_ascii = false;
    for (const auto& [pair, level] : m.pairs) any_ascii |= (pair.first | pair.second) < 128;
    if (m.ascii_grid && any_ascii) {
        pad(s);
        ascii_at = s.size();
        s.resize(s.size() + eng::kAsciiGridSize, 0);
        for (const auto& [pair, level] : m.pairs) {
            if ((pair.first | pair.second) < 128) s[ascii_at + pair.first * 128 + pair.second] = level;
        }
    }
    pad(s);
    put_name(s, 0, m.id, 16);
    put_name(s, 16, m.language, 8);
    put_name(s, 24, m.script, 16);
    put_double(s, 40, m.typical);
    put_double(s, 48, m.spread);
    put_double(s, 56, m.max_weight(step));
    const uint64_t fields[9] = {letters.size(), letters_at, first_astral, bitmap_at, bits,
                                slots_at,       m.pairs.size(), most,      ascii_at};
    for (int i = 0; i < 9; ++i) put(s, 64 + 4 * i, fields[i], 4);
    return s;
}

inline std::vector<uint8_t> write_model_file(std::span<const FileModel> models, double step = 1.5 / 255) {
    using namespace file_detail;
    std::vector<uint8_t> out(eng::kFileHeaderSize + models.size() * eng::kSectionEntrySize, 0);
    pad(out);
    for (size_t i = 0; i < models.size(); ++i) {
        const std::vector<uint8_t> section = model_section(models[i], step);
        put(out, eng::kFileHeaderSize + i * 16, out.size(), 8);
        put(out, eng::kFileHeaderSize + i * 16 + 8, section.size(), 8);
        out.insert(out.end(), section.begin(), section.end());
    }
    std::memcpy(out.data(), eng::kModelMagic, 8);
    put(out, 8, eng::kModelFileVersion, 4);
    put(out, 16, out.size(), 8);
    put(out, 24, models.size(), 4);
    put(out, 28, eng::kFileHeaderSize, 4);
    put_double(out, 32, step);
    fix_checksum(out);
    return out;
}

}  // namespace sable::reference
