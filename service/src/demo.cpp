/*
 * Fills a Store with daily bars, either generated or read from CSV files. load_demo walks a random
 * price for each stock of a fixed list, then creates the demo account or renews its password and
 * prints a summary. import_csv reads up to three files through Csv, which finds columns by header
 * name and throws with path and line number on a bad row. Both make their stock writes in one tx
 * call and touch a stock only after its rows are written.
 */
#include "demo.hpp"

#include <cmath>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>

#include "util.hpp"

namespace tarsel {
namespace {

// A small deterministic generator (splitmix64), so every machine builds the same demo set.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits and divides by 2^53, so the result is at least 0 and below 1.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    // Box-Muller: two uniform draws give one normal value, so each call advances the generator
    // twice. unit() can return 0, and the 1e-300 keeps log() finite then.
    double normal() {
        double u = unit(), v = unit();
        return std::sqrt(-2.0 * std::log(u + 1e-300)) * std::cos(6.283185307179586 * v);
    }
};

struct DemoStock {
    const char* code;
    const char* name;
    int64_t first_day;
    double start_price;
    // Must be in ascending day order: load_demo takes the last entry that is not after the day.
    std::vector<std::pair<int64_t, double>> events;  // ex-rights day and the factor from that day on
    std::pair<int64_t, int64_t> suspended;           // no bars from..to (inclusive), or {0, 0}
};

const std::vector<DemoStock>& demo_stocks() {
    static const std::vector<DemoStock> list = {
        {"000001.SZ", "合成演示甲", 20150105, 12.0, {{20200615, 2.0}}, {0, 0}},
        {"600000.SH", "合成演示乙", 20150105, 8.5, {{20180710, 1.04}}, {20190301, 20190430}},
        {"300001.SZ", "合成演示丙", 20150105, 25.0, {{20170522, 2.0}, {20210607, 2.6}}, {20220105, 20220120}},
        {"830001.BJ", "合成演示丁", 20211115, 6.0, {}, {0, 0}},
    };
    return list;
}

constexpr int64_t kDemoLastDay = 20241231;

}  // namespace

void load_demo(Store& store, const std::string& password, std::ostream& out) {
    int64_t total = 0;
    store.db().tx(true, [&](Conn& c) {
        for (const auto& st : demo_stocks()) {
            store.put_stock(c, st.code, st.name);
            // The seed is the six digits of the code (000001 gives 1), so each stock has its own
            // sequence and adding one leaves the others' prices unchanged.
            Rng rng{static_cast<uint64_t>(std::stoll(std::string(st.code).substr(0, 6)))};
            store.put_factor(c, st.code, st.first_day, 1.0);
            for (auto& [day, f] : st.events)
                store.put_factor(c, st.code, day, f);
            // The walk is of the economic value; stored prices divide it by the factor in force, so an
            // ex-rights day shows as a jump in raw prices and as none once adjusted.
            double value = st.start_price, prev_close = st.start_price;
            for (int64_t d = ymd_to_days(st.first_day); d <= ymd_to_days(kDemoLastDay); ++d) {
                if (weekday_of_days(d) >= 5) continue;
                const int64_t day = days_to_ymd(d);
                double factor = 1.0;
                // The last event reached wins: for 300001.SZ on 20200102 only the 2017 event has
                // passed, so factor is 2.0.
                for (auto& [ev, f] : st.events)
                    if (ev <= day) factor = f;
                value *= std::exp(0.0002 + 0.018 * rng.normal());
                // The floor also keeps close above zero for the division below: at the largest
                // factor, 2.6, a value of 0.5 still gives about 0.19.
                value = std::max(value, 0.5);
                const double noise_open = 0.006 * rng.normal(), wick_hi = 0.012 * rng.unit(),
                             wick_lo = 0.012 * rng.unit();
                const double vol_base = 200000 + 800000 * rng.unit();
                // The skip comes after this day's draws, so a suspension does not shift the random
                // numbers of later days. prev_close stays at the last traded close.
                if (st.suspended.first && day >= st.suspended.first && day <= st.suspended.second) continue;
                const double close = round2(value / factor);
                double open = round2(prev_close * (1 + noise_open));
                // On an ex-rights day prev_close is still on the old factor: with 24 before and a
                // close of 12 now, open starts near 24, is 100% off, and is taken from the new
                // close instead.
                if (std::abs(open - close) / close > 0.12) open = round2(close * (1 - noise_open));
                const double high = round2(std::max(open, close) * (1 + wick_hi));
                const double low = round2(std::min(open, close) * (1 - wick_lo));
                // Volume grows with the factor as the price shrinks by it: a factor of 2 doubles
                // the share count.
                store.put_bar(c, st.code, day, open, high, low, close, std::round(vol_base * factor));
                prev_close = close;
                ++total;
            }
            store.touch_stock(c, st.code);
        }
    });
    const std::string account = "demo";
    bool exists = false;
    for (auto& u : store.user_list())
        if (u["account"] == account) exists = true;
    if (!exists) {
        using D = Store::AccountDefaults;
        store.user_add(account, password, "演示用户", D::monthly, D::daily_limit, D::max_devices);
        store.user_grant(account, 20, 0, 0, std::nullopt, std::nullopt);
    } else {
        // Loading the demo again gives its account the password printed now.
        const std::string hash = hash_password(password);
        store.db().tx(true, [&](Conn& c) {
            c.exec("UPDATE accounts SET pw_hash = ? WHERE account = ?", {hash, account});
        });
    }
    out << "演示数据：" << demo_stocks().size() << " 只合成股票，共 " << total << " 根日线（"
        << demo_stocks().front().first_day << "–" << kDemoLastDay << "）\n";
    for (const auto& st : demo_stocks())
        out << "  " << st.code << " " << st.name << "\n";
    out << "演示账号：" << account << "\n演示密码：" << password << "\n";
}

