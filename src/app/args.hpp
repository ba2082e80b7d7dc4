// Argument decoding of the page commands. Each decoder takes the keys in a fixed order
// and reports the first one that is missing or of the wrong JSON type.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/errors.hpp"

namespace tarsel::app {

using Json = nlohmann::json;

template <class T>
using Decoded = std::expected<T, Error>;  // error: names the key and the command

struct NoArgs {};

struct AuthPollArgs {
    std::string deviceCode;
    std::string deviceId;
};

struct ApiRequestArgs {
    std::string method;
    std::string path;
    std::optional<std::string> body;  // absent or null: no body
    bool needAuth = false;
};

struct SaveExportArgs {
    std::string name;
    std::string dataBase64;
};

struct OpenExternalArgs {
    std::string url;
};

Decoded<NoArgs> decode_no_args(const Json& args);
Decoded<AuthPollArgs> decode_auth_poll(const Json& args);
Decoded<ApiRequestArgs> decode_api_request(const Json& args);
Decoded<SaveExportArgs> decode_save_export(const Json& args);
Decoded<OpenExternalArgs> decode_open_external(const Json& args);

}  // namespace tarsel::app
