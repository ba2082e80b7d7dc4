// `tarsel-service serve`: the HTTP server over the store, until SIGINT or SIGTERM.
#pragma once
#include <signal.h>

#include <functional>
#include <string>

#include "http.hpp"
#include "store.hpp"

namespace tarsel {

struct ServeOptions {
    http::ServerOptions server;
};

// SIGINT and SIGTERM: blocked before the store starts any thread, then taken by serve()'s waiter.
sigset_t stop_signals();

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread made after), serves,
// and returns 0 after a signal. `on_listen` gets the bound address before the first request.
int serve(Store& store, const ServeOptions& opt, const std::function<void(const std::string&)>& on_listen);

}  // namespace tarsel
