// One exchange with the data service: JSON in, JSON out, every failure turned into a reply envelope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/environment.hpp"
#include "app/identity.hpp"
#include "app/service_url.hpp"
#include "app/text.hpp"

namespace tarsel::app {

using Json = nlohmann::json;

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
    // The program is closing: exchanges under way end at once as failed (the reply is abandoned
    // with them), so that closing the window does not wait out a stalled service. From any thread.
    virtual void abandon() {}
};

// A token as the service issues them: non-empty, visible ASCII (0x21-0x7E) only. Anything else
// could end the header line it goes into, add one of its own or be cut short at a NUL.
bool is_header_safe_token(std::string_view token);

// "Accept", "X-Client-Version", then "Content-Type" only with a body and "Authorization" only with a token.
// nullopt for a token that is not header-safe: it never reaches the wire.
std::optional<std::string> request_header_block(bool has_body, const std::optional<std::string>& token);

// Arrays and objects inside each other a reply may have; a deeper one is unreadable, since the
// host writes every reply out again, recursively.
inline constexpr int kMaxReplyDepth = 64;

// contract::kUnreachable (59999) with "transport": true — the exchange could not be made.
Json transport_failure_envelope();
// contract::kUnreachable, the HTTP status in the message, no "transport" — a reply that is not JSON.
Json unreadable_reply_envelope(std::uint32_t status);

// The reply's integer `code` as a signed 64-bit number; -1 when there is none that fits.
std::int64_t reply_code(const Json& reply);

struct ServiceReply {
    Json value;                // the reply, or one of the envelopes above
    std::uint32_t status = 0;  // the HTTP status; 0 when no status arrived
};

// Composes the address from the base and the path, makes the exchange and reads the reply.
// Never fails: an address that leaves the base's origin, a token that is not header-safe and a
// failed exchange become the transport-failure envelope (and send nothing, where nothing was sent);
// a body that is not one whole JSON text (RFC 8259, after invalid UTF-8 is replaced) the unreadable one.
ServiceReply exchange_with_service(Transport& transport, const Environment& env, std::string_view method,
                                   std::string_view path, const std::optional<std::string>& body,
                                   const std::optional<std::string>& token, int receive_timeout_ms);

// The same, the reply's value only.
Json call_service(Transport& transport, const Environment& env, std::string_view method, std::string_view path,
                  const std::optional<std::string>& body, const std::optional<std::string>& token,
                  int receive_timeout_ms);

// What the page is handed: the value written out again, so that it is always strict JSON in valid
// UTF-8 whatever the body looked like around it.
std::string page_text(const Json& value);

}  // namespace tarsel::app
