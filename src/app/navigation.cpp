#include "app/navigation.hpp"

#include <string>

#include "app/config.hpp"
#include "app/exports.hpp"

namespace tarsel::app {

bool is_app_url(std::string_view url) {
    static const std::string prefix = std::string(kAppOrigin) + "/";
    return url.starts_with(prefix);
}

NavigationVerdict decide_navigation(std::string_view url, NavigationKind kind) {
    if (kind != NavigationKind::NewWindow) {
        if (is_app_url(url)) return NavigationVerdict::Allow;
        // Blob addresses made by the page itself (its downloads).
        static const std::string app_blob = "blob:" + std::string(kAppOrigin) + "/";
        if (url.starts_with(app_blob)) return NavigationVerdict::Allow;
    }
    if (kind != NavigationKind::Script && has_link_prefix(url)) return NavigationVerdict::OpenInBrowser;
    return NavigationVerdict::Refuse;
}

}  // namespace tarsel::app
