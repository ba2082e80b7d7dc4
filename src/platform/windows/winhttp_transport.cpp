#include "platform/windows/winhttp_transport.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/windows/wide.hpp"

namespace tarsel::platform {
namespace {

using app::HttpReply;
using app::HttpRequest;

struct HandleCloser {
    void operator()(HINTERNET handle) const noexcept { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

constexpr int kMaxRedirects = 10;
constexpr DWORD kChunkBytes = 8192;

Handle open_session(const std::wstring& agent) {
    // The automatic type (the system's settings, proxy scripts included) is refused before Windows 8.1.
    for (DWORD access : {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}) {
        Handle session(WinHttpOpen(agent.c_str(), access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (session) return session;
    }
    return nullptr;
}

// TLS 1.2 or newer; systems that do not know TLS 1.3 refuse the pair. Never the system's default,
// which may still allow older versions.
bool require_modern_tls(HINTERNET session) {
    for (DWORD protocols : {WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3,
                            WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2}) {
        if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return true;
    }
    return false;
}

struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query
};

bool same_ascii_letters(std::wstring_view a, std::wstring_view b) {
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    return std::ranges::equal(a, b, [&](wchar_t x, wchar_t y) { return lower(x) == lower(y); });
}

bool same_origin(const Target& a, const Target& b) {
    return a.secure == b.secure && a.port == b.port && same_ascii_letters(a.host, b.host);
}

bool is_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<INTERNET_PORT> parse_port(std::wstring_view digits, INTERNET_PORT default_port) {
    if (digits.empty()) return default_port;
    unsigned value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - L'0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<INTERNET_PORT>(value);
}

// Where a Location value points: an absolute http or https address, or an absolute path on the
// same origin. Anything else (a relative reference, a host without a scheme, user information)
// is not followed: the redirect then ends the exchange.
std::optional<Target> resolve_location(const Target& from, std::wstring_view location) {
    location = location.substr(0, location.find(L'#'));  // a fragment is never sent
    if (location.starts_with(L'/')) {
        if (location.starts_with(L"//")) return std::nullopt;
        Target next = from;
        next.object = location;
        return next;
    }
    const std::size_t scheme_end = location.find(L"://");
    if (scheme_end == std::wstring_view::npos) return std::nullopt;
    Target next;
    const std::wstring_view scheme = location.substr(0, scheme_end);
    if (same_ascii_letters(scheme, L"https")) {
        next.secure = true;
    } else if (!same_ascii_letters(scheme, L"http")) {
        return std::nullopt;
    }
    const std::wstring_view rest = location.substr(scheme_end + 3);
    const std::size_t authority_end = rest.find_first_of(L"/?");
    const std::wstring_view authority = rest.substr(0, authority_end);
    if (authority.find(L'@') != std::wstring_view::npos) return std::nullopt;
    // A bracketed IPv6 literal keeps its brackets, as the request's own host does.
    const std::size_t host_end = authority.starts_with(L'[') ? authority.find(L']') + 1 : authority.rfind(L':');
    if (host_end == 0 || (host_end < authority.size() && authority[host_end] != L':')) return std::nullopt;
    next.host = authority.substr(0, host_end);
    if (next.host.empty()) return std::nullopt;
    const std::wstring_view port = host_end < authority.size() ? authority.substr(host_end + 1) : std::wstring_view();
    std::optional<INTERNET_PORT> number =
        parse_port(port, next.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    if (!number) return std::nullopt;
    next.port = *number;
    next.object = authority_end == std::wstring_view::npos ? L"/" : rest.substr(authority_end);
    if (next.object.starts_with(L'?')) next.object.insert(0, 1, L'/');
    return next;
}

bool names_header(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(line.substr(0, name.size()), name, [&](char x, char y) { return lower(x) == lower(y); });
}

// The header block less the bearer line away from its origin and the body's type once the body is dropped.
std::string hop_headers(std::string_view block, bool keep_authorization, bool keep_content_type) {
    std::string kept;
    while (!block.empty()) {
        const std::size_t end = block.find("\r\n");
        const std::size_t next = end == std::string_view::npos ? block.size() : end + 2;
        const std::string_view line = block.substr(0, end);
        if ((keep_authorization || !names_header(line, "Authorization")) &&
            (keep_content_type || !names_header(line, "Content-Type")))
            kept += block.substr(0, next);
        block.remove_prefix(next);
    }
    return kept;
}

DWORD query_status(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        status = 0;
    return status;
}

std::optional<std::wstring> query_location(HINTERNET request) {
    DWORD size = 0;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                            &size, WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// A read that fails (a stalled or dropped reply) ends the body; what came before it stands.
HttpReply read_reply(HINTERNET request, DWORD status, std::size_t max_body) {
    HttpReply reply;
    reply.status = status;
    std::array<char, kChunkBytes> chunk;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
        DWORD read = 0;
        if (!WinHttpReadData(request, chunk.data(), std::min(available, kChunkBytes), &read) || read == 0) break;
        if (read > max_body - reply.body.size()) {
            reply.result = HttpReply::Result::TooLarge;
            reply.body.clear();
            return reply;
        }
        reply.body.append(chunk.data(), read);
    }
    reply.result = HttpReply::Result::Replied;
    return reply;
}

}  // namespace

HttpReply WinHttpTransport::exchange(const HttpRequest& request) {
    const HttpReply failed;  // result Failed
    std::optional<std::wstring> agent = to_wide_name(request.user_agent);
    std::optional<std::wstring> host = to_wide_name(request.url.host);
    std::optional<std::wstring> object = to_wide_name(request.url.object);
    // Port 0 would make WinHTTP quietly use the scheme's default port.
    if (!agent || !host || !object || request.url.port == 0) return failed;
    if (request.body && request.body->size() > std::numeric_limits<DWORD>::max()) return failed;

    Handle session = open_session(*agent);
    if (!session || !require_modern_tls(session.get())) return failed;

    const Target origin{request.url.secure, std::move(*host), request.url.port, std::move(*object)};
    Target target = origin;
    std::string method = request.method;
    const std::string* body = request.body ? &*request.body : nullptr;
    for (int redirects = 0;; ++redirects) {
        std::optional<std::wstring> verb = to_wide_name(method);
        std::optional<std::wstring> headers =
            to_wide_name(hop_headers(request.header_block, same_origin(target, origin), body != nullptr));
        if (!verb || !headers) return failed;

        Handle connection(WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
        if (!connection) return failed;
        Handle hop(WinHttpOpenRequest(connection.get(), verb->c_str(), target.object.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      target.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!hop) return failed;
        // Redirects are followed below, where the scheme and the bearer line can be checked; no
        // cookies or authentication rounds either, so nothing is sent that the caller did not give.
        DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
        // The wait for the status and headers has a timeout of its own (90 s unless set).
        const app::ExchangeTimeouts& t = request.timeouts;
        DWORD headers_ms = static_cast<DWORD>(t.receive_ms);
        if (!WinHttpSetOption(hop.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
            !WinHttpSetTimeouts(hop.get(), t.resolve_ms, t.connect_ms, t.send_ms, t.receive_ms) ||
            !WinHttpSetOption(hop.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_ms, sizeof headers_ms))
            return failed;

        const DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
        void* data = length > 0 ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA;  // only read
        if (!WinHttpSendRequest(hop.get(), headers->empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers->c_str(),
                                static_cast<DWORD>(headers->size()), data, length, length, 0) ||
            !WinHttpReceiveResponse(hop.get(), nullptr))
            return failed;

        const DWORD status = query_status(hop.get());
        if (is_redirect(status)) {
            if (std::optional<std::wstring> location = query_location(hop.get())) {
                std::optional<Target> next =
                    redirects < kMaxRedirects ? resolve_location(target, *location) : std::nullopt;
                if (!next || (target.secure && !next->secure)) {
                    // Its body is not read, as for a redirect that is followed: it is never the service's answer.
                    HttpReply reply;
                    reply.result = HttpReply::Result::Replied;
                    reply.status = status;
                    return reply;
                }
                if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                    method = "GET";
                    body = nullptr;
                }
                target = std::move(*next);
                continue;
            }
        }
        return read_reply(hop.get(), status, request.max_body_bytes);
    }
}

}  // namespace tarsel::platform
