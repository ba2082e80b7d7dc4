// X11 helper for the end-to-end tests.
//   xtool close <window-id>     asks the window to close, as a window manager's close button does
//   xtool drag-source <file>... shows a 120x120 window at the top left corner that drags the files
//                               as text/uri-list (a file manager's drag); prints "ready"
//   xtool frames <title>        prints "ready", waits for a top-level window with this title to be
//                               mapped, then reads the screen under it as fast as it can until a line
//                               (or the end) comes on stdin: one JSON line per frame with the time
//                               since the map, the share of light pixels (luma above 0.6), the mean
//                               luma and the most common colour
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Returns 2 when no display can be opened and 0 once the message is sent, whether or not the
// window then closes. The id is parsed with base 0, so both decimal and 0x-prefixed hex work.
int close_window(const char* id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    Window window = std::strtoul(id, nullptr, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib read the payload as the longs in data.l: the protocol atom first, then
    // a timestamp.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

// Filled by drag_source before the main loop starts and only read afterwards, so the pointers
// on_drag_data_get takes into these strings stay valid.
std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<const gchar*> uris;
    for (const std::string& uri : g_uris)
        uris.push_back(uri.c_str());
    // GTK finds the end of the list by this null entry, as no count is passed.
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris.data()));
}

// Runs until the window is destroyed, then returns 0. The paths must be absolute:
// g_filename_to_uri gives null for a relative one, and the function returns 2 before any window is
// shown.
int drag_source(int count, char** files) {
    gtk_init(nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        gchar* uri = g_filename_to_uri(files[i], nullptr, nullptr);
        if (!uri) return 2;
        g_uris.emplace_back(uri);
        g_free(uri);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    // The event box has an X window of its own, so it receives the button presses that start a
    // drag.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::puts("ready");
                         // Stdout is block-buffered on a pipe, so without the flush a waiting test
                         // would not see the line.
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// Gives an empty string when the property is missing or is not UTF8_STRING. The length 1024 counts
// 32-bit units, so at most 4096 bytes of title are read.
std::string window_title(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// The zero timeout makes this return at once, so it can be asked between frames. Nothing is read
// from stdin; a closed pipe also counts, since poll reports the hang-up.
bool stop_asked() {
    pollfd in{0, POLLIN, 0};
    return poll(&in, 1, 0) > 0;
}

// Both light and luma run from 0 to 1; common is a raw pixel value with only its colour bits kept.
struct Frame {
    double light = 0, luma = 0;
    unsigned long common = 0;
};

// Every fourth pixel of every fourth row: a light background fills the window, so this sees it.
Frame measure(XImage* image) {
    Frame frame;
    std::unordered_map<unsigned long, long> colours;
    colours.reserve(4096);
    long n = 0, light = 0;
    double sum = 0;
    const bool packed = image->bits_per_pixel == 32;
    for (int y = 0; y < image->height; y += 4) {
        const auto* row = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
        for (int x = 0; x < image->width; x += 4) {
            unsigned long pixel = packed ? row[x] : XGetPixel(image, x, y);
            // The mask isolates the channel and the count of trailing zeros shifts it down: a red
            // mask of 0xff0000 shifts by 16. Dividing by 255 expects eight bits per channel.
            double r = static_cast<double>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask)) / 255;
            double g = static_cast<double>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask)) / 255;
            double b = static_cast<double>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask)) / 255;
            double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            sum += luma;
            // Pure green has luma 0.7152 and counts as light; pure red, at 0.2126, does not.
            if (luma > 0.6) ++light;
            // Bits outside the three masks are dropped, so padding or alpha cannot split one
            // colour into several entries.
            ++colours[pixel & (image->red_mask | image->green_mask | image->blue_mask)];
            ++n;
        }
    }
    frame.light = n ? static_cast<double>(light) / n : 0;
    frame.luma = n ? sum / n : 0;
    long best = -1;
    for (auto [colour, count] : colours)
        if (count > best) best = count, frame.common = colour;
    return frame;
}

int frames(const char* title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    // The server must have the event selection in place before "ready" is printed, or a window
    // mapped right after it could be missed.
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);
    Window window = 0;
    while (!window) {
        XEvent event;
        XNextEvent(display, &event);
        // The title is read once, at the map event, so it must already be set by then. Stdin is
        // not looked at during this wait.
        if (event.type == MapNotify && window_title(display, event.xmap.window) == title) window = event.xmap.window;
    }
    auto mapped = std::chrono::steady_clock::now();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 2;
    // Read through shared memory: a copy over the socket would take most of a frame.
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                                    DefaultDepth(display, DefaultScreen(display)), ZPixmap, nullptr, &shm,
                                    attributes.width, attributes.height);
    if (!image) return 2;
    shm.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    // Marked for removal while still attached, the segment disappears with its last user, even if
    // this process is killed. Linux still lets the X server attach it by id afterwards.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    XShmAttach(display, &shm);
    while (!stop_asked()) {
        int x = 0, y = 0;
        Window child;
        // The position is looked up again for each frame, so a moved window is followed; the size
        // stays as it was after the map.
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
        if (!XShmGetImage(display, root, image, x, y, AllPlanes)) break;
        Frame frame = measure(image);
        // Taken after the capture and the measuring, so the time in milliseconds includes both.
        double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mapped).count();
        std::printf("{\"t\":%.1f,\"light\":%.4f,\"luma\":%.4f,\"common\":\"#%06lx\"}\n", t, frame.light, frame.luma,
                    frame.common);
        std::fflush(stdout);
    }
    XShmDetach(display, &shm);
    XDestroyImage(image);
    // Destroying a shared-memory image leaves its pixels attached, so they are detached here,
    // through shm because image is already freed.
    shmdt(shm.shmaddr);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(argv[2]);
    // For "xtool drag-source a b" argc is 4, so two files are passed, starting at argv[2].
    if (argc >= 3 && std::strcmp(argv[1], "drag-source") == 0) return drag_source(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "frames") == 0) return frames(argv[2]);
    std::fprintf(stderr, "usage: xtool close <window-id> | drag-source <file>... | frames <title>\n");
    return 2;
}
