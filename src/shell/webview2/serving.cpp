/*
 * Answers the web view's requests for the program's origin from memory and decides where
 * navigation may go. serve_app_origin registers the handlers once per view; after that the events
 * drive everything. A resource request runs through respond_to and is wrapped into a web view
 * response, while navigation and new-window events share decide, which gets a verdict and lets
 * apply carry it out.
 */
#include "shell/webview2/serving.hpp"

#include <shlwapi.h>

#include "app/navigation.hpp"
#include "platform/windows/wide.hpp"
#include "shell/assets.hpp"
#include "shell/webview2/com.hpp"

namespace tarsel::shell {
namespace {

bool on_app_origin(std::wstring_view uri) {
    return app::is_app_url(platform::to_utf8(uri), app_origin());
}

// Cancels what may not load in the view; a link the user clicked goes to the default browser.
void apply(app::NavigationVerdict verdict, const std::string& url, const app::Services& services, auto&& cancel) {
    if (verdict == app::NavigationVerdict::Allow) return;
    // Refusing comes first and covers both remaining verdicts; only OpenInBrowser goes on to hand
    // over the address, and without a links service the click simply ends here.
    cancel();
    if (verdict == app::NavigationVerdict::OpenInBrowser && services.links) (void)services.links->open(url);
}

std::wstring uri_of_request(ICoreWebView2WebResourceRequest* request) {
    CoText uri;
    if (!request || FAILED(request->get_Uri(uri.out()))) return {};
    return uri.value();
}

}  // namespace

std::string app_origin() {
    return platform::to_utf8(kAppOriginW);
}

std::wstring app_start_url() {
    return std::wstring(kAppOriginW) + L"/index.html";
}

app::NavigationVerdict navigation_verdict(std::wstring_view uri, bool user_initiated, bool new_window) {
    // new_window is tested first, so a request with both flags set counts as NewWindow, not
    // LinkClicked.
    app::NavigationKind kind = new_window       ? app::NavigationKind::NewWindow
                               : user_initiated ? app::NavigationKind::LinkClicked
                                                : app::NavigationKind::Script;
    return app::decide_navigation(platform::to_utf8(uri), kind, app_origin());
}

// Starts from the 404 defaults and fills in the 200 answer only once a page is found, so both
// early returns give "Not Found".
AppResponse respond_to(std::wstring_view uri) {
    AppResponse response;
    if (!on_app_origin(uri)) return response;
    std::wstring_view path = uri.substr(kAppOriginW.size());
    path = path.substr(0, path.find_first_of(L"?#"));
    std::optional<std::string> page = page_asset(platform::to_utf8(path));
    if (!page) return response;
    response.status = 200;
    response.reason = L"OK";
    response.headers = L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store";
    response.body = std::move(*page);
    return response;
}

HRESULT answer_resource_request(ICoreWebView2Environment* environment,
                                ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    args->get_Request(&request);
    AppResponse answer = respond_to(uri_of_request(request.Get()));
    ComPtr<IStream> body;
    // SHCreateMemStream copies the bytes, so the stream does not depend on answer.body. Attach
    // takes over the reference it returns without adding another, which would leak the stream.
    body.Attach(
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment->CreateWebResourceResponse(body.Get(), answer.status, answer.reason.c_str(),
                                                        answer.headers.c_str(), &response);
    if (FAILED(hr)) return hr;
    return args->put_Response(response.Get());
}

// Both navigation events carry the address and whether the user started it.
template <class Args>
HRESULT decide(Args* args, bool new_window, const app::Services& services, auto&& refuse) {
    CoText uri;
    args->get_Uri(uri.out());
    // Starts as FALSE so that a failed read counts as a script's navigation, not as a user's
    // click.
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    apply(navigation_verdict(uri.value(), user, new_window), platform::to_utf8(uri.value()), services, refuse);
    return S_OK;
}

HRESULT guard_navigation(ICoreWebView2NavigationStartingEventArgs* args, const app::Services& services) {
    return decide(args, false, services, [&] { args->put_Cancel(TRUE); });
}

HRESULT refuse_new_window(ICoreWebView2NewWindowRequestedEventArgs* args, const app::Services& services) {
    // Never a second window: handled here whatever the verdict.
    return decide(args, true, services, [&] { args->put_Handled(TRUE); });
}

void serve_app_origin(ICoreWebView2* view, ICoreWebView2Environment* environment, app::Services services) {
    // The event is raised only for addresses matching a registered filter; this one covers every
    // path below the origin.
    std::wstring filter = std::wstring(kAppOriginW) + L"/*";
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

    // The handler captures this counted pointer, which keeps the environment alive for as long as
    // requests can arrive.
    ComPtr<ICoreWebView2Environment> env(environment);
    using Requested =
        Handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
                ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
    EventRegistrationToken token;
    // The temporary pointer from make drops its reference at the end of the statement; the view
    // holds its own, so the handler lives on.
    view->add_WebResourceRequested(
        Requested::make([env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return answer_resource_request(env.Get(), args);
        }).Get(),
        &token);

    using Starting =
        Handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
                ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
    // One handler object serves both top-level and frame navigations, so the same rules apply
    // inside frames. It holds services by value because it runs long after this function has
    // returned.
    auto guard = Starting::make([services](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return guard_navigation(args, services);
    });
    view->add_NavigationStarting(guard.Get(), &token);
    view->add_FrameNavigationStarting(guard.Get(), &token);

    using NewWindow =
        Handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
                ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
    view->add_NewWindowRequested(
        NewWindow::make([services](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return refuse_new_window(args, services);
        }).Get(),
        &token);
}

}  // namespace tarsel::shell
