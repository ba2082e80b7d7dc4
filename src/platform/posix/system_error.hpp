#pragma once

#include <string>

#include "app/errors.hpp"

namespace tarsel::platform {

// An errno value as an error: classified for the user's words, with the system's own text
// ("No such file or directory") kept for the failures that have no words of their own.
app::OsError os_error(int error_number);
app::Error system_error(int error_number);

}  // namespace tarsel::platform
