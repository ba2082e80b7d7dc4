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
    // /healthz, /readyz and /metrics on an address of their own; off when the host is empty.
    std::string metrics_host;
    int metrics_port = 0;
};

// SIGINT and SIGTERM: blocked before the store starts any thread, then taken by serve()'s waiter.
sigset_t stop_signals();

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread made after), serves,
// and returns 0 after a signal. `on_listen` gets the bound address before the first request (and
// the metrics address, empty when off).
int serve(Store& store, const ServeOptions& opt,
          const std::function<void(const std::string& url, const std::string& metrics_url)>& on_listen);

}  // namespace tarsel
