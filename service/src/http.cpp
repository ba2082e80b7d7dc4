/*
 * Serves HTTP/1.x, plain or over TLS, with Asio loop threads for the network and a separate pool
 * for the handler and periodic jobs. accept() puts each socket on its own strand and hands it to a
 * Connection, which goes from wait_request through read_head, read_body and dispatch to write,
 * then back while the client is kept. Each pending operation holds a shared_ptr to its Connection,
 * so when none is left the socket closes and its place is released. The Server constructor already
 * listens; every() adds timers and run() blocks until stop().
 */
#include "http.hpp"

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "util.hpp"

namespace tarsel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return beast::iequals(a, b);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---- request and reply ----------------------------------------------------------------------

bool Request::has_header(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (same_name(k, name)) return true;
    return false;
}

std::string Request::get_header_value(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (same_name(k, name)) return v;
    return "";
}

std::string Request::get_param_value(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? "" : it->second;
}

void Response::set_header(std::string name, std::string value) {
    for (auto& [k, v] : headers)
        if (same_name(k, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::get_header_value(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (same_name(k, name)) return v;
    return "";
}

// Clears any splice along with the old body, or write() would insert it into the new text. With
// splice_at at npos, write() sends the body whole.
void Response::set_content(std::string text, std::string content_type) {
    body = std::move(text);
    splice = {};
    splice_owner.reset();
    splice_at = std::string::npos;
    set_header("Content-Type", std::move(content_type));
}

// Works in a single pass: "%41" gives 4 * 16 + 1 = 65, "A", while "%zz" and a cut-off "%4" stay as
// they are. Decoded output is not read again, so "%2541" gives "%41".
std::string percent_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += plus_is_space && c == '+' ? ' ' : c;
    }
    return out;
}

// Adds to `out` without clearing it, so dispatch can merge query and body. Pairs are split before
// decoding, so an encoded "&" or "=" stays inside its value. "a=1&&b" gives a with "1" and b with
// "".
void parse_form(std::string_view text, std::multimap<std::string, std::string>& out) {
    size_t p = 0;
    while (p <= text.size()) {
        size_t e = text.find('&', p);
        if (e == std::string_view::npos) e = text.size();
        const std::string_view pair = text.substr(p, e - p);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                out.emplace(percent_decode(pair, true), "");
            else
                out.emplace(percent_decode(pair.substr(0, eq), true), percent_decode(pair.substr(eq + 1), true));
        }
        p = e + 1;
    }
}

// ---- the server -----------------------------------------------------------------------------

struct Server::Impl {
    // Declared first, destroyed last: connections still queued in the loop at its end give back
    // their places here and may hold TLS streams made from `tls`.
    ServerOptions opt;
    Handler handler;
    // Called from loop threads (refused connections, unreadable requests) and from work threads
    // (handler exceptions), so it must stand concurrent calls.
    Refusal refuse;
    std::atomic<bool> stopping{false};
    std::mutex count_m;
    int open_total = 0;  // open connections, in all and per client address
    std::unordered_map<std::string, int> open_per_addr;
    std::optional<asio::ssl::context> tls;

    asio::io_context ioc;
    asio::thread_pool work;
    tcp::acceptor acceptor;
    struct Periodic {
        asio::steady_timer timer;
        int period_s;
        std::function<void()> fn;
    };
    // arm() captures a Periodic by reference, so each needs an address that stays put when the
    // vector grows.
    std::vector<std::unique_ptr<Periodic>> periodic;

    Impl(const ServerOptions& o, Handler h, Refusal r)
        : opt(o),
          handler(std::move(h)),
          refuse(std::move(r)),
          ioc(loop_threads(o)),
          work(static_cast<size_t>(std::max(1, o.work_threads))),
          acceptor(ioc) {}

