#pragma once

#include "app/environment.hpp"

namespace tarsel::platform {

// Starts `xdg-open <url>` found on PATH, without a shell, and reaps it in the background.
class XdgLinkOpener final : public app::LinkOpener {
public:
    std::optional<app::Error> open(const std::string& url) override;
};

}  // namespace tarsel::platform
