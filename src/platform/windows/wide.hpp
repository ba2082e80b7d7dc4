// UTF-8 (the program's text) to and from UTF-16 (the Windows API's text).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarsel::platform {

// nullopt when the text is not valid UTF-8 (a path or name that cannot be meant).
std::optional<std::wstring> to_wide(std::string_view utf8);

// The same for a name handed to the API (path, variable, header): a NUL inside would end it
// there, so such a text is refused as well.
std::optional<std::wstring> to_wide_name(std::string_view utf8);

// A lone surrogate, which Windows allows in names and variables, becomes its three-byte form, so
// that the text reads as invalid UTF-8 to the checks that must refuse it instead of being altered.
std::string to_utf8(std::wstring_view wide);

}  // namespace tarsel::platform
