// Fixed application configuration of the desktop edition.
#pragma once

#include <string_view>

namespace tarsel::app {

inline constexpr std::string_view kProductName = "TarselK线形态识别";
inline constexpr std::string_view kVersion = "0.1.2";
inline constexpr std::string_view kAppId = "com.velmora.klinepattern";
inline constexpr std::string_view kDescription = "TarselK线形态识别桌面版（本地离线 Tarsel Pattern）";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "TarselK线形态识别 · 本地离线 / 在线取数";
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
