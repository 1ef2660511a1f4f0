// Declared charsets (declared.hpp): finding a declaration in the first
// bytes, naming its codec, and settling it against the bytes.
#include "engine/declared.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/decide.hpp"

namespace sable::engine {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct WhatwgEncoding {
    const char* name;
    const char* codec;  // Python's name of the codec sable answers; null: none
};
struct WhatwgLabel {
    const char* label;
    uint8_t encoding;  // index in kWhatwgEncodings
};
struct PythonAlias {
    const char* key;
    const char* codec;
    bool alias;  // an alias, not a codec module's name
};

#include "engine/labels.inc"

constexpr bool is_space(uint8_t b) noexcept { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }
constexpr uint8_t lower(uint8_t b) noexcept { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b; }
constexpr bool is_alpha(uint8_t b) noexcept { return (lower(b) >= 'a' && lower(b) <= 'z'); }
constexpr bool is_word(uint8_t b) noexcept { return is_alpha(b) || (b >= '0' && b <= '9') || b == '_'; }

using Bytes = std::span<const uint8_t>;

std::string lowered(Bytes b) {
    std::string s;
    s.reserve(b.size());
    for (const uint8_t c : b) s.push_back(static_cast<char>(lower(c)));
    return s;
}

// Whether `data` has `word` (lower case) at `at`, in any case.
bool has_at(Bytes data, size_t at, std::string_view word) noexcept {
    if (at > data.size() || data.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (lower(data[at + i]) != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
}

std::optional<Codec> codec_of(const char* name) noexcept { return name ? codec_named(name) : std::nullopt; }

template <class Entry>
const Entry* find_entry(std::span<const Entry> table, std::string_view key) noexcept {
    auto key_of = [](const Entry& e) {
        if constexpr (requires { e.label; }) return std::string_view{e.label};
        else return std::string_view{e.key};
    };
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [&](const Entry& e, std::string_view k) { return key_of(e) < k; });
    return it != table.end() && key_of(*it) == key ? &*it : nullptr;
}

// The WHATWG encoding of a label, or null.
const WhatwgEncoding* whatwg_encoding(std::string_view label) noexcept {
    while (!label.empty() && is_space(static_cast<uint8_t>(label.front()))) label.remove_prefix(1);
    while (!label.empty() && is_space(static_cast<uint8_t>(label.back()))) label.remove_suffix(1);
    char buffer[64];
    if (label.size() > sizeof buffer) return nullptr;
    for (size_t i = 0; i < label.size(); ++i) buffer[i] = static_cast<char>(lower(static_cast<uint8_t>(label[i])));
    const WhatwgLabel* entry = find_entry(std::span<const WhatwgLabel>(kWhatwgLabels), {buffer, label.size()});
    return entry ? &kWhatwgEncodings[entry->encoding] : nullptr;
}

}  // namespace

std::optional<Codec> whatwg_codec(std::string_view label, bool* known) noexcept {
    const WhatwgEncoding* e = whatwg_encoding(label);
    if (known) *known = e != nullptr;
    return e ? codec_of(e->codec) : std::nullopt;
}

std::optional<Codec> python_codec(std::string_view label) noexcept {
    // The tokenizer's own names, on the first 12 characters, '_' as '-'.
    char head[13] = {};
    const size_t n = std::min<size_t>(label.size(), 12);
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(lower(static_cast<uint8_t>(label[i])));
        head[i] = c == '_' ? '-' : c;
    }
    const std::string_view h(head, n);
    if (h == "utf-8" || h.starts_with("utf-8-")) return Codec::utf_8;
    for (const std::string_view latin : {"latin-1", "iso-8859-1", "iso-latin-1"}) {
        if (h == latin || (h.starts_with(latin) && h.size() > latin.size() && h[latin.size()] == '-')) {
            return Codec::iso8859_1;
        }
    }
    // codecs.lookup's key: lower case, each run of characters other than
    // ASCII letters, digits and '.' one '_', none at either end.
    std::string key;
    bool punct = false;
    for (const char ch : label) {
        const uint8_t c = lower(static_cast<uint8_t>(ch));
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') {
            if (punct && !key.empty()) key.push_back('_');
            key.push_back(static_cast<char>(c));
            punct = false;
        } else if (c < 0x80) {
            punct = true;
        }
    }
    const std::span<const PythonAlias> table(kPythonAliases);
    if (const PythonAlias* e = find_entry(table, key)) return codec_of(e->codec);
    std::replace(key.begin(), key.end(), '.', '_');
    if (const PythonAlias* e = find_entry(table, key); e && e->alias) return codec_of(e->codec);
    return std::nullopt;
}

