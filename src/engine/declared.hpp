// Declared charsets: what a document says its encoding is, in its first
// bytes, and whether the bytes bear it out. Pure C++: nothing here knows
// about Python.
//
// A declaration is looked for, in this order, in:
// - an XML declaration at the very start (after a UTF-8 byte order mark, if
//   any): <?xml version="1.0" encoding="..."?>;
// - a CSS @charset "..."; at the very start;
// - an email or MIME header block at the start (header fields up to the first
//   blank line, an mbox "From " line before them): the charset parameter of
//   its Content-Type field;
// - a Python or Emacs coding line in the first two lines (the second only
//   when the first is blank or a comment, as Python reads them):
//   "# -*- coding: latin-1 -*-", "# vim: set fileencoding=cp1251 :";
// - an HTML <meta charset=...> or <meta http-equiv="Content-Type"
//   content="...; charset=..."> in the first 1,024 bytes, read the way a
//   browser's prescan reads them: attributes quoted or not, in any case,
//   comments and other tags skipped.
// A declaration anywhere else is none.
//
// The label of a coding line means what Python's codecs make of it (there
// "latin-1" is ISO-8859-1); every other label goes through the WHATWG
// Encoding Standard's label table (where "latin1" is windows-1252). The
// tables are generated (labels.inc, by tools/gen_labels.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/codecs.hpp"

namespace sable::engine {

struct Answer;
struct Scan;

enum class DeclarationForm : uint8_t { xml, css, mime, coding_line, html };

struct Declaration {
    DeclarationForm form;
    std::string label;           // as written, ASCII lower-cased
    std::optional<Codec> codec;  // the codec sable answers for it; none: one sable does not detect
    // What the answer reports: the codec's name, or the label.
    std::string reported() const { return codec ? std::string(codec_name(*codec)) : label; }
};

// The declaration in the first bytes of a sample, if it has one. Reads at
// most the first kDeclarationBytes (a header block: kHeaderBytes).
std::optional<Declaration> find_declaration(std::span<const uint8_t> sample);
inline constexpr size_t kDeclarationBytes = 1024;
inline constexpr size_t kHeaderBytes = 16 * 1024;

// The codec sable answers for a WHATWG label (surrounding white space and
// case do not matter); none for a label of an encoding that sable does not
// detect, or no label. `known` says whether it is a label at all.
std::optional<Codec> whatwg_codec(std::string_view label, bool* known = nullptr) noexcept;
// The codec a Python coding line's label names (the tokenizer's own names
// first: "utf-8-unix" is UTF-8, "iso-latin-1" ISO-8859-1; then what
// codecs.lookup finds), if it is one that sable detects.
std::optional<Codec> python_codec(std::string_view label) noexcept;

// How much better, in quality, the engine's own reading of the bytes must
// rate than the declared codec's reading before it overrules a declaration
// that the bytes do not contradict outright.
// On the held-out samples, a true label's reading rated at most 0.02 below
// the engine's own where both read as text; nine wrong labels in ten more
// than 0.05 below.
inline constexpr double kDeclaredReach = 0.05;
// The least confidence of an answer that follows a declaration.
inline constexpr double kDeclaredConfidence = 0.9;

// The rating of a text as a codec's reading: its quality and language
// (none when no model of the codec rates it as text).
struct Reading {
    double quality;
    std::string_view language;
};

// A callable that rates a codec's text, not owned.
class ReadingRater {
public:
    template <class F>
    ReadingRater(F& f) noexcept
        : object_(&f), call_([](void* o, Codec c, std::u32string_view t) { return (*static_cast<F*>(o))(c, t); }) {}
    std::optional<Reading> operator()(Codec c, std::u32string_view text) const { return call_(object_, c, text); }

private:
    void* object_;
    std::optional<Reading> (*call_)(void*, Codec, std::u32string_view);
};

// The answer, given the engine's own (`own`, which knows nothing of the
// declaration) on the sample and the statistics of all the data: the
// declaration followed or overruled, as declared.cpp's settle() documents,
// with `declared` and `overruled` set. `allowed`: whether the hints allow
// the declared codec. Throws std::bad_alloc only.
Answer settle(const Declaration& declaration, Answer own, std::span<const uint8_t> sample, const Scan& scan,
              bool allowed, const ReadingRater& rate);

}  // namespace sable::engine
