// A text as the model's walks take it (see model.hpp), in the form its maker
// has it, over storage the maker owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sable::language {

// A text whose storage its maker keeps alive, and leaves alone, while the
// Text is in use. Either its UTF-8 form, well-formed (the bytes of a strict
// encoder), or its code points, one per 32-bit unit, in a block of the
// maker's that a walk may check and may encode as UTF-8 in place. Code points
// may still include one that is no Unicode scalar (a surrogate), which has no
// UTF-8 form: a walk then gives no result.
class Text {
public:
    Text() noexcept = default;  // the empty text
    static Text utf8(std::string_view bytes) noexcept {
        Text t;
        t.utf8_ = bytes;
        return t;
    }
    static Text code_points(std::span<uint32_t> block) noexcept {
        Text t;
        t.units_ = block;
        t.has_units_ = true;
        t.scalars_ = Scalars::kUnknown;
        return t;
    }

    bool has_code_points() const noexcept { return has_units_; }
    // Its UTF-8 form; empty while it has code points.
    std::string_view utf8() const noexcept { return utf8_; }
    std::span<const uint32_t> code_points() const noexcept { return units_; }

    // Whether every code point is a scalar (always so for a UTF-8 form); the
    // code points are read once, the answer kept.
    bool check() noexcept;
    // Replaces the code points by their UTF-8 form, written over their own
    // block: false, and no text left, when one of them is no scalar.
    bool encode_in_place() noexcept;

private:
    enum class Scalars : uint8_t { kUnknown, kYes, kNo };
    std::string_view utf8_;
    std::span<uint32_t> units_;
    bool has_units_ = false;
    Scalars scalars_ = Scalars::kYes;
};

}  // namespace sable::language
