// The page side of the bridge, one script for every shell: `window.tarselHost.invoke(command,
// args)` in the app page's top frame, with the per-run key inside, over the shell's channel.
#pragma once

#include <string>
#include <string_view>

namespace tarsel::app {

enum class BridgeTransport {
    WebKit,    // window.webkit.messageHandlers.tarselBridge, answered per message
    WebView2,  // window.chrome.webview, answered with a message {"i", "r"}
};

std::string bridge_script(std::string_view key, BridgeTransport transport);

}  // namespace tarsel::app
