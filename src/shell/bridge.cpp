/*
 * Carries the page's invoke calls to the command handler and the outcomes back. install sets up
 * the channel and the script that holds the key; a message then passes through on_message into
 * handle, which checks the page address, the key and the command name before it converts the
 * arguments. Immediate commands are answered on the spot, the others run on the pool and return
 * through the main loop as a PendingReply. install must come before the first message, since
 * handle reads the view stored there.
 */
#include "shell/bridge.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "app/config.hpp"
#include "app/navigation.hpp"
#include "shell/gobject_ptr.hpp"

namespace tarsel::shell {
namespace {

// The same name stands in the script's messageHandlers look-up and in the signal detail in
// install; changing one alone cuts the channel.
constexpr const char* kChannel = "tarselBridge";

// Runs at document start in the top frame of app-origin pages only, before the page script.
// The key stays inside this closure; the page sees a frozen object with one member.
constexpr std::string_view kScriptTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tarselBridge;
  if (!channel) return;
  var key = '@KEY@';
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse, PromiseCtor = Promise;
  function invoke(command, args) {
    var sent;
    try {
      sent = post({ k: key, c: String(command), a: args === undefined ? {} : args });
    } catch (e) {
      return PromiseCtor.reject('参数无法传给本程序');
    }
    return sent.then(function (text) {
      var reply = parse(text);
      if (typeof reply.e === 'string') throw reply.e;
      return typeof reply.v === 'string' ? reply.v : null;
    }, function (error) {
      throw String(error && error.message !== undefined ? error.message : error);
    });
  }
  Object.defineProperty(window, 'tarselHost', {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const {
        if (reply) webkit_script_message_reply_unref(reply);
    }
};
using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// Wire form of an outcome: {"v": text} or {"v": null} for a value, {"e": text} for an error.
std::string encode(const app::Outcome& outcome) {
    app::Json out = app::Json::object();
    switch (outcome.kind) {
        case app::Outcome::Kind::Text:
            out["v"] = outcome.text;
            break;
        case app::Outcome::Kind::Empty:
            out["v"] = nullptr;
            break;
        case app::Outcome::Kind::Error:
            out["e"] = outcome.text;
            break;
    }
    // Text that is not valid UTF-8 (a path, a system message) is carried with U+FFFD in its place.
    return out.dump(-1, ' ', false, app::Json::error_handler_t::replace);
}

void complete(WebKitScriptMessageReply* reply, JSCContext* context, const app::Outcome& outcome) {
    std::string wire = encode(outcome);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context, wire.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// A task's outcome on its way back to the UI thread.
struct PendingReply {
    ReplyRef reply;
    GObjectPtr<JSCContext> context;
    app::Outcome outcome;
};

// Folds the differences of all characters into diff instead of stopping at the first, so the time
// taken does not tell where two keys of equal length part. For "ab" and "ac" the last pair gives
// 0x62 ^ 0x63 = 1, and the result is false.
bool same_key(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Strings only, with no conversion: a missing property reads as undefined and gives nullopt, and
// so does a number.
std::optional<std::string> text_property(JSCValue* object, const char* name) {
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
    GCharPtr text(jsc_value_to_string(value.get()));
    return std::string(text.get());
}

// The page's argument value as JSON, read straight from the script value: a large export then
// costs one copy of its text, not a serialisation and a parse. Values JSON has no form for
// (undefined, functions) count as absent, as JSON.stringify leaves them out.
constexpr int kMaxArgumentDepth = 32;  // also ends cycles, which a structured clone keeps

// nullopt means one thing, nesting that is too deep, and it ends the whole conversion. The
// arguments start at depth 0, so a value at depth 32 is still taken and one at 33 is not; an
// object that contains itself stops there too. Functions and arrays are objects to JavaScriptCore
// as well, so their tests must stay ahead of the general object branch.
std::optional<app::Json> to_json(JSCValue* value, int depth) {
    if (depth > kMaxArgumentDepth) return std::nullopt;
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return app::Json(nullptr);
    if (jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        return app::Json(std::string(text.get()));
    }
    if (jsc_value_is_boolean(value)) return app::Json(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        double number = jsc_value_to_double(value);
        // NaN and the infinities have no JSON form and become null. Whole numbers are stored as
        // floating point too, so 3 arrives as 3.0.
        return std::isfinite(number) ? app::Json(number) : app::Json(nullptr);
    }
    if (jsc_value_is_function(value)) return app::Json(nullptr);
    if (jsc_value_is_array(value)) {
        GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
        app::Json out = app::Json::array();
        for (guint i = 0, n = jsc_value_to_int32(length.get()); i < n; ++i) {
            GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(value, i));
            auto converted = to_json(item.get(), depth + 1);
            if (!converted) return std::nullopt;
            out.push_back(std::move(*converted));
        }
        return out;
    }
    app::Json out = app::Json::object();
    // Null for an object without properties; the loop condition and g_strfreev both accept that,
    // and the result is {}.
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name && *name; ++name) {
        GObjectPtr<JSCValue> item(jsc_value_object_get_property(value, *name));
        // Left out here, but kept as null in arrays so that later elements hold their index: {a:
        // undefined} gives {}, while [1, undefined, 2] gives [1, null, 2].
        if (jsc_value_is_undefined(item.get()) || jsc_value_is_function(item.get())) continue;
        auto converted = to_json(item.get(), depth + 1);
        if (!converted) {
            g_strfreev(names);
            return std::nullopt;
        }
        out[*name] = std::move(*converted);
    }
    g_strfreev(names);
    return out;
}

}  // namespace

std::string bridge_script(const std::string& key) {
    std::string script(kScriptTemplate);
    // 5 is the length of the marker. The key lands unescaped between single quotes, so it must
    // hold no quote, backslash or line break; hex digits meet that.
    script.replace(script.find("@KEY@"), 5, key);
    return script;
}

Bridge::Bridge(std::shared_ptr<app::CommandHandler> handler, std::string key, unsigned worker_threads)
    : handler_(std::move(handler)), key_(std::move(key)), pool_(worker_threads) {}

void Bridge::install(WebKitUserContentManager* content, WebKitWebView* view) {
    view_ = view;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tarselBridge", G_CALLBACK(on_message), this);

    std::string source = bridge_script(key_);
    std::string allowed = std::string(app::kAppOrigin) + "/*";
    const gchar* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<Bridge*>(self)->handle(message, reply);
    return TRUE;
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(message);
    // Each refusal is still a reply, so the page's promise is rejected instead of staying open.
    auto refuse = [&](std::string text) { complete(reply, context, app::Outcome::error(std::move(text))); };

    // The top document must be ours, and the caller must know this run's key.
    const gchar* page = webkit_web_view_get_uri(view_);
    if (!page || !app::is_app_url(page)) return refuse("拒绝调用：页面不属于本程序");
    if (!jsc_value_is_object(message)) return refuse("拒绝调用：来源不受信任");
    auto key = text_property(message, "k");
    if (!key || !same_key(*key, key_)) return refuse("拒绝调用：来源不受信任");
    auto name = text_property(message, "c");
    if (!name) return refuse("拒绝调用：消息格式无效");

    const app::Command* command = handler_->find(*name);
    if (!command) return refuse("未注册的命令：" + *name);
    // A message without "a" yields null arguments, not {}; the script itself sends {} when the
    // page passes none.
    GObjectPtr<JSCValue> raw_args(jsc_value_object_get_property(message, "a"));
    auto args = to_json(raw_args.get(), 0);
    if (!args) return refuse("命令 " + *name + " 的参数嵌套过深");

    if (command->mode == app::RunMode::Immediate) {
        complete(reply, context, handler_->run(*command, *args));
        return;
    }

    auto pending = std::make_shared<PendingReply>();
    // WebKit only lends the reply and the context for the length of the signal, so the task needs
    // its own references.
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(context)));
    pool_.post([handler = handler_, command, args = std::move(*args), pending]() mutable {
        // Runs on a pool thread. The captured handler pointer keeps the handler alive until the
        // task is done, even if the bridge lets go of it first.
        pending->outcome = handler->run(*command, args);
        // Back to the UI thread; WebKit objects are touched only there.
        auto holder = std::make_unique<std::shared_ptr<PendingReply>>(std::move(pending));
        // The null context is the default one, which gtk_main serves. The closure has moved its
        // pointer into the holder, so the worker keeps no reference whose release could touch
        // WebKit objects on its thread.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto& p = *static_cast<std::shared_ptr<PendingReply>*>(data);
                complete(p->reply.get(), p->context.get(), p->outcome);
                return G_SOURCE_REMOVE;
            },
            holder.release(),
            [](gpointer data) {
                // GLib calls this after the callback, and also if the source is dropped without
                // running, so the holder is freed either way.
                std::unique_ptr<std::shared_ptr<PendingReply>>(static_cast<std::shared_ptr<PendingReply>*>(data));
            });
    });
}

}  // namespace tarsel::shell
