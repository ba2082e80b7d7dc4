// Lenient Base64 reader for export files: the standard alphabet, CR, LF and "=" skipped
// anywhere, trailing bits dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarsel::app {

// nullopt when the text holds a byte outside the alphabet, CR, LF and "=".
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace tarsel::app
