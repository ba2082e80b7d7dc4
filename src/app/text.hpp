// Small UTF-8 helpers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarsel::app {

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (a surrogate too, in its three-byte form, for callers
// that must keep one visible as invalid text).
void append_utf8(std::string& out, char32_t cp);

// The bytes as lower-case hexadecimal, two digits each.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Replaces every byte that does not start a well-formed UTF-8 sequence with U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// Removes leading and trailing Unicode White_Space characters; interior ones stay.
// The text must be valid UTF-8.
std::string trim_unicode_space(std::string_view text);

}  // namespace tarsel::app
