// End-to-end harness: runs the program's own shell (same window, view, scheme, bridge and
// commands) and lets a test drive it over stdin/stdout, one JSON request per line:
//   {"id":1,"op":"eval","js":"<async function body>"}  -> the awaited value as JSON
//   {"id":2,"op":"state"}                                -> uri, title, zoom, window id
//   {"id":3,"op":"close"}                                -> closes the window as the user would
// Replies and events are lines starting with "@@" (other stdout lines are WebKit's console).
#include <gdk/gdkx.h>

#include <cstdio>
#include <iostream>

#include "platform/platform.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace {

using tarsel::app::Json;
using tarsel::shell::GCharPtr;
using tarsel::shell::GErrorPtr;

GtkWindow* g_window = nullptr;
WebKitWebView* g_view = nullptr;

void emit(const Json& message) {
    std::cout << "@@" << message.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// Marks whether the bridge already existed when the first document-start script of the page
// world ran after it, that is before any page script; and when the first chart was on screen
// (the frame after the chart's first drawing), for the start-up benchmark.
constexpr const char* kProbe = R"JS(
window.__tarselProbe = {
  bridgeAtStart: typeof window.tarselHost === 'object' && typeof window.tarselHost.invoke === 'function'
};
(function watch() {
  if (window.KP && KP.chart && KP.chart.geometry()) window.__tarselProbe.firstChartAt = Date.now();
  else requestAnimationFrame(watch);
})();)JS";

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto id = static_cast<long>(reinterpret_cast<intptr_t>(data));
    GError* raw = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
    GErrorPtr error(raw);
    if (!value) {
        emit({{"id", id}, {"ok", false}, {"error", error ? error->message : "unknown"}});
        return;
    }
    GCharPtr json(jsc_value_to_json(value, 0));
    g_object_unref(value);
    Json parsed = json ? Json::parse(json.get(), nullptr, false) : Json(nullptr);
    emit({{"id", id}, {"ok", true}, {"value", parsed.is_discarded() ? Json(nullptr) : parsed}});
}

void handle(const Json& request) {
    long id = request.value("id", 0L);
    std::string op = request.value("op", "");
    if (op == "eval") {
        std::string js = request.value("js", "");
        webkit_web_view_call_async_javascript_function(g_view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       on_eval_done, reinterpret_cast<gpointer>(intptr_t{id}));
    } else if (op == "state") {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(g_window));
        const char* uri = webkit_web_view_get_uri(g_view);
        emit({{"id", id},
              {"ok", true},
              {"value",
               {{"uri", uri ? uri : ""},
                {"title", gtk_window_get_title(g_window)},
                {"zoom", webkit_web_view_get_zoom_level(g_view)},
                {"xid", gdk ? static_cast<unsigned long>(gdk_x11_window_get_xid(gdk)) : 0UL}}}});
    } else if (op == "close") {
        gtk_window_close(g_window);
        emit({{"id", id}, {"ok", true}, {"value", nullptr}});
    } else {
        emit({{"id", id}, {"ok", false}, {"error", "unknown op " + op}});
    }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
    if (condition & G_IO_IN) {
        gchar* line = nullptr;
        gsize length = 0;
        GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        GCharPtr owned(line);
        if (status == G_IO_STATUS_NORMAL && line) {
            Json request = Json::parse(line, nullptr, false);
            if (request.is_object()) handle(request);
            return G_SOURCE_CONTINUE;
        }
        if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    }
    // The test went away: end like a closed window.
    if (g_window) gtk_window_close(g_window);
    return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) emit({{"event", "loaded"}, {"uri", webkit_web_view_get_uri(view)}});
}

void on_created(GtkWindow* window, WebKitWebView* view) {
    g_window = window;
    g_view = view;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* probe = webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                         emit({{"event", "crashed"}});
                     }),
                     nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_io_channel_unref(in);
}

}  // namespace

int main() {
    auto status = tarsel::shell::run_gtk_application({tarsel::platform::default_services()}, on_created);
    if (!status) {
        std::cerr << "harness start-up failed: " << tarsel::app::describe(status.error()) << std::endl;
        return 1;
    }
    emit({{"event", "exited"}});
    return *status;
}
