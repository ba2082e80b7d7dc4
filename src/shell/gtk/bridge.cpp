#include "shell/gtk/bridge.hpp"

#include <optional>
#include <utility>

#include "app/bridge_script.hpp"
#include "app/config.hpp"

namespace tarsel::shell {
namespace {

constexpr const char* kChannel = "tarselBridge";

// The message's text with its exact length (a NUL inside stays part of it); nullopt for a
// message that is not a string.
std::optional<std::string> message_text(JSCValue* message) {
    if (!jsc_value_is_string(message)) return std::nullopt;
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(message), g_bytes_unref);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // An empty message may come with a null data pointer, which std::string must not be given;
    // size is 0 then and the result is "".
    return std::string(data ? data : "", size);
}

}  // namespace

Bridge::Bridge(std::shared_ptr<app::CommandHandler> handler, std::string key, unsigned worker_threads)
    : host_(std::move(handler), *this,
            app::BridgeSettings{std::move(key), app::BridgeTransport::WebKit, std::string(app::kAppOrigin),
                                worker_threads}) {}

Bridge::~Bridge() {
    close();
}

void Bridge::install(WebKitUserContentManager* content, WebKitWebView* view) {
    view_ = view;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tarselBridge", G_CALLBACK(on_message), this);

    std::string source = host_.page_script();
    std::string allowed = std::string(app::kAppOrigin) + "/*";
    const gchar* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void Bridge::close() {
    host_.close();
    // The view is still there: WebKit settles what still waits, rather than a view being torn down.
    waiting_.clear();
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto* self = static_cast<Bridge*>(data);
    std::uint64_t ticket = ++self->next_ticket_;
    Waiting& waiting = self->waiting_[ticket];
    waiting.reply.reset(webkit_script_message_reply_ref(reply));
    waiting.context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    const gchar* page = webkit_web_view_get_uri(self->view_);
    self->host_.receive({page ? std::optional<std::string>(page) : std::nullopt, message_text(message), ticket});
    return TRUE;
}

void Bridge::post(std::uint64_t ticket, std::optional<std::string> reply) {
    auto found = waiting_.find(ticket);
    if (found == waiting_.end()) return;
    // Without a reply WebKit answers the sender itself when its reply object goes.
    if (reply) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(found->second.context.get(), reply->c_str()));
        webkit_script_message_reply_return_value(found->second.reply.get(), value.get());
    }
    waiting_.erase(found);
}

void Bridge::run_on_window_thread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    // Always queued for the main loop (g_main_context_invoke would run it on the calling thread
    // whenever the loop is not running).
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned.release(),
        [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
}

}  // namespace tarsel::shell
