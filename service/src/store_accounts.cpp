// Accounts and administration: users, their quota grants and passwords, and the bar data the
// import and the demo write.
#include <algorithm>

#include "store.hpp"
#include "store_internal.hpp"
#include "util.hpp"

namespace tarsel {

using namespace store_detail;

// Maintains account rows and the raw market rows that the bar replies are built from. The account
// operations open their own transaction or lease, while the stock, bar and factor writers work on
// the caller's connection, so one import can be a single transaction. Writing bars or factors does
// not change the stock's version; touch_stock does, and Store::series compares that version to
// decide whether a cached copy still holds. An importer therefore puts the stock first, then its
// rows, and touches the stock in the same transaction.
json store_detail::user_json(Conn& c, const std::string& account) {
    json u = nullptr;
    c.exec("SELECT user_no, nickname FROM accounts WHERE account = ?", {account}, [&](const Row& r) {
        u = {{"user_no", r.text(0)}, {"nickname", r.text(1)}};
    });
    return u;
}

std::optional<AccountInfo> Store::check_password(const std::string& account, const std::string& password) {
    std::string hash;
    AccountInfo info;
    {
        // The block ends the lease before any password hashing, so the slow part holds no
        // connection.
        auto c = db_.lease();
        c->exec("SELECT pw_hash, user_no, nickname FROM accounts WHERE account = ?", {account}, [&](const Row& r) {
            hash = r.text(0);
            info = {account, r.text(1), r.text(2)};
        });
    }
    // The hash is filled only from a found row, so an empty one means the account is unknown.
    if (hash.empty()) {
        // Same cost for unknown accounts, so timing does not tell which accounts exist.
        static const std::string dummy = hash_password("tarsel-unknown-account");
        // The result is dropped: even a password that matches the dummy must end in nullopt.
        verify_password(dummy, password);
        return std::nullopt;
    }
    if (!verify_password(hash, password)) return std::nullopt;
    return info;
}

std::string Store::user_add(const std::string& account, const std::string& password, const std::string& nickname,
                            int64_t monthly, int64_t daily_limit, int64_t max_devices) {
    // Hashed before the transaction opens, so other writers do not wait for it.
    const std::string pw = hash_password(password);
    return db_.tx(true, [&](Conn& c) -> std::string {
        bool exists = false;
        c.exec("SELECT 1 FROM accounts WHERE account = ?", {account}, [&](const Row&) { exists = true; });
        if (exists) throw std::runtime_error("账号已存在：" + account);
        int64_t n = 0;
        c.exec("SELECT COUNT(*) FROM accounts", {}, [&](const Row& r) { n = r.i64(0); });
        std::string user_no;
        // The account count is only a first guess: with U10001 and U10003 present, n is 2, U10003
        // is taken and U10004 is given.
        for (int64_t k = n;; ++k) {
            user_no = "U" + std::to_string(10001 + k);
            bool taken = false;
            c.exec("SELECT 1 FROM accounts WHERE user_no = ?", {user_no}, [&](const Row&) { taken = true; });
            if (!taken) break;
        }
        const int64_t today = utc_day(now_ms());
        // monthly is bound twice, as the quota and as what is left of it, so the account starts
        // with a full month. Period and day are today's, so the first roll resets nothing.
        c.exec(
            "INSERT INTO accounts (account, user_no, nickname, pw_hash, monthly_quota, sub_left, sub_period, "
            "grant_left, point_left, daily_limit, used_today, used_day, max_devices, created_ms) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, 0, ?, ?, ?)",
            {account, user_no, nickname, pw, monthly, monthly, month_of(today), daily_limit, today, max_devices,
             now_ms()});
        return user_no;
    });
}

// grant, points and monthly are added to what is left and may be negative; the two optionals
// replace their values. monthly moves sub_left alone, so the next month's roll starts again from
// monthly_quota.
bool Store::user_grant(const std::string& account, int64_t grant, int64_t points, int64_t monthly,
                       std::optional<int64_t> daily_limit, std::optional<int64_t> max_devices) {
    return db_.tx(true, [&](Conn& c) -> bool {
        auto q = load_quota(c, account, db_.for_update());
        if (!q) return false;
        // Floors at zero: 10 units left and a grant of -25 give 0, not -15.
        q->grant = std::max<int64_t>(0, q->grant + grant);
        q->point = std::max<int64_t>(0, q->point + points);
        q->sub = std::max<int64_t>(0, q->sub + monthly);
        if (daily_limit) q->daily = *daily_limit;
        // load_quota may have rolled the period and day in memory. Without storing them, the next
        // load would roll again and overwrite the new sub_left.
        c.exec(
            "UPDATE accounts SET sub_left = ?, sub_period = ?, grant_left = ?, point_left = ?, daily_limit = ?, "
            "used_today = ?, used_day = ? WHERE account = ?",
            {q->sub, q->period, q->grant, q->point, q->daily, q->used, q->day, account});
        if (max_devices) c.exec("UPDATE accounts SET max_devices = ? WHERE account = ?", {*max_devices, account});
        return true;
    });
}

json Store::user_list() {
    json out = json::array();
    db_.tx(false, [&](Conn& c) {
        std::vector<std::string> accounts;
        // Names are collected first, so the queries per account do not run inside this one's row
        // callback.
        c.exec("SELECT account FROM accounts ORDER BY user_no", {},
               [&](const Row& r) { accounts.push_back(r.text(0)); });
        for (auto& a : accounts) {
            json u = user_json(c, a);
            int64_t maxd = 0;
            c.exec("SELECT max_devices FROM accounts WHERE account = ?", {a}, [&](const Row& r) { maxd = r.i64(0); });
            out.push_back({{"account", a},
                           {"user_no", u["user_no"]},
                           {"nickname", u["nickname"]},
                           {"quota", quota_json(c, a)},
                           {"max_devices", maxd},
                           {"devices", count_devices(c, a, "")}});
        }
    });
    return out;
}

// A rename needs no touch_stock, since find_stock reads the name from the table each time.
void Store::put_stock(Conn& c, const std::string& ts_code, const std::string& name) {
    c.exec("INSERT INTO stocks (ts_code, name) VALUES (?, ?) ON CONFLICT (ts_code) DO UPDATE SET name = excluded.name",
           {ts_code, name});
}

void Store::put_bar(Conn& c, const std::string& ts_code, int64_t day, double o, double h, double l, double cl,
                    double v) {
    c.exec(
        "INSERT INTO bars (ts_code, trade_date, open, high, low, close, vol) VALUES (?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (ts_code, trade_date) DO UPDATE SET open = excluded.open, high = excluded.high, "
        "low = excluded.low, close = excluded.close, vol = excluded.vol",
        {ts_code, day, o, h, l, cl, v});
}

void Store::touch_stock(Conn& c, const std::string& ts_code) {
    c.exec("UPDATE stocks SET version = version + 1 WHERE ts_code = ?", {ts_code});
}

// A day without a factor takes the latest earlier one. A new last factor rescales the whole qfq
// series, so one changed row already calls for touch_stock.
void Store::put_factor(Conn& c, const std::string& ts_code, int64_t day, double f) {
    c.exec(
        "INSERT INTO adj_factors (ts_code, trade_date, factor) VALUES (?, ?, ?) ON CONFLICT (ts_code, trade_date) "
        "DO UPDATE SET factor = excluded.factor",
        {ts_code, day, f});
}

}  // namespace tarsel
