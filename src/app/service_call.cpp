/*
 * Sends one request to the data service and hands back JSON whatever happens. The base address and
 * path are joined and split into parts, the request is filled in, and the transport makes one
 * blocking exchange. A body that parses is returned with its own text; a bad address, a failed
 * exchange, an oversized body or a body that is not JSON becomes an envelope with the same code,
 * msg and data fields, so callers read one form.
 */
#include "app/service_call.hpp"

#include <limits>

namespace tarsel::app {

std::string request_header_block(bool has_body, const std::optional<std::string>& token) {
    std::string block = "Accept: application/json\r\nX-Client-Version: " + std::string(kClientVersion) + "\r\n";
    if (has_body) block += "Content-Type: application/json\r\n";
    if (token) block += "Authorization: Bearer " + *token + "\r\n";
    return block;
}

Json transport_failure_envelope() {
    return Json{{"code", 59999}, {"msg", "无法连接服务器，请检查网络后重试"}, {"data", nullptr}, {"transport", true}};
}

Json unreadable_reply_envelope(std::uint32_t status) {
    return Json{{"code", 59999}, {"msg", "服务返回异常（HTTP " + std::to_string(status) + "）"}, {"data", nullptr}};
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
    auto envelope = [](Json value) {
        // The text must be taken before the value is moved into the reply.
        std::string text = value.dump();
        return ServiceReply{std::move(value), std::move(text)};
    };
    std::optional<ServiceUrl> url = parse_service_url(api_base(env) + std::string(path));
    if (!url) return envelope(transport_failure_envelope());

    HttpRequest request;
    request.method = std::string(method);
    request.url = std::move(*url);
    request.user_agent = std::string(kUserAgent);
    request.header_block = request_header_block(body.has_value(), token);
    request.body = body;
    request.timeouts.receive_ms = receive_timeout_ms;

    HttpReply reply = transport.exchange(request);
    switch (reply.result) {
        case HttpReply::Result::Failed:
            return envelope(transport_failure_envelope());
        case HttpReply::Result::TooLarge:
            return envelope(unreadable_reply_envelope(reply.status));
        // The HTTP status is not judged: an error status with a JSON body is passed on like any
        // other reply.
        case HttpReply::Result::Replied:
            break;
    }
    // The parser rejects invalid UTF-8, so without this step one bad byte would cost the whole
    // reply.
    std::string text = replace_invalid_utf8(reply.body);
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return envelope(unreadable_reply_envelope(reply.status));
    return ServiceReply{std::move(parsed), std::move(text)};
}

Json call_service(Transport& transport, const Environment& env, std::string_view method, std::string_view path,
                  const std::optional<std::string>& body, const std::optional<std::string>& token,
                  int receive_timeout_ms) {
    return exchange_with_service(transport, env, method, path, body, token, receive_timeout_ms).value;
}

}  // namespace tarsel::app
