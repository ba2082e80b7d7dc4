/*
 * Turns JSON and query-string requests into store calls and answers them in one envelope of code,
 * msg and data. dispatch picks a handler by path and method; the handler checks its input, calls
 * the Store and passes the Outcome to send_envelope, which refusals reach through send_code.
 * Checks run in a fixed order and the first to fail decides the code. Handlers keep request data
 * in locals and share only the Store, its settings and the optional Metrics.
 */
#include "api.hpp"

#include <cstdio>
#include <cstring>

#include "codes.hpp"
#include "contract.hpp"
#include "util.hpp"

namespace tarsel {
namespace {

// On false the reply is already written, so the caller just returns. A body such as [1] parses but
// still gets 40001, because the member lookups that follow need an object.
bool want_json_object(const http::Request& req, json& body, http::Response& res) {
    try {
        body = json::parse(req.body);
    } catch (const json::exception&) {
        send_code(res, 40001);
        return false;
    }
    if (!body.is_object()) {
        send_code(res, 40001);
        return false;
    }
    return true;
}

// A required text member of 1..max bytes without control characters.
bool text_member(const json& body, const char* key, size_t max, std::string& out) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return false;
    // Assigned before the checks, so `out` can hold a refused value: use it only when the result
    // is true.
    out = it->get<std::string>();
    return !out.empty() && out.size() <= max && plain_text(out);
}

// Optional text member: absent or null gives `fallback`; any other type or size fails.
bool optional_text(const json& body, const char* key, size_t max, const std::string& fallback, std::string& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        out = fallback;
        return true;
    }
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    // The limit applies before trimming: with max 32, 33 spaces fail while 3 spaces become the
    // fallback. Text that is not blank keeps its outer spaces.
    if (out.size() > max || !plain_text(out)) return false;
    if (trim(out).empty()) out = fallback;
    return true;
}

class Api {
public:
    Api(Store& store, Metrics* metrics) : store_(store), s_(store.settings()), metrics_(metrics) {}

    // The handlers capture `this`, so the Api must stay at its address for as long as the routes
    // can be called.
    void add(Routes& r) {
        r["/api/v1/auth/device/code"]["POST"] = [this](auto& q, auto& s) { device_code(q, s); };
        r["/api/v1/auth/device/token"]["POST"] = [this](auto& q, auto& s) { device_token(q, s); };
        r["/api/v1/auth/refresh"]["POST"] = [this](auto& q, auto& s) { refresh(q, s); };
        r["/api/v1/auth/logout"]["POST"] = [this](auto& q, auto& s) { logout(q, s); };
        r["/api/v1/bars/daily/probe"]["GET"] = [this](auto& q, auto& s) { bars(q, s, true); };
        r["/api/v1/bars/daily"]["GET"] = [this](auto& q, auto& s) { bars(q, s, false); };
    }

private:
    void device_code(const http::Request& req, http::Response& res) {
        json b;
        if (!want_json_object(req, b, res)) return;
        std::string client, device_id, name, platform;
        if (!text_member(b, "client_id", 64, client) || !text_member(b, "device_id", 128, device_id) ||
            !optional_text(b, "device_name", 128, "未命名设备", name) ||
            !optional_text(b, "platform", 32, "unknown", platform))
            return send_code(res, 40002);
        // Tested before the rate limit, so a request with the wrong client_id gets 40010 without
        // using up the address's allowance.
        if (!same_text(client, s_.client_id)) return send_code(res, 40010);
        // Codes cost a row each: bound how fast one address can ask for them.
        if (!store_.rate_hit("device-code:" + client_addr(req, s_), s_.device_code_limit, 60))
            return send_code(res, 42901);
        send_envelope(res, store_.begin_device(device_id, name, platform));
    }

