// UTF-8 encoding of code points held one per 32-bit unit, as the interpreter
// copies a str out with PyUnicode_AsUCS4. Pure kernel: no Python, no
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sable::utf8 {

// What encode_utf8 returns for input that holds a surrogate (U+D800-U+DFFF)
// or a value above U+10FFFF: neither has a UTF-8 form.
inline constexpr size_t kNotScalars = SIZE_MAX;

// Writes the UTF-8 form of in[0 .. n) to out and returns its length, or
// kNotScalars. out has room for 4 * n bytes, any of which may be written
// (beyond the encoding, too).
//
// out may also be the block of in itself, to encode in place: every store
// ends at or before the end of the last unit already read, so no unit is
// overwritten before it is read. (On kNotScalars the units are then partly
// overwritten.)
size_t encode_utf8(const uint32_t* in, size_t n, uint8_t* out) noexcept;

// Whether in[0 .. n) holds neither a surrogate nor a value above U+10FFFF.
bool encodable(const uint32_t* in, size_t n) noexcept;

}  // namespace sable::utf8
