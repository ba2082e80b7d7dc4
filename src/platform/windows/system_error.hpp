#pragma once

#include <string>

#include "app/errors.hpp"

namespace tarsel::platform {

// A Windows error code (GetLastError) as an error: classified for the user's words, with the
// system's own message (FormatMessageW) kept for the failures that have no words of their own.
app::OsError os_error(unsigned long code);
app::Error system_error(unsigned long code);
// The same worded as the user reads it: "<words> (os error <n>)".
std::string error_text(unsigned long code);
// The system's own message for the code, without the number.
std::string system_message(unsigned long code);

}  // namespace tarsel::platform
