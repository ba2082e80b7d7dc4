#include "app/bridge_host.hpp"

#include <utility>

namespace tarsel::app {
namespace {

// The reply in the form the channel needs; nullopt where it cannot be addressed.
std::optional<std::string> reply_on(BridgeTransport transport, std::optional<std::int64_t> id, const Outcome& outcome) {
    if (transport == BridgeTransport::WebKit) return encode_reply(outcome);  // the channel answers per message
    if (!id) return std::nullopt;
    return numbered_reply(*id, outcome);
}

}  // namespace

BridgeHost::BridgeHost(std::shared_ptr<CommandHandler> handler, BridgeWindow& window, BridgeSettings settings)
    : handler_(std::move(handler)),
      window_(window),
      settings_(std::move(settings)),
      gate_(std::make_shared<Gate>(&window)),
      pool_(settings_.worker_threads) {}

BridgeHost::~BridgeHost() {
    close();
}  // then pool_ waits for the running tasks

std::string BridgeHost::page_script() const {
    return bridge_script(settings_.key, settings_.transport);
}

void BridgeHost::receive(PageMessage message) {
    if (closed_) return;
    std::uint64_t ticket = message.ticket;
    auto call = accept_call(message.page, message.text, settings_.key, *handler_, settings_.origin);
    if (!call) {
        const Refusal& refusal = call.error();
        window_.post(ticket, refusal.from_page
                                 ? reply_on(settings_.transport, refusal.id, Outcome::error(refusal.error))
                                 : std::nullopt);
        return;
    }
    // Run only what can be answered.
    if (settings_.transport == BridgeTransport::WebView2 && !call->id) return window_.post(ticket, std::nullopt);

    if (call->command->mode == RunMode::Immediate) {
        window_.post(ticket, reply_on(settings_.transport, call->id, handler_->run(*call->command, call->args)));
        return;
    }
    // The task holds what it needs by value: it may finish after the window has closed.
    pool_.post([transport = settings_.transport, handler = handler_, gate = gate_, call = std::move(*call), ticket] {
        hand_back(gate, ticket, reply_on(transport, call.id, handler->run(*call.command, call.args)));
    });
}

void BridgeHost::hand_back(const std::shared_ptr<Gate>& gate, std::uint64_t ticket, std::optional<std::string> reply) {
    std::lock_guard lock(gate->mutex);
    if (!gate->window) return;  // closed: the reply is abandoned
    // Looked at again when it runs: a reply handed over just before close() must not reach a window
    // that is going.
    gate->window->run_on_window_thread([gate, ticket, reply = std::move(reply)]() mutable {
        BridgeWindow* window;
        {
            std::lock_guard lock(gate->mutex);
            window = gate->window;
        }
        if (window) window->post(ticket, std::move(reply));
    });
}

void BridgeHost::close() {
    if (closed_) return;
    closed_ = true;
    {
        std::lock_guard lock(gate_->mutex);
        gate_->window = nullptr;
    }
    pool_.stop();
    // A task under way begins no other exchange, and the one it is in is abandoned (on Windows it
    // still ends within WinHTTP's own time-outs).
    handler_->end_exchanges();
}

}  // namespace tarsel::app
