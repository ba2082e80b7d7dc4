/*
 * Turns a Windows error code into the application's error forms. os_error joins the class from
 * classify, the number and the system's text; system_error and error_text both wrap its result, so
 * a code is classified the same way wherever it is reported.
 */
#include "platform/windows/system_error.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace tarsel::platform {
namespace {

app::OsFailure classify(unsigned long code) {
    using app::OsFailure;
    switch (code) {
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return OsFailure::NameTooLong;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return OsFailure::NoSpace;
        case ERROR_ACCESS_DENIED:
        // A file held open by another process counts as denied access, like missing rights.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD:
            return OsFailure::PermissionDenied;
        case ERROR_WRITE_PROTECT:
            return OsFailure::ReadOnlyFileSystem;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return OsFailure::NotFound;
        // make_directories returns this code itself when a file blocks a folder.
        case ERROR_DIRECTORY:
            return OsFailure::NotADirectory;
        default:
            return OsFailure::Other;
    }
}

}  // namespace

std::string system_message(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own allocation, hence the address
    // and the cast; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1
    // alone, as no arguments are passed. A code without a message gives empty text.
    DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    // The system's messages end in a line break (and often a full stop before it).
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return to_utf8(text);
}

app::OsError os_error(unsigned long code) {
    return {classify(code), static_cast<int>(code), system_message(code)};
}

app::Error system_error(unsigned long code) {
    return app::Error::system(os_error(code));
}

std::string error_text(unsigned long code) {
    return app::describe(os_error(code));
}

}  // namespace tarsel::platform
