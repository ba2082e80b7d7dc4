// Where the data service lives and how a request address is taken apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/environment.hpp"

namespace tarsel::app {

#ifndef TARSEL_SERVICE_HOST
#define TARSEL_SERVICE_HOST "data.tarselvadav.com"
#endif

// The data service's host name, fixed when the program is built.
inline constexpr std::string_view kServiceHost = TARSEL_SERVICE_HOST;
inline constexpr std::string_view kApiBaseVariable = "TARSEL_API_BASE";

// TARSEL_API_BASE when it holds valid text that is not blank (used as it is, not trimmed),
// else "https://<service host>/api/v1"; every trailing "/" removed.
std::string api_base(const Environment& env);

struct ServiceUrl {
    bool secure = false;  // the scheme is "https", any letter case
    std::string host;
    std::uint16_t port = 0;
    std::string object;  // path and query, always beginning with "/"

    bool operator==(const ServiceUrl&) const = default;
};

// Splits a request address: scheme before the first "://", authority up to the next "/",
// port after the authority's last ":". nullopt when the address cannot be used: no "://",
// an empty host, or a port that is not a decimal number from 0 to 65535 (one "+" allowed).
std::optional<ServiceUrl> parse_service_url(std::string_view url);

}  // namespace tarsel::app
