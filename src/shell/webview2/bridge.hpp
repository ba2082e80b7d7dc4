// The WebView2 shell's end of the bridge: page messages from chrome.webview.postMessage handed to
// app/bridge_host (which checks the sender's document, this run's key and the command, runs it and
// numbers its reply), and the replies posted back through PostWebMessageAsJson on the window's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "WebView2.h"
#include "app/bridge_host.hpp"
#include "app/commands.hpp"

namespace tarsel::shell {

class WebView2Bridge final : public app::BridgeWindow {
public:
    // Posts a JSON text to the page; called on the window's thread only.
    using PostToPage = std::function<void(const std::wstring& json)>;
    // Runs a function on the window's thread, from any thread.
    using ToWindowThread = std::function<void(std::function<void()>)>;

    WebView2Bridge(std::shared_ptr<app::CommandHandler> handler, std::string key, std::string origin,
                   unsigned worker_threads, PostToPage post, ToWindowThread to_window);
    ~WebView2Bridge() override;

    // One page message: the sender's document address and the message's text (nullopt when the
    // message was not a string). Called on the window's thread.
    void receive(std::optional<std::wstring> source, std::optional<std::wstring> text);
    // The same, read from the web view's event.
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);

    // The page script, to add before the page loads.
    std::string page_script() const { return host_.page_script(); }
    // The window is going: nothing more is answered or handed to the window's thread.
    void close() { host_.close(); }

    void post(std::uint64_t ticket, std::optional<std::string> reply) override;
    void run_on_window_thread(std::function<void()> work) override;

private:
    PostToPage post_;
    ToWindowThread to_window_;
    app::BridgeHost host_;  // last: gone, with its workers, before what they would call
};

}  // namespace tarsel::shell
