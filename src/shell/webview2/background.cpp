/*
 * Turns the one configured page colour into the forms that Windows and WebView2 take: a COLORREF,
 * a brush, an environment variable and a controller property.
 */
#include "shell/webview2/background.hpp"

#include <cstdio>

#include "app/config.hpp"
#include "shell/webview2/com.hpp"

namespace tarsel::shell {

COLORREF page_background() {
    return RGB(app::kPageBackground.red, app::kPageBackground.green, app::kPageBackground.blue);
}

// Each call creates a new brush, which the caller must hand to an owner or delete.
HBRUSH page_background_brush() {
    return ::CreateSolidBrush(page_background());
}

void announce_page_background() {
    constexpr wchar_t kVariable[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
    // With no buffer the call returns the length needed, so 0 means that the variable is not set.
    if (::GetEnvironmentVariableW(kVariable, nullptr, 0) > 0) return;
    wchar_t value[16];
    // Opaque alpha first, then two hex digits per channel: 16, 24, 32 gives FF101820.
    std::swprintf(value, 16, L"FF%02X%02X%02X", app::kPageBackground.red, app::kPageBackground.green,
                  app::kPageBackground.blue);
    ::SetEnvironmentVariableW(kVariable, value);
}

HRESULT paint_page_background(ICoreWebView2Controller* controller) {
    auto controller2 = query<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2);
    if (!controller2) return E_NOINTERFACE;
    return controller2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, app::kPageBackground.red, app::kPageBackground.green, app::kPageBackground.blue});
}

}  // namespace tarsel::shell
