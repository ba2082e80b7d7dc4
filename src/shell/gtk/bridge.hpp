// The GTK backend's end of the bridge: `window.tarselHost.invoke(command, args)` in the page's top
// frame, carried over a WebKit script message channel that answers each message. What a message
// may do and how it is answered is app/bridge_host; this file moves its texts, keeps WebKit's reply
// objects (touched on the UI thread only) until their answers, and runs the host's functions in
// the GTK main loop. Only the app origin's top frame holds the per-run key, so frames and pages of
// other origins cannot reach any command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app/bridge_host.hpp"
#include "app/commands.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace tarsel::shell {

class Bridge final : public app::BridgeWindow {
public:
    // `key` is the per-run secret (random hex).
    Bridge(std::shared_ptr<app::CommandHandler> handler, std::string key, unsigned worker_threads);
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Registers the message channel and the document-start script. Call before the view loads.
    void install(WebKitUserContentManager* content, WebKitWebView* view);
    // The window is going: nothing more is answered.
    void close();

    void post(std::uint64_t ticket, std::optional<std::string> reply) override;
    void run_on_window_thread(std::function<void()> work) override;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);

    struct ReplyUnref {
        void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
    };
    struct Waiting {
        std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
        GObjectPtr<JSCContext> context;
    };
    std::map<std::uint64_t, Waiting> waiting_;
    std::uint64_t next_ticket_ = 0;
    WebKitWebView* view_ = nullptr;
    app::BridgeHost host_;  // last: gone, with its workers, before the replies they would answer
};

}  // namespace tarsel::shell