    // Compares text, so an entry must be spelled as address::to_string() prints it. A match lifts
    // the per-address cap, not the total.
    bool trusted(const std::string& addr) const {
        for (auto& p : opt.trusted_proxies)
            if (p == addr) return true;
        return false;
    }
    // Takes a place for a new connection from `addr`; false when a cap is reached.
    bool admit(const std::string& addr) {
        std::lock_guard<std::mutex> g(count_m);
        if (open_total >= opt.limits.max_connections) return false;
        // operator[] creates the entry at 0; a refusal must remove it again, or the map would keep
        // addresses with no connection.
        int& n = open_per_addr[addr];
        if (n >= opt.limits.max_conn_per_addr && !trusted(addr)) {
            if (n == 0) open_per_addr.erase(addr);
            return false;
        }
        ++n;
        ++open_total;
        return true;
    }
    // Must run once per successful admit(), with the same address; ~Connection does this.
    void release(const std::string& addr) {
        std::lock_guard<std::mutex> g(count_m);
        --open_total;
        auto it = open_per_addr.find(addr);
        if (it != open_per_addr.end() && --it->second <= 0) open_per_addr.erase(it);
    }

    static int loop_threads(const ServerOptions& o) {
        return o.loop_threads > 0 ? o.loop_threads
                                  : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    // The next period starts when the timer fires, not when fn ends, so with several work threads
    // a slow fn can overlap its next run.
    void arm(Periodic& p) {
        p.timer.expires_after(std::chrono::seconds(p.period_s));
        p.timer.async_wait([this, &p](error_code ec) {
            if (ec || stopping) return;
            asio::post(work, p.fn);
            arm(p);
        });
    }
    void accept();
    template <class Stream>
    void start(Stream&& stream, std::string addr, bool admitted);
};

namespace {

std::string status_line(int status) {
    const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
}

// One client connection: wait for a request, read it within its limits, hand it to the work pool,
// write the reply, and again while the client keeps the connection.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(Server::Impl& srv, Stream&& s, std::string addr, bool admitted)
        : srv_(srv),
          stream_(std::move(s)),
          addr_(std::move(addr)),
          admitted_(admitted),
          buffer_(srv.opt.limits.max_head + srv.opt.limits.max_body + 8192) {}
    // Refused connections took no place and give none back, so open_connections() leaves them out.
    ~Connection() {
        if (admitted_) srv_.release(addr_);
    }

    // Kept out of the constructor, because shared_from_this() works only once a shared_ptr owns
    // the object. A failed handshake just drops the connection.
    void start() {
        if (!admitted_) return refuse(42901);
        if constexpr (kTls) {
            lowest().expires_after(std::chrono::seconds(srv_.opt.limits.request_timeout_s));
            stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
                if (!ec) self->wait_request();
            });
        } else {
            wait_request();
        }
    }

private:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
    static constexpr size_t kFirstRead = 1024;
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
    const Limits& limits() const { return srv_.opt.limits; }

    void wait_request() {
        if (srv_.stopping) return;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits().max_head));
        parser_->body_limit(limits().max_body);
        // A client may send its next request early; those bytes are already in buffer_, and
        // waiting on the socket for more could stall until the idle timeout.
        if (buffer_.size() > 0) return read_head();
        // A connection waiting for a request holds no more than a small buffer: a kept-alive one gives
        // back what its last request grew, and the first read asks for what a request head usually takes.
        if (buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
        lowest().expires_after(std::chrono::seconds(limits().idle_timeout_s));
        stream_.async_read_some(buffer_.prepare(kFirstRead),
                                [self = this->shared_from_this()](error_code ec, size_t n) {
                                    if (ec) return;  // closed, reset or idle too long: nothing to answer
                                    self->buffer_.commit(n);
                                    self->read_head();
                                });
    }

    void read_head() {
        // Replaces the idle timeout. This one deadline covers head and body together, as
        // read_body() does not renew it.
        lowest().expires_after(std::chrono::seconds(limits().request_timeout_s));
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = this->shared_from_this()](error_code ec, size_t) { self->on_head(ec); });
    }

    void on_head(error_code ec) {
        if (ec) return failed(ec);
        auto& h = parser_->get();
        if (parser_->is_done()) return dispatch();
        // Such a client holds its body back until told to go on. The text is static because the
        // buffer must outlive the asynchronous write.
        if (beast::iequals(h[bhttp::field::expect], "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(stream_, asio::buffer(kContinue),
                                     [self = this->shared_from_this()](error_code ec, size_t) {
                                         if (ec) return;
                                         self->read_body();
                                     });
        }
        read_body();
    }

    void read_body() {
        bhttp::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code ec, size_t) {
            if (ec) return self->failed(ec);
            self->dispatch();
        });
    }

    // A request that could not be read: answer what broke, or just close when the client went away.
    void failed(error_code ec) {
        if (ec == bhttp::error::body_limit) return refuse(41301);
        if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return;
        // Anything else the parser says (a head past its limit included) is a malformed request;
        // timeouts and resets are not answered.
        if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return refuse(40001);
    }

    void refuse(int code) {
        auto res = std::make_shared<Response>();
        srv_.refuse(code, *res);
        // After a failed read it is unknown where the next request would start, so the connection
        // cannot be reused.
        keep_alive_ = false;
        log("-", "-", *res);
        write(std::move(res), false);
    }

    void dispatch() {
        auto msg = parser_->release();
        auto req = std::make_shared<Request>();
        req->method = std::string(msg.method_string());
        const std::string_view target(msg.target().data(), msg.target().size());
        const size_t q = target.find('?');
        // The split at "?" comes before decoding, so an encoded "%3F" stays in the path, and so
        // does a "+".
        req->path = percent_decode(target.substr(0, q), false);
        if (q != std::string_view::npos) parse_form(target.substr(q + 1), req->params);
        for (auto& f : msg)
            req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req->body = std::move(msg.body());
        const auto type = msg[bhttp::field::content_type];
        // Anything after ";", such as a charset, is left out of the comparison. Form fields join
        // the query parameters in one map.
        if (req->method == "POST" &&
            beast::iequals(type.substr(0, type.find(';')), "application/x-www-form-urlencoded"))
            parse_form(req->body, req->params);
        // Percent-decoding can yield any bytes; one invalid key or value clears text_ok for the
        // whole request.
        for (auto& [k, v] : req->params)
            req->text_ok = req->text_ok && valid_utf8(k) && valid_utf8(v);
        req->remote_addr = addr_;
        keep_alive_ = msg.keep_alive();
        http10_ = msg.version() < 11;
        const bool head = req->method == "HEAD";
        parser_.reset();

        // The handler may block on the store: run it on the work pool, write the reply back here.
        asio::post(srv_.work, [self = this->shared_from_this(), req, head] {
            // Runs on a work thread. No read is pending meanwhile, so a connection has one request
            // in progress and a pipelined one waits in buffer_.
            auto res = std::make_shared<Response>();
            try {
                self->srv_.handler(*req, *res);
            } catch (const std::exception& e) {
                // The exception text goes to stderr, and the reply is rebuilt from an empty
                // Response so that nothing the handler half filled is sent.
                std::fprintf(stderr, "error: %s %s: %s\n", req->method.c_str(), req->path.c_str(), e.what());
                *res = Response{};
                self->srv_.refuse(50001, *res);
            }
            self->log(req->method, req->path, *res);
            // Back to the strand, as the stream may not be used from two threads at once.
            asio::post(self->stream_.get_executor(), [self, res, head] { self->write(res, head); });
        });
    }

    void log(const std::string& method, const std::string& path, const Response& res) {
        if (!srv_.opt.access_log) return;
        // The path only: queries may carry codes, and bodies and headers carry secrets.
        const std::string code = res.get_header_value("X-Reply-Code");
        std::fprintf(stderr, "%s %s %d %s %s\n", method.c_str(), path.c_str(), res.status,
                     code.empty() ? "-" : code.c_str(), addr_.c_str());
    }

    void write(std::shared_ptr<Response> res, bool head_only) {
        // Read once here, so the header sent and the action after the write agree even if stop()
        // comes in between.
        const bool close = !keep_alive_ || srv_.stopping;
        // A member, because the buffers below point into it until the write ends; the completion
        // handler keeps res alive for the same reason.
        head_ = status_line(res->status);
        for (auto& [k, v] : res->headers) {
            // Both are worked out here, so a value set by the handler would repeat or contradict
            // them.
            if (same_name(k, "Content-Length") || same_name(k, "Connection")) continue;
            head_.append(k).append(": ").append(v).append("\r\n");
        }
        head_.append("Content-Length: ").append(std::to_string(res->content_length())).append("\r\n");
        // HTTP/1.1 keeps connections by default, while a 1.0 client has to be told.
        if (close)
            head_.append("Connection: close\r\n");
        else if (http10_)
            head_.append("Connection: keep-alive\r\n");
        head_.append("\r\n");
        std::vector<asio::const_buffer> out{asio::buffer(head_)};
        if (!head_only) {
            // Sends the body up to splice_at, the splice, then the rest, without joining them in
            // memory: body "[]" with splice "1" at 1 goes out as "[1]". npos is cut to the body
            // size, leaving the last part empty.
            const size_t at = std::min(res->splice_at, res->body.size());
            out.push_back(asio::buffer(res->body.data(), at));
            if (!res->splice.empty()) out.push_back(asio::buffer(res->splice.data(), res->splice.size()));
            out.push_back(asio::buffer(res->body.data() + at, res->body.size() - at));
        }
        // Renewed because the deadline set for reading has been running while the handler worked.
        lowest().expires_after(std::chrono::seconds(limits().request_timeout_s));
        asio::async_write(stream_, out, [self = this->shared_from_this(), res, close](error_code ec, size_t) {
            if (ec) return;
            if (close) return self->linger();
            self->wait_request();
        });
    }

    // After a reply that ends the connection, the client may still be sending (a refused large
    // body): read and drop a little of it for a moment, so that closing with unread data does not
    // reset the connection before the client has read the reply.
    void linger() {
        if constexpr (kTls) {
            return;
        } else {
            error_code ignored;
            // Closes the sending side only, so the client sees the end of the reply while this
            // side can still read.
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            // Set once and not renewed by drain(), so a client that trickles data cannot stretch
            // the reading past two seconds.
            lowest().expires_after(std::chrono::seconds(2));
            drain();
        }
    }
    void drain() {
        // Enough dropped: stop reading but keep the connection until the deadline, so that a client
        // still sending reads the reply before the close (which, with unread data, resets).
        if (drained_ > 1024 * 1024) {
            linger_timer_.emplace(stream_.get_executor(), std::chrono::seconds(2));
            // The handler does nothing itself; the self it holds keeps the socket open until the
            // timer fires.
            linger_timer_->async_wait([self = this->shared_from_this()](error_code) {});
            return;
        }
        if (!scratch_) scratch_ = std::make_unique<std::array<char, 4096>>();
        stream_.async_read_some(asio::buffer(*scratch_), [self = this->shared_from_this()](error_code ec, size_t n) {
            if (ec) return;
            self->drained_ += n;
            self->drain();
        });
    }

    Server::Impl& srv_;
    Stream stream_;
    std::string addr_;
    bool admitted_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    bool keep_alive_ = true, http10_ = false;
    std::string head_;
    std::unique_ptr<std::array<char, 4096>> scratch_;  // only while dropping a refused body
    size_t drained_ = 0;
    std::optional<asio::steady_timer> linger_timer_;
};

}  // namespace

