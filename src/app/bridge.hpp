// The bridge protocol, the same for every window shell: what a page message must be, the
// per-run key check, the exact command look-up, the argument depth limit and the reply form.
// A shell only carries texts: the page's message in, the reply out.
//
// Message: {"k": <this run's key>, "i": <call number>, "c": <command name>, "a": <argument value>} as JSON text,
// written by the injected page script, which also refuses values JSON cannot carry.
// Reply:   {"v": <text>} or {"v": null} for a value, {"e": <text>} for an error; on a channel
//          without replies of its own, inside {"i": <call number>, "r": <reply text>}.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/errors.hpp"

namespace tarsel::app {

// Containers nested in an argument value, at most; it also ends cycles in the page script.
inline constexpr int kMaxArgumentDepth = 32;

struct Call {
    const Command* command;
    Json args;
    // The page script's call number ("i"), for a shell that must name the call in its reply.
    std::optional<std::int64_t> id;
};

// A message that runs no command.
struct Refusal {
    Error error;
    // It carried this run's key: the page's own script sent it, and the call waits for an answer.
    bool from_page = false;
    std::optional<std::int64_t> id;  // its call number, where it had one
};

// Checks one message in this order: the view's top document must be the app's page (`page`,
// nullopt when the view has none), the message must be text (`wire`, nullopt when it is not)
// within the depth limit, carry this run's key and name a registered command exactly.
// `origin` is the shell's app origin.
std::expected<Call, Refusal> accept_call(std::optional<std::string_view> page, std::optional<std::string_view> wire,
                                         std::string_view key, const CommandHandler& handler,
                                         std::string_view origin = kAppOrigin);

std::string encode_reply(const Outcome& outcome);
// The reply inside its numbered envelope, all ASCII.
std::string numbered_reply(std::int64_t id, const Outcome& outcome);

// Constant-time comparison of the per-run key.
bool same_key(std::string_view a, std::string_view b);

}  // namespace tarsel::app
