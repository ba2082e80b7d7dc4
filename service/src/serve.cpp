#include "serve.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "api.hpp"
#include "codes.hpp"

namespace tarsel {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

namespace {

std::unique_ptr<http::Server> build_server(const http::ServerOptions& opt, const Routes& routes) {
    return std::make_unique<http::Server>(
        opt, [&routes](const http::Request& req, http::Response& res) { dispatch(routes, req, res); },
        [](int code, http::Response& res) { send_code(res, code); });
}

}  // namespace

int serve(Store& store, const ServeOptions& opt, const std::function<void(const std::string&)>& on_listen) {
    // Signals are taken by one waiting thread; every other thread blocks them.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Routes routes;
    add_api_routes(routes, store);
    add_page_routes(routes, store, !opt.server.tls_cert.empty());
    auto server = build_server(opt.server, routes);

    // Expired codes, tokens, page sessions and old counters are swept once a minute.
    server->every(60, [&store] {
        try {
            store.cleanup();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cleanup: %s\n", e.what());
        }
    });
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&set, &sig);
        server->stop();
    });
    on_listen(server->url());
    server->run();
    // Stopped by a signal, or (never expected) the loop ended by itself: wake the waiter either way.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}

}  // namespace tarsel
