// The routes of the service: /api/v1 with its reply envelope, and the verification page.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "http.hpp"
#include "metrics.hpp"
#include "store.hpp"

namespace tarsel {

using Routes = std::map<std::string, std::map<std::string, http::Handler>>;  // path -> method -> handler

// `metrics` (may be null) counts the charges and the sign-ins.
void add_api_routes(Routes& routes, Store& store, Metrics* metrics = nullptr);
void add_page_routes(Routes& routes, Store& store, bool secure);
// Finds the route of a request: 40401 for an unknown path, 40501 with `Allow` for another method.
void dispatch(const Routes& routes, const http::Request& req, http::Response& res);

// Writes a reply envelope; a success's cached bar rows become data.bars without a copy.
void send_envelope(http::Response& res, const Outcome& o);
void send_code(http::Response& res, int code);
// The client's address: the peer, or behind a trusted proxy the last X-Forwarded-For entry.
std::string client_addr(const http::Request& req, const Settings& s);

}  // namespace tarsel
