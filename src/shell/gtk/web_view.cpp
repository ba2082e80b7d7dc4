#include "shell/gtk/web_view.hpp"

#include <memory>
#include <optional>
#include <string>

#include "app/config.hpp"
#include "app/exports.hpp"
#include "app/navigation.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/file_drop.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace tarsel::shell {
namespace {

struct ViewContext {
    const app::Services* services;
    GtkWindow* window;
};

void serve_app_origin(WebKitURISchemeRequest* request, gpointer) {
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr), g_uri_unref);
    std::optional<std::string> html;
    if (uri) {
        const char* host = g_uri_get_host(uri.get());
        if (host && app::kAppHost == host) html = page_asset(g_uri_get_path(uri.get()));
    }
    if (!html) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "未找到"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    gsize size = html->size();
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(g_bytes_new(html->data(), size), g_bytes_unref);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    // Served as it is: no Content-Security-Policy is added.
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), "text/html; charset=utf-8");
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

app::NavigationKind kind_of(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return app::NavigationKind::LinkClicked;
        default:
            return app::NavigationKind::Script;
    }
}

// A link the user clicked could not be handed to the browser: say so beside the page, which
// has no part in this navigation and so cannot report it itself.
void report_link_failure(GtkWindow* window, const app::Error& error) {
    GtkWidget* dialog = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_CLOSE, "%s", "无法在浏览器中打开链接");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", app::describe(error).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "无法打开链接");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* context = static_cast<const ViewContext*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default for responses

    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    app::NavigationKind kind =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? app::NavigationKind::NewWindow : kind_of(action);

    switch (app::decide_navigation(uri ? uri : "", kind)) {
        case app::NavigationVerdict::Allow:
            webkit_policy_decision_use(decision);
            break;
        case app::NavigationVerdict::OpenInBrowser:
            webkit_policy_decision_ignore(decision);
            if (auto error = context->services->links->open(uri)) report_link_failure(context->window, *error);
            break;
        case app::NavigationVerdict::Refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

// Browser downloads (the page's fallback when the host save fails) land in the export folder
// too, under a numbered name instead of replacing a file, as browsers do.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* services = static_cast<const app::Services*>(data);
    auto folder = app::export_folder(*services->env, *services->conventions);
    if (!folder || services->files->create_directories(*folder).has_value()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    std::string name = app::export_file_name(suggested ? suggested : "");
    std::string path = services->conventions->join(*folder, name);
    for (int n = 1; services->files->exists(path) && n < 10000; ++n)
        path = services->conventions->join(*folder, app::numbered_file_name(name, n));
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, path.c_str());
    return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), data);
}

// The page is one document from memory that stores nothing and plays nothing: the view neither
// starts nor keeps what only other pages use (media and its GStreamer pipeline, WebGL, WebRTC,
// storage, the back-forward cache).
void leave_out_unused_features(WebKitSettings* settings) {
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_media_capabilities(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
}

// The page names the Windows and macOS faces first (Segoe UI, Microsoft YaHei, PingFang SC). None of
// them is a face of this system, yet WebKit asks fontconfig for each one at every size the page
// uses before it settles on the default sans-serif face: about 0.3 s of the start on a quiet
// machine. Giving the view that face at once draws the same page (the screenshots match) without
// the search.
constexpr char kSystemFace[] = "body { font-family: sans-serif !important; }";

void use_system_face(WebKitUserContentManager* content) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kSystemFace, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
}

}  // namespace

GdkRGBA page_background() {
    return {app::kPageBackground.red / 255.0, app::kPageBackground.green / 255.0, app::kPageBackground.blue / 255.0,
            1.0};
}

WebKitWebView* create_web_view(Bridge& bridge, const app::Services& services, GtkWindow* window) {
    // Nothing of the page's is kept between runs (no cookies, caches or storage on disk), and one
    // document needs no memory cache.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string language(app::kPageLanguage);
    const gchar* languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    webkit_web_context_register_uri_scheme(context, std::string(app::kAppScheme).c_str(), serve_app_origin, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app::kAppScheme).c_str());
    g_signal_connect(context, "download-started", G_CALLBACK(download_started), const_cast<app::Services*>(&services));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    use_system_face(content);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    leave_out_unused_features(settings);
    // Until the page's first frame the view shows its own background: white unless told otherwise.
    const GdkRGBA background = page_background();
    webkit_web_view_set_background_color(view, &background);

    ViewContext* view_context = std::make_unique<ViewContext>(&services, window).release();  // owned by the view
    g_object_set_data_full(G_OBJECT(view), "tarsel-view-context", view_context,
                           [](gpointer data) { std::unique_ptr<ViewContext>(static_cast<ViewContext*>(data)); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), view_context);
    forward_file_drops(view);
    bridge.install(content, view);
    return view;
}

}  // namespace tarsel::shell
