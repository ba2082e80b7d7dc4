/*
 * Turns the JSON arguments of a command into typed structs, or into an error naming the command
 * and the key at fault. Each decoder takes its fields one after another through the take_ helpers
 * and returns at the first failure, so only one error is reported even if several fields are
 * wrong. Only presence and JSON type are checked; what the values mean is left to whoever uses the
 * structs.
 */
#include "app/args.hpp"

namespace tarsel::app {
namespace {

JsonKind kind_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return JsonKind::Null;
        case Json::value_t::boolean:
            return JsonKind::Boolean;
        case Json::value_t::string:
            return JsonKind::String;
        case Json::value_t::array:
            return JsonKind::Array;
        case Json::value_t::object:
            return JsonKind::Object;
        // Signed, unsigned and floating-point values have separate types in the library and all
        // count as Number here.
        default:
            return JsonKind::Number;
    }
}

Error missing(std::string_view command, std::string_view key) {
    Error e = Error::of(ErrorCode::MissingArgument, std::string(command));
    e.key = key;
    return e;
}

Error mistyped(std::string_view command, std::string_view key, JsonKind wanted, const Json& got) {
    Error e = Error::of(ErrorCode::MistypedArgument, std::string(command));
    e.key = key;
    e.expected = wanted;
    e.got = kind_of(got);
    return e;
}

// A key of an argument value that is not an object counts as missing.
const Json* find_key(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    // A key that is present with a null value gives a pointer, not nullptr, so required fields
    // report null as mistyped rather than missing. The pointer refers into `args` and must not
    // outlive it.
    return it == args.end() ? nullptr : &*it;
}

Decoded<std::string> take_text(const Json& args, std::string_view command, std::string_view key) {
    const Json* value = find_key(args, key);
    if (!value) return std::unexpected(missing(command, key));
    if (!value->is_string()) return std::unexpected(mistyped(command, key, JsonKind::String, *value));
    return value->get<std::string>();
}

Decoded<std::optional<std::string>> take_optional_text(const Json& args, std::string_view command,
                                                       std::string_view key) {
    const Json* value = find_key(args, key);
    // An absent key and an explicit null both mean no value, while an empty string is kept as a
    // value.
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return std::unexpected(mistyped(command, key, JsonKind::StringOrNull, *value));
    return std::optional<std::string>{value->get<std::string>()};
}

Decoded<bool> take_bool(const Json& args, std::string_view command, std::string_view key) {
    const Json* value = find_key(args, key);
    if (!value) return std::unexpected(missing(command, key));
    // Nothing is converted: 0, 1 or "true" count as mistyped.
    if (!value->is_boolean()) return std::unexpected(mistyped(command, key, JsonKind::Boolean, *value));
    return value->get<bool>();
}

}  // namespace

// Whatever the caller sends is ignored, so this decoder cannot fail.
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
    // The one field here that may be left out; needAuth has no default and must be given.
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
    // Checked only to be a string; the Base64 itself is not decoded here.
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
