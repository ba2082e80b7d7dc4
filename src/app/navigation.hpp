// What the web view may load. The page lives on the app origin; nothing else is shown.
#pragma once

#include <string_view>

#include "app/config.hpp"

namespace tarsel::app {

// `origin` is the shell's app origin (the GTK shell's own scheme by default).
bool is_app_url(std::string_view url, std::string_view origin = kAppOrigin);

enum class NavigationKind {
    Script,       // set by script, a redirect, a reload or anything not started by the user
    LinkClicked,  // the user activated a link or submitted a form
    NewWindow,    // target=_blank or window.open
};

enum class NavigationVerdict { Allow, OpenInBrowser, Refuse };

NavigationVerdict decide_navigation(std::string_view url, NavigationKind kind, std::string_view origin = kAppOrigin);

}  // namespace tarsel::app
