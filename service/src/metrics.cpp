/*
 * Counts requests, store errors, charges and sign-ins in memory and writes them out as Prometheus
 * text. The recording methods and text() share one mutex, so a scrape shows a single consistent
 * moment, and recording waits while the text is built. Open connections are not counted here; the
 * caller passes in the current number.
 */
#include "metrics.hpp"

#include <charconv>

namespace tarsel {

void Metrics::request(const std::string& route, int status, const std::string& code, double seconds) {
    std::lock_guard<std::mutex> g(m_);
    ++requests_[{route, status, code}];
    Latency& l = latency_[route];
    // Finds the first bound not below the time. 0.003 s passes 0.0005, 0.001 and 0.0025 and lands
    // at 0.005, index 3; exactly 0.005 lands there too, since le means at most. 7 s runs past the
    // last bound and is kept only in count and sum.
    size_t b = 0;
    while (b < kBuckets.size() && seconds > kBuckets[b])
        ++b;
    if (b < kBuckets.size()) ++l.le[b];
    ++l.count;
    l.sum += seconds;
}

void Metrics::store_error(const char* kind) {
    std::lock_guard<std::mutex> g(m_);
    ++store_errors_[kind];
}

void Metrics::charge() {
    std::lock_guard<std::mutex> g(m_);
    ++charges_;
}

void Metrics::sign_in() {
    std::lock_guard<std::mutex> g(m_);
    ++sign_ins_;
}

namespace {

// Routes and kinds are the service's own texts, but a label value is escaped all the same.
std::string label(const std::string& v) {
    std::string out;
    for (char ch : v) {
        if (ch == '\\' || ch == '"')
            out += '\\', out += ch;
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

// The shortest text that reads back as the same double.
std::string number(double v) {
    char buf[32];
    // A double's shortest form always fits in 32 characters, so the error code is not checked.
    // Scientific form is used where it is shorter: 0.0005 becomes 5e-04.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void head(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

}  // namespace

std::string Metrics::text(int64_t open_connections) const {
    std::lock_guard<std::mutex> g(m_);
    std::string out;
    head(out, "tarsel_requests_total", "counter", "Requests answered, by route, HTTP status and reply code.");
    for (auto& [key, n] : requests_) {
        auto& [route, status, code] = key;
        out += "tarsel_requests_total{route=\"" + label(route) + "\",status=\"" + std::to_string(status) +
               "\",code=\"" + label(code) + "\"} " + std::to_string(n) + "\n";
    }
    head(out, "tarsel_request_duration_seconds", "histogram",
         "Time from the start of a request's handling to its reply, by route.");
    for (auto& [route, l] : latency_) {
        const std::string r = label(route);
        uint64_t below = 0;
        for (size_t b = 0; b < kBuckets.size(); ++b) {
            // The format wants cumulative buckets: stored counts 2, 0, 3 are written as 2, 2, 5.
            // The +Inf line uses count, which includes times beyond the last bound.
            below += l.le[b];
            out += "tarsel_request_duration_seconds_bucket{route=\"" + r + "\",le=\"" + number(kBuckets[b]) + "\"} " +
                   std::to_string(below) + "\n";
        }
        out +=
            "tarsel_request_duration_seconds_bucket{route=\"" + r + "\",le=\"+Inf\"} " + std::to_string(l.count) + "\n";
        out += "tarsel_request_duration_seconds_sum{route=\"" + r + "\"} " + number(l.sum) + "\n";
        out += "tarsel_request_duration_seconds_count{route=\"" + r + "\"} " + std::to_string(l.count) + "\n";
    }
    head(out, "tarsel_open_connections", "gauge", "Client connections open now.");
    out += "tarsel_open_connections " + std::to_string(open_connections) + "\n";
    head(out, "tarsel_store_errors_total", "counter", "Store failures met by requests, by kind.");
    // The fixed list prints each of these kinds from the start, with 0 before its first failure. A
    // kind recorded under another name is not printed until it is added here.
    for (const char* kind : {"connection", "disk_full", "conflict", "io", "query"}) {
        auto it = store_errors_.find(kind);
        out += std::string("tarsel_store_errors_total{kind=\"") + kind + "\"} " +
               std::to_string(it == store_errors_.end() ? 0 : it->second) + "\n";
    }
    head(out, "tarsel_charges_total", "counter", "Bar fetches served and charged one unit of quota.");
    out += "tarsel_charges_total " + std::to_string(charges_) + "\n";
    head(out, "tarsel_sign_ins_total", "counter", "Device sign-ins completed (tokens issued to a polling device).");
    out += "tarsel_sign_ins_total " + std::to_string(sign_ins_) + "\n";
    return out;
}

}  // namespace tarsel
