// The narrow SQL layer under the store: one interface, an SQLite and a PostgreSQL backend.
// Statements are written once with `?` placeholders; every value travels as a bound parameter.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tarsel {

using Param = std::variant<std::monostate, int64_t, double, std::string>;
using Params = std::vector<Param>;

struct DbError : std::runtime_error {
    explicit DbError(const std::string& what, const char* kind_ = "query") : std::runtime_error(what), kind(kind_) {}
    bool retryable = false;  // serialization failure or deadlock: run the transaction again
    // For the metrics: "connection" (cannot reach or lost the database), "disk_full", "conflict"
    // (serialization failure, deadlock, busy), "io", or "query" (any other refusal).
    const char* kind;
};

// One result row; columns by 0-based index.
class Row {
public:
    virtual ~Row() = default;
    virtual bool null(int col) const = 0;
    virtual int64_t i64(int col) const = 0;
    virtual double f64(int col) const = 0;
    virtual std::string text(int col) const = 0;
};

using RowFn = std::function<void(const Row&)>;

class Conn {
public:
    virtual ~Conn() = default;
    // Runs one statement; calls `each` per result row; returns the number of rows changed.
    virtual int64_t exec(const std::string& sql, const Params& params = {}, const RowFn& each = {}) = 0;
    virtual void begin(bool write) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Runs a script of statements without parameters (schema set-up).
    virtual void script(const std::string& sql) = 0;
    // Called as the pool lends an idle connection again: the place to find it broken and open it anew.
    virtual void reuse() {}
};

// A store: a bounded pool of connections of one kind, and transactions over them.
class Db {
public:
    explicit Db(int pool_size) : max_(pool_size < 1 ? 1 : pool_size) {}
    virtual ~Db() = default;
    virtual std::string kind() const = 0;  // "sqlite" or "postgresql"
    // Row lock clause for a read that a write in the same transaction depends on.
    virtual const char* for_update() const = 0;

    class Lease {
    public:
        Lease(Db* db, std::unique_ptr<Conn> c) : db_(db), c_(std::move(c)) {}
        Lease(Lease&&) = default;
        ~Lease() {
            if (c_) db_->give_back(std::move(c_));
        }
        Conn& operator*() { return *c_; }
        Conn* operator->() { return c_.get(); }
        // A broken connection is closed instead of going back to the pool.
        void discard() {
            if (c_) {
                c_.reset();
                db_->give_back(nullptr);
            }
        }

    private:
        Db* db_;
        std::unique_ptr<Conn> c_;
    };
    // Waits for an idle connection, or opens one while fewer than the pool size are open.
    Lease lease() {
        std::unique_lock<std::mutex> lk(pool_m_);
        pool_cv_.wait(lk, [&] { return !idle_.empty() || open_ < max_; });
        if (!idle_.empty()) {
            Lease l(this, std::move(idle_.back()));
            idle_.pop_back();
            lk.unlock();
            l->reuse();  // on failure the lease gives it back, to be tried again next time
            return l;
        }
        ++open_;
        lk.unlock();
        try {
            return Lease(this, connect());
        } catch (...) {
            give_back(nullptr);
            throw;
        }
    }
    // A connection for work that only reads and needs no snapshot across statements: on SQLite one
    // of several reading connections beside the one that writes, so that reads run side by side.
    virtual Lease lease_read() { return lease(); }
    // Returns a connection to the pool; null when it was closed instead.
    void give_back(std::unique_ptr<Conn> c) {
        std::lock_guard<std::mutex> g(pool_m_);
        if (c)
            idle_.push_back(std::move(c));
        else
            --open_;
        pool_cv_.notify_one();
    }

    // Runs `fn(conn)` in a transaction, again when the database asks for a retry.
    template <class F>
    auto tx(bool write, F&& fn) -> decltype(fn(std::declval<Conn&>())) {
        for (int attempt = 0;; ++attempt) {
            auto c = lease();
            try {
                c->begin(write);
                if constexpr (std::is_void_v<decltype(fn(*c))>) {
                    fn(*c);
                    c->commit();
                    return;
                } else {
                    auto r = fn(*c);
                    c->commit();
                    return r;
                }
            } catch (const DbError& e) {
                try {
                    c->rollback();
                } catch (...) {
                    c.discard();
                }
                if (!e.retryable || attempt >= 5) throw;
            } catch (...) {
                try {
                    c->rollback();
                } catch (...) {
                    c.discard();
                }
                throw;
            }
        }
    }

protected:
    virtual std::unique_ptr<Conn> connect() = 0;
    // Puts a connection opened by the constructor (to fail early on a bad address) in the pool.
    void adopt(std::unique_ptr<Conn> c) {
        {
            std::lock_guard<std::mutex> g(pool_m_);
            ++open_;
        }
        give_back(std::move(c));
    }

private:
    int max_;
    int open_ = 0;
    std::mutex pool_m_;
    std::condition_variable pool_cv_;
    std::vector<std::unique_ptr<Conn>> idle_;
};

// How far a commit has gone when the store answers it.
enum class Commit {
    // SQLite: WAL with synchronous=NORMAL; a crash of the process loses nothing, a power loss may
    // undo the last moments of commits, never corrupting the store. PostgreSQL: every commit is in
    // the server's write-ahead log before it is answered (synchronous_commit is raised to "on"
    // when the server's own setting is "off"), so a crash of the database server undoes nothing
    // that was answered.
    standard,
    // --durable: every commit reaches the disk before it is answered (SQLite synchronous=FULL;
    // PostgreSQL as standard).
    flushed,
    // --async-commit, PostgreSQL only: synchronous_commit=off. Commits are answered before they
    // reach the log, so a crash of the database server (not only a power loss) undoes the last
    // moments of answered commits: charges, sign-ins, token rotations, revocations and sign-outs.
    async,
};

// "sqlite:PATH", a plain path, or "postgresql://..." / "postgres://..." / "host=... dbname=...".
std::unique_ptr<Db> open_db(const std::string& url, int pool_size, Commit commit = Commit::standard);
// True when `url` names a PostgreSQL store.
bool is_pg_url(const std::string& url);
std::unique_ptr<Db> open_sqlite(const std::string& path, int pool_size, Commit commit);
std::unique_ptr<Db> open_pg(const std::string& conninfo, int pool_size, Commit commit);

}  // namespace tarsel
