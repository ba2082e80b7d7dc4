/*
 * Looks up one variable of the running process, keeping an unset one (nullopt) apart from one set
 * to nothing.
 */
#include "platform/posix/process_environment.hpp"

#include <cstdlib>
#include <string>

namespace tarsel::platform {

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace tarsel::platform
