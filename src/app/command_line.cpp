/*
 * Reads only the first argument: an exact "--version" there asks for the version text, and
 * anything else, a null pointer or an empty list included, opens the window.
 */
#include "app/command_line.hpp"

#include <string_view>

#include "app/identity.hpp"

namespace tarsel::app {

StartRequest start_request(std::span<const char* const> arguments) {
    if (!arguments.empty() && arguments.front() && std::string_view(arguments.front()) == "--version")
        return StartRequest::PrintVersion;
    return StartRequest::OpenWindow;
}

std::string version_text() {
    return std::string(kProductName) + " " + std::string(kVersion) + "\n";
}

}  // namespace tarsel::app
