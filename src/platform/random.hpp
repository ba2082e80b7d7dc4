#pragma once

#include <expected>
#include <string>

namespace tarsel::platform {

// `bytes` random bytes from the kernel, as lower-case hex; the error text on failure.
std::expected<std::string, std::string> random_hex(std::size_t bytes);

}  // namespace tarsel::platform
