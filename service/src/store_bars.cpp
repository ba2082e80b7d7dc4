// Bars and quota: the probe, the charged fetch, each instance's copy of a stock's rows, and the
// fixed-window rate counters.
#include <algorithm>

#include "contract.hpp"
#include "store.hpp"
#include "store_internal.hpp"
#include "util.hpp"

namespace tarsel {

using namespace store_detail;

std::optional<std::string> valid_ts_code(const std::string& in) {
    const size_t digits = contract::kCodeDigits;
    if (in.size() < digits ||
        !std::all_of(in.begin(), in.begin() + digits, [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    if (in.size() == digits) return in;
    if (in[digits] != '.') return std::nullopt;
    std::string sfx = in.substr(digits + 1);
    for (auto& ch : sfx)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (std::string_view exchange : contract::kExchanges)
        if (sfx == exchange) return in.substr(0, digits) + "." + sfx;
    return std::nullopt;
}

Quota store_detail::quota_at(const Row& r, int f) {
    Quota q{r.i64(f), r.i64(f + 1), r.i64(f + 2), r.i64(f + 3), r.i64(f + 4), r.i64(f + 5), r.i64(f + 6), r.i64(f + 7)};
    q.roll(utc_day(now_ms()));
    return q;
}

std::optional<Quota> store_detail::load_quota(Conn& c, const std::string& account, const char* lock) {
    std::optional<Quota> q;
    c.exec(std::string("SELECT ") + kQuotaColumns + " FROM accounts WHERE account = ?" + lock, {account},
           [&](const Row& r) { q = quota_at(r, 0); });
    return q;
}

int store_detail::token_code(int64_t expires_ms) {
    return expires_ms <= now_ms() ? 40103 : 0;
}

json Store::quota_json(Conn& c, const std::string& account) {
    auto q = load_quota(c, account, "");
    return q ? q->to_json() : json(nullptr);
}

namespace {
// The stocks a code may name: itself when it carries its exchange, else the bare code on every
// exchange (its digits are unique across them).
Params stock_candidates(const std::string& ts_code) {
    if (ts_code.size() > contract::kCodeDigits) return {ts_code};
    Params codes;
    for (std::string_view exchange : contract::kExchanges)
        codes.emplace_back(ts_code + "." + std::string(exchange));
    return codes;
}

// The select of the first of `n` candidate codes: ts_code, name, version.
std::string stock_select(size_t n) {
    std::string marks;
    for (size_t i = 0; i < n; ++i)
        marks += i ? ", ?" : "?";
    return "SELECT ts_code, name, version FROM stocks WHERE ts_code IN (" + marks + ") ORDER BY ts_code LIMIT 1";
}

const std::string& stock_select_for(size_t n) {
    static const std::string one = stock_select(1), every = stock_select(std::size(contract::kExchanges));
    return n == 1 ? one : every;
}
}  // namespace

std::optional<Store::StockRef> Store::find_stock(Conn& c, const std::string& ts_code) {
    std::optional<StockRef> found;
    Params codes = stock_candidates(ts_code);
    c.exec(stock_select_for(codes.size()), codes,
           [&](const Row& r) { found = StockRef{r.text(0), r.text(1), r.i64(2)}; });
    return found;
}

namespace {
// The numbers index Series::text and Series::offsets; an unrecognised name falls back to 0, the
// unadjusted prices.
int basis_index(const std::string& adjust) {
    return adjust == "qfq" ? 1 : adjust == "hfq" ? 2 : 0;
}
}  // namespace

// The mutex covers the lookup and the insertion but not the database reads between them, so two
// threads may build the same stock at once; the later one replaces the earlier entry. Callers hold
// a shared_ptr, so a replaced or evicted copy lives until they drop it.
std::shared_ptr<const Store::Series> Store::series(Conn& c, const StockRef& stock) {
    {
        std::lock_guard<std::mutex> g(cache_m_);
        auto it = cache_.find(stock.code);
        if (it != cache_.end() && it->second.first->version == stock.version) {
            // splice moves the node without invalidating the iterator stored in the cache entry.
            lru_.splice(lru_.begin(), lru_, it->second.second);
            return it->second.first;
        }
    }
    // Built from the rows this transaction sees.
    auto s = std::make_shared<Series>();
    s->version = stock.version;
    std::vector<std::pair<int64_t, Decimal>> factors;
    c.exec("SELECT trade_date, factor FROM adj_factors WHERE ts_code = ? ORDER BY trade_date", {stock.code},
           [&](const Row& r) { factors.emplace_back(r.i64(0), decimal_of(r.f64(1))); });
    // qfq scales to the latest factor of the series, hfq to the first; the factor in force on a
    // day is the latest one dated on or before it. Prices and factors are taken as the decimals
    // they were written as, so a price that lands on half a cent rounds up as it does on paper.
    const Decimal one = decimal_of(1.0);
    const Decimal latest = factors.empty() ? one : factors.back().second;
    const Decimal first = factors.empty() ? one : factors.front().second;
    // Bars dated before the first factor use the first one, which leaves their hfq price
    // unchanged.
    Decimal factor = first;
    size_t fi = 0;
    // The pointers let the row loop see each change of `factor`. With factors 1 then 2, a price of
    // 10 under factor 1 gives qfq 10*1/2 = 5 and hfq 10; under factor 2 it gives qfq 10 and hfq
    // 20.
    const Decimal* num[3] = {&one, &factor, &factor};
    const Decimal* den[3] = {&one, &latest, &first};
    c.exec("SELECT trade_date, open, high, low, close, vol FROM bars WHERE ts_code = ? ORDER BY trade_date",
           {stock.code}, [&](const Row& r) {
               const int64_t day = r.i64(0);
               // Both queries are sorted by date, so one forward pass is enough; <= lets a factor
               // apply from its own day.
               while (fi < factors.size() && factors[fi].first <= day)
                   factor = factors[fi++].second;
               const Decimal price[4] = {decimal_of(r.f64(1)), decimal_of(r.f64(2)), decimal_of(r.f64(3)),
                                         decimal_of(r.f64(4))};
               const std::string date = "[\"" + std::to_string(day) + "\",";
               s->days.push_back(day);
               for (int b = 0; b < 3; ++b) {
                   std::string& t = s->text[b];
                   s->offsets[b].push_back(static_cast<uint32_t>(t.size()));
                   t += date;
                   for (const Decimal& p : price) {
                       append_cents(t, p, *num[b], *den[b]);
                       t += ',';
                   }
                   append_double(t, r.f64(5));
                   t += "],";
               }
           });
    // The extra end offset lets a range that reaches the last row be cut like the others.
    for (int b = 0; b < 3; ++b)
        s->offsets[b].push_back(static_cast<uint32_t>(s->text[b].size()));
    std::lock_guard<std::mutex> g(cache_m_);
    auto it = cache_.find(stock.code);
    // Another thread may have inserted this stock meanwhile, or an old version may remain. Its
    // list node must go too, or a stale name in lru_ would later evict the new entry.
    if (it != cache_.end()) {
        lru_.erase(it->second.second);
        cache_.erase(it);
    }
    lru_.push_front(stock.code);
    cache_[stock.code] = {s, lru_.begin()};
    while (cache_.size() > cache_cap_) {
        cache_.erase(lru_.back());
        lru_.pop_back();
    }
    return s;
}

namespace {
// Both dates are inclusive and the result is half-open. For days 20240102, 20240103, 20240105 and
// the range 20240103 to 20240104 it returns {1, 2}, one row.
std::pair<size_t, size_t> day_range(const std::vector<int64_t>& days, int64_t start, int64_t end) {
    auto lo = std::lower_bound(days.begin(), days.end(), start);
    auto hi = std::upper_bound(days.begin(), days.end(), end);
    return {static_cast<size_t>(lo - days.begin()), static_cast<size_t>(hi - days.begin())};
}
}  // namespace

Outcome Store::probe(const std::string& token, const std::string& ts_code, int64_t start, int64_t end) {
    // The token, its account's quota and the stock in one statement: on PostgreSQL each statement
    // is a round trip, and the probe is the service's most frequent request.
    Params params = stock_candidates(ts_code);
    const size_t candidates = params.size();
    static const std::string head =
        std::string("SELECT a.expires_ms, s.id, s.account, q.account, st.ts_code, st.name, st.version, ") +
        kQuotaColumns + " FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
        "LEFT JOIN accounts q ON q.account = s.account LEFT JOIN (";
    static const std::string tail = ") st ON 1 = 1 WHERE a.hash = ? AND s.revoked_ms IS NULL";
    static const std::string one = head + stock_select_for(1) + tail,
                             every = head + stock_select_for(std::size(contract::kExchanges)) + tail;
    params.emplace_back(sha256_hex(token));

    int code = 40102;
    Caller who;
    std::optional<Quota> quota;
    std::optional<StockRef> stock;
    // Reads only, and no snapshot needed: no transaction, no write lock, a reading connection.
    auto c = db_.lease_read();
    c->exec(candidates == 1 ? one : every, params, [&](const Row& r) {
        if ((code = token_code(r.i64(0)))) return;
        who = {r.text(1), r.text(2)};
        if (!r.null(3)) quota = quota_at(r, 7);
        if (!r.null(4)) stock = StockRef{r.text(4), r.text(5), r.i64(6)};
    });
    if (code) return Outcome::fail(code);
    if (!count_bar_request(who.account)) return Outcome::fail(42901);
    if (!stock) return Outcome::fail(40402);
    auto [lo, hi] = day_range(series(*c, *stock)->days, start, end);
    const auto n = static_cast<int64_t>(hi - lo);
    Outcome o;
    o.quota = quota ? quota->to_json() : json(nullptr);
    if (n > contract::kMaxBars) {
        o.code = 40007;
        return o;
    }
    o.data = {{"ts_code", stock->code}, {"count", n}, {"enough", n >= contract::kMinBars}};
    return o;
}

Outcome Store::fetch(const std::string& token, const std::string& ts_code, int64_t start, int64_t end,
                     const std::string& adjust) {
    // The token's check, the stock's rows (by their version), the quota check and the charge are
    // one transaction; the request is counted once, however often the store asks to run it again.
    std::shared_ptr<const Series> rows;
    size_t lo = 0, hi = 0;
    std::optional<bool> within_rate;
    Outcome o = db_.tx(true, [&](Conn& c) -> Outcome {
        Caller who;
        if (int e = authenticate(c, token, who)) return Outcome::fail(e);
        if (!within_rate) within_rate = count_bar_request(who.account);
        if (!*within_rate) return Outcome::fail(42901);
        auto stock = find_stock(c, ts_code);
        if (!stock) return Outcome::fail(40402);
        auto q = load_quota(c, who.account, db_.for_update());
        if (!q) return Outcome::fail(40102);
        Outcome out;
        out.quota = q->to_json();
        if (q->daily > 0 && q->used >= q->daily) {
            out.code = 40303;
            return out;
        }
        if (q->sub + q->grant + q->point <= 0) {
            out.code = 40302;
            return out;
        }
        rows = series(c, *stock);
        std::tie(lo, hi) = day_range(rows->days, start, end);
        const auto n = static_cast<int64_t>(hi - lo);
        if (n > contract::kMaxBars) {
            out.code = 40007;
            return out;
        }
        if (n < contract::kMinBars) {
            out.code = 40006;
            return out;
        }
        // Charged in the order: this month's allowance, then granted units, then points.
        if (q->sub > 0)
            --q->sub;
        else if (q->grant > 0)
            --q->grant;
        else
            --q->point;
        ++q->used;
        c.exec(
            "UPDATE accounts SET sub_left = ?, sub_period = ?, grant_left = ?, point_left = ?, used_today = ?, "
            "used_day = ? WHERE account = ?",
            {q->sub, q->period, q->grant, q->point, q->used, q->day, who.account});
        out.quota = q->to_json();
        out.data = {
            {"ts_code", stock->code}, {"name", stock->name}, {"adjust", adjust}, {"count", n}, {"bars", nullptr}};
        return out;
    });
    if (o.code != 0) return o;
    const int b = basis_index(adjust);
    const uint32_t from = rows->offsets[b][lo], to = rows->offsets[b][hi];
    o.raw_bars = std::string_view(rows->text[b]).substr(from, to - from - 1);  // without the last ','
    o.bars_owner = rows;
    return o;
}

namespace {
// Adds one to the key's counter of the current window; true while it stays within `limit`.
bool count_in_window(Conn& c, const std::string& key, int64_t limit, int64_t window_s) {
    // Rounds down to the window's start in milliseconds: for 10 s, 1234567 becomes 1230000.
    // window_s must be positive, as span is a divisor.
    const int64_t span = window_s * 1000, win = now_ms() / span * span;
    int64_t n = 0;
    // Adding and reading back are one statement, so concurrent requests each see their own count.
    // With a limit of 30 the 30th passes and the 31st fails, yet is still counted.
    c.exec(
        "INSERT INTO rate_counters (key, win, n) VALUES (?, ?, 1) ON CONFLICT (key, win) DO UPDATE SET "
        "n = rate_counters.n + 1 RETURNING n",
        {key, win}, [&](const Row& r) { n = r.i64(0); });
    return n <= limit;
}
}  // namespace

bool Store::count_bar_request(const std::string& account) {
    if (s_.rate_limit <= 0) return true;
    const int64_t span = s_.rate_window_s * 1000, win = now_ms() / span * span;
    std::lock_guard<std::mutex> g(rate_m_);
    auto& [at, n] = bar_rate_[account];
    if (at != win) at = win, n = 0;
    return ++n <= s_.rate_limit;
}

void Store::sweep_bar_rates() {
    const int64_t span = s_.rate_window_s * 1000, win = now_ms() / span * span;
    std::lock_guard<std::mutex> g(rate_m_);
    std::erase_if(bar_rate_, [&](const auto& e) { return e.second.first < win; });
}

bool Store::rate_hit(const std::string& key, int64_t limit, int64_t window_s) {
    // A limit of zero or less switches the check off and writes no counter.
    if (limit <= 0) return true;
    auto c = db_.lease();
    return count_in_window(*c, key, limit, window_s);
}

int64_t Store::rate_count(const std::string& key, int64_t window_s) {
    // Must round as count_in_window does, or the row would not be found. Reading adds nothing, and
    // a window without a row counts as 0.
    const int64_t span = window_s * 1000, win = now_ms() / span * span;
    int64_t n = 0;
    auto c = db_.lease();
    c->exec("SELECT n FROM rate_counters WHERE key = ? AND win = ?", {key, win}, [&](const Row& r) { n = r.i64(0); });
    return n;
}

}  // namespace tarsel
