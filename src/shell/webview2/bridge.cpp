#include "shell/webview2/bridge.hpp"

#include "app/bridge.hpp"
#include "platform/windows/wide.hpp"
#include "shell/webview2/com.hpp"

namespace tarsel::shell {

std::wstring reply_message(std::int64_t id, const app::Outcome& outcome) {
    app::Json message{{"i", id}, {"r", app::encode_reply(outcome)}};
    return platform::to_wide(message.dump(-1, ' ', true, app::Json::error_handler_t::replace)).value_or(L"{}");
}

WebView2Bridge::WebView2Bridge(std::shared_ptr<app::CommandHandler> handler, std::string key, std::string origin,
                               unsigned worker_threads, PostToPage post, ToWindowThread to_window)
    : handler_(std::move(handler)),
      key_(std::move(key)),
      origin_(std::move(origin)),
      post_(std::move(post)),
      to_window_(std::move(to_window)),
      pool_(worker_threads) {}

void WebView2Bridge::receive(std::optional<std::wstring> source, std::optional<std::wstring> text) {
    std::optional<std::string> page = source ? std::optional(platform::to_utf8(*source)) : std::nullopt;
    std::optional<std::string> wire = text ? std::optional(platform::to_utf8(*text)) : std::nullopt;
    auto call = app::accept_call(page, wire, key_, *handler_, origin_);
    if (!call) {
        // Another page, or a message without this run's key, gets no answer at all. The page's own
        // call with a name that is not registered (or arguments too deep) is rejected.
        app::ErrorCode code = call.error().code;
        if (code == app::ErrorCode::ForeignPage || code == app::ErrorCode::UntrustedCaller) return;
        if (auto id = app::call_number(*wire)) post_(reply_message(*id, app::Outcome::error(call.error())));
        return;
    }
    // The page script numbers every call; a message without a number cannot be answered.
    if (!call->id) return;
    std::int64_t id = *call->id;
    if (call->command->mode == app::RunMode::Immediate) {
        post_(reply_message(id, handler_->run(*call->command, call->args)));
        return;
    }
    // The task holds what it needs by value: it may finish after the window is gone.
    pool_.post([handler = handler_, call = std::move(*call), id, post = post_, to_window = to_window_]() mutable {
        auto reply = std::make_shared<std::wstring>(reply_message(id, handler->run(*call.command, call.args)));
        to_window([post, reply] { post(*reply); });
    });
}

HRESULT WebView2Bridge::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoText source;
    std::optional<std::wstring> sender;
    if (SUCCEEDED(args->get_Source(source.out()))) sender = source.value();
    CoText text;
    std::optional<std::wstring> message;
    if (SUCCEEDED(args->TryGetWebMessageAsString(text.out()))) message = text.value();
    receive(std::move(sender), std::move(message));
    return S_OK;
}

}  // namespace tarsel::shell
