// The page's background on the window and on the web view from their first frame, so that the
// window never shows a light frame before the page has painted.
#pragma once

#include <windows.h>

#include "WebView2.h"

namespace tarsel::shell {

// The page's background as a Windows colour.
COLORREF page_background();

// The brush of the main window's class: what the window shows before the view covers it.
HBRUSH page_background_brush();

// The runtime takes the view's first background from WEBVIEW2_DEFAULT_BACKGROUND_COLOR when it
// makes the view; the controller's own setting comes only once the view exists, after its first
// frame. Set before the environment is created; a value the user set is left alone.
void announce_page_background();

// The view's background from here on (ICoreWebView2Controller2); a runtime without that interface
// keeps the one announced.
HRESULT paint_page_background(ICoreWebView2Controller* controller);

}  // namespace tarsel::shell
