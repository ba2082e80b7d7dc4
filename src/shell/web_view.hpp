// The web view of the main window: the app-origin scheme, the navigation allow-list, downloads
// and the bridge.
#pragma once

#include <memory>

#include <webkit2/webkit2.h>

#include "app/environment.hpp"
#include "shell/bridge.hpp"

namespace tarsel::shell {

struct WebViewServices {
    std::shared_ptr<const app::Environment> env;
    std::shared_ptr<app::FileSystem> files;
    std::shared_ptr<app::LinkOpener> links;
};

// Builds the view (floating reference, owned by the container it is added to). `services` and
// `bridge` must outlive it.
WebKitWebView* create_web_view(Bridge& bridge, const WebViewServices& services);

}  // namespace tarsel::shell
