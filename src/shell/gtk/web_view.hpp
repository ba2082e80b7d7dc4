// The web view of the main window: the app-origin scheme, the navigation allow-list, downloads
// and the bridge.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/services.hpp"
#include "shell/gtk/bridge.hpp"

namespace tarsel::shell {

// Builds the view (floating reference, owned by the container it is added to). `services` and
// `bridge` must outlive it; `window` is the parent of the view's own messages.
WebKitWebView* create_web_view(Bridge& bridge, const app::Services& services, GtkWindow* window);

// The page's own background colour, for everything that shows before the page has drawn.
GdkRGBA page_background();

}  // namespace tarsel::shell
