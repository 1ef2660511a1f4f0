// The check and the in-place encoding of a Text's code points.
#include "text.hpp"

#include "utf8/encode.hpp"

namespace sable::language {

bool Text::check() noexcept {
    if (scalars_ == Scalars::kUnknown) {
        scalars_ = utf8::encodable(units_.data(), units_.size()) ? Scalars::kYes : Scalars::kNo;
    }
    return scalars_ == Scalars::kYes;
}

bool Text::encode_in_place() noexcept {
    auto* const bytes = reinterpret_cast<uint8_t*>(units_.data());
    // A text already known to hold a non-scalar skips the encoder and shares its failure path.
    // Otherwise the output overwrites the units being read, and it fits because a scalar takes at
    // most four UTF-8 bytes, the size of its unit.
    const size_t length = scalars_ == Scalars::kNo ? utf8::kNotScalars
                                                   : utf8::encode_utf8(units_.data(), units_.size(), bytes);
    units_ = {};
    has_units_ = false;
    if (length == utf8::kNotScalars) {
        scalars_ = Scalars::kNo;
        return false;
    }
    utf8_ = {reinterpret_cast<const char*>(bytes), length};
    scalars_ = Scalars::kYes;
    return true;
}

}  // namespace sable::language
