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

// The page is served from this origin only; "index.html" is its single document.
inline constexpr std::string_view kAppScheme = "tarsel";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "tarsel://app";
inline constexpr std::string_view kStartUrl = "tarsel://app/index.html";

}  // namespace tarsel::app
