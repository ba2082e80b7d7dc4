// What the web view may load. The page lives on the app origin; nothing else is shown.
#pragma once

#include <string_view>

namespace tarsel::app {

bool is_app_url(std::string_view url);

enum class NavigationKind {
    Script,       // set by script, a redirect, a reload or anything not started by the user
    LinkClicked,  // the user activated a link or submitted a form
    NewWindow,    // target=_blank or window.open
};

enum class NavigationVerdict { Allow, OpenInBrowser, Refuse };

NavigationVerdict decide_navigation(std::string_view url, NavigationKind kind);

}  // namespace tarsel::app
