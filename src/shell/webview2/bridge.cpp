/*
 * Carries messages between the page and host_. An incoming message is read from the event,
 * converted from UTF-16 to UTF-8 and passed on. Replies return through post, which widens them
 * again, and work for the window's thread leaves through to_window_.
 */
#include "shell/webview2/bridge.hpp"

#include "platform/windows/wide.hpp"
#include "shell/webview2/com.hpp"

namespace tarsel::shell {

WebView2Bridge::WebView2Bridge(std::shared_ptr<app::CommandHandler> handler, std::string key, std::string origin,
                               unsigned worker_threads, PostToPage post, ToWindowThread to_window)
    : post_(std::move(post)),
      to_window_(std::move(to_window)),
      host_(std::move(handler), *this,
            app::BridgeSettings{std::move(key), app::BridgeTransport::WebView2, std::move(origin), worker_threads}) {}

WebView2Bridge::~WebView2Bridge() {
    // WM_DESTROY normally has called close already, so it must bear a second call.
    close();
}

void WebView2Bridge::receive(std::optional<std::wstring> source, std::optional<std::wstring> text) {
    // A missing value stays nullopt, distinct from an empty string.
    std::optional<std::string> page = source ? std::optional(platform::to_utf8(*source)) : std::nullopt;
    std::optional<std::string> wire = text ? std::optional(platform::to_utf8(*text)) : std::nullopt;
    // Replies go by the call number inside them: the channel needs no ticket.
    host_.receive({std::move(page), std::move(wire), 0});
}

HRESULT WebView2Bridge::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoText source;
    std::optional<std::wstring> sender;
    if (SUCCEEDED(args->get_Source(source.out()))) sender = source.value();
    CoText text;
    std::optional<std::wstring> message;
    // Fails when the page posted something other than a string.
    if (SUCCEEDED(args->TryGetWebMessageAsString(text.out()))) message = text.value();
    receive(std::move(sender), std::move(message));
    return S_OK;
}

void WebView2Bridge::post(std::uint64_t, std::optional<std::string> reply) {
    // No reply sends nothing; one that cannot be converted becomes {}, which is still valid JSON.
    if (reply) post_(platform::to_wide(*reply).value_or(L"{}"));
}

void WebView2Bridge::run_on_window_thread(std::function<void()> work) {
    to_window_(std::move(work));
}

}  // namespace tarsel::shell
