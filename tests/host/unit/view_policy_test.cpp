/*
 * Checks two decision functions by table: where a navigation may go, and whether the DMA-BUF
 * renderer is switched off. Each test walks its rows, calls the function with a row's input and
 * compares the answer with the row's last column. No window or view is needed, because the
 * functions take a URL with its kind, or a filled-in struct of facts.
 */
#include <gtest/gtest.h>

#include "app/navigation.hpp"

namespace {

using namespace tarsel::app;
using K = NavigationKind;
using V = NavigationVerdict;

TEST(Navigation, ViewStaysOnTheAppOriginAndUserLinksGoToTheBrowser) {
    struct Case {
        const char* url;
        K kind;
        V verdict;
    };
    const Case cases[] = {
        {"tarsel://app/index.html", K::Script, V::Allow},
        {"tarsel://app/index.html#x", K::LinkClicked, V::Allow},
        {"blob:tarsel://app/4b1c-77", K::LinkClicked, V::Allow},  // the page's own downloads
        {"tarsel://app.evil/index.html", K::Script, V::Refuse},
        {"tarsel://apps/index.html", K::Script, V::Refuse},
        {"tarsel://app", K::Script, V::Refuse},
        {"blob:https://evil.example/1", K::LinkClicked, V::Refuse},
        {"https://example.com/", K::Script, V::Refuse},  // script-driven: never shown, never opened
        {"http://127.0.0.1:8080/", K::Script, V::Refuse},
        {"https://example.com/", K::LinkClicked, V::OpenInBrowser},
        {"http://example.com/", K::NewWindow, V::OpenInBrowser},
        {"tarsel://app/index.html", K::NewWindow, V::Refuse},  // no second window, not even of ours
        {"file:///etc/passwd", K::LinkClicked, V::Refuse},
        {"data:text/html,<script>1</script>", K::Script, V::Refuse},
        {"about:blank", K::Script, V::Refuse},
        {"javascript:alert(1)", K::LinkClicked, V::Refuse},
        {"HTTPS://example.com/", K::LinkClicked, V::Refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decide_navigation(c.url, c.kind), c.verdict) << c.url;
}

}  // namespace

#include "app/graphics.hpp"

namespace {

TEST(Renderer, DmaBufOffUnderX11WithoutAUsableGpuUnlessTheUserChose) {
    using tarsel::app::GraphicsFacts;
    struct Case {
        GraphicsFacts facts;
        bool disable;
    };
    // Under X11 the NVIDIA driver is enough to switch it off even with a render node (first row),
    // and so is a missing node without that driver (second row). A variable already set, or
    // Wayland, outweighs both.
    const Case cases[] = {
        {{.variable_set = false, .wayland = false, .nvidia_driver = true, .gpu_render_node = true}, true},
        {{.variable_set = false, .wayland = false, .nvidia_driver = false, .gpu_render_node = false}, true},
        {{.variable_set = false, .wayland = false, .nvidia_driver = false, .gpu_render_node = true}, false},
        {{.variable_set = true, .wayland = false, .nvidia_driver = true, .gpu_render_node = false}, false},
        {{.variable_set = false, .wayland = true, .nvidia_driver = true, .gpu_render_node = false}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tarsel::app::should_disable_dmabuf_renderer(c.facts), c.disable);
}

}  // namespace
