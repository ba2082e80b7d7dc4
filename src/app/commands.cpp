/*
 * Binds the command names of the bridge to functions that decode the JSON arguments and then call
 * the online service or a local action. A caller looks a name up with find, reads the entry's mode
 * to choose the thread, and gives the same entry back to run, which adds the handler's own
 * services. The table is constant and has static storage, so a pointer from find stays valid after
 * the handler is gone.
 */
#include "app/commands.hpp"

#include <array>
#include <utility>

#include "app/exports.hpp"

namespace tarsel::app {
namespace {

// The body runs only after a successful decode; otherwise the decoder's error becomes the outcome
// and no service is called. The body gets a reference into this call's own parameter, so it must
// not keep it after returning.
template <class Args, class Body>
Outcome with_args(Decoded<Args> decoded, Body&& body) {
    if (!decoded) return Outcome::error(std::move(decoded.error()));
    return body(*decoded);
}

const std::array<Command, 7> kCommands{{
    {"auth_status", RunMode::Immediate,
     [](Services& s, const Json& a) {
         return with_args(decode_no_args(a), [&](const NoArgs&) { return Outcome::value(s.online->auth_status()); });
     }},
    {"auth_begin", RunMode::Task,
     [](Services& s, const Json& a) {
         return with_args(decode_no_args(a), [&](const NoArgs&) { return s.online->auth_begin(); });
     }},
    {"auth_poll", RunMode::Task,
     [](Services& s, const Json& a) {
         return with_args(decode_auth_poll(a), [&](const AuthPollArgs& args) { return s.online->auth_poll(args); });
     }},
    {"auth_logout", RunMode::Task,
     [](Services& s, const Json& a) {
         return with_args(decode_no_args(a), [&](const NoArgs&) { return Outcome::value(s.online->auth_logout()); });
     }},
    {"api_request", RunMode::Task,
     [](Services& s, const Json& a) {
         return with_args(decode_api_request(a),
                          [&](const ApiRequestArgs& args) { return Outcome::value(s.online->api_request(args)); });
     }},
    {"save_export", RunMode::Immediate,
     [](Services& s, const Json& a) {
         return with_args(decode_save_export(a), [&](const SaveExportArgs& args) {
             return save_export(args, *s.env, *s.conventions, *s.files);
         });
     }},
    {"open_external", RunMode::Immediate,
     [](Services& s, const Json& a) {
         return with_args(decode_open_external(a),
                          [&](const OpenExternalArgs& args) { return open_external(args, *s.links); });
     }},
}};

}  // namespace

CommandHandler::CommandHandler(Services services) : services_(std::move(services)) {}

const Command* CommandHandler::find(std::string_view name) const {
    for (const Command& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

Outcome CommandHandler::run(const Command& command, const Json& args) {
    return command.run(services_, args);
}

void CommandHandler::end_exchanges() {
    // Without an online service there is nothing to end, and the call does nothing.
    if (services_.online) services_.online->end_exchanges();
}

}  // namespace tarsel::app
