// The Windows window shell: one window with a WebView2 view showing the embedded page, served
// from the program's own origin. Before anything is made it checks that the WebView2 runtime is
// installed; without it the user is told what is missing and where to get it.
#include <windows.h>
// After windows.h.
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/credential_store.hpp"
#include "app/errors.hpp"
#include "platform/platform.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/wide.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/background.hpp"
#include "shell/webview2/bridge.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/runtime.hpp"
#include "shell/webview2/serving.hpp"

namespace tarsel::shell {
namespace {

constexpr wchar_t kWindowClass[] = L"TarselKlineMainWindow";
// The exit status after the user was told that the runtime is missing.
constexpr int kMissingRuntimeExitCode = 3;
// The resource id of the program icon (resources.rc).
constexpr int kIconId = 1;

// Functions handed to the window's thread by the bridge's worker tasks.
constexpr UINT kRunOnWindowThread = WM_APP + 1;

// Lives on the stack of run_application. Its address sits in the window's user data and is
// captured by reference in the WebView2 callbacks, so it must not move or go away before the
// message loop has ended. The members fill up in stages: window, bridge, then environment,
// controller and view as the callbacks arrive. Code that can run earlier has to test them for
// null.
struct Shell {
    app::Services services;
    std::unique_ptr<WebView2Bridge> bridge;
    HWND window = nullptr;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    HRESULT failure = S_OK;
};

// Null until WM_NCCREATE has stored the pointer. Windows sends WM_GETMINMAXINFO before that, so a
// message handler may not count on a result.
Shell* shell_of(HWND window) {
    return reinterpret_cast<Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// USER_DEFAULT_SCREEN_DPI is 96, the DPI of 100 % scaling: 800 logical units at 144 DPI give 800 *
// 144 / 96 = 1200 pixels. MulDiv rounds to the nearest pixel and keeps the product in 64 bits.
int scaled(int logical, UINT dpi) {
    return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The outer size that gives the wanted client size at this DPI.
SIZE outer_size(int width, int height, UINT dpi) {
    RECT r{0, 0, scaled(width, dpi), scaled(height, dpi)};
    ::AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    // The adjustment moves left and top below zero to make room for the frame, so the size is the
    // difference of the edges and not right and bottom alone.
    return {r.right - r.left, r.bottom - r.top};
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Shell* shell = shell_of(window);
    switch (message) {
        case WM_NCCREATE: {
            // The creation parameter is the &shell that create_main_window passes to
            // CreateWindowExW. The case breaks instead of returning 0, because creation goes on
            // only if DefWindowProcW answers this message with TRUE.
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_GETMINMAXINFO: {
            // Works from the window's DPI and constants alone, since shell may still be null here.
            // The limit is an outer size, so it is the page's area that keeps the minimum.
            SIZE min = outer_size(app::kWindowMinWidth, app::kWindowMinHeight, ::GetDpiForWindow(window));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = {min.cx, min.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // Windows proposes a rectangle already scaled for the new DPI. Taking it leads to a
            // WM_SIZE, which in turn fits the view to the new client area.
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (shell && shell->controller) {
                RECT bounds;
                ::GetClientRect(window, &bounds);
                shell->controller->put_Bounds(bounds);
            }
            return 0;
        case kRunOnWindowThread: {
            // The lParam is the heap function released by the poster in run_application. Ownership
            // is taken before the call, so it is freed even if the call throws.
            std::unique_ptr<std::function<void()>> run(reinterpret_cast<std::function<void()>*>(lparam));
            (*run)();
            return 0;
        }
        case WM_DESTROY: {
            // Nothing more reaches this window: the bridge stops answering, and the functions its
            // workers handed over before are let go unrun.
            if (shell && shell->bridge) shell->bridge->close();
            // A pending message is the sole owner of its function, and Windows would drop the
            // message with the window without freeing it. The bridge is closed first so that
            // nothing new is queued behind this loop. The filter removes only kRunOnWindowThread
            // messages, and each temporary pointer deletes its function at once.
            MSG pending;
            while (::PeekMessageW(&pending, window, kRunOnWindowThread, kRunOnWindowThread, PM_REMOVE))
                std::unique_ptr<std::function<void()>>(reinterpret_cast<std::function<void()>*>(pending.lParam));
            if (shell && shell->controller) shell->controller->Close();
            ::PostQuitMessage(0);
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Returns null if either the class or the window cannot be made; run_application then reads the
// reason from GetLastError.
HWND create_main_window(HINSTANCE instance, Shell& shell) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = instance;
    type.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
    type.hIconSm =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = page_background_brush();
    type.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&type)) return nullptr;

    // Centred on the work area of the monitor the window opens on (the primary one).
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    // No window exists yet whose DPI could be asked, so the system's is used.
    UINT dpi = ::GetDpiForSystem();
    SIZE size = outer_size(app::kWindowWidth, app::kWindowHeight, dpi);
    const RECT& work = info.rcWork;
    // With a work area from 0 to 1920 and a window 1200 wide, x is (1920 - 1200) / 2 = 360. Adding
    // work.left and work.top keeps the window clear of a taskbar docked at the left or top. A
    // window larger than the work area sticks out equally on both sides.
    int x = work.left + ((work.right - work.left) - size.cx) / 2;
    int y = work.top + ((work.bottom - work.top) - size.cy) / 2;

    std::wstring title = platform::to_wide(app::kWindowTitle).value_or(L"");
    // Created without WS_VISIBLE: run_application shows it once the bridge is made.
    return ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, x, y, size.cx, size.cy, nullptr,
                             nullptr, instance, &shell);
}

// %LOCALAPPDATA%\TarselVadavPattern\WebView2: the program's own folder may not be writable.
std::wstring user_data_folder() {
    // The shell allocates this string, and the caller must free it whether or not the call
    // succeeds; CoTaskMemFree accepts null. If the folder cannot be found, the result is an empty
    // string.
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)))
        folder = std::wstring(local) + L"\\" + platform::to_wide(app::kConfigFolderName).value_or(L"") + L"\\WebView2";
    ::CoTaskMemFree(local);
    return folder;
}

// Called before the first Navigate, because WebView2 applies most changed settings from the next
// navigation on. If the settings cannot be read, the view keeps its defaults and the start goes
// on.
void configure(ICoreWebView2* view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(&settings))) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    // Browser keys such as F5 and Ctrl+P belong to a later settings interface. Where the runtime
    // does not offer it, this step is skipped and the keys stay active.
    if (auto settings3 = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3))
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

// A failure the user must hear of, in a message box titled with the product's name.
void tell_user(HWND owner, const app::Error& error) {
    // Text that cannot be converted becomes empty, so the box appears in any case. MessageBoxW
    // runs its own message loop: window_procedure can be entered again while the box is open.
    std::wstring text = platform::to_wide(app::describe(error)).value_or(L"");
    std::wstring title = platform::to_wide(app::kProductName).value_or(L"");
    ::MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The view could not be made after all (a damaged runtime, a user-data folder that cannot be
// written): said in words, then the window closes.
HRESULT give_up(Shell& shell, HRESULT result) {
    // A callback may report success and still bring no object; E_FAIL then stands in, so that
    // failure never holds a success code.
    shell.failure = FAILED(result) ? result : E_FAIL;
    app::Error error = app::Error::of(app::ErrorCode::NoWebView);
    // "0x", eight digits and the terminator take 11 of the 16 bytes; E_FAIL reads 0x80004005.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(shell.failure));
    error.detail = code;
    // The box is owned by the window, so it comes before DestroyWindow, whose WM_DESTROY posts the
    // quit message that ends the loop.
    tell_user(shell.window, error);
    ::DestroyWindow(shell.window);
    return S_OK;
}

// Last stage of the start. Settings and the app origin are in place before the navigation, which
// needs both.
HRESULT on_controller(Shell& shell, HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) return give_up(shell, result);
    shell.controller = controller;
    shell.controller->get_CoreWebView2(&shell.view);
    paint_page_background(controller);
    configure(shell.view.Get());
    serve_app_origin(shell.view.Get(), shell.environment.Get(), shell.services);

    // The bridge: its script before any page script, its messages answered on this thread.
    std::wstring script = platform::to_wide(shell.bridge->page_script()).value_or(L"");
    using Added = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
    // The page is loaded once the script is in place, so that the page always finds the bridge.
    HRESULT added = shell.view->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), Added::make([&shell](HRESULT result, LPCWSTR) {
                            if (FAILED(result)) return give_up(shell, result);
                            return shell.view->Navigate(app_start_url().c_str());
                        }).Get());
    // A call that fails at once never runs its callback, so the failure is handled here as well.
    if (FAILED(added)) return give_up(shell, added);
    using Received =
        Handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
                ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
    // The token is dropped because the handler stays for the life of the view. Navigation starts
    // in a callback that the message loop delivers later, so this handler is registered before the
    // page can send anything.
    EventRegistrationToken token;
    shell.view->add_WebMessageReceived(
        Received::make([&shell](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return shell.bridge->on_message(args);
        }).Get(),
        &token);
    // WM_SIZE skipped the view while there was no controller, so its first bounds are set here.
    RECT bounds;
    ::GetClientRect(shell.window, &bounds);
    shell.controller->put_Bounds(bounds);
    shell.controller->put_IsVisible(TRUE);
    return S_OK;
}

