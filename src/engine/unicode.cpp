// The generated tables behind unicode.hpp, and the category names.
#include "engine/unicode.hpp"

namespace sable::engine::unicode {

namespace detail {
#include "engine/unicode_tables.inc"
}  // namespace detail

const char* category_name(Category category) noexcept {
    static constexpr char kNames[kCategoryCount][3] = {
        "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
        "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn",
    };
    const auto i = static_cast<unsigned>(category);
    return i < kCategoryCount ? kNames[i] : "Cn";
}

}  // namespace sable::engine::unicode