    void device_token(const http::Request& req, http::Response& res) {
        json b;
        if (!want_json_object(req, b, res)) return;
        std::string code, device_id;
        if (!text_member(b, "device_code", 256, code) || !text_member(b, "device_id", 128, device_id))
            return send_code(res, 40002);
        const Outcome o = store_.poll_device(code, device_id);
        // Code 0 alone is not a sign-in: the status in the data must also be "authorized". The
        // code is tested first, as value() throws on data that is not an object.
        if (metrics_ && o.code == 0 && o.data.value("status", "") == "authorized") metrics_->sign_in();
        send_envelope(res, o);
    }

    void refresh(const http::Request& req, http::Response& res) {
        json b;
        if (!want_json_object(req, b, res)) return;
        std::string token, device_id;
        if (!text_member(b, "refresh_token", 256, token) || !text_member(b, "device_id", 128, device_id))
            return send_code(res, 40002);
        send_envelope(res, store_.refresh(token, device_id));
    }

    // 0 with the bearer token, or the code to answer.
    static int bearer(const http::Request& req, std::string& token) {
        if (!req.has_header("Authorization")) return 40101;
        const std::string h = req.get_header_value("Authorization");
        // Eight bytes are the seven of "Bearer " and at least one of token; the scheme matches in
        // any letter case. "Bearer" followed by two spaces passes here, trims to an empty token
        // and gets 40102 below.
        if (h.size() < 8 || strncasecmp(h.c_str(), "Bearer ", 7) != 0) return 40102;
        token = trim(h.substr(7));
        return token.empty() || token.size() > 256 ? 40102 : 0;
    }
    // 0 with the caller, or the code to answer.
    int authenticate(const http::Request& req, Caller& who) {
        std::string token;
        if (int c = bearer(req, token)) return c;
        return store_.authenticate(token, who);
    }

    void logout(const http::Request& req, http::Response& res) {
        Caller who;
        if (int c = authenticate(req, who)) return send_code(res, c);
        // The session comes from the authenticated token, not from the request body, so a caller
        // can end only the session it signed in with.
        store_.logout(who.session_id);
        Outcome o;
        o.data = json::object();
        send_envelope(res, o);
    }

    // Serves both the probe and the fetch. Only the bearer header is read up front; the token
    // itself is checked by the store, in the branch for malformed requests or within the probe or
    // fetch call.
    void bars(const http::Request& req, http::Response& res, bool probe) {
        std::string token;
        if (int c = bearer(req, token)) return send_code(res, c);
        int bad = 0;
        auto code = valid_ts_code(req.get_param_value("ts_code"));
        auto start = parse_ymd(req.get_param_value("start_date"));
        auto end = parse_ymd(req.get_param_value("end_date"));
        const std::string adjust = req.get_param_value("adjust");
        // The order matters: the dates are dereferenced only once both have parsed, and the day
        // count needs them in order. Equal dates differ by 0 days, so a range may span
        // kMaxRangeDays + 1 calendar days, both ends included. A probe skips the adjust and format
        // checks.
        if (!code)
            bad = 40005;
        else if (!start || !end || *start > *end)
            bad = 40004;
        else if (ymd_to_days(*end) - ymd_to_days(*start) > contract::kMaxRangeDays)
            bad = 40007;
        else if (!probe && adjust != "qfq" && adjust != "hfq" && adjust != "none")
            bad = 40003;
        else if (!probe && req.has_param("format") && req.get_param_value("format") != "array")
            bad = 40008;
        // Every signed-in request counts against the account's limit, a malformed one included.
        Outcome o;
        // The account is known only after authentication, so a bad token's code wins over the
        // input error. Once the limit is reached, 42901 replaces the input error as well.
        if (bad) {
            Caller who;
            if (int c = store_.authenticate(token, who)) return send_code(res, c);
            o = Outcome::fail(store_.count_bar_request(who.account) ? bad : 42901);
        } else {
            o = probe ? store_.probe(token, *code, *start, *end) : store_.fetch(token, *code, *start, *end, adjust);
        }
        // The whole window length is sent, not the time left in it.
        if (o.code == 42901) res.set_header("Retry-After", std::to_string(s_.rate_window_s));
        if (metrics_ && !probe && o.code == 0) metrics_->charge();
        send_envelope(res, o);
    }

