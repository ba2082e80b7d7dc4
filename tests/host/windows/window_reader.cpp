// Test helper under wine: waits for a top-level window with the given title, prints its title and
// the texts of its child controls as one JSON line (UTF-8), then presses its OK button.
// Usage: tarsel-window-reader <title> [seconds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/windows/wide.hpp"

namespace {

std::wstring text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

BOOL CALLBACK collect(HWND child, LPARAM list) {
    std::wstring text = text_of(child);
    if (!text.empty()) reinterpret_cast<std::vector<std::string>*>(list)->push_back(tarsel::platform::to_utf8(text));
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    int seconds = argc > 2 ? ::_wtoi(argv[2]) : 60;
    HWND window = nullptr;
    for (int i = 0; i < seconds * 10 && !window; ++i) {
        window = ::FindWindowW(nullptr, argv[1]);
        if (!window) ::Sleep(100);
    }
    if (!window) {
        std::puts("{\"found\":false}");
        return 1;
    }
    ::Sleep(300);  // let the dialog finish laying out its texts
    std::vector<std::string> texts;
    ::EnumChildWindows(window, collect, reinterpret_cast<LPARAM>(&texts));
    nlohmann::json out{{"found", true}, {"title", tarsel::platform::to_utf8(text_of(window))}, {"texts", texts}};
    std::puts(out.dump().c_str());
    std::fflush(stdout);
    ::PostMessageW(window, WM_COMMAND, IDOK, 0);
    return 0;
}
