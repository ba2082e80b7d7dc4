#include "shell/gtk/bridge.hpp"

#include <optional>
#include <utility>

#include "app/bridge.hpp"
#include "app/config.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace tarsel::shell {
namespace {

constexpr const char* kChannel = "tarselBridge";

// Runs at document start in the top frame of app-origin pages only, before the page script.
// The key stays inside this closure; the page sees a frozen object with one member.
//
// Every call settles. The arguments are checked and turned into JSON text here, before
// anything is posted: WebKitGTK's posting neither throws nor answers for a value it cannot
// clone (a function, a Symbol, a DOM node, a Proxy, a getter that throws), so such a call
// would wait forever. A structured clone refuses exactly those; walking the clone, which holds
// plain data only, then writes the text with the depth limit (which also ends cycles).
constexpr std::string_view kScriptTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tarselBridge;
  if (!channel) return;
  var key = '@KEY@';
  var MAX_DEPTH = @DEPTH@;
  var CANNOT_PASS = '参数无法传给本程序';
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse, quote = JSON.stringify, clone = window.structuredClone;
  var PromiseCtor = Promise, isArray = Array.isArray, keysOf = Object.keys, protoOf = Object.getPrototypeOf;
  var ObjectProto = Object.prototype, finite = Number.isFinite, StringCtor = String;
  var wellFormed = String.prototype.toWellFormed;
  function Refusal(text) { this.text = text; }
  function text(s) { return quote(wellFormed ? wellFormed.call(s) : s); }
  // JSON as JSON.stringify writes it for plain data: undefined leaves an object member out and
  // is null in an array, as are non-finite numbers.
  function encode(value, depth, command) {
    switch (typeof value) {
      case 'string': return text(value);
      case 'number': return finite(value) ? quote(value) : 'null';
      case 'boolean': return value ? 'true' : 'false';
      case 'object': break;
      default: throw new Refusal(CANNOT_PASS);
    }
    if (value === null) return 'null';
    if (depth >= MAX_DEPTH) throw new Refusal('命令 ' + command + ' 的参数嵌套过深');
    var parts = [], i, item;
    if (isArray(value)) {
      for (i = 0; i < value.length; i++) {
        item = value[i];
        parts.push(item === undefined ? 'null' : encode(item, depth + 1, command));
      }
      return '[' + parts.join(',') + ']';
    }
    var proto = protoOf(value);
    if (proto !== ObjectProto && proto !== null) throw new Refusal(CANNOT_PASS);  // Date, Map, Blob, ...
    var names = keysOf(value);
    for (i = 0; i < names.length; i++) {
      item = value[names[i]];
      if (item !== undefined) parts.push(text(names[i]) + ':' + encode(item, depth + 1, command));
    }
    return '{' + parts.join(',') + '}';
  }
  function invoke(command, args) {
    var sent;
    try {
      var name = StringCtor(command);
      var data = args === undefined ? {} : clone(args);
      sent = post('{"k":' + quote(key) + ',"c":' + text(name) + ',"a":' + encode(data, 0, name) + '}');
    } catch (e) {
      return PromiseCtor.reject(e instanceof Refusal ? e.text : CANNOT_PASS);
    }
    return sent.then(function (reply) {
      reply = parse(reply);
      if (typeof reply.e === 'string') throw reply.e;
      return typeof reply.v === 'string' ? reply.v : null;
    }, function (error) {
      throw StringCtor(error && error.message !== undefined ? error.message : error);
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
    return std::string(data ? data : "", size);
}

}  // namespace

std::string bridge_script(const std::string& key) {
    std::string script(kScriptTemplate);
    script.replace(script.find("@KEY@"), 5, key);
    script.replace(script.find("@DEPTH@"), 7, std::to_string(app::kMaxArgumentDepth));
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
    const gchar* page = webkit_web_view_get_uri(view_);
    std::optional<std::string> wire = message_text(message);
    auto call = app::accept_call(page ? std::optional<std::string_view>(page) : std::nullopt,
                                 wire ? std::optional<std::string_view>(*wire) : std::nullopt, key_, *handler_);
    if (!call) return complete(reply, context, app::Outcome::error(call.error()));

    if (call->command->mode == app::RunMode::Immediate) {
        complete(reply, context, handler_->run(*call->command, call->args));
        return;
    }

    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(context)));
    pool_.post([handler = handler_, call = std::move(*call), pending]() mutable {
        pending->outcome = handler->run(*call.command, call.args);
        // Back to the UI thread; WebKit objects are touched only there.
        auto holder = std::make_unique<std::shared_ptr<PendingReply>>(std::move(pending));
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
