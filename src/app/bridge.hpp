// The bridge protocol, the same for every window shell: what a page message must be, the
// per-run key check, the exact command look-up, the argument depth limit and the reply form.
// A shell only carries texts: the page's message in, the reply out.
//
// Message: {"k": <this run's key>, "c": <command name>, "a": <argument value>} as JSON text,
// written by the injected page script, which also refuses values JSON cannot carry.
// Reply:   {"v": <text>} or {"v": null} for a value, {"e": <text>} for an error.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/errors.hpp"

namespace tarsel::app {

// Containers nested in an argument value, at most; it also ends cycles in the page script.
inline constexpr int kMaxArgumentDepth = 32;

struct Call {
    const Command* command;
    Json args;
};

// Checks one message in this order: the view's top document must be the app's page (`page`,
// nullopt when the view has none), the message must be text (`wire`, nullopt when it is not),
// carry this run's key, name a registered command exactly and keep the depth limit.
std::expected<Call, Error> accept_call(std::optional<std::string_view> page, std::optional<std::string_view> wire,
                                       std::string_view key, const CommandHandler& handler);

std::string encode_reply(const Outcome& outcome);

// Constant-time comparison of the per-run key.
bool same_key(std::string_view a, std::string_view b);

}  // namespace tarsel::app