    Store& store_;
    const Settings& s_;
    Metrics* metrics_;
};

}  // namespace

std::string client_addr(const http::Request& req, const Settings& s) {
    // The header counts only when the direct peer is a listed proxy, since any client can send
    // one; otherwise the peer's address stands.
    if (s.trusted_proxies.empty() || !req.has_header("X-Forwarded-For")) return req.remote_addr;
    bool trusted = false;
    for (auto& p : s.trusted_proxies)
        trusted = trusted || p == req.remote_addr;
    if (!trusted) return req.remote_addr;
    const std::string xff = req.get_header_value("X-Forwarded-For");
    // Proxies append to this header, so earlier entries may be the client's own text: "a, b" gives
    // "b".
    const auto comma = xff.rfind(',');
    std::string last = trim(comma == std::string::npos ? xff : xff.substr(comma + 1));
    // An address is a short run of hex digits, dots and colons; anything else names nobody.
    const bool address =
        !last.empty() && last.size() <= 64 && last.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos;
    return address ? last : req.remote_addr;
}

// A failure's data is sent as null whatever the Outcome holds, but its quota is still passed on.
void send_envelope(http::Response& res, const Outcome& o) {
    json env = {{"code", o.code},
                {"msg", o.msg.empty() ? code_text(o.code) : o.msg},
                {"data", o.code == 0 ? o.data : json(nullptr)}};
    if (!o.quota.is_null()) env["quota"] = o.quota;
    if (signs_out(o.code)) env["reauth"] = true;
    res.set_content(env.dump(), "application/json; charset=utf-8");
    if (o.code == 0 && o.bars_owner) {
        // The rows are written from their cached text, between "[" and "]", without a copy.
        const std::string_view hole = "\"bars\":null";
        const auto p = res.body.find(hole);
        // The match relies on dump() writing no spaces. Quotes inside string values are escaped,
        // so only a real member with a null value can match.
        if (p != std::string::npos) {
            res.body.replace(p, hole.size(), "\"bars\":[]");
            // The hole is 11 bytes and its replacement 9, so p + 8 is the position of "]" and the
            // rows land between the brackets. The owner is stored too, because the Outcome may end
            // before the reply is written.
            res.splice_at = p + hole.size() - 3;
            res.splice = o.raw_bars;
            res.splice_owner = o.bars_owner;
        }
    }
    res.status = http_status_for(o.code);
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Reply-Code", std::to_string(o.code));
}

void send_code(http::Response& res, int code) {
    send_envelope(res, Outcome::fail(code));
}

void add_api_routes(Routes& routes, Store& store, Metrics* metrics) {
    // Held by pointer, so growth of the vector leaves each Api where its handlers expect it.
    static std::vector<std::unique_ptr<Api>> apis;  // live as long as the routes
    apis.push_back(std::make_unique<Api>(store, metrics));
    apis.back()->add(routes);
}

void dispatch(const Routes& routes, const http::Request& req, http::Response& res) {
    auto it = routes.find(req.path);
    if (it == routes.end()) return send_code(res, 40401);
    // Text that is not UTF-8 never reaches the store (PostgreSQL would refuse it as a failure).
    if (!req.text_ok && req.path.rfind("/api/", 0) == 0) return send_code(res, 40002);
    // HEAD runs the GET handler. The Allow list below shows only the registered methods, joined in
    // map order, as in "GET, POST".
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    auto m = it->second.find(method);
    if (m == it->second.end()) {
        std::string allow;
        for (auto& [k, v] : it->second)
            allow += (allow.empty() ? "" : ", ") + k;
        res.set_header("Allow", allow);
        return send_code(res, 40501);
    }
    m->second(req, res);
}

}  // namespace tarsel
