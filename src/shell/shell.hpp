// What every window-shell backend provides (one folder per backend under shell/, chosen by
// CMake): the main window with the embedded page, the bridge and the worker pool.
#pragma once

#include <expected>

#include "app/errors.hpp"
#include "app/services.hpp"

namespace tarsel::shell {

struct ShellOptions {
    app::Services services;
    unsigned worker_threads = 4;
};

// Runs until the window is closed. The error describes a start-up failure.
std::expected<int, app::Error> run_application(const ShellOptions& options);

}  // namespace tarsel::shell
