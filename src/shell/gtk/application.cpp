#include "shell/gtk/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/graphics.hpp"
#include "platform/platform.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/graphics_probe.hpp"
#include "shell/gtk/web_view.hpp"

namespace tarsel::shell {
namespace {

// Decided before GTK starts, and only when the user has not chosen either way.
void choose_renderer() {
    // The last argument, 0, leaves a value that is already set as it is.
    if (app::should_disable_dmabuf_renderer(probe_graphics())) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// Returns a list the caller must free together with its references; null if none of the images
// could be decoded.
GList* icon_list() {
    GList* icons = nullptr;
    for (auto png : icon_pngs()) {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
            !gdk_pixbuf_loader_close(loader.get(), nullptr))
            continue;
        // get_pixbuf lends the loader's own picture, and the loader is released when this pass
        // ends, hence the extra reference.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
            icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    return icons;
}

// Without a compositor the X server shows a new window's own background until GTK has drawn into
// it, and GTK leaves that empty (whatever was on the screen there shows through).
void on_realize(GtkWidget* widget, gpointer) {
    // The GDK window exists only from realize on, which is why this is a signal handler and not a
    // step of create_main_window.
    const GdkRGBA background = page_background();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(widget), &background);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The window's own face is the theme's (a light grey); it shows until the view has drawn, so it
// takes the page's background instead.
void paint_page_background(GtkWindow* window) {
    // Has to be connected before the window is first shown, because showing it realizes it.
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
    char rule[64];
    // Two padded digits per channel keep the colour at six: 10, 11, 12 give #0a0b0c. With channels
    // of 0 to 255 the rule is 37 characters long and fits the buffer with its terminator.
    std::snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", app::kPageBackground.red,
                  app::kPageBackground.green, app::kPageBackground.blue);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    if (!gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr)) return;
    // A provider added to one style context applies to that widget alone, so the view and other
    // children keep their own style.
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWindow* create_main_window() {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_name(GTK_WIDGET(window), std::string(app::kWindowLabel).c_str());
    gtk_window_set_role(window, std::string(app::kWindowLabel).c_str());
    gtk_window_set_title(window, std::string(app::kWindowTitle).c_str());
    gtk_window_set_default_size(window, app::kWindowWidth, app::kWindowHeight);
    // Only the minimum size counts, as the flag passed below names no other field; the rest stay
    // zero.
    GdkGeometry hints{};
    hints.min_width = app::kWindowMinWidth;
    hints.min_height = app::kWindowMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    paint_page_background(window);
    return window;
}

void set_icons(GtkWindow* window) {
    if (GList* icons = icon_list()) {
        gtk_window_set_default_icon_list(icons);
        gtk_window_set_icon_list(window, icons);
        g_list_free_full(icons, g_object_unref);
    }
}

}  // namespace

std::expected<int, app::Error> run_gtk_application(const ShellOptions& options, const CreatedHook& on_created) {
    choose_renderer();
    g_set_prgname(std::string(app::kAppId).c_str());
    g_set_application_name(std::string(app::kProductName).c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        app::Error error = app::Error::of(app::ErrorCode::NoDisplay);
        error.detail = display ? display : "";
        return std::unexpected(error);
    }

    auto key = platform::random_hex(32);
    if (!key) {
        app::Error error = app::Error::of(app::ErrorCode::NoRandomKey);
        error.os = key.error();
        return std::unexpected(error);
    }
    Bridge bridge(std::make_shared<app::CommandHandler>(options.services), std::move(*key), options.worker_threads);

    GtkWindow* window = create_main_window();
    WebKitWebView* view = create_web_view(bridge, options.services, window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Nothing is answered into a view that is going; the bridge waits for its workers as it ends.
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](Bridge* b) { b->close(); }), &bridge);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    if (on_created) on_created(window, view);
    // The view's processes start with the load; the icons are decoded meanwhile.
    webkit_web_view_load_uri(view, std::string(app::kStartUrl).c_str());
    set_icons(window);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_main();
    return 0;
}

std::expected<int, app::Error> run_application(const ShellOptions& options) {
    return run_gtk_application(options, {});
}

}  // namespace tarsel::shell