// Defined here because it needs the complete Connection. The local shared_ptr ends with the
// statement, after which pending operations keep the connection alive.
template <class Stream>
void Server::Impl::start(Stream&& stream, std::string addr, bool admitted) {
    std::make_shared<Connection<Stream>>(*this, std::move(stream), std::move(addr), admitted)->start();
}

void Server::Impl::accept() {
    // The strand keeps one connection's callbacks from running at the same time on different loop
    // threads, so Connection needs no lock of its own.
    acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket sock) {
        if (stopping) return;
        if (ec) {
            // Out of descriptors or a connection gone before it was taken: try again shortly, without spinning.
            auto t = std::make_shared<asio::steady_timer>(
                ioc, std::chrono::milliseconds(ec == asio::error::no_descriptors ? 50 : 0));
            t->async_wait([this, t](error_code) { accept(); });
            return;
        }
        error_code e2;
        // A client that has already gone has no peer address; such connections are counted
        // together under "?".
        const auto peer = sock.remote_endpoint(e2);
        std::string addr = e2 ? std::string("?") : peer.address().to_string();
        sock.set_option(tcp::no_delay(true), e2);
        const bool admitted = admit(addr);
        beast::tcp_stream plain(std::move(sock));
        if (tls)
            start(beast::ssl_stream<beast::tcp_stream>(std::move(plain), *tls), std::move(addr), admitted);
        else
            start(std::move(plain), std::move(addr), admitted);
        accept();
    });
}

