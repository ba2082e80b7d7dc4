// What the program's command line asks for. Read before anything else is made, so that a request
// for the version needs no display, no home folder and no services.
#pragma once

#include <span>
#include <string>

namespace tarsel::app {

enum class StartRequest {
    OpenWindow,    // no arguments, or none this program knows (as before there were any)
    PrintVersion,  // --version
};

// `arguments` are those after the program's own name.
StartRequest start_request(std::span<const char* const> arguments);

// What --version prints on standard output: the product's name, a space, the version, a newline.
std::string version_text();

}  // namespace tarsel::app
