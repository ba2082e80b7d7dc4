#include "app/service_url.hpp"

#include "app/text.hpp"

namespace tarsel::app {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked at each digit, so the value never exceeds 655359 and a long run of digits cannot
        // wrap round to a valid port.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string api_base(const Environment& env) {
    std::string base;
    std::optional<std::string> value = env.get(kApiBaseVariable);
    if (value && is_valid_utf8(*value) && !trim_unicode_space(*value).empty()) {
        base = std::move(*value);
    } else {
        base = "https://" + std::string(kServiceHost) + "/api/v1";
    }
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::expected<ServiceUrl, UrlProblem> parse_service_url(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::unexpected(UrlProblem::NoSchemeSeparator);

    ServiceUrl out;
    out.secure = equals_ignoring_ascii_case(url.substr(0, scheme_end), "https");

    std::string_view rest = url.substr(scheme_end + 3);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    out.object = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

    std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        out.host = std::string(authority);
        out.port = out.secure ? 443 : 80;
    } else {
        out.host = std::string(authority.substr(0, colon));
        std::optional<std::uint16_t> port = parse_port(authority.substr(colon + 1));
        if (!port) return std::unexpected(UrlProblem::BadPort);
        out.port = *port;
    }
    if (out.host.empty()) return std::unexpected(UrlProblem::EmptyHost);
    return out;
}

bool same_origin(const ServiceUrl& a, const ServiceUrl& b) {
    return a.secure == b.secure && a.host == b.host && a.port == b.port;
}

std::optional<Error> check_api_base(const Environment& env) {
    std::expected<ServiceUrl, UrlProblem> base = parse_service_url(api_base(env));
    if (base) return std::nullopt;
    std::string value = env.get(kApiBaseVariable).value_or(std::string());
    // The problem is named from the value as set: "http://" lost its host, not its "://", to the
    // trailing "/" being removed.
    std::expected<ServiceUrl, UrlProblem> as_set = parse_service_url(value);
    ErrorCode code = ErrorCode::ApiBaseWithoutScheme;
    switch (as_set ? base.error() : as_set.error()) {
        case UrlProblem::NoSchemeSeparator:
            break;
        case UrlProblem::EmptyHost:
            code = ErrorCode::ApiBaseWithoutHost;
            break;
        case UrlProblem::BadPort:
            code = ErrorCode::ApiBaseBadPort;
            break;
    }
    Error error = Error::of(code);
    error.key = std::string(kApiBaseVariable);
    error.detail = std::move(value);
    return error;
}

}  // namespace tarsel::app