namespace {

struct Csv {
    std::ifstream in;
    std::string path;
    std::map<std::string, size_t> col;
    int64_t line = 1;
    explicit Csv(const std::string& p) : in(p), path(p) {
        if (!in) throw std::runtime_error("无法读取文件：" + p);
        std::string header;
        std::getline(in, header);
        // A byte order mark left in place would become part of the first column's name, and need()
        // would not find it.
        if (header.size() >= 3 && header.compare(0, 3, "\xEF\xBB\xBF") == 0) header.erase(0, 3);
        auto names = split_csv_line(header);
        for (size_t i = 0; i < names.size(); ++i)
            col[names[i]] = i;
    }
    size_t need(const std::string& name) {
        auto it = col.find(name);
        if (it == col.end()) throw std::runtime_error(path + "：缺少列 " + name);
        return it->second;
    }
    bool next(std::vector<std::string>& cells) {
        std::string l;
        while (std::getline(in, l)) {
            ++line;
            if (trim(l).empty()) continue;
            cells = split_csv_line(l);
            return true;
        }
        return false;
    }
    [[noreturn]] void bad(const std::string& what) {
        throw std::runtime_error(path + " 第 " + std::to_string(line) + " 行：" + what);
    }
    // The reference points into cells and is valid until next() refills it.
    const std::string& cell(const std::vector<std::string>& cells, size_t i) {
        if (i >= cells.size()) bad("列数不足");
        return cells[i];
    }
    std::string code(const std::vector<std::string>& cells, size_t i) {
        auto c = valid_ts_code(cell(cells, i));
        if (!c || c->size() != 9) bad("ts_code 应为 6 位数字加 .SH/.SZ/.BJ");
        return *c;
    }
    int64_t day(const std::vector<std::string>& cells, size_t i) {
        auto d = parse_ymd(cell(cells, i));
        if (!d) bad("trade_date 应为 YYYYMMDD");
        return *d;
    }
    // strtod must use up the whole text, so "12.5x" fails; it also accepts "nan" and "inf", which
    // isfinite refuses. Empty text needs its own test, since end then already stands on the
    // terminator.
    double number(const std::vector<std::string>& cells, size_t i, bool allow_empty = false) {
        const std::string& t = cell(cells, i);
        if (t.empty() && allow_empty) return 0;
        char* end = nullptr;
        double v = std::strtod(t.c_str(), &end);
        if (t.empty() || *end != '\0' || !std::isfinite(v) || v < 0) bad("数值无效：" + t);
        return v;
    }
};

}  // namespace

ImportCounts import_csv(Store& store, const std::string& bars, const std::string& factors, const std::string& names) {
    ImportCounts n;
    store.db().tx(true, [&](Conn& c) {
        // One set across all three files, so a stock is touched once however many rows name it.
        std::set<std::string> touched;
        std::vector<std::string> cells;
        if (!names.empty()) {
            Csv f(names);
            size_t ic = f.need("ts_code"), in = f.need("name");
            while (f.next(cells)) {
                const std::string code = f.code(cells, ic);
                const std::string& name = f.cell(cells, in);
                if (!plain_text(name)) f.bad("name 应为 UTF-8 文本，且不含控制字符");
                store.put_stock(c, code, name);
                touched.insert(code);
                ++n.names;
            }
        }
        if (!bars.empty()) {
            Csv f(bars);
            size_t ic = f.need("ts_code"), id = f.need("trade_date"), io = f.need("open"), ih = f.need("high"),
                   il = f.need("low"), icl = f.need("close"), iv = f.need("vol");
            while (f.next(cells)) {
                const std::string code = f.code(cells, ic);
                // Gives a stock that has no row yet an empty name; an existing name is kept.
                c.exec("INSERT INTO stocks (ts_code, name) VALUES (?, '') ON CONFLICT (ts_code) DO NOTHING", {code});
                const double o = f.number(cells, io), h = f.number(cells, ih), l = f.number(cells, il),
                             cl = f.number(cells, icl);
                // Equal prices pass, so a flat bar is valid; open 10, close 10.5, high 10.4 is
                // refused.
                if (h < std::max({o, cl, l}) || l > std::min(o, cl)) f.bad("最高价或最低价与开收盘价不符");
                store.put_bar(c, code, f.day(cells, id), o, h, l, cl, f.number(cells, iv, true));
                touched.insert(code);
                ++n.bars;
            }
        }
        if (!factors.empty()) {
            Csv f(factors);
            size_t ic = f.need("ts_code"), id = f.need("trade_date"), ia = f.need("adj_factor");
            while (f.next(cells)) {
                const double a = f.number(cells, ia);
                // number() lets 0 through, so the factor needs its own lower bound.
                if (a <= 0) f.bad("adj_factor 必须大于 0");
                const std::string code = f.code(cells, ic);
                c.exec("INSERT INTO stocks (ts_code, name) VALUES (?, '') ON CONFLICT (ts_code) DO NOTHING", {code});
                store.put_factor(c, code, f.day(cells, id), a);
                touched.insert(code);
                ++n.factors;
            }
        }
        for (auto& code : touched)
            store.touch_stock(c, code);
    });
    return n;
}

}  // namespace tarsel
