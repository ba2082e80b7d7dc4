#pragma once

#include <string>

namespace tarsel::platform {

// The system's message for an errno value followed by its number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace tarsel::platform
