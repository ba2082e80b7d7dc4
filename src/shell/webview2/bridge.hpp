// The host bridge of the WebView2 shell: page messages from chrome.webview.postMessage, checked by
// app/bridge (the sender's document on the app origin, this run's key, the exact command), run at
// once or on the worker pool, and answered with {"i": <call number>, "r": <reply text>} through
// PostWebMessageAsJson on the window's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "WebView2.h"
#include "app/commands.hpp"
#include "shell/worker_pool.hpp"

namespace tarsel::shell {

class WebView2Bridge {
public:
    // Posts a JSON text to the page; called on the window's thread only.
    using PostToPage = std::function<void(const std::wstring& json)>;
    // Runs a function on the window's thread, from any thread.
    using ToWindowThread = std::function<void(std::function<void()>)>;

    WebView2Bridge(std::shared_ptr<app::CommandHandler> handler, std::string key, std::string origin,
                   unsigned worker_threads, PostToPage post, ToWindowThread to_window);

    // One page message: the sender's document address and the message's text (nullopt when the
    // message was not a string). Called on the window's thread.
    void receive(std::optional<std::wstring> source, std::optional<std::wstring> text);
    // The same, read from the web view's event.
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);

    const std::string& key() const { return key_; }

private:
    std::shared_ptr<app::CommandHandler> handler_;
    std::string key_;
    std::string origin_;
    PostToPage post_;
    ToWindowThread to_window_;
    WorkerPool pool_;  // last: its threads end before the members they use
};

// The reply message for a call number.
std::wstring reply_message(std::int64_t id, const app::Outcome& outcome);

}  // namespace tarsel::shell
