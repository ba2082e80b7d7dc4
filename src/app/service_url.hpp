// Where the data service lives and how a request address is taken apart.
#pragma once

#include <cstdint>
#include <expected>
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
static_assert(!kServiceHost.empty(), "TARSEL_SERVICE_HOST must name a host");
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

// Why an address cannot be used.
enum class UrlProblem {
    NoSchemeSeparator,  // no "://"
    EmptyHost,
    BadPort,  // not a decimal number from 0 to 65535
};

// Splits a request address: scheme before the first "://", authority up to the next "/",
// port after the authority's last ":" (one "+" allowed before its digits).
std::expected<ServiceUrl, UrlProblem> parse_service_url(std::string_view url);

// Scheme, host and port alike: a request composed from the base still goes where the base points.
bool same_origin(const ServiceUrl& a, const ServiceUrl& b);

// The start-up check of TARSEL_API_BASE: an error naming the problem when the base it gives is not
// an address the exchanges can use (a blank or unset variable means the built-in base, which is).
std::optional<Error> check_api_base(const Environment& env);

}  // namespace tarsel::app