namespace {

Declaration whatwg_declaration(DeclarationForm form, Bytes label) {
    std::string text = lowered(label);
    const WhatwgEncoding* e = whatwg_encoding(text);
    std::optional<Codec> codec = e ? codec_of(e->codec) : std::nullopt;
    // A declaration that the prescan of HTML or CSS can read is in an
    // ASCII-compatible encoding: UTF-16 there means UTF-8 (and HTML's
    // x-user-defined windows-1252), as browsers take it.
    if (e && (form == DeclarationForm::html || form == DeclarationForm::css)) {
        const std::string_view name = e->name;
        if (name == "utf-16le" || name == "utf-16be") codec = Codec::utf_8;
        if (name == "x-user-defined" && form == DeclarationForm::html) codec = Codec::cp1252;
    }
    while (!text.empty() && is_space(static_cast<uint8_t>(text.front()))) text.erase(text.begin());
    while (!text.empty() && is_space(static_cast<uint8_t>(text.back()))) text.pop_back();
    return {form, std::move(text), codec};
}

// <?xml ... encoding="..." ...?> at the start.
std::optional<Declaration> xml_declaration(Bytes data) {
    if (data.size() < 6 || std::memcmp(data.data(), "<?xml", 5) != 0 || !is_space(data[5])) return std::nullopt;
    size_t end = 6;
    while (end + 1 < data.size() && !(data[end] == '?' && data[end + 1] == '>')) ++end;
    if (end + 1 >= data.size()) return std::nullopt;
    const Bytes decl = data.first(end);
    for (size_t i = 6; i + 8 <= decl.size(); ++i) {
        if (!is_space(decl[i - 1]) || std::memcmp(decl.data() + i, "encoding", 8) != 0) continue;
        size_t p = i + 8;
        while (p < decl.size() && is_space(decl[p])) ++p;
        if (p >= decl.size() || decl[p] != '=') continue;
        ++p;
        while (p < decl.size() && is_space(decl[p])) ++p;
        if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return std::nullopt;
        const uint8_t quote = decl[p];
        const size_t start = p + 1;
        size_t stop = start;
        while (stop < decl.size() && decl[stop] != quote) ++stop;
        if (stop >= decl.size() || stop == start) return std::nullopt;
        return whatwg_declaration(DeclarationForm::xml, decl.subspan(start, stop - start));
    }
    return std::nullopt;
}

// @charset "...";, byte for byte, at the start.
std::optional<Declaration> css_declaration(Bytes data) {
    constexpr std::string_view kHead = "@charset \"";
    if (data.size() < kHead.size() || std::memcmp(data.data(), kHead.data(), kHead.size()) != 0) return std::nullopt;
    for (size_t i = kHead.size(); i + 1 < data.size(); ++i) {
        if (data[i] == '"') {
            if (data[i + 1] != ';' || i == kHead.size()) return std::nullopt;
            return whatwg_declaration(DeclarationForm::css, data.subspan(kHead.size(), i - kHead.size()));
        }
    }
    return std::nullopt;
}

// The charset parameter of a Content-Type field's value, if it has one.
std::optional<Bytes> charset_parameter(Bytes value) {
    for (size_t i = 0; i + 7 <= value.size(); ++i) {
        if (!has_at(value, i, "charset") || (i > 0 && value[i - 1] != ';' && !is_space(value[i - 1]))) continue;
        size_t p = i + 7;
        while (p < value.size() && is_space(value[p])) ++p;
        if (p >= value.size() || value[p] != '=') continue;
        ++p;
        while (p < value.size() && is_space(value[p])) ++p;
        size_t start = p, stop;
        if (p < value.size() && value[p] == '"') {
            start = ++p;
            while (p < value.size() && value[p] != '"') ++p;
            stop = p;
        } else {
            while (p < value.size() && value[p] != ';' && !is_space(value[p]) && value[p] != '"') ++p;
            stop = p;
        }
        if (stop > start) return value.subspan(start, stop - start);
        return std::nullopt;
    }
    return std::nullopt;
}

// A header block at the start: fields "Name: value" (a name of printable
// ASCII without spaces or colons), lines that go on with a space or a tab,
// up to the first blank line; an mbox "From " line may come first. Data
// that does not start so has no header block.
std::optional<Declaration> mime_declaration(Bytes data) {
    data = data.first(std::min(data.size(), kHeaderBytes));
    size_t pos = 0;
    bool in_content_type = false;
    std::optional<Declaration> found;
    std::vector<uint8_t> value;
    bool fields = false;
    auto close_field = [&] {
        if (in_content_type && !found) {
            if (const std::optional<Bytes> charset = charset_parameter(value)) {
                found = whatwg_declaration(DeclarationForm::mime, *charset);
            }
        }
        in_content_type = false;
        value.clear();
    };
    if (data.size() >= 5 && std::memcmp(data.data(), "From ", 5) == 0) {
        while (pos < data.size() && data[pos] != '\n') ++pos;
        ++pos;
    }
    while (pos < data.size()) {
        size_t end = pos;
        while (end < data.size() && data[end] != '\n') ++end;
        if (end >= data.size()) return std::nullopt;  // the block goes on past what was read
        Bytes line = data.subspan(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
        pos = end + 1;
        if (line.empty()) {
            close_field();
            return fields ? found : std::nullopt;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (!fields) return std::nullopt;
            if (in_content_type) value.insert(value.end(), line.begin(), line.end());
            continue;
        }
        size_t colon = 0;
        while (colon < line.size() && line[colon] > ' ' && line[colon] < 0x7F && line[colon] != ':') ++colon;
        if (colon == 0 || colon >= line.size() || line[colon] != ':') return std::nullopt;
        close_field();
        fields = true;
        if (colon == 12 && has_at(line, 0, "content-type")) {
            in_content_type = true;
            value.assign(line.begin() + 13, line.end());
        }
    }
    return std::nullopt;
}

// A coding line: Python's "^[ \t\f]*#.*?coding[:=][ \t]*([-\w.]+)", or the
// same in an Emacs "-*- ... -*-" line of any comment syntax.
std::optional<Declaration> coding_line(Bytes data) {
    data = data.first(std::min(data.size(), kDeclarationBytes));
    size_t pos = 0;
    for (int line_number = 0; line_number < 2 && pos < data.size(); ++line_number) {
        size_t end = pos;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r') ++end;
        const Bytes line = data.subspan(pos, end - pos);
        size_t indent = 0;
        while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t' || line[indent] == '\f')) ++indent;
        const bool comment = indent < line.size() && line[indent] == '#';
        bool emacs = false;
        for (size_t i = 0; i + 3 <= line.size() && !emacs; ++i) emacs = std::memcmp(line.data() + i, "-*-", 3) == 0;
        if (comment || emacs) {
            for (size_t i = indent; i + 7 <= line.size(); ++i) {
                if (std::memcmp(line.data() + i, "coding", 6) != 0 || (line[i + 6] != ':' && line[i + 6] != '=')) continue;
                size_t p = i + 7;
                while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
                const size_t start = p;
                while (p < line.size() && (is_word(line[p]) || line[p] == '-' || line[p] == '.')) ++p;
                if (p == start) continue;
                std::string label = lowered(line.subspan(start, p - start));
                std::optional<Codec> codec = python_codec(label);
                return Declaration{DeclarationForm::coding_line, std::move(label), codec};
            }
        }
        // Python reads the second line only after a blank or comment line.
        if (!comment && indent < line.size()) break;
        pos = end;
        if (pos < data.size() && data[pos] == '\r') ++pos;
        if (pos < data.size() && data[pos] == '\n') ++pos;
    }
    return std::nullopt;
}

// An attribute of a tag, as the prescan reads it: name and value lower-cased.
struct Attribute {
    std::string name, value;
};

std::optional<Attribute> next_attribute(Bytes data, size_t& pos) {
    while (pos < data.size() && (is_space(data[pos]) || data[pos] == '/')) ++pos;
    if (pos >= data.size() || data[pos] == '>') return std::nullopt;
    Attribute a;
    // The name: up to '=' (a name's first byte may be one), white space, '/' or '>'.
    bool equals = false;
    for (;; ++pos) {
        if (pos >= data.size()) return std::nullopt;
        const uint8_t b = data[pos];
        if (b == '=' && !a.name.empty()) {
            equals = true;
            ++pos;
            break;
        }
        if (is_space(b)) break;
        if (b == '/' || b == '>') return a;
        a.name.push_back(static_cast<char>(lower(b)));
    }
    if (!equals) {
        while (pos < data.size() && is_space(data[pos])) ++pos;
        if (pos >= data.size() || data[pos] != '=') return a;  // no value
        ++pos;
    }
    while (pos < data.size() && is_space(data[pos])) ++pos;
    if (pos >= data.size()) return std::nullopt;
    if (data[pos] == '"' || data[pos] == '\'') {
        const uint8_t quote = data[pos++];
        for (; pos < data.size(); ++pos) {
            if (data[pos] == quote) {
                ++pos;
                return a;
            }
            a.value.push_back(static_cast<char>(lower(data[pos])));
        }
        return std::nullopt;
    }
    if (data[pos] == '>') return a;
    for (; pos < data.size(); ++pos) {
        if (is_space(data[pos]) || data[pos] == '>') return a;
        a.value.push_back(static_cast<char>(lower(data[pos])));
    }
    return std::nullopt;
}

// The charset named in a meta element's content attribute.
std::optional<std::string> content_charset(std::string_view content) {
    size_t pos = 0;
    while (true) {
        const size_t at = content.find("charset", pos);
        if (at == std::string_view::npos) return std::nullopt;
        pos = at + 7;
        while (pos < content.size() && is_space(static_cast<uint8_t>(content[pos]))) ++pos;
        if (pos >= content.size() || content[pos] != '=') continue;
        ++pos;
        while (pos < content.size() && is_space(static_cast<uint8_t>(content[pos]))) ++pos;
        if (pos >= content.size()) return std::nullopt;
        if (content[pos] == '"' || content[pos] == '\'') {
            const size_t close = content.find(content[pos], pos + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return std::string(content.substr(pos + 1, close - pos - 1));
        }
        size_t stop = pos;
        while (stop < content.size() && !is_space(static_cast<uint8_t>(content[stop])) && content[stop] != ';') ++stop;
        return std::string(content.substr(pos, stop - pos));
    }
}

// The prescan of HTML's first kDeclarationBytes for a <meta> that names a
// charset.
std::optional<Declaration> html_declaration(Bytes data) {
    data = data.first(std::min(data.size(), kDeclarationBytes));
    size_t pos = 0;
    while (pos < data.size()) {
        const void* lt = std::memchr(data.data() + pos, '<', data.size() - pos);
        if (!lt) return std::nullopt;
        pos = static_cast<size_t>(static_cast<const uint8_t*>(lt) - data.data());
        if (has_at(data, pos, "<!--")) {
            size_t p = pos + 2;
            while (p + 3 <= data.size() && std::memcmp(data.data() + p, "-->", 3) != 0) ++p;
            if (p + 3 > data.size()) return std::nullopt;
            pos = p + 3;
            continue;
        }
        if (has_at(data, pos, "<meta") && pos + 5 < data.size() && (is_space(data[pos + 5]) || data[pos + 5] == '/')) {
            size_t p = pos + 6;
            std::vector<std::string> seen;
            bool got_pragma = false;
            std::optional<bool> need_pragma;
            std::optional<std::string> charset;
            while (const std::optional<Attribute> a = next_attribute(data, p)) {
                if (std::find(seen.begin(), seen.end(), a->name) != seen.end()) continue;
                seen.push_back(a->name);
                if (a->name == "http-equiv") {
                    got_pragma = got_pragma || a->value == "content-type";
                } else if (a->name == "content" && !charset) {
                    if (std::optional<std::string> c = content_charset(a->value)) {
                        charset = std::move(c);
                        need_pragma = true;
                    }
                } else if (a->name == "charset") {
                    charset = a->value;
                    need_pragma = false;
                }
            }
            pos = p;
            if (!charset || !need_pragma || (*need_pragma && !got_pragma)) continue;
            const std::string& label = *charset;
            return whatwg_declaration(DeclarationForm::html,
                                      Bytes(reinterpret_cast<const uint8_t*>(label.data()), label.size()));
        }
        if ((pos + 1 < data.size() && is_alpha(data[pos + 1])) ||
            (pos + 2 < data.size() && data[pos + 1] == '/' && is_alpha(data[pos + 2]))) {
            size_t p = pos + 2;
            while (p < data.size() && !is_space(data[p]) && data[p] != '>') ++p;
            while (next_attribute(data, p)) {
            }
            pos = p;
            continue;
        }
        if (pos + 1 < data.size() && (data[pos + 1] == '!' || data[pos + 1] == '/' || data[pos + 1] == '?')) {
            const void* gt = std::memchr(data.data() + pos, '>', data.size() - pos);
            if (!gt) return std::nullopt;
            pos = static_cast<size_t>(static_cast<const uint8_t*>(gt) - data.data()) + 1;
            continue;
        }
        ++pos;
    }
    return std::nullopt;
}

// Whether a codec's name may stand for another's in the answer: the same
// codec, UTF-8 with and without its mark, and a Unicode form named by its
// byte order mark.
bool follows(Codec answer, Codec declared, std::span<const uint8_t> sample) noexcept {
    if (answer == declared) return true;
    auto starts = [&](std::initializer_list<uint8_t> bom) {
        return sample.size() >= bom.size() && std::equal(bom.begin(), bom.end(), sample.begin());
    };
    switch (answer) {
        case Codec::utf_8: return declared == Codec::utf_8_sig;
        case Codec::utf_8_sig: return declared == Codec::utf_8;
        case Codec::utf_16:
            return (declared == Codec::utf_16_le && starts({0xFF, 0xFE})) ||
                   (declared == Codec::utf_16_be && starts({0xFE, 0xFF}));
        case Codec::utf_32:
            return (declared == Codec::utf_32_le && starts({0xFF, 0xFE, 0, 0})) ||
                   (declared == Codec::utf_32_be && starts({0, 0, 0xFE, 0xFF}));
        case Codec::utf_16_le: case Codec::utf_16_be: return declared == Codec::utf_16;
        case Codec::utf_32_le: case Codec::utf_32_be: return declared == Codec::utf_32;
        default: return false;
    }
}

// An answer the engine reached from the bytes' structure alone, which no
// declaration outweighs: a byte order mark's form, UTF-16 or UTF-32 by the
// layout of their bytes, well-formed UTF-8 with non-ASCII bytes, ISO-2022
// by its escapes.
bool structural(Codec answer) noexcept {
    return answer == Codec::iso2022_jp || answer == Codec::iso2022_kr ||
           (codec_info(answer).kind == CodecKind::unicode && answer != Codec::ascii);
}

// C0 controls that no text holds, and DEL (as the decision counts them).
constexpr bool is_control_byte(unsigned b) noexcept {
    return (b < 32 && b != 9 && b != 10 && b != 12 && b != 13 && b != 27) || b == 127;
}

// The strict text of data in a codec, a character cut by its end left out;
// none where it does not decode.
std::optional<std::u32string> strict_text(Codec codec, Bytes data) {
    std::u32string text;
    const DecodeResult r = decode_append(codec, data, text, Errors::strict);
    if (r.status == DecodeStatus::ok) return text;
    if (r.status == DecodeStatus::cut_at_end && data.size() - r.consumed <= kMaxPending) return text;
    if (r.status == DecodeStatus::no_memory) throw std::bad_alloc();
    return std::nullopt;
}

// Whether the bytes rule the codec out before anything is decoded: bytes
// it never decodes anywhere in the data (beyond the sample too), and for a
// single-byte codec C1 controls, which no text holds.
bool ruled_out(Codec codec, const Scan& scan) noexcept {
    const ByteSet impossible = impossible_bytes(codec);
    const bool single = codec_info(codec).kind == CodecKind::single_byte;
    const HighByteMask controls = single ? single_byte_controls(codec) : HighByteMask{{0, 0}};
    for (unsigned b = 0; b < 256; ++b) {
        if (scan.histogram[b] && (impossible.has(static_cast<uint8_t>(b)) || controls.has(static_cast<uint8_t>(b)))) {
            return true;
        }
    }
    return false;
}

// The words of the sample that two codecs read differently, each codec's
// reading of them, a space between words, from up to kWordBytes of such
// words. Words end at ASCII white space and at the bytes that delimit
// markup (< > " ' =), none of which is a second byte of a multi-byte
// codec's character; only words with a byte above 0x7F can differ.
void differing_words(Bytes sample, Codec one, Codec other, std::u32string& first, std::u32string& second) {
    constexpr size_t kWordBytes = 1024;
    auto is_break = [](uint8_t b) {
        return is_space(b) || b == '<' || b == '>' || b == '"' || b == '\'' || b == '=';
    };
    std::u32string a, b;
    size_t start = 0, taken = 0;
    bool high = false;
    for (size_t i = 0; i <= sample.size() && taken < kWordBytes; ++i) {
        if (i == sample.size() || is_break(sample[i])) {
            if (high) {
                const Bytes word = sample.subspan(start, i - start);
                a.clear();
                b.clear();
                decode_append(one, word, a, Errors::replace);
                decode_append(other, word, b, Errors::replace);
                if (a != b) {
                    if (!first.empty()) first.push_back(U' '), second.push_back(U' ');
                    first += a;
                    second += b;
                    taken += word.size();
                }
            }
            start = i + 1;
            high = false;
        } else if (sample[i] >= 0x80) {
            high = true;
        }
    }
}

}  // namespace

std::optional<Declaration> find_declaration(std::span<const uint8_t> sample) {
    Bytes data = sample;
    if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) data = data.subspan(3);
    if (data.empty()) return std::nullopt;
    switch (data[0]) {  // the forms at the very start begin with their own byte
        case '<':
            if (std::optional<Declaration> d = xml_declaration(data)) return d;
            break;
        case '@':
            if (std::optional<Declaration> d = css_declaration(data)) return d;
            break;
        default:
            if (is_alpha(data[0])) {
                if (std::optional<Declaration> d = mime_declaration(data)) return d;
            }
            break;
    }
    if (std::optional<Declaration> d = coding_line(data)) return d;
    if (std::memchr(data.data(), '<', std::min(data.size(), kDeclarationBytes))) return html_declaration(data);
    return std::nullopt;
}

// The rule. Let D be the declared codec and A the engine's own answer.
// 1. A label of no codec that sable detects, or a codec that the hints
//    exclude, is never followed: A stands, overruled.
// 2. A names D (or D by another name: UTF-8 with its mark, a Unicode form
//    by its byte order mark): followed.
// 3. A is an answer from the bytes' structure alone (a byte order mark,
//    UTF-16/32 by their layout, well-formed non-ASCII UTF-8, ISO-2022 by
//    its escapes), or no text at all (none reads as text, or NUL and
//    control bytes are more than one byte in twenty): the bytes contradict
//    D, A stands, overruled. So does D as UTF-16/32 found in bytes where A
//    is not one of them.
// 4. D has a byte that it never decodes anywhere in the data, a byte it
//    decodes to a C1 control (single-byte codecs), or does not decode the
//    sample strictly (a character cut by its end aside): overruled.
// 5. D decodes the sample to the same text as A: followed, with A's rating.
// 6. Otherwise D's reading is set against those of A and of A's
//    alternatives, each pair rated alike (the likeliest language among the
//    codec's models, less misplaced punctuation) on the words that the two
//    read differently: D is followed unless one of them reads as text and
//    rates more than kDeclaredReach better (or D's does not read as text),
//    with the odds, at the decision's temperature, of D's quality with the
//    reach against the best of theirs; its language is the likeliest on its
//    whole reading; A and its alternatives follow it.
// A followed declaration is strong evidence: its confidence is at least
// kDeclaredConfidence times those odds (1 in 2 and 5), and the
// alternatives' confidences share what is left.
Answer settle(const Declaration& declaration, Answer own, std::span<const uint8_t> sample, const Scan& scan,
              bool allowed, const ReadingRater& rate) {
    own.declared = declaration.reported();
    own.overruled = true;
    if (!declaration.codec || !allowed) return own;
    const Codec declared = *declaration.codec;
    // The engine's codec (a plain value: an optional one here looks
    // uninitialised to g++'s flow analysis once inlined).
    const std::optional<Codec> named = own.best.encoding ? codec_named(own.best.encoding) : std::nullopt;
    const bool has_answer = named.has_value();
    const Codec engine_codec = named.value_or(Codec::ascii);
    // The answer follows the declaration: its confidence at least
    // kDeclaredConfidence times `odds`, the alternatives' cut to the rest.
    auto followed = [&](Guess best, std::vector<Guess> rest, double odds) {
        best.confidence = std::max(best.confidence, std::round(kDeclaredConfidence * odds * 1e4) / 1e4);
        double total = 0.0;
        std::vector<Guess> kept;
        for (const Guess& g : rest) {
            if (g.encoding && codec_named(g.encoding) == declared) continue;
            total += g.confidence;
            kept.push_back(g);
        }
        if (kept.size() + 1 > kShown) kept.resize(kShown - 1);
        const double scale = total > 1.0 - best.confidence ? (1.0 - best.confidence) / total : 1.0;
        for (Guess& g : kept) g.confidence = std::floor(g.confidence * scale * 1e4) / 1e4;
        own.best = best;
        own.alternatives = std::move(kept);
        own.overruled = false;
        return std::move(own);
    };
    if (has_answer && follows(engine_codec, declared, sample)) return followed(own.best, std::move(own.alternatives), 1.0);
    uint64_t controls = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (is_control_byte(b)) controls += scan.histogram[b];
    }
    if (!has_answer || structural(engine_codec) || controls * 20 > scan.length) return own;
    if (codec_info(declared).kind == CodecKind::unicode && declared != Codec::ascii && declared != Codec::utf_8 &&
        declared != Codec::utf_8_sig) {
        return own;
    }
    if (ruled_out(declared, scan)) return own;
    const std::optional<std::u32string> text = strict_text(declared, sample);
    if (!text) return own;
    std::u32string theirs;
    if (decode_append(engine_codec, sample, theirs, Errors::replace).status == DecodeStatus::no_memory) {
        throw std::bad_alloc();
    }
    if (*text == theirs) {
        Guess best = own.best;
        best.encoding = codec_name(declared);
        return followed(best, std::move(own.alternatives), 1.0);
    }
    // The readings are rated on the words where they differ, not on the
    // markup or the text around them, which rates alike in both and weighs
    // more the shorter the text is. D's reading is set against A's and
    // against those of A's alternatives: the engine's answer may be wrong
    // where the declaration is too.
    std::optional<Reading> mine, other;
    bool rated = false;
    std::vector<Guess> contenders{own.best};
    contenders.insert(contenders.end(), own.alternatives.begin(), own.alternatives.end());
    for (const Guess& g : contenders) {
        const std::optional<Codec> c = g.encoding ? codec_named(g.encoding) : std::nullopt;
        if (!c || *c == declared || structural(*c) || (&g != &contenders[0] && ruled_out(*c, scan))) continue;
        std::u32string mine_text, their_text;
        differing_words(sample, declared, *c, mine_text, their_text);
        if (mine_text.empty()) continue;
        const std::optional<Reading> m = rate(declared, mine_text);
        const std::optional<Reading> o = rate(*c, their_text);
        // Neither reads as text: nothing in the bytes speaks for the other.
        if (!o) continue;
        const double gap = o->quality - (m ? m->quality : -kInfinity);
        if (!rated || gap > other->quality - (mine ? mine->quality : -kInfinity)) {
            mine = m;
            other = o;
            rated = true;
        }
    }
    if (rated && (!mine || other->quality - mine->quality > kDeclaredReach)) return own;
    // The language: the likeliest on D's whole reading.
    const std::optional<Reading> whole = rate(declared, *text);
    const double margin = mine && other ? other->quality - mine->quality - kDeclaredReach : -1.0;
    const double odds = 1.0 / (1.0 + std::exp(margin / kTemperature));
    double confidence = 0.0;  // the engine's own for the declared codec, if it named it
    for (const Guess& g : own.alternatives) {
        if (g.encoding && codec_named(g.encoding) == declared) confidence = g.confidence;
    }
    std::vector<Guess> rest{own.best};
    rest.insert(rest.end(), own.alternatives.begin(), own.alternatives.end());
    return followed(Guess{codec_name(declared), whole ? whole->language : std::string_view{}, confidence},
                    std::move(rest), odds);
}

}  // namespace sable::engine
