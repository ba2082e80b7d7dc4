/*
 * Loads the WebView2 loader at run time and forwards calls to two functions looked up in it. The
 * constructor finds the program's folder, loads the DLL and stores both pointers; any failed step
 * leaves the rest null, and the later calls test their pointer before using it.
 */
#include "shell/webview2/runtime.hpp"

namespace tarsel::shell {
namespace {

std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A return equal to the buffer size means the path was cut off, so the buffer doubles
        // (260, then 520) until the result is shorter.
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.find_last_of(L"\\/");
    // Keeps the trailing slash, so a file name can be appended directly.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

WebView2Runtime::WebView2Runtime() {
    std::wstring folder = program_folder();
    if (folder.empty()) return;
    module_ = ::LoadLibraryExW((folder + L"WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_) return;
    create_ = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(::GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
    version_ = reinterpret_cast<VersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(module_, "GetAvailableCoreWebView2BrowserVersionString")));
}

WebView2Runtime::~WebView2Runtime() {
    if (module_) ::FreeLibrary(module_);
}

std::optional<std::wstring> WebView2Runtime::installed_version() const {
    if (!version_) return std::nullopt;
    LPWSTR text = nullptr;
    HRESULT hr = version_(nullptr, &text);
    std::optional<std::wstring> version;
    // Copied before the free below; an empty text counts as no runtime.
    if (SUCCEEDED(hr) && text && *text) version = std::wstring(text);
    if (text) ::CoTaskMemFree(text);
    return version;
}

HRESULT WebView2Runtime::create_environment(const std::wstring& user_data_folder,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    if (!create_) return E_NOINTERFACE;
    return create_(nullptr, user_data_folder.c_str(), nullptr, handler);
}

}  // namespace tarsel::shell
