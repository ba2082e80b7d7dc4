#include "platform/windows/process_environment.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace tarsel::platform {

std::optional<std::string> WindowsEnvironment::get(std::string_view name) const {
    std::optional<std::wstring> wide_name = to_wide_name(name);
    if (!wide_name || wide_name->empty()) return std::nullopt;
    std::wstring value(64, L'\0');
    for (;;) {
        // An empty variable also returns 0; only the error code tells it from an unset one.
        ::SetLastError(ERROR_SUCCESS);
        DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return to_utf8(value);
        }
        value.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
}

}  // namespace tarsel::platform
