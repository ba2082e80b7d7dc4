#include "shell/gtk/file_drop.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/gobject_ptr.hpp"

namespace tarsel::shell {
namespace {

// Larger files are not handed to the page: it reads CSV text in one piece.
constexpr off_t kMaxDroppedFileBytes = 256 * 1024 * 1024;

// Runs in the page's world; the event bubbles from the element under the drop point.
constexpr const char* kDeliverScript = R"JS(
const { files, x, y } = JSON.parse(payload);
const transfer = new DataTransfer();
for (const f of files) {
  const text = atob(f.data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  transfer.items.add(new File([bytes], f.name));
}
const target = document.elementFromPoint(x, y) || document.body;
target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
)JS";

struct DropState {
    std::vector<std::string> paths;  // local files of the drag now over the view
};

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user_data) {
    auto* state = static_cast<DropState*>(user_data);
    // A drag started inside this program carries a uri-list the page may have written itself.
    state->paths.clear();
    if (gtk_drag_get_source_widget(context)) return;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    for (gchar** uri = uris; *uri; ++uri) {
        GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (path) state->paths.emplace_back(path.get());
    }
    g_strfreev(uris);
}

std::optional<std::string> read_regular_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDroppedFileBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer user_data) {
    auto* state = static_cast<DropState*>(user_data);
    if (gtk_drag_get_source_widget(context) || state->paths.empty()) return FALSE;

    // One JSON argument: nested containers do not cross as arguments of the call.
    nlohmann::json files = nlohmann::json::array();
    for (const std::string& path : state->paths) {
        auto bytes = read_regular_file(path);
        if (!bytes) continue;
        GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size()));
        GCharPtr name(g_path_get_basename(path.c_str()));
        GCharPtr display_name(g_filename_display_name(name.get()));
        files.push_back({{"name", display_name.get()}, {"data", encoded.get()}});
    }
    state->paths.clear();
    if (files.empty()) return FALSE;
    std::string payload = nlohmann::json{{"files", files}, {"x", x}, {"y", y}}.dump();

    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    // In the page's world, beside WebKit's own drop event (which carries no files).
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(widget), kDeliverScript, -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
    return FALSE;  // WebKit finishes the drag as usual
}

}  // namespace

void forward_file_drops(WebKitWebView* view) {
    DropState* state = std::make_unique<DropState>().release();  // owned by the view from here
    g_object_set_data_full(G_OBJECT(view), "tarsel-drop-state", state,
                           [](gpointer data) { std::unique_ptr<DropState>(static_cast<DropState*>(data)); });
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
}

}  // namespace tarsel::shell
