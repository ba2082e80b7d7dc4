#pragma once

#include "app/environment.hpp"

namespace tarsel::platform {

// Starts `xdg-open <url>` found on PATH, without a shell, and reaps it in the background.
class XdgLinkOpener final : public app::LinkOpener {
public:
    std::optional<std::string> open(const std::string& url) override;
};

}  // namespace tarsel::platform