Server::Server(const ServerOptions& opt, Handler handler, Refusal refuse)
    : impl_(std::make_unique<Impl>(opt, std::move(handler), std::move(refuse))) {
    // Every connection is a descriptor: allow as many as the system lets this user have.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    if (!opt.tls_cert.empty()) {
        impl_->tls.emplace(asio::ssl::context::tls_server);
        error_code ec;
        impl_->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                                asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                                asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
        impl_->tls->use_certificate_chain_file(opt.tls_cert, ec);
        if (!ec) impl_->tls->use_private_key_file(opt.tls_key, asio::ssl::context::pem, ec);
        if (ec) throw std::runtime_error("TLS 证书或私钥无法读取");
    }
    error_code ec;
    tcp::resolver resolver(impl_->ioc);
    auto found = resolver.resolve(opt.host, std::to_string(opt.port), tcp::resolver::passive, ec);
    const std::string where = opt.host + ":" + std::to_string(opt.port);
    if (ec || found.empty()) throw std::runtime_error("无法监听 " + where);
    // Only the first resolved address is used, so a name with several listens on one of them.
    const tcp::endpoint ep = *found.begin();
    auto& a = impl_->acceptor;
    // Each step runs only if the ones before it worked, so ec holds the first failure.
    // reuse_address has to be set before bind to take effect there.
    a.open(ep.protocol(), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(4096, ec);
    if (ec) throw std::runtime_error("无法监听 " + where);
}

// run() must have returned by now, as its threads use impl_. join() waits for handlers still
// running, whose posts need the loop object to exist.
Server::~Server() {
    stop();
    impl_->work.join();
}

// Reads the bound address, so port 0 shows the port the system chose. Call it while the acceptor
// is open: local_endpoint() throws once it is closed.
std::string Server::url() const {
    const auto ep = impl_->acceptor.local_endpoint();
    std::string host = ep.address().to_string();
    if (ep.address().is_v6()) host = "[" + host + "]";
    return std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(ep.port());
}

int Server::open_connections() const {
    std::lock_guard<std::mutex> g(impl_->count_m);
    return impl_->open_total;
}

// The first run comes after a full period. The list has no lock, so call this before run().
void Server::every(int period_s, std::function<void()> fn) {
    auto& p = impl_->periodic.emplace_back(
        std::make_unique<Impl::Periodic>(Impl::Periodic{asio::steady_timer(impl_->ioc), period_s, std::move(fn)}));
    impl_->arm(*p);
}

// The calling thread is one of the n loop threads: for n = 4, three more are started. Returns
// after stop(), once the work pool is done; replies finished after the loop has stopped are not
// sent.
void Server::run() {
    impl_->accept();
    const int n = Impl::loop_threads(impl_->opt);
    std::vector<std::thread> threads;
    for (int i = 1; i < n; ++i)
        threads.emplace_back([this] { impl_->ioc.run(); });
    impl_->ioc.run();
    for (auto& t : threads)
        t.join();
    impl_->work.join();
}

// Only the first call acts, and it returns without waiting. The closing is posted so that it
// happens on a loop thread.
void Server::stop() {
    if (impl_->stopping.exchange(true)) return;
    asio::post(impl_->ioc, [this] {
        error_code ec;
        impl_->acceptor.close(ec);
        for (auto& p : impl_->periodic)
            p->timer.cancel();
        impl_->ioc.stop();
    });
}

}  // namespace tarsel::http
