// The HTTP side: /api/v1 with its reply envelope, the verification page, request logging.
#pragma once
#include <httplib.h>

#include <functional>
#include <map>
#include <string>

#include "store.hpp"

namespace tarsel {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8710;  // 0: any free port, printed at start
  std::string tls_cert, tls_key;
  int threads = 64;
  bool access_log = true;
  size_t max_body = 16 * 1024;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
using Routes = std::map<std::string, std::map<std::string, Handler>>;  // path -> method -> handler

// The text of a code of the service's table.
const char* code_text(int code);
int http_status_for(int code);
// Writes a reply envelope. `raw_bars`, when given, becomes data.bars verbatim.
void send_envelope(httplib::Response& res, const Outcome& o);
void send_code(httplib::Response& res, int code);

void add_page_routes(Routes& routes, Store& store, bool secure);
// The client's address: the peer, or behind a trusted proxy the last X-Forwarded-For entry.
std::string client_addr(const httplib::Request& req, const Settings& s);
int serve(Store& store, const ServeOptions& opt, const std::function<void(const std::string&)>& on_listen);

}  // namespace tarsel
