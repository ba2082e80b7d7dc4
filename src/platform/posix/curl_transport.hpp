// The data service exchange over libcurl: a fresh handle and connection per call, HTTP/1.1,
// certificate and host-name checks always on, TLS 1.2 or newer, proxies from the usual
// environment variables, redirects followed but never from https to http.
#pragma once

#include <atomic>
#include <string>

#include "app/service_call.hpp"

namespace tarsel::platform {

struct CurlTransportOptions {
    // A certificate bundle to trust instead of the system's (tests with their own authority).
    std::string ca_file;
};

class CurlTransport final : public app::Transport {
public:
    explicit CurlTransport(CurlTransportOptions options = {});
    app::HttpReply exchange(const app::HttpRequest& request) override;
    void abandon() override { abandoned_ = true; }

private:
    CurlTransportOptions options_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace tarsel::platform
