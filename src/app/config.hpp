// Fixed application configuration of the desktop edition.
#pragma once

#include <string_view>

#include "app/identity.hpp"  // product name, version, app id, description: from CMake's project()

namespace tarsel::app {

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 880;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 620;

// The page's background (--bg in its style sheet): the window and the view show it from their first
// frame, before the page has painted, so that no light frame comes first.
struct Rgb {
    unsigned char red, green, blue;
};
inline constexpr Rgb kPageBackground{0x0e, 0x13, 0x17};

// The page's language, given to the view as its preferred language: what the view formats or names
// by itself (navigator.language, the default locale of Intl) follows the page, not the desktop's locale.
inline constexpr std::string_view kPageLanguage = "zh-CN";

// The page is served from this origin only; "index.html" is its single document.
inline constexpr std::string_view kAppScheme = "tarsel";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "tarsel://app";
inline constexpr std::string_view kStartUrl = "tarsel://app/index.html";

}  // namespace tarsel::app
