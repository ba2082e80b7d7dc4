#include "app/service_call.hpp"

#include <algorithm>
#include <limits>

#include "app/json_reader.hpp"
#include "contract.hpp"

namespace tarsel::app {

bool is_header_safe_token(std::string_view token) {
    return !token.empty() && std::ranges::all_of(token, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::optional<std::string> request_header_block(bool has_body, const std::optional<std::string>& token) {
    if (token && !is_header_safe_token(*token)) return std::nullopt;
    std::string block = "Accept: application/json\r\nX-Client-Version: " + std::string(kClientVersion) + "\r\n";
    if (has_body) block += "Content-Type: application/json\r\n";
    if (token) block += "Authorization: Bearer " + *token + "\r\n";
    return block;
}

Json transport_failure_envelope() {
    return Json{{"code", contract::kUnreachable},
                {"msg", "无法连接服务器，请检查网络后重试"},
                {"data", nullptr},
                {"transport", true}};
}

Json unreadable_reply_envelope(std::uint32_t status) {
    return Json{{"code", contract::kUnreachable},
                {"msg", "服务返回异常（HTTP " + std::to_string(status) + "）"},
                {"data", nullptr}};
}

std::int64_t reply_code(const Json& reply) {
    if (!reply.is_object()) return -1;
    auto it = reply.find("code");
    if (it == reply.end()) return -1;
    if (it->is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so both kinds arrive here.
        // 9223372036854775808 fits the unsigned type but not the signed one and gives -1 instead
        // of wrapping to a negative code.
        if (it->is_number_unsigned()) {
            auto value = it->get<std::uint64_t>();
            return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? -1
                       : static_cast<std::int64_t>(value);
        }
        return it->get<std::int64_t>();
    }
    return -1;  // a fraction, a number too large for an integer, or not a number
}

ServiceReply exchange_with_service(Transport& transport, const Environment& env, std::string_view method,
                                   std::string_view path, const std::optional<std::string>& body,
                                   const std::optional<std::string>& token, int receive_timeout_ms) {
    const ServiceReply failed{transport_failure_envelope(), 0};
    // The page's path must not move the request to another host, whatever it holds ("//://o",
    // "@host", ":port").
    std::string base = api_base(env);
    std::expected<ServiceUrl, UrlProblem> origin = parse_service_url(base);
    if (!origin) return failed;
    std::expected<ServiceUrl, UrlProblem> url = parse_service_url(base + std::string(path));
    if (!url || !same_origin(*url, *origin)) return failed;
    std::optional<std::string> header_block = request_header_block(body.has_value(), token);
    if (!header_block) return failed;

    HttpRequest request;
    request.method = std::string(method);
    request.url = std::move(*url);
    request.user_agent = std::string(kUserAgent);
    request.header_block = std::move(*header_block);
    request.body = body;
    request.timeouts.receive_ms = receive_timeout_ms;

    HttpReply reply = transport.exchange(request);
    switch (reply.result) {
        case HttpReply::Result::Failed:
            return failed;
        case HttpReply::Result::TooLarge:
            return {unreadable_reply_envelope(reply.status), reply.status};
        case HttpReply::Result::Replied:
            break;
    }
    // Strict: a byte-order mark, a NUL or anything else after the value makes the body unreadable,
    // as it would be to the page's JSON.parse.
    std::expected<Json, JsonReadError> parsed = read_json(replace_invalid_utf8(reply.body), kMaxReplyDepth);
    if (!parsed) return {unreadable_reply_envelope(reply.status), reply.status};
    return {std::move(*parsed), reply.status};
}

Json call_service(Transport& transport, const Environment& env, std::string_view method, std::string_view path,
                  const std::optional<std::string>& body, const std::optional<std::string>& token,
                  int receive_timeout_ms) {
    return exchange_with_service(transport, env, method, path, body, token, receive_timeout_ms).value;
}

std::string page_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarsel::app
