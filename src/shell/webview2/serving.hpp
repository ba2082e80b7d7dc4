// The program's own origin in the web view: the embedded page answered from memory, every other
// address refused, and navigation kept on the origin.
#pragma once

#include <string>
#include <string_view>

#include "WebView2.h"
#include "app/navigation.hpp"
#include "app/services.hpp"

namespace tarsel::shell {

// Plain http under a name of this machine's own (".localhost" never leaves the machine); every
// request to it is answered by the program, so nothing is fetched from anywhere.
inline constexpr std::wstring_view kAppOriginW = L"http://tarsel.localhost";

std::string app_origin();
std::wstring app_start_url();

// What happens to a navigation: Allow on the origin, OpenInBrowser for an http/https link the user
// clicked (or a new window they asked for), Refuse otherwise.
app::NavigationVerdict navigation_verdict(std::wstring_view uri, bool user_initiated, bool new_window);

// What the program answers for an address of its origin.
struct AppResponse {
    int status = 404;
    std::wstring reason = L"Not Found";
    std::wstring headers;
    std::string body;
};
AppResponse respond_to(std::wstring_view uri);

// The three events, each answered from the functions above.
HRESULT answer_resource_request(ICoreWebView2Environment* environment,
                                ICoreWebView2WebResourceRequestedEventArgs* args);
HRESULT guard_navigation(ICoreWebView2NavigationStartingEventArgs* args, const app::Services& services);
HRESULT refuse_new_window(ICoreWebView2NewWindowRequestedEventArgs* args, const app::Services& services);

// Serves the origin from the embedded page and keeps the view on it: other top-level and frame
// navigations are cancelled, new windows never open in the program (http/https links the user
// clicks go to the default browser).
void serve_app_origin(ICoreWebView2* view, ICoreWebView2Environment* environment, app::Services services);

}  // namespace tarsel::shell
