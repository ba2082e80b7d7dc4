/*
 * Converts text at the border to the Windows API, strictly on the way in and without loss on the
 * way out.
 */
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <climits>

#include "app/text.hpp"

namespace tarsel::platform {

std::optional<std::wstring> to_wide(std::string_view utf8) {
    // MultiByteToWideChar treats a zero length as an error, so empty text is answered here.
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > INT_MAX) return std::nullopt;
    const int in = static_cast<int>(utf8.size());
    // The first call only measures. The explicit length means no terminating NUL is counted.
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, out.data(), n) != n) return std::nullopt;
    return out;
}

std::optional<std::wstring> to_wide_name(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
    return to_wide(utf8);
}

std::string to_utf8(std::wstring_view wide) {
    std::string out;
    // Three bytes per unit is the upper bound: a surrogate pair needs four for its two units.
    out.reserve(wide.size() * 3);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t unit = static_cast<char16_t>(wide[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
            char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i then
                // skips the low half.
                app::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        app::append_utf8(out, unit);  // a lone surrogate stays itself, and reads as invalid UTF-8
    }
    return out;
}

}  // namespace tarsel::platform
