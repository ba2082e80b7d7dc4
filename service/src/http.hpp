// The service's HTTP/1.1 core: an event loop over non-blocking sockets (Boost.Asio, requests
// parsed by Boost.Beast), with a limit on everything a client controls, and the handlers run on a
// separate pool of threads so that store work never stalls the loop.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarsel::http {

struct Request {
    std::string method;  // as sent, upper case
    std::string path;    // percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::multimap<std::string, std::string> params;  // query, and the body of a form POST
    std::string body;
    std::string remote_addr;  // the peer
    bool text_ok = true;      // every parameter is valid UTF-8

    bool has_header(std::string_view name) const;
    std::string get_header_value(std::string_view name) const;  // first of that name, "" when absent
    bool has_param(const std::string& name) const { return params.count(name) != 0; }
    std::string get_param_value(const std::string& name) const;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Text sent after body[0, splice_at) in place, without a copy; `splice_owner` keeps it alive.
    size_t splice_at = std::string::npos;
    std::string_view splice;
    std::shared_ptr<const void> splice_owner;

    void set_header(std::string name, std::string value);  // replaces one of the same name
    std::string get_header_value(std::string_view name) const;
    void set_content(std::string text, std::string content_type);
    size_t content_length() const { return body.size() + splice.size(); }
};

using Handler = std::function<void(const Request&, Response&)>;

struct Limits {
    size_t max_head = 16 * 1024;  // request line and header fields together
    size_t max_body = 16 * 1024;  // however framed
    int idle_timeout_s = 30;      // waiting for a request to begin (fresh or kept-alive connection)
    int request_timeout_s = 10;   // from a request's first byte to its last; also each reply's write
    int max_conn_per_addr = 256;  // trusted proxies are exempt
    int max_connections = 16384;
};

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8710;  // 0: any free port
    std::string tls_cert, tls_key;
    int loop_threads = 0;  // 0: one per core
    int work_threads = 16;
    Limits limits;
    std::vector<std::string> trusted_proxies;  // exempt from the per-address connection cap
    bool access_log = true;
};

// Answers a request that broke a limit or could not be parsed; `code` is of the service's table.
using Refusal = std::function<void(int code, Response&)>;

class Server {
public:
    // Binds at once (throws with a message when the address cannot be had); nothing runs before run().
    Server(const ServerOptions& opt, Handler handler, Refusal refuse);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::string url() const;  // http(s)://host:port actually bound
    int open_connections() const;
    // Runs `fn` on the work pool every `period_s` seconds while the server runs.
    void every(int period_s, std::function<void()> fn);
    // Serves until stop(); returns after the loop and the work pool have finished.
    void run();
    void stop();  // from any thread

    struct Impl;  // the loop, the pools and the connection counts

private:
    std::unique_ptr<Impl> impl_;
};

// Decodes %XX and, for forms, '+'. Invalid escapes are kept as they stand.
std::string percent_decode(std::string_view s, bool plus_is_space);
// Adds the pairs of an application/x-www-form-urlencoded text (or a query) to `out`.
void parse_form(std::string_view text, std::multimap<std::string, std::string>& out);

}  // namespace tarsel::http
