#include "platform/posix/curl_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace tarsel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using app::HttpReply;
using app::HttpRequest;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks learn while the exchange runs.
struct Progress {
    std::string body;
    std::size_t max_body = 0;
    bool too_large = false;
    bool reply_started = false;     // the first header line has arrived
    bool headers_complete = false;  // a whole status line and header block has arrived
    curl_off_t uploaded = 0;
    // Restarts the receive timeout: header lines, body bytes and upload growth move it forward.
    Clock::time_point last_activity;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    std::size_t n = size * count;
    p->last_activity = Clock::now();
    // A body of exactly max_body is still accepted: with a limit of 10 and 8 bytes held, 2 more
    // fit, while 3 set too_large. The flag is needed because libcurl reports the short count only
    // as a write error.
    if (p->body.size() + n > p->max_body) {
        p->too_large = true;
        return 0;  // ends the transfer
    }
    p->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    p->last_activity = Clock::now();
    p->reply_started = true;
    // Each status line opens a new header block, as after a redirect, so the flag falls back until
    // that block's blank line arrives. A break between the two then counts as a failure, not as an
    // empty reply.
    if (line.starts_with("HTTP/")) {
        p->headers_complete = false;
    } else if (line == "\r\n" || line == "\n") {
        p->headers_complete = true;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* p = static_cast<Progress*>(user);
    if (ulnow > p->uploaded) {
        p->uploaded = ulnow;
        p->last_activity = Clock::now();
    }
    return 0;
}

// curl_slist_append returns null on failure and leaves the old list alone, so the old head is kept
// for freeing, and ok stays false from then on.
curl_slist* append(curl_slist* list, const char* line, bool& ok) {
    curl_slist* next = curl_slist_append(list, line);
    if (!next) ok = false;
    return next ? next : list;
}

// The header block split into its lines, plus the lines that keep libcurl from adding its own.
std::unique_ptr<curl_slist, ListDeleter> header_list(const HttpRequest& request, bool post_without_body) {
    std::unique_ptr<curl_slist, ListDeleter> list;
    bool ok = true;
    curl_slist* raw = nullptr;
    std::string_view block = request.header_block;
    while (!block.empty()) {
        std::size_t end = block.find("\r\n");
        std::string line(block.substr(0, end));
        // Blank pieces are skipped: "A: 1\r\nB: 2\r\n" gives two entries. The copy in line
        // supplies the terminating NUL that libcurl needs.
        if (!line.empty()) raw = append(raw, line.c_str(), ok);
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 2);
    }
    raw = append(raw, "Expect:", ok);                               // no "100-continue" round
    if (post_without_body) raw = append(raw, "Content-Type:", ok);  // no form type on an empty POST
    list.reset(raw);
    // A partial list is dropped, so that a request cannot go out with headers missing. A good list
    // holds at least the Expect line, so null can only mean failure.
    if (!ok) list.reset();
    return list;
}

bool set_url(CURLU* url, const app::ServiceUrl& target) {
    // The object is cut at its first '?': "/v1/items?id=7" gives the path "/v1/items" and the
    // query "id=7". Nothing is escaped here (flags 0), so both must arrive already encoded.
    std::string_view object = target.object;
    std::size_t query_at = object.find('?');
    std::string path(object.substr(0, query_at));
    std::string port = std::to_string(target.port);
    bool ok = curl_url_set(url, CURLUPART_SCHEME, target.secure ? "https" : "http", 0) == CURLUE_OK &&
              curl_url_set(url, CURLUPART_HOST, target.host.c_str(), 0) == CURLUE_OK &&
              curl_url_set(url, CURLUPART_PORT, port.c_str(), 0) == CURLUE_OK &&
              curl_url_set(url, CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK;
    if (ok && query_at != std::string_view::npos) {
        std::string query(object.substr(query_at + 1));
        ok = curl_url_set(url, CURLUPART_QUERY, query.c_str(), 0) == CURLUE_OK;
    }
    return ok;
}

}  // namespace

CurlTransport::CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {
    // libcurl's global setup must come before other use of the library and is not thread-safe in
    // every build, so the first transport made runs it once for the process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpReply CurlTransport::exchange(const HttpRequest& request) {
    HttpReply failed;  // result Failed
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!easy || !multi || !url || !set_url(url.get(), request.url)) return failed;

    const bool has_body = request.body.has_value();
    const bool post_without_body = !has_body && request.method == "POST";
    std::unique_ptr<curl_slist, ListDeleter> headers = header_list(request, post_without_body);
    if (!headers) return failed;

    Progress progress;
    progress.max_body = request.max_body_bytes;
    CURL* h = easy.get();
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };

    set(CURLOPT_CURLU, url.get());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, request.url.secure ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);  // the bearer line is never sent to another host
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) {
        set(CURLOPT_CAINFO, options_.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_USERAGENT, request.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect_ms));
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &progress);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &progress);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &progress);
    set(CURLOPT_NOPROGRESS, 0L);

    if (has_body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        set(CURLOPT_POSTFIELDS, request.body->data());
        if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (post_without_body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        set(CURLOPT_POSTFIELDS, "");
    } else {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!ok || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return failed;

    // Drive the transfer ourselves so that the phase deadlines hold to within a tenth of a second:
    // sending must end within connect + send time, then every pause in the reply (before the status
    // line or inside the body) may last at most the caller's receive timeout.
    const auto start = Clock::now();
    const auto send_deadline =
        start + std::chrono::milliseconds(request.timeouts.connect_ms + request.timeouts.send_ms);
    const auto receive_timeout = std::chrono::milliseconds(request.timeouts.receive_ms);
    const curl_off_t body_size = has_body ? static_cast<curl_off_t>(request.body->size()) : 0;
    std::optional<Clock::time_point> sent_at;
    CURLcode result = CURLE_OK;
    for (;;) {
        // Looked at every tenth of a second at the most (the poll below waits no longer).
        if (abandoned_) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            break;
        }
        auto now = Clock::now();
        if (!sent_at) {
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            // Sent once the request went out whole, or as soon as the reply has begun.
            if ((pretransfer > 0 && progress.uploaded >= body_size) || progress.reply_started) {
                sent_at = now;
                progress.last_activity = now;
            } else if (now >= send_deadline) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
        }
        Clock::time_point deadline =
            sent_at ? std::max(*sent_at, progress.last_activity) + receive_timeout : send_deadline;
        if (sent_at && now >= deadline) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        int wait_ms = static_cast<int>(std::clamp<long long>(wait, 1, 100));
        curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }

    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 0) status = 0;
    curl_multi_remove_handle(multi.get(), h);

    HttpReply reply;
    reply.status = static_cast<std::uint32_t>(status);
    if (progress.too_large) {
        reply.result = HttpReply::Result::TooLarge;
        return reply;
    }
    // After the status line and headers, a reply that breaks off or stalls ends its body there,
    // as a failed read would; before them the exchange failed.
    if (result != CURLE_OK && (!progress.headers_complete || abandoned_)) return failed;
    reply.result = HttpReply::Result::Replied;
    reply.body = std::move(progress.body);
    return reply;
}

}  // namespace tarsel::platform
