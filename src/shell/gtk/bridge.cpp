/*
 * Moves messages between WebKit's script channel and app::accept_call, which decides whether a
 * call is valid. handle takes the text out of the message, passes it on with the page address and
 * the key, and answers a refused call with its error. An accepted Immediate command runs at once
 * on the UI thread; any other goes to the worker pool, and its outcome is sent back to the main
 * loop, where complete answers the page. install stores the view that handle later asks for its
 * address, so it has to run before messages arrive.
 */
#include "shell/gtk/bridge.hpp"

#include <optional>
#include <utility>

#include "app/bridge.hpp"
#include "app/bridge_script.hpp"
#include "app/config.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace tarsel::shell {
namespace {

constexpr const char* kChannel = "tarselBridge";

// The reply is a reference-counted boxed type and not a GObject, so it has its own unref function
// and cannot go into a GObjectPtr.
struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const {
        if (reply) webkit_script_message_reply_unref(reply);
    }
};
using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// Sends the outcome as one encoded string. It creates and uses WebKit objects, so it belongs on
// the UI thread only.
void complete(WebKitScriptMessageReply* reply, JSCContext* context, const app::Outcome& outcome) {
    std::string wire = app::encode_reply(outcome);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context, wire.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// A task's outcome on its way back to the UI thread.
struct PendingReply {
    ReplyRef reply;
    GObjectPtr<JSCContext> context;
    app::Outcome outcome;
};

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
    : handler_(std::move(handler)), key_(std::move(key)), pool_(worker_threads) {}

void Bridge::install(WebKitUserContentManager* content, WebKitWebView* view) {
    view_ = view;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tarselBridge", G_CALLBACK(on_message), this);

    std::string source = app::bridge_script(key_, app::BridgeTransport::WebKit);
    std::string allowed = std::string(app::kAppOrigin) + "/*";
    const gchar* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds its own reference by now; this drops the one from
    // webkit_user_script_new.
    webkit_user_script_unref(script);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<Bridge*>(self)->handle(message, reply);
    // Tells WebKit the message is taken care of, even when the answer follows later from the pool.
    return TRUE;
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(message);
    const gchar* page = webkit_web_view_get_uri(view_);
    std::optional<std::string> wire = message_text(message);
    // accept_call gets views only, so wire must stay alive here. A page without an address and a
    // message that is not a string are passed as nullopt, leaving the verdict to it.
    auto call = app::accept_call(page ? std::optional<std::string_view>(page) : std::nullopt,
                                 wire ? std::optional<std::string_view>(*wire) : std::nullopt, key_, *handler_);
    if (!call) return complete(reply, context, app::Outcome::error(call.error()));

    // An Immediate command holds up the window while it runs.
    if (call->command->mode == app::RunMode::Immediate) {
        complete(reply, context, handler_->run(*call->command, call->args));
        return;
    }

    // Shared ownership keeps the closure copyable, which the move-only references inside
    // PendingReply would prevent.
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(context)));
    pool_.post([handler = handler_, call = std::move(*call), pending]() mutable {
        pending->outcome = handler->run(*call.command, call.args);
        // Back to the UI thread; WebKit objects are touched only there.
        auto holder = std::make_unique<std::shared_ptr<PendingReply>>(std::move(pending));
        // Queues the answer for the thread that runs the main loop. Since pending was moved into
        // the holder, the last references to the reply and the context are also dropped there and
        // not on the worker.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto& p = *static_cast<std::shared_ptr<PendingReply>*>(data);
                complete(p->reply.get(), p->context.get(), p->outcome);
                return G_SOURCE_REMOVE;
            },
            holder.release(),
            [](gpointer data) {
                std::unique_ptr<std::shared_ptr<PendingReply>>(static_cast<std::shared_ptr<PendingReply>*>(data));
            });
    });
}

}  // namespace tarsel::shell
