/*
 * Runs the API and page server, and optionally a second server for health checks and metrics,
 * until a stop signal arrives. Requests go through dispatch() over one route table; when metrics
 * are on, a wrapper times each request and records how it ended. One thread waits for the signal
 * and stops both servers, which lets the blocked run() calls return and serve() join its threads.
 * The servers hold references to the store, routes and metrics, so these have to outlive them.
 */
#include "serve.hpp"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "api.hpp"
#include "codes.hpp"

namespace tarsel {

// Both the mask and sigwait() in serve() use this one set, so the signals blocked are exactly
// those waited for.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps durations right when the wall clock is set; 250 ms comes back as 0.25.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The API and the verification page; with metrics, each request counted by its route and reply
// code (without them no request pays for the counting).
std::unique_ptr<http::Server> build_server(const http::ServerOptions& opt, const Routes& routes, Metrics* counted) {
    // Replies made through this bypass the counting handler below, so they do not appear in the
    // request metrics.
    auto refuse = [](int code, http::Response& res) { send_code(res, code); };
    if (!counted)
        return std::make_unique<http::Server>(
            opt, [&routes](const http::Request& req, http::Response& res) { dispatch(routes, req, res); }, refuse);
    return std::make_unique<http::Server>(
        opt,
        [&routes, &metrics = *counted](const http::Request& req, http::Response& res) {
            const auto t0 = Clock::now();
            // Clients can ask for endless different paths, so unknown ones share one label:
            // "/nope" is counted as "other" and the metrics stay bounded.
            const std::string route = routes.count(req.path) ? req.path : "other";
            try {
                dispatch(routes, req, res);
            } catch (const DbError& e) {
                // Only database errors also count by kind; like any other exception they are
                // recorded as 50001 here, because the rethrow skips the normal count below.
                metrics.store_error(e.kind);
                metrics.request(route, http_status_for(50001), "50001", seconds_since(t0));
                throw;
            } catch (...) {
                metrics.request(route, http_status_for(50001), "50001", seconds_since(t0));
                throw;
            }
            // Status and reply code are read after dispatch(), which fills them in.
            metrics.request(route, res.status, res.get_header_value("X-Reply-Code"), seconds_since(t0));
        },
        refuse);
}

// Liveness, readiness (the store answers with the schema this program needs) and the metrics.
std::unique_ptr<http::Server> build_metrics_server(const ServeOptions& opt, Store& store, const Metrics& metrics,
                                                   const http::Server& api) {
    http::ServerOptions o;
    o.host = opt.metrics_host;
    o.port = opt.metrics_port;
    o.loop_threads = 1;
    o.work_threads = 2;
    o.access_log = false;
    auto plain = [](http::Response& res, int status, std::string text) {
        res.status = status;
        res.set_content(std::move(text), "text/plain; charset=utf-8");
        res.set_header("Cache-Control", "no-store");
    };
    // `plain` is captured by value because the handlers outlive this function; the store, metrics
    // and API server are held by reference.
    return std::make_unique<http::Server>(
        o,
        [&store, &metrics, &api, plain](const http::Request& req, http::Response& res) {
            if (req.method != "GET" && req.method != "HEAD") {
                res.set_header("Allow", "GET, HEAD");
                return plain(res, 405, "method not allowed\n");
            }
            if (req.path == "/healthz") return plain(res, 200, "ok\n");
            // The versions must be equal, so a newer schema is not ready either. A database error
            // makes schema_version() return 0, which also gives 503.
            if (req.path == "/readyz")
                return store.schema_version() == Store::kSchemaVersion ? plain(res, 200, "ok\n")
                                                                       : plain(res, 503, "store unavailable\n");
            if (req.path == "/metrics") {
                res.status = 200;
                res.set_content(metrics.text(api.open_connections()), "text/plain; version=0.0.4; charset=utf-8");
                res.set_header("Cache-Control", "no-store");
                return;
            }
            plain(res, 404, "not found\n");
        },
        [plain](int, http::Response& res) { plain(res, 400, "bad request\n"); });
}

}  // namespace

int serve(Store& store, const ServeOptions& opt,
          const std::function<void(const std::string& url, const std::string& metrics_url)>& on_listen) {
    // Signals are taken by one waiting thread; every other thread blocks them.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // By default, writing to a connection the peer has closed would raise SIGPIPE and end the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Declared before the servers, as the routes are, so it is destroyed after them. A null
    // `counted` turns counting off throughout.
    Metrics metrics;
    Metrics* counted = opt.metrics_host.empty() ? nullptr : &metrics;
    Routes routes;
    add_api_routes(routes, store, counted);
    add_page_routes(routes, store, !opt.server.tls_cert.empty());
    auto server = build_server(opt.server, routes, counted);
    std::unique_ptr<http::Server> monitor;
    if (!opt.metrics_host.empty()) monitor = build_metrics_server(opt, store, metrics, *server);

    // Expired codes, tokens, page sessions and old counters are swept once a minute.
    server->every(60, [&store, counted] {
        // A failed sweep is reported and goes no further; the next run tries again.
        try {
            store.cleanup();
        } catch (const DbError& e) {
            if (counted) counted->store_error(e.kind);
            std::fprintf(stderr, "cleanup: %s\n", e.what());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cleanup: %s\n", e.what());
        }
    });
    // sigwait() takes a pending blocked signal without any handler running, so stop() is called
    // from an ordinary thread.
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&set, &sig);
        if (monitor) monitor->stop();
        server->stop();
    });
    std::thread monitoring;
    // The monitor needs its own thread because server->run() below occupies this one.
    if (monitor) monitoring = std::thread([&] { monitor->run(); });
    on_listen(server->url(), monitor ? monitor->url() : "");
    server->run();
    // Stopped by a signal, or (never expected) the loop ended by itself: wake the waiter either way.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // Once woken, the waiter also stops the monitor, so the join after this one can finish. Both
    // joins must precede the return, since the threads use this function's locals.
    stopper.join();
    if (monitoring.joinable()) monitoring.join();
    return 0;
}

}  // namespace tarsel
