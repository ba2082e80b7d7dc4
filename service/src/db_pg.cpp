#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "db.hpp"

namespace tarsel {
namespace {

// A movable view of one row in a PGresult it does not own, so it must not be kept after the
// callback returns.
class PgRow : public Row {
public:
    PgRow(PGresult* r, int i) : r_(r), i_(i) {}
    bool null(int c) const override { return PQgetisnull(r_, i_, c); }
    // A NULL column reads as 0, so callers that care must ask null() first. A boolean arrives as
    // "t" or "f": neither parses as a number, "t" gives 1 and "f" stays 0.
    int64_t i64(int c) const override {
        const char* v = PQgetvalue(r_, i_, c);
        int64_t out = 0;
        std::from_chars(v, v + std::strlen(v), out);
        if (v[0] == 't') return 1;  // boolean
        return out;
    }
    double f64(int c) const override { return std::strtod(PQgetvalue(r_, i_, c), nullptr); }
    std::string text(int c) const override { return std::string(PQgetvalue(r_, i_, c), PQgetlength(r_, i_, c)); }
    void at(int i) { i_ = i; }

private:
    PGresult* r_;
    int i_;
};

// Frees the result on every way out, also when check or a row callback throws. It must not be
// copied, or the result would be freed twice.
struct Result {
    PGresult* r;
    ~Result() { PQclear(r); }
};

// `?` placeholders become $1, $2, ... (statements hold no `?` in literals).
std::string to_pg(const std::string& sql) {
    // "a=? AND b=?" becomes "a=$1 AND b=$2". Each mark gets its own number, so a value used twice
    // must be passed twice.
    std::string out;
    int n = 0;
    for (char c : sql) {
        if (c == '?')
            out += "$" + std::to_string(++n);
        else
            out += c;
    }
    return out;
}

class PgConn : public Conn {
public:
    PgConn(const std::string& info, bool async) : c_(PQconnectdb(info.c_str())), async_(async) {
        if (PQstatus(c_) != CONNECTION_OK) {
            std::string m = PQerrorMessage(c_);
            PQfinish(c_);
            throw DbError("postgresql connect: " + m, "connection");
        }
        setup();
    }
    ~PgConn() override { PQfinish(c_); }

    int64_t exec(const std::string& sql, const Params& params, const RowFn& each) override {
        auto it = names_.find(sql);
        if (it == names_.end()) {
            std::string name = "s" + std::to_string(names_.size());
            Result r{PQprepare(c_, name.c_str(), to_pg(sql).c_str(), 0, nullptr)};
            check(r.r, "prepare");
            it = names_.emplace(sql, name).first;
        }
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            if (std::holds_alternative<std::monostate>(p)) {
                values[i] = nullptr;
                continue;
            }
            if (auto v = std::get_if<int64_t>(&p))
                texts[i] = std::to_string(*v);
            else if (auto d = std::get_if<double>(&p)) {
                char buf[32];
                auto r = std::to_chars(buf, buf + sizeof buf, *d);
                texts[i].assign(buf, r.ptr);
            } else
                texts[i] = std::get<std::string>(p);
            values[i] = texts[i].c_str();
        }
        Result r{PQexecPrepared(c_, it->second.c_str(), static_cast<int>(params.size()), values.data(), nullptr,
                                nullptr, 0)};
        check(r.r, "exec");
        if (each) {
            PgRow row(r.r, 0);
            for (int i = 0, n = PQntuples(r.r); i < n; ++i) {
                row.at(i);
                each(row);
            }
        }
        const char* t = PQcmdTuples(r.r);
        return *t ? std::atoll(t) : 0;
    }
    void begin(bool) override { script("BEGIN"); }
    void commit() override { script("COMMIT"); }
    void rollback() override { script("ROLLBACK"); }
    // libpq never reconnects by itself: a connection the server ended (a restart, a failover)
    // would fail every later use from the pool. So each time the pool lends it again it is
    // opened again if need be; one that has input while idle was most likely ended, and reading
    // that input tells. A connection lost while lent stays an error for that request.
    void reuse() override {
        if (PQstatus(c_) == CONNECTION_OK) {
            pollfd p{PQsocket(c_), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) PQconsumeInput(c_);
            if (PQstatus(c_) == CONNECTION_OK) return;
        }
        PQreset(c_);
        names_.clear();  // prepared statements went with the old session
        if (PQstatus(c_) != CONNECTION_OK)
            throw DbError(std::string("postgresql connect: ") + PQerrorMessage(c_), "connection");
        setup();
    }
    void script(const std::string& sql) override {
        Result r{PQexec(c_, sql.c_str())};
        check(r.r, "script");
    }

private:
    // A server set to synchronous_commit=off would answer commits that its own crash undoes
    // (charges lost, ended sign-ins back in force); any stronger setting of the operator's stays.
    void setup() {
        script(async_ ? "SET client_min_messages=warning; SET synchronous_commit=off"
                      : "SET client_min_messages=warning; SELECT set_config('synchronous_commit', 'on', false) "
                        "WHERE current_setting('synchronous_commit') = 'off'");
    }
    void check(PGresult* r, const char* what) {
        auto st = PQresultStatus(r);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        // The primary message only: the detail line can quote row values (codes, hashes), and
        // these messages end up in the server log.
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        DbError e(std::string("postgresql ") + what + ": " + (primary ? primary : PQerrorMessage(c_)) + " [" +
                  (state ? state : "") + "]");
        std::string s = state ? state : "";
        e.retryable = s == "40001" || s == "40P01";
        if (e.retryable)
            e.kind = "conflict";
        else if (s.rfind("08", 0) == 0 || s == "57P01" || PQstatus(c_) != CONNECTION_OK)
            e.kind = "connection";
        else if (s == "53100")
            e.kind = "disk_full";
        throw e;
    }
    PGconn* c_;
    bool async_;
    std::unordered_map<std::string, std::string> names_;
};

class PgDb : public Db {
public:
    PgDb(std::string info, int pool, bool async) : Db(pool), info_(std::move(info)), async_(async) { adopt(connect()); }
    std::string kind() const override { return "postgresql"; }
    const char* for_update() const override { return " FOR UPDATE"; }

protected:
    std::unique_ptr<Conn> connect() override { return std::make_unique<PgConn>(info_, async_); }

private:
    std::string info_;
    bool async_;
};

}  // namespace

std::unique_ptr<Db> open_pg(const std::string& conninfo, int pool_size, Commit commit) {
    return std::make_unique<PgDb>(conninfo, pool_size, commit == Commit::async);
}

}  // namespace tarsel
