// A console driver for the command table of the shipped services, for the end-to-end test under
// wine (tests/host/windows/online.test.js). One JSON document per line on stdin:
//   {"command": NAME, "args": {...}}     -> {"kind":"text"|"empty"|"error","text":...}
//   {"set_env": {"NAME": "value"|null}}  -> {"kind":"empty"}  (wine sets APPDATA and its kin itself)
//   {"unregistered": NAME}               -> as a command the table does not know
// The services are made once, at the first command, as the program makes them at start.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

using tarsel::app::Json;
using tarsel::app::Outcome;

namespace {

Json reply_of(const Outcome& outcome) {
    switch (outcome.kind) {
        case Outcome::Kind::Text:
            return {{"kind", "text"}, {"text", outcome.text}};
        case Outcome::Kind::Empty:
            return {{"kind", "empty"}};
        case Outcome::Kind::Error:
            break;
    }
    return {{"kind", "error"}, {"text", outcome.text}};
}

void set_env(const Json& variables) {
    for (const auto& [name, value] : variables.items()) {
        std::wstring wide_name = *tarsel::platform::to_wide(name);
        if (value.is_null())
            ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
        else
            ::SetEnvironmentVariableW(wide_name.c_str(), tarsel::platform::to_wide(value.get<std::string>())->c_str());
    }
}

}  // namespace

int main() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::optional<tarsel::app::CommandHandler> handler;
    std::string line;
    while (std::getline(std::cin, line)) {
        Json request = Json::parse(line, nullptr, false);
        Json reply;
        if (request.is_discarded() || !request.is_object()) {
            reply = {{"kind", "error"}, {"text", "driver: not a JSON object"}};
        } else if (request.contains("set_env")) {
            set_env(request["set_env"]);
            reply = {{"kind", "empty"}};
        } else {
            if (!handler) handler.emplace(tarsel::platform::default_services());
            std::string name = request.value("command", "");
            const tarsel::app::Command* command = handler->find(name);
            reply = command ? reply_of(handler->run(*command, request.value("args", Json::object())))
                            : Json{{"kind", "error"}, {"text", "unregistered: " + name}};
        }
        std::cout << reply.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
    }
    return 0;
}
