// The WebView2 loader (WebView2Loader.dll beside the program), loaded at run time: it finds the
// installed Evergreen runtime and creates the web view's environment.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "WebView2.h"

namespace tarsel::shell {

class WebView2Runtime {
public:
    // Loads the loader from the program's own folder only (never from the search path).
    WebView2Runtime();
    ~WebView2Runtime();
    WebView2Runtime(const WebView2Runtime&) = delete;
    WebView2Runtime& operator=(const WebView2Runtime&) = delete;

    bool loader_loaded() const { return create_ != nullptr && version_ != nullptr; }
    // The installed runtime's version; nullopt when there is none.
    std::optional<std::wstring> installed_version() const;
    HRESULT create_environment(const std::wstring& user_data_folder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
    using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    HMODULE module_ = nullptr;
    CreateFn create_ = nullptr;
    VersionFn version_ = nullptr;
};

}  // namespace tarsel::shell
