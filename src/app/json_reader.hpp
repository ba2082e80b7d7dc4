// A JSON reader for the bridge's messages. It builds the same values as nlohmann's parser, but
// copies runs of plain string bytes in bulk, so a 10 MB export crosses the bridge in a few
// milliseconds instead of a few hundred, and it stops at a nesting limit before building
// anything deeper.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarsel::app {

enum class JsonReadError {
    Malformed,  // not one JSON value (RFC 8259), or a string that is not UTF-8
    TooDeep,    // more than `max_depth` arrays and objects inside each other
};

std::expected<nlohmann::json, JsonReadError> read_json(std::string_view text, int max_depth);

}  // namespace tarsel::app
