// The data service exchange over WinHTTP: a fresh session and connection per call, the system's
// proxy settings, certificate checks always on, TLS 1.2 or newer, redirects followed by hand so
// that none goes from https to http and the bearer line never reaches another origin.
#pragma once

#include "app/service_call.hpp"

namespace tarsel::platform {

class WinHttpTransport final : public app::Transport {
public:
    app::HttpReply exchange(const app::HttpRequest& request) override;
};

}  // namespace tarsel::platform
