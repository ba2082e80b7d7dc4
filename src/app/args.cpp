#include "app/args.hpp"

namespace tarsel::app {
namespace {

std::string_view type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "布尔值";
        case Json::value_t::string:
            return "字符串";
        case Json::value_t::array:
            return "数组";
        case Json::value_t::object:
            return "对象";
        default:
            return "数字";
    }
}

std::string missing(std::string_view command, std::string_view key) {
    return "命令 " + std::string(command) + " 缺少参数 " + std::string(key);
}

std::string mistyped(std::string_view command, std::string_view key, std::string_view wanted, const Json& got) {
    return "命令 " + std::string(command) + " 的参数 " + std::string(key) + " 应为" + std::string(wanted) + "，收到" +
           std::string(type_name(got));
}

// A key of an argument value that is not an object counts as missing.
const Json* find_key(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

Decoded<std::string> take_text(const Json& args, std::string_view command, std::string_view key) {
    const Json* value = find_key(args, key);
    if (!value) return std::unexpected(missing(command, key));
    if (!value->is_string()) return std::unexpected(mistyped(command, key, "字符串", *value));
    return value->get<std::string>();
}

Decoded<std::optional<std::string>> take_optional_text(const Json& args, std::string_view command,
                                                       std::string_view key) {
    const Json* value = find_key(args, key);
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return std::unexpected(mistyped(command, key, "字符串或 null", *value));
    return std::optional<std::string>{value->get<std::string>()};
}

Decoded<bool> take_bool(const Json& args, std::string_view command, std::string_view key) {
    const Json* value = find_key(args, key);
    if (!value) return std::unexpected(missing(command, key));
    if (!value->is_boolean()) return std::unexpected(mistyped(command, key, "布尔值", *value));
    return value->get<bool>();
}

}  // namespace

Decoded<NoArgs> decode_no_args(const Json&) {
    return NoArgs{};
}

Decoded<AuthPollArgs> decode_auth_poll(const Json& args) {
    constexpr std::string_view cmd = "auth_poll";
    auto code = take_text(args, cmd, "deviceCode");
    if (!code) return std::unexpected(code.error());
    auto id = take_text(args, cmd, "deviceId");
    if (!id) return std::unexpected(id.error());
    return AuthPollArgs{std::move(*code), std::move(*id)};
}

Decoded<ApiRequestArgs> decode_api_request(const Json& args) {
    constexpr std::string_view cmd = "api_request";
    auto method = take_text(args, cmd, "method");
    if (!method) return std::unexpected(method.error());
    auto path = take_text(args, cmd, "path");
    if (!path) return std::unexpected(path.error());
    auto body = take_optional_text(args, cmd, "body");
    if (!body) return std::unexpected(body.error());
    auto need_auth = take_bool(args, cmd, "needAuth");
    if (!need_auth) return std::unexpected(need_auth.error());
    return ApiRequestArgs{std::move(*method), std::move(*path), std::move(*body), *need_auth};
}

Decoded<SaveExportArgs> decode_save_export(const Json& args) {
    constexpr std::string_view cmd = "save_export";
    auto name = take_text(args, cmd, "name");
    if (!name) return std::unexpected(name.error());
    auto data = take_text(args, cmd, "dataBase64");
    if (!data) return std::unexpected(data.error());
    return SaveExportArgs{std::move(*name), std::move(*data)};
}

Decoded<OpenExternalArgs> decode_open_external(const Json& args) {
    auto url = take_text(args, "open_external", "url");
    if (!url) return std::unexpected(url.error());
    return OpenExternalArgs{std::move(*url)};
}

}  // namespace tarsel::app
