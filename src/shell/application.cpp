/*
 * Brings up GTK, puts the web view into the main window and runs the main loop until that window
 * is destroyed. Start-up keeps a fixed order: the renderer variable is set before GTK, the bridge
 * exists before the view that is built on it, and the hook runs before the start address is
 * loaded. A missing display or a failed random key ends the run before a window is made.
 * default_options hands the same environment, file and link objects to the command handler and to
 * the view.
 */
#include "shell/application.hpp"

#include <cstdlib>

#include "app/config.hpp"
#include "app/graphics.hpp"
#include "app/online.hpp"
#include "platform/graphics_probe.hpp"
#include "platform/link_opener.hpp"
#include "platform/local_files.hpp"
#include "platform/process_environment.hpp"
#include "platform/random.hpp"
#include "shell/assets.hpp"
#include "shell/gobject_ptr.hpp"

namespace tarsel::shell {
namespace {

// Decided before GTK starts, and only when the user has not chosen either way.
void choose_renderer() {
    if (app::should_disable_dmabuf_renderer(platform::probe_graphics()))
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// The caller owns the list and one reference on each picture in it. An image that fails to decode
// is skipped, so the list may be shorter or null.
GList* icon_list() {
    GList* icons = nullptr;
    for (auto png : icon_pngs()) {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
            !gdk_pixbuf_loader_close(loader.get(), nullptr))
            continue;
        // The loader owns the pixbuf and goes away at the end of this pass, so the list needs a
        // reference of its own.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
            icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    return icons;
}

GtkWindow* create_main_window() {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_name(GTK_WIDGET(window), std::string(app::kWindowLabel).c_str());
    gtk_window_set_role(window, std::string(app::kWindowLabel).c_str());
    gtk_window_set_title(window, std::string(app::kWindowTitle).c_str());
    gtk_window_set_default_size(window, app::kWindowWidth, app::kWindowHeight);
    GdkGeometry hints{};
    hints.min_width = app::kWindowMinWidth;
    hints.min_height = app::kWindowMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    if (GList* icons = icon_list()) {
        // Both calls take references of their own, so the list can be freed right after.
        gtk_window_set_default_icon_list(icons);
        gtk_window_set_icon_list(window, icons);
        g_list_free_full(icons, g_object_unref);
    }
    return window;
}

}  // namespace

std::expected<int, std::string> run_application(const ShellOptions& options) {
    choose_renderer();
    g_set_prgname(std::string(app::kAppId).c_str());
    g_set_application_name(std::string(app::kProductName).c_str());
    // Unlike gtk_init, this returns on failure instead of ending the process, so the caller gets
    // the text below.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(std::string("无法连接图形显示（DISPLAY=") + (display ? display : "未设置") + "）");
    }

    auto key = platform::random_hex(32);
    if (!key) return std::unexpected("无法生成随机密钥：" + key.error());
    // Bridge::install gives its own address to a signal handler, so the bridge must stay in place
    // until gtk_main returns.
    Bridge bridge(options.handler, std::move(*key), options.worker_threads);

    GtkWindow* window = create_main_window();
    WebKitWebView* view = create_web_view(bridge, options.services);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    if (options.on_created) options.on_created(window, view);
    webkit_web_view_load_uri(view, std::string(app::kStartUrl).c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_main();
    return 0;
}

ShellOptions default_options() {
    auto env = std::make_shared<platform::ProcessEnvironment>();
    auto files = std::make_shared<platform::LocalFiles>();
    auto links = std::make_shared<platform::XdgLinkOpener>();
    app::Services services{std::make_shared<app::UnreachableService>(), env, files, links};
    ShellOptions options;
    options.handler = std::make_shared<app::CommandHandler>(services);
    options.services = WebViewServices{env, files, links};
    return options;
}

}  // namespace tarsel::shell