HRESULT on_environment(Shell& shell, HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) return give_up(shell, result);
    shell.environment = environment;
    using ControllerDone =
        Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
    return environment->CreateCoreWebView2Controller(
        shell.window, ControllerDone::make([&shell](HRESULT r, ICoreWebView2Controller* c) {
                          return on_controller(shell, r, c);
                      }).Get());
}

// The owner is null because this runs before any window is made.
void show_missing_runtime(bool loader_present) {
    tell_user(nullptr,
              app::Error::of(loader_present ? app::ErrorCode::NoWebViewRuntime : app::ErrorCode::NoWebViewLoader));
}

}  // namespace

// Makes the window and the bridge, then only asks for the environment. The rest happens in
// callbacks during the message loop: on_environment, on_controller, the bridge script, then the
// navigation. DPI awareness is set first because it has to precede every window, message boxes
// included.
std::expected<int, app::Error> run_application(const ShellOptions& options) {
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    WebView2Runtime runtime;
    // The version is asked for only when the loader is there. The exit code is returned as a
    // value, not an error, since the user has already been told.
    if (!runtime.loader_loaded() || !runtime.installed_version()) {
        show_missing_runtime(runtime.loader_loaded());
        return kMissingRuntimeExitCode;
    }
    // WebView2 needs a single-threaded apartment whose thread pumps messages; its callbacks arrive
    // on this thread.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return std::unexpected(app::Error::of(app::ErrorCode::NoWebView));

    auto key = platform::random_hex(32);
    if (!key) {
        app::Error error = app::Error::of(app::ErrorCode::NoRandomKey);
        error.os = key.error();
        return std::unexpected(error);
    }

    Shell shell;
    shell.services = options.services;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    shell.window = create_main_window(instance, shell);
    if (!shell.window) return std::unexpected(platform::system_error(::GetLastError()));
    // Copied so that the hand-over function below, called from worker threads, captures the handle
    // by value and does not read shell.
    HWND window = shell.window;
    shell.bridge = std::make_unique<WebView2Bridge>(
        std::make_shared<app::CommandHandler>(options.services), std::move(*key), app_origin(), options.worker_threads,
        [&shell](const std::wstring& json) {
            // Null before on_controller and again after the loop; a reply at such a time is
            // dropped.
            if (shell.view) shell.view->PostWebMessageAsJson(json.c_str());
        },
        [window](std::function<void()> run) {
            // A message can carry only a pointer, so the function moves to the heap. release()
            // merely forgets the pointer, which is fine even if the window's thread has already
            // run and deleted the function.
            auto owned = std::make_unique<std::function<void()>>(std::move(run));
            // Once the window is gone the message is refused and the reply goes with the function.
            if (::PostMessageW(window, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
        });
    ::ShowWindow(shell.window, SW_SHOWNORMAL);
    ::UpdateWindow(shell.window);

    announce_page_background();
    using EnvironmentDone =
        Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
    HRESULT started = runtime.create_environment(
        user_data_folder(), EnvironmentDone::make([&shell](HRESULT r, ICoreWebView2Environment* e) {
                                return on_environment(shell, r, e);
                            }).Get());
    if (FAILED(started)) give_up(shell, started);

    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // COM objects must be released before CoUninitialize, and the destructor of shell would run
    // only after it. The view goes before the bridge, so a late reply finds it null.
    shell.view.Reset();
    shell.controller.Reset();
    shell.bridge.reset();
    shell.environment.Reset();
    ::CoUninitialize();
    return static_cast<int>(message.wParam);
}

}  // namespace tarsel::shell
