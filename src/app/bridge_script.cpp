#include "app/bridge_script.hpp"

#include "app/bridge.hpp"

namespace tarsel::app {
namespace {

// Runs at document start in the top frame of app-origin pages only, before the page script.
// The key stays inside this closure; the page sees a frozen object with one member.
//
// Every call settles. The arguments are checked and turned into JSON text here, before
// anything is posted: WebKitGTK's posting neither throws nor answers for a value it cannot
// clone (a function, a Symbol, a DOM node, a Proxy, a getter that throws), so such a call
// would wait forever. A structured clone refuses exactly those; walking the clone, which holds
// plain data only, then writes the text with the depth limit (which also ends cycles).
//
// `post(text, id)` is the shell's channel and resolves with the reply's text. Each message
// carries a call number ("i") that a shell without replies of its own sends back with the reply.
constexpr std::string_view kTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
@TRANSPORT@
  var key = '@KEY@';
  var MAX_DEPTH = @DEPTH@;
  var CANNOT_PASS = '参数无法传给本程序';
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
  var calls = 0;
  function invoke(command, args) {
    var sent;
    try {
      var name = StringCtor(command);
      var data = args === undefined ? {} : clone(args);
      var id = ++calls;
      sent = post('{"k":' + quote(key) + ',"i":' + id + ',"c":' + text(name) + ',"a":' + encode(data, 0, name) + '}', id);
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

// WebKitGTK: a script message handler whose postMessage answers with the reply.
constexpr std::string_view kWebKitTransport = R"JS(  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tarselBridge;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);)JS";

// WebView2: chrome.webview.postMessage has no answer; the host posts {"i": id, "r": reply} back,
// and only the host can post to this listener.
constexpr std::string_view kWebView2Transport = R"JS(  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var waiting = new Map();
  webview.addEventListener('message', function (event) {
    var m = event.data;
    if (!m || typeof m.i !== 'number' || typeof m.r !== 'string' || !waiting.has(m.i)) return;
    var settle = waiting.get(m.i);
    waiting.delete(m.i);
    settle(m.r);
  });
  var send = webview.postMessage.bind(webview);
  var post = function (text, id) {
    return new Promise(function (resolve) {
      waiting.set(id, resolve);
      send(text);
    });
  };)JS";

void replace(std::string& text, std::string_view marker, std::string_view value) {
    text.replace(text.find(marker), marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view key, BridgeTransport transport) {
    std::string script(kTemplate);
    replace(script, "@TRANSPORT@", transport == BridgeTransport::WebKit ? kWebKitTransport : kWebView2Transport);
    replace(script, "@KEY@", key);
    replace(script, "@DEPTH@", std::to_string(kMaxArgumentDepth));
    return script;
}

}  // namespace tarsel::app
