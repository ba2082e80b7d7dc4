// The service's state: accounts and quota, device codes, sign-ins and their tokens, rate
// counters, verification-page sessions, and the bar data. Everything lives in the database, so
// any number of instances on one PostgreSQL database answer as one service.
#pragma once
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "contract.hpp"
#include "db.hpp"

namespace tarsel {

using json = nlohmann::json;

struct Settings {
    std::string client_id{contract::kClientId};
    std::string public_url = "http://127.0.0.1:8710";
    int64_t device_ttl_s = 600;
    int64_t poll_interval_s = 5;
    int64_t access_ttl_s = 900;
    int64_t refresh_ttl_s = 30 * 86400;
    int64_t refresh_grace_s = 30;
    int64_t rate_limit = 30;  // bar requests per account and window; 0 = off
    int64_t rate_window_s = 10;
    int64_t login_limit_account = 5;  // failed sign-ins per account and lock window
    int64_t login_limit_addr = 20;    // failed sign-ins or wrong codes per address and lock window
    int64_t code_limit_account = 10;  // wrong codes per signed-in account and lock window
    int64_t lock_window_s = 900;
    int64_t web_session_ttl_s = 1800;
    int64_t device_code_limit = 30;            // device codes per client address and minute
    std::vector<std::string> trusted_proxies;  // their X-Forwarded-For names the client
};

// What an operation answers: a code of the service's table, its data, the quota when known.
struct Outcome {
    int code = 0;
    json data = nullptr;
    json quota = nullptr;
    std::string msg;  // overrides the table's text when set
    // The bar rows as JSON text (rows separated by ',', without the brackets), spliced into
    // data.bars; a view into cached text that `bars_owner` keeps alive.
    std::string_view raw_bars;
    std::shared_ptr<const void> bars_owner;
    static Outcome fail(int c) {
        Outcome o;
        o.code = c;
        return o;
    }
};

struct Caller {
    std::string session_id;
    std::string account;
};

struct PendingCode {
    std::string user_code, device_name, platform, state;
    bool expired = false;
};

struct AccountInfo {
    std::string account, user_no, nickname;
};

class Store {
public:
    Store(Db& db, Settings s) : db_(db), s_(std::move(s)) {}
    Db& db() { return db_; }
    const Settings& settings() const { return s_; }
    void set_public_url(std::string url) { s_.public_url = std::move(url); }

    // Schema. Returns the version reached; `migrate` applies what is missing.
    int schema_version();
    int migrate();
    static constexpr int kSchemaVersion = 2;

    // Device-code sign-in.
    Outcome begin_device(const std::string& device_id, const std::string& device_name, const std::string& platform);
    Outcome poll_device(const std::string& device_code, const std::string& device_id);
    Outcome refresh(const std::string& refresh_token, const std::string& device_id);
    void logout(const std::string& session_id);
    // 0 and the caller, or 40102 (unknown or revoked) / 40103 (expired).
    int authenticate(const std::string& access_token, Caller& out);

    // Bars, for the holder of an access token: the token's check (40102/40103), the request's
    // count against the account's limit (`rate_limit` per `rate_window_s`, 42901 beyond it), then
    // the answer. The probe only reads the store; the fetch's token check, quota check and
    // charge are one transaction.
    Outcome probe(const std::string& access_token, const std::string& ts_code, int64_t start, int64_t end);
    Outcome fetch(const std::string& access_token, const std::string& ts_code, int64_t start, int64_t end,
                  const std::string& adjust);

    // Counts a bar request of `account` against its limit; false beyond it. Counted in this
    // instance's memory, so that a request costs no write: behind a load balancer the limit holds
    // per instance.
    bool count_bar_request(const std::string& account);
    // Fixed-window counter in the store; true while `key` stays within `limit` in the current window.
    bool rate_hit(const std::string& key, int64_t limit, int64_t window_s);
    int64_t rate_count(const std::string& key, int64_t window_s);

    // Verification page.
    std::optional<AccountInfo> check_password(const std::string& account, const std::string& password);
    std::optional<PendingCode> find_code(const std::string& user_code, bool mark_seen);
    // 0, 40012 (expired), 40013 (unknown or already decided), 40301 (device limit).
    int decide(const std::string& user_code, const std::string& account, bool approve);
    struct WebSession {
        std::string id, csrf, account;
    };
    WebSession web_session_new(const std::string& account);
    std::optional<WebSession> web_session_get(const std::string& id);
    void web_session_end(const std::string& id);

    // Administration. A new account's allowance when nobody says otherwise: units a month, units
    // a day, devices.
    struct AccountDefaults {
        static constexpr int64_t monthly = 100, daily_limit = 50, max_devices = 3;
    };
    std::string user_add(const std::string& account, const std::string& password, const std::string& nickname,
                         int64_t monthly, int64_t daily_limit, int64_t max_devices);
    bool user_grant(const std::string& account, int64_t grant, int64_t points, int64_t monthly,
                    std::optional<int64_t> daily_limit, std::optional<int64_t> max_devices);
    json user_list();
    void put_stock(Conn& c, const std::string& ts_code, const std::string& name);
    void put_bar(Conn& c, const std::string& ts_code, int64_t day, double o, double h, double l, double cl, double v);
    void put_factor(Conn& c, const std::string& ts_code, int64_t day, double f);
    // Marks a stock's bars or factors as changed, so that every instance rebuilds its cached copy.
    void touch_stock(Conn& c, const std::string& ts_code);

    void cleanup();

private:
    void sweep_bar_rates();
    struct StockRef {
        std::string code, name;
        int64_t version = 0;
    };
    // The rows of one stock as the three bases' reply texts, one row after another; kept per
    // stock version, so a copy is used only while the store still holds exactly those rows.
    struct Series {
        int64_t version = 0;
        std::vector<int64_t> days;
        std::string text[3];               // none, qfq, hfq: rows each followed by ','
        std::vector<uint32_t> offsets[3];  // start of row i; [n] = end
    };
    json quota_json(Conn& c, const std::string& account);
    std::optional<StockRef> find_stock(Conn& c, const std::string& ts_code);
    std::shared_ptr<const Series> series(Conn& c, const StockRef& stock);
    json issue_tokens(Conn& c, const std::string& session_id, const std::string& parent_hash);
    int count_devices(Conn& c, const std::string& account, const std::string& except_device);
    int authenticate(Conn& c, const std::string& access_token, Caller& out);

    Db& db_;
    Settings s_;
    std::mutex cache_m_;
    std::unordered_map<std::string, std::pair<std::shared_ptr<const Series>, std::list<std::string>::iterator>> cache_;
    std::list<std::string> lru_;
    size_t cache_cap_ = 256;
    // The bar requests of each account in the current window: window start (ms) and count.
    std::mutex rate_m_;
    std::unordered_map<std::string, std::pair<int64_t, int64_t>> bar_rate_;
};

std::string normalize_user_code(const std::string& in);
std::string format_user_code(const std::string& code);
// 6 digits, optionally .SH/.SZ/.BJ in any case; nothing otherwise.
std::optional<std::string> valid_ts_code(const std::string& in);

}  // namespace tarsel
