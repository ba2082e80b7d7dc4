#include "platform/windows/link_opener.hpp"

#include <windows.h>

#include "platform/windows/system_error.hpp"
#include "platform/windows/wide.hpp"

namespace tarsel::platform {
namespace {

std::wstring system_rundll32() {
    wchar_t folder[MAX_PATH] = {};
    UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"rundll32.exe";
    return std::wstring(folder, n) + L"\\rundll32.exe";
}

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each is doubled and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');  // before the closing quote
    out += L'"';
    return out;
}

std::string escape_for_command_line(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '"') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

Rundll32LinkOpener::Rundll32LinkOpener(std::wstring program)
    : program_(program.empty() ? system_rundll32() : std::move(program)) {}

std::optional<app::Error> Rundll32LinkOpener::open(const std::string& url) {
    // rundll32 hands the rest of its command line to the handler as it stands, quotes included, so
    // the address must not be able to end its argument or add one: it goes as one bare token.
    std::optional<std::wstring> address = to_wide(escape_for_command_line(url));
    if (!address) return system_error(ERROR_NO_UNICODE_TRANSLATION);
    std::wstring command_line = quote_argument(program_) + L" url.dll,FileProtocolHandler " + quote_argument(*address);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program_.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return system_error(::GetLastError());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return std::nullopt;
}

}  // namespace tarsel::platform
