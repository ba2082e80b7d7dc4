// One exchange with the data service: JSON in, JSON out, every failure turned into a reply envelope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/environment.hpp"
#include "app/service_url.hpp"
#include "app/text.hpp"

namespace tarsel::app {

using Json = nlohmann::json;

inline constexpr std::string_view kUserAgent = "TarselVadavPattern/0.1.2";
inline constexpr std::string_view kClientVersion = "desktop/0.1.2";

// Milliseconds allowed to each phase of an exchange; the caller sets the receive timeout.
struct ExchangeTimeouts {
    int resolve_ms = 5000;
    int connect_ms = 5000;
    int send_ms = 10000;
    int receive_ms = 10000;
};

// A reply body past this size is treated as unreadable, so a broken server cannot exhaust memory.
inline constexpr std::size_t kMaxReplyBytes = 64u << 20;

struct HttpRequest {
    std::string method;  // passed on unchanged
    ServiceUrl url;
    std::string user_agent;
    std::string header_block;  // the request header lines, each ending in CR LF, in order
    std::optional<std::string> body;
    ExchangeTimeouts timeouts;
    std::size_t max_body_bytes = kMaxReplyBytes;
};

struct HttpReply {
    enum class Result {
        Failed,   // no reply: name resolution, connection, TLS, sending or waiting for the status failed
        Replied,  // a status arrived; the body is what could be read before it ended or broke off
        TooLarge  // a status arrived but the body grew past the limit
    };
    Result result = Result::Failed;
    std::uint32_t status = 0;  // 0 when the status could not be read
    std::string body;
};

// The operating system's HTTP client. One call is one blocking exchange on a fresh connection.
class Transport {
public:
    virtual ~Transport() = default;
    virtual HttpReply exchange(const HttpRequest& request) = 0;
};

// "Accept", "X-Client-Version", then "Content-Type" only with a body and "Authorization" only with a token.
std::string request_header_block(bool has_body, const std::optional<std::string>& token);

// code 59999 with "transport": true — the exchange could not be made.
Json transport_failure_envelope();
// code 59999, the HTTP status in the message, no "transport" — a reply that is not JSON.
Json unreadable_reply_envelope(std::uint32_t status);

// The reply's integer `code` as a signed 64-bit number; -1 when there is none that fits.
std::int64_t reply_code(const Json& reply);


// Composes the address from the base and the path, makes the exchange and reads the reply.
// Never fails: a failed exchange or a reply that is not JSON becomes one of the envelopes above.
Json call_service(Transport& transport, const Environment& env, std::string_view method, std::string_view path,
                  const std::optional<std::string>& body, const std::optional<std::string>& token,
                  int receive_timeout_ms);

// The same exchange, keeping the reply's own JSON text beside its value, so that a reply handed on
// unchanged need not be serialised again (a 2,500-bar reply takes milliseconds to write out).
struct ServiceReply {
    Json value;
    std::string text;  // the body as received (invalid UTF-8 replaced), or the envelope's text
};
ServiceReply exchange_with_service(Transport& transport, const Environment& env, std::string_view method,
                                   std::string_view path, const std::optional<std::string>& body,
                                   const std::optional<std::string>& token, int receive_timeout_ms);

}  // namespace tarsel::app
