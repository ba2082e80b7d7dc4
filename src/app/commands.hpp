// The command table of the bridge: seven names, how each runs, and its body.
#pragma once

#include <memory>
#include <string_view>

#include "app/args.hpp"
#include "app/outcome.hpp"
#include "app/services.hpp"

namespace tarsel::app {

enum class RunMode {
    Immediate,  // on the thread that delivered the call (the UI thread)
    Task,       // on a worker thread; the outcome returns to the UI thread
};

struct Command {
    std::string_view name;
    RunMode mode;
    // Decodes the arguments and runs the body; an argument error is returned as the outcome.
    Outcome (*run)(Services& services, const Json& args);
};

class CommandHandler {
public:
    explicit CommandHandler(Services services);

    // nullptr for a name that is not registered (compared exactly).
    const Command* find(std::string_view name) const;

    Outcome run(const Command& command, const Json& args);

    // The program is closing: exchanges with the data service that have not begun are not begun.
    void end_exchanges();

private:
    Services services_;
};

}  // namespace tarsel::app
