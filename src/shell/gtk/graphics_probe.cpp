/*
 * Collects facts about the session and the graphics driver from environment variables, /proc and
 * /dev/dri, without opening a display or a device.
 */
#include "shell/gtk/graphics_probe.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tarsel::shell {

app::GraphicsFacts probe_graphics() {
    namespace fs = std::filesystem;
    app::GraphicsFacts facts{};
    facts.variable_set = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr;
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    // Either sign is enough: a session type of exactly "wayland", or a display name that is not
    // empty.
    facts.wayland = (session && std::string_view(session) == "wayland") || (wayland_display && *wayland_display);
    std::error_code ec;
    facts.nvidia_driver = fs::exists("/proc/driver/nvidia/version", ec);
    // A missing or unreadable /dev/dri sets ec, so the loop ends and gpu_render_node stays false.
    for (fs::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) facts.gpu_render_node = true;
    return facts;
}

}  // namespace tarsel::shell
