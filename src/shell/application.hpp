// Runs the desktop edition: the main window with the embedded page and the bridge.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/commands.hpp"
#include "shell/web_view.hpp"

namespace tarsel::shell {

struct ShellOptions {
    std::shared_ptr<app::CommandHandler> handler;
    WebViewServices services;
    unsigned worker_threads = 4;
    // Called once the window and view exist, before the page loads (used by the test harness).
    std::function<void(GtkWindow*, WebKitWebView*)> on_created;
};

// Runs until the window is closed. The error text describes a start-up failure.
std::expected<int, std::string> run_application(const ShellOptions& options);

// The options of the shipped program: real files, environment and link opener.
ShellOptions default_options();

}  // namespace tarsel::shell
