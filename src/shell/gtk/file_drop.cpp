#include "shell/gtk/file_drop.hpp"

#include <memory>
#include <string>
#include <vector>

#include "app/dropped_files.hpp"
#include "platform/platform.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace tarsel::shell {
namespace {

// The host's scripts run in a world of their own: the page sees neither the input nor its token.
constexpr const char* kDropWorld = "tarsel-drop";

// The input's chooser is answered by on_file_chooser; the Files it gives are backed by the files
// on disk. The event bubbles from the element under the drop point, as a real drop's would, and
// carries the host's walk of the drop (the Files' paths under it, what was left out) as text.
constexpr const char* kDeliverScript = R"JS(
const target = document.elementFromPoint(x, y) || document.body;
const input = document.createElement('input');
input.type = 'file';
input.accept = accept;
input.multiple = true;
// Held by this world's global until answered: nothing else keeps a detached input's listeners
// (and this call with them) from being collected meanwhile.
globalThis.dropInput = input;
const files = await new Promise((resolve) => {
  input.addEventListener('change', () => resolve(input.files));
  input.addEventListener('cancel', () => resolve(null));
  input.click();
});
if (globalThis.dropInput === input) globalThis.dropInput = null;
if (!files || !files.length) return;
const transfer = new DataTransfer();
for (const f of files) transfer.items.add(f);
transfer.items.add(walk, 'application/x-tarsel-walk');
target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
)JS";

// Told where and as the page tells a file that failed to load: its data line and its toast.
constexpr const char* kRefuseScript = R"JS(
const text = '载入失败：' + message;
const meta = document.getElementById('dataMeta');
if (meta) {
  const line = document.createElement('span');
  line.className = 'err';
  line.textContent = text;
  meta.replaceChildren(line);
}
const toast = document.getElementById('toast');
if (toast) {
  toast.textContent = text;
  toast.classList.add('show');
  setTimeout(() => { if (toast.textContent === text) toast.classList.remove('show'); }, 2400);
}
)JS";

// Bytes of randomness in a drop's token.
constexpr std::size_t kTokenBytes = 16;

struct DropState {
    std::vector<std::string> paths;  // local files of the drag now over the view
    app::DropTokens tokens;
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

// Looked at without opening it: opening a pipe would wait for a writer.
app::DroppedKind inspect(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    GObjectPtr<GFileInfo> info(g_file_query_info(file.get(),
                                                 G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_ACCESS_CAN_READ,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, &raw));
    GErrorPtr error(raw);
    if (!info) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) return app::DroppedKind::Missing;
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) return app::DroppedKind::Denied;
        return app::DroppedKind::Unreadable;
    }
    switch (g_file_info_get_file_type(info.get())) {
        case G_FILE_TYPE_REGULAR:
            break;
        case G_FILE_TYPE_DIRECTORY:
            return app::DroppedKind::Folder;
        case G_FILE_TYPE_SYMBOLIC_LINK:  // links are followed: this one leads nowhere
            return app::DroppedKind::Missing;
        case G_FILE_TYPE_UNKNOWN:
            return app::DroppedKind::Unreadable;
        default:
            return app::DroppedKind::Special;
    }
    if (!g_file_info_get_attribute_boolean(info.get(), G_FILE_ATTRIBUTE_ACCESS_CAN_READ))
        return app::DroppedKind::Denied;
    return app::DroppedKind::File;
}

app::DroppedEntry entry_of(const std::string& path) {
    GCharPtr name(g_path_get_basename(path.c_str()));
    GCharPtr display_name(g_filename_display_name(name.get()));
    return {path, display_name.get(), inspect(path)};
}

// `args` is a floating a{sv} of strings and numbers (the call takes no booleans).
void run_in_drop_world(WebKitWebView* view, const char* script, GVariant* args) {
    webkit_web_view_call_async_javascript_function(view, script, -1, args, kDropWorld, nullptr, nullptr, nullptr,
                                                   nullptr);
}

void refuse(WebKitWebView* view, const std::string& message) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(message.c_str()));
    run_in_drop_world(view, kRefuseScript, g_variant_builder_end(&args));
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer user_data) {
    auto* state = static_cast<DropState*>(user_data);
    if (gtk_drag_get_source_widget(context) || state->paths.empty()) return FALSE;
    auto* view = WEBKIT_WEB_VIEW(widget);

    std::vector<app::DroppedEntry> entries;
    for (const std::string& path : state->paths)
        entries.push_back(entry_of(path));
    state->paths.clear();
    app::DropPlan plan = app::plan_drop(entries);
    if (plan.paths.empty()) {
        refuse(view, plan.refusal);
        return FALSE;  // WebKit finishes the drag as usual
    }
    auto token = platform::random_hex(kTokenBytes);
    if (!token) {
        refuse(view, app::drop_refusal(entries.front().name, app::DroppedKind::Unreadable));
        return FALSE;
    }
    const std::string walk = app::drop_walk_json(plan);
    state->tokens.begin(*token, std::move(plan.paths));

    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "accept", g_variant_new_string(app::drop_accept_type(*token).c_str()));
    g_variant_builder_add(&args, "{sv}", "x", g_variant_new_int32(x));
    g_variant_builder_add(&args, "{sv}", "y", g_variant_new_int32(y));
    g_variant_builder_add(&args, "{sv}", "walk", g_variant_new_string(walk.c_str()));
    run_in_drop_world(view, kDeliverScript, g_variant_builder_end(&args));
    return FALSE;
}

// Answers the chooser of the drop's own input with the paths recorded at the drop, once.
gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer user_data) {
    auto* state = static_cast<DropState*>(user_data);
    std::vector<std::string> types;
    if (const gchar* const* mime_types = webkit_file_chooser_request_get_mime_types(request))
        for (const gchar* const* type = mime_types; *type; ++type)
            types.emplace_back(*type);
    auto token = app::drop_token_of(types);
    if (!token) return FALSE;  // the page's own file input: the user's dialog
    auto paths = state->tokens.take(*token);
    if (!paths) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }
    std::vector<const gchar*> list;
    for (const std::string& path : *paths)
        list.push_back(path.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, list.data());
    return TRUE;
}

}  // namespace

void forward_file_drops(WebKitWebView* view) {
    DropState* state = std::make_unique<DropState>().release();  // owned by the view from here
    g_object_set_data_full(G_OBJECT(view), "tarsel-drop-state", state,
                           [](gpointer data) { std::unique_ptr<DropState>(static_cast<DropState*>(data)); });
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), state);
}

}  // namespace tarsel::shell
