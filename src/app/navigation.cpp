#include "app/navigation.hpp"

#include <string>

#include "app/config.hpp"
#include "app/exports.hpp"

namespace tarsel::app {

bool is_app_url(std::string_view url, std::string_view origin) {
    return url.starts_with(origin) && url.substr(origin.size()).starts_with('/');
}

NavigationVerdict decide_navigation(std::string_view url, NavigationKind kind, std::string_view origin) {
    // The page and the blob addresses it makes itself (its downloads) load in the view, never in a
    // second window, and never in the browser (an http origin would reach whatever serves it there).
    if (is_app_url(url, origin) || (url.starts_with("blob:") && is_app_url(url.substr(5), origin)))
        return kind == NavigationKind::NewWindow ? NavigationVerdict::Refuse : NavigationVerdict::Allow;
    if (kind != NavigationKind::Script && has_link_prefix(url)) return NavigationVerdict::OpenInBrowser;
    return NavigationVerdict::Refuse;
}

}  // namespace tarsel::app
