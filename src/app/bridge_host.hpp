// The host side of the bridge, one for every window shell: it accepts the page's messages (app/bridge),
// runs auth_status, save_export and open_external at once on the window's thread and the other
// commands on its worker pool, and answers in the form the shell's channel needs. A shell only
// hands it messages, posts the replies it is given and runs functions on its window's thread.
//
// Refusals, the same on every channel:
// - A message that is not known to be our page's (the view is not on the app's page, it is not text,
//   not a JSON object within the depth limit, or lacks this run's key) gets no answer at all: nothing
//   of ours waits for one, and a stranger learns nothing. (WebKit settles such a sender's promise
//   with undefined when its reply is let go.)
// - A message of our page's (it carries this run's key) that is refused after that (not the
//   message form, a name that is not registered) is answered with the error text, so that the
//   page's call rejects instead of waiting forever. Where replies go by call number, a message
//   without one cannot be answered and is not run either; the page script numbers every call.
//
// Closing (the window is going) ends every answer: queued tasks are dropped, running ones finish
// without reply, exchanges not yet begun are not begun, and nothing is handed to the window after
// close() returns. The destructor waits for the running tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/bridge.hpp"
#include "app/bridge_script.hpp"
#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/worker_pool.hpp"

namespace tarsel::app {

// What a window shell gives the bridge host. It must stay valid until the host's close() returns.
class BridgeWindow {
public:
    virtual ~BridgeWindow() = default;
    // The answer to the message received as `ticket`: a reply text for the page, or nullopt for
    // none (the shell lets go of what it holds for that message). Once per message, on the
    // window's thread.
    virtual void post(std::uint64_t ticket, std::optional<std::string> reply) = 0;
    // Runs `work` on the window's thread, soon; called from worker threads.
    virtual void run_on_window_thread(std::function<void()> work) = 0;
};

struct PageMessage {
    std::optional<std::string> page;  // the sending document's address; nullopt when there is none
    std::optional<std::string> text;  // nullopt when the message was not text
    std::uint64_t ticket = 0;         // the shell's own name for the message, handed back with its answer
};

struct BridgeSettings {
    std::string key;  // this run's secret (random hex), known only to the page script
    BridgeTransport transport = BridgeTransport::WebKit;
    std::string origin{kAppOrigin};
    unsigned worker_threads = 4;
};

class BridgeHost {
public:
    BridgeHost(std::shared_ptr<CommandHandler> handler, BridgeWindow& window, BridgeSettings settings);
    ~BridgeHost();
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;

    // The page script for this run's key and the shell's channel, to run at document start.
    std::string page_script() const;

    // One message from the page's channel; on the window's thread.
    void receive(PageMessage message);

    // The window is going; does not wait. On the window's thread.
    void close();

private:
    // The one cell shared with the workers: the window to answer into, none once closed.
    struct Gate {
        explicit Gate(BridgeWindow* open) : window(open) {}
        std::mutex mutex;
        BridgeWindow* window;
    };
    static void hand_back(const std::shared_ptr<Gate>& gate, std::uint64_t ticket, std::optional<std::string> reply);

    std::shared_ptr<CommandHandler> handler_;
    BridgeWindow& window_;
    BridgeSettings settings_;
    std::shared_ptr<Gate> gate_;
    bool closed_ = false;
    WorkerPool pool_;
};

}  // namespace tarsel::app
