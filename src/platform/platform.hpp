// What every platform backend provides (one folder per backend under platform/, chosen by CMake).
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "app/errors.hpp"
#include "app/services.hpp"

namespace tarsel::platform {

// The services of the shipped program: real environment, files, link opener and online commands.
app::Services default_services();

// `bytes` random bytes from the system's random source, as lower-case hex.
std::expected<std::string, app::OsError> random_hex(std::size_t bytes);

}  // namespace tarsel::platform
