// The host bridge of the GTK backend: `window.tarselHost.invoke(command, args)` in the page's
// top frame, carried over a WebKit script message channel. The protocol itself (key check,
// message form, look-up, reply) is app/bridge; this file only moves its texts, dispatches
// task commands to the worker pool and answers on the UI thread. Only the app origin's top
// frame holds the per-run key, so frames and pages of other origins cannot reach any command.
#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app/commands.hpp"
#include "shell/worker_pool.hpp"

namespace tarsel::shell {

class Bridge {
public:
    // `key` is the per-run secret (random hex).
    Bridge(std::shared_ptr<app::CommandHandler> handler, std::string key, unsigned worker_threads);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Registers the message channel and the document-start script. Call before the view loads.
    void install(WebKitUserContentManager* content, WebKitWebView* view);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);

    std::shared_ptr<app::CommandHandler> handler_;
    std::string key_;
    WorkerPool pool_;
    WebKitWebView* view_ = nullptr;
};

}  // namespace tarsel::shell
