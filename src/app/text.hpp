// Small UTF-8 helpers.
#pragma once

#include <string>
#include <string_view>

namespace tarsel::app {

bool is_valid_utf8(std::string_view text);

// Replaces every byte that does not start a well-formed UTF-8 sequence with U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// Removes leading and trailing Unicode White_Space characters; interior ones stay.
// The text must be valid UTF-8.
std::string trim_unicode_space(std::string_view text);

}  // namespace tarsel::app
