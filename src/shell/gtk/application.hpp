// The GTK backend of the window shell: GTK 3 window, WebKitGTK 4.1 view.
#pragma once

#include <expected>
#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

namespace tarsel::shell {

// Called once the window and view exist, before the page loads (used by the test harness).
using CreatedHook = std::function<void(GtkWindow*, WebKitWebView*)>;

std::expected<int, app::Error> run_gtk_application(const ShellOptions& options, const CreatedHook& on_created);

}  // namespace tarsel::shell
