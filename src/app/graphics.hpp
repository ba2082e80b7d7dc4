// Whether the web view should leave WebKit's DMA-BUF renderer off.
#pragma once

namespace tarsel::app {

struct GraphicsFacts {
    bool variable_set;     // the user already chose through WEBKIT_DISABLE_DMABUF_RENDERER
    bool wayland;          // a Wayland session
    bool nvidia_driver;    // NVIDIA's proprietary kernel driver is loaded
    bool gpu_render_node;  // a /dev/dri/renderD* node is present
};

// Under X11 the DMA-BUF renderer leaves the view blank with NVIDIA's proprietary driver and
// where there is no GPU render node at all (virtual or remote displays).
inline bool should_disable_dmabuf_renderer(const GraphicsFacts& facts) {
    return !facts.variable_set && !facts.wayland && (facts.nvidia_driver || !facts.gpu_render_node);
}

}  // namespace tarsel::app
