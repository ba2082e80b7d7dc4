// Stands in for rundll32 in the link opener's test: writes the arguments it was started with, as
// the C runtime's parser reads them, joined by "|", to the file named by TARSEL_LINK_RECORD.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <string>

#include "platform/windows/wide.hpp"

int main() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv) return 1;
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "|" : "") + tarsel::platform::to_utf8(argv[i]);
    ::LocalFree(argv);
    wchar_t path[MAX_PATH * 4] = {};
    if (!::GetEnvironmentVariableW(L"TARSEL_LINK_RECORD", path, MAX_PATH * 4)) return 1;
    // Written under a temporary name and moved into place, so the test never reads half a record.
    std::wstring temp = std::wstring(path) + L".part";
    HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    return ::MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
