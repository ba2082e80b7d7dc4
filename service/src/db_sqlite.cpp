#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "db.hpp"

namespace tarsel {
namespace {

class SqliteRow : public Row {
public:
    explicit SqliteRow(sqlite3_stmt* s) : s_(s) {}
    bool null(int c) const override { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    int64_t i64(int c) const override { return sqlite3_column_int64(s_, c); }
    double f64(int c) const override { return sqlite3_column_double(s_, c); }
    std::string text(int c) const override {
        auto p = sqlite3_column_text(s_, c);
        return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s_, c)) : std::string();
    }

private:
    sqlite3_stmt* s_;
};

// All writers of one process take this lock (the checkpointer too, to start the WAL over), so
// they queue here instead of spinning in SQLite's busy handler; other processes on the same
// file still meet the busy timeout.
struct Shared {
    std::mutex write;
    // Set by a commit that leaves the WAL long; wakes the checkpointer early.
    std::mutex m;
    std::condition_variable cv;
    bool wal_long = false;
    bool stop = false;
};

// WAL length (pages) at which a commit asks for a checkpoint before the next tick.
constexpr int kWalPages = 4000;

int on_wal_commit(void* arg, sqlite3*, const char*, int pages) {
    if (pages >= kWalPages) {
        auto* sh = static_cast<Shared*>(arg);
        std::lock_guard<std::mutex> g(sh->m);
        if (!sh->wal_long) {
            sh->wal_long = true;
            sh->cv.notify_one();
        }
    }
    return SQLITE_OK;
}

class SqliteConn : public Conn {
public:
    SqliteConn(const std::string& path, Shared* shared, bool durable) : shared_(shared) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            std::string m = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw DbError("sqlite open: " + m, "connection");
        }
        sqlite3_busy_timeout(db_, 10000);
        // Checkpoints run on the pool's own thread (see SqliteDb), not inside a request's commit.
        // No memory map of the file: a connection drops its map whenever it sees another's commit,
        // and with a commit per charged request the unmapping (a TLB flush on every core) cost more
        // than reading the pages.
        script(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + (durable ? "FULL" : "NORMAL") +
               "; PRAGMA foreign_keys=ON; "
               "PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=-8192;");
        sqlite3_wal_hook(db_, on_wal_commit, shared_);
    }
    ~SqliteConn() override {
        for (auto& [k, s] : cache_)
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    int64_t exec(const std::string& sql, const Params& params, const RowFn& each) override {
        std::unique_lock<std::mutex> lk;
        bool is_write = !in_tx_ && !(sql.size() > 6 && (sql.compare(0, 6, "SELECT") == 0));
        if (is_write) lk = std::unique_lock<std::mutex>(shared_->write);
        sqlite3_stmt* s = prepare(sql);
        for (size_t i = 0; i < params.size(); ++i) {
            int idx = static_cast<int>(i + 1);
            const Param& p = params[i];
            if (std::holds_alternative<std::monostate>(p))
                sqlite3_bind_null(s, idx);
            else if (auto v = std::get_if<int64_t>(&p))
                sqlite3_bind_int64(s, idx, *v);
            else if (auto d = std::get_if<double>(&p))
                sqlite3_bind_double(s, idx, *d);
            else {
                auto& t = std::get<std::string>(p);
                sqlite3_bind_text(s, idx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            }
        }
        SqliteRow row(s);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            if (each) each(row);
        int64_t changed = sqlite3_changes64(db_);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc != SQLITE_DONE) fail("sqlite step", rc);
        return changed;
    }

    void begin(bool write) override {
        if (write) {
            lock_ = std::unique_lock<std::mutex>(shared_->write);
            raw("BEGIN IMMEDIATE");
        } else {
            raw("BEGIN");
        }
        in_tx_ = true;
    }
    void commit() override { finish("COMMIT"); }
    void rollback() override { finish("ROLLBACK"); }
    void script(const std::string& sql) override {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string m = err ? err : "error";
            sqlite3_free(err);
            throw DbError("sqlite: " + m);
        }
    }

private:
    void finish(const char* what) {
        in_tx_ = false;
        struct Unlock {
            std::unique_lock<std::mutex>& l;
            ~Unlock() {
                if (l.owns_lock()) l.unlock();
            }
        } unlock{lock_};
        if (sqlite3_get_autocommit(db_)) return;  // already ended by an error
        raw(what);
    }
    void raw(const char* sql) {
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(sql, rc);
    }
    [[noreturn]] void fail(const std::string& what, int rc) {
        DbError e(what + ": " + sqlite3_errmsg(db_));
        const int primary = rc & 0xff;
        e.retryable = primary == SQLITE_BUSY;
        e.kind = primary == SQLITE_FULL                               ? "disk_full"
                 : primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? "conflict"
                 : primary == SQLITE_IOERR                            ? "io"
                                                                      : "query";
        throw e;
    }
    sqlite3_stmt* prepare(const std::string& sql) {
        auto it = cache_.find(sql);
        if (it != cache_.end()) return it->second;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                               nullptr) != SQLITE_OK)
            throw DbError(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
        cache_.emplace(sql, s);
        return s;
    }

    sqlite3* db_ = nullptr;
    Shared* shared_;
    bool in_tx_ = false;
    std::unique_lock<std::mutex> lock_;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Connections that only read, opened as they are first needed. In WAL mode they read side by
// side, and beside the writer; a commit costs each of them its page cache, which the pages of a
// read (an index lookup or two) soon fill again.
class SqliteReaders : public Db {
public:
    SqliteReaders(const std::string& path, Shared* shared, bool durable, int n)
        : Db(n), path_(path), shared_(shared), durable_(durable) {}
    std::string kind() const override { return "sqlite"; }
    const char* for_update() const override { return ""; }

protected:
    std::unique_ptr<Conn> connect() override { return std::make_unique<SqliteConn>(path_, shared_, durable_); }

private:
    std::string path_;
    Shared* shared_;
    bool durable_;
};

int reader_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 16u));
}

class SqliteDb : public Db {
public:
    SqliteDb(std::string path, int pool, bool durable)
        : Db(pool),
          path_(std::move(path)),
          durable_(durable),
          readers_(std::make_unique<SqliteReaders>(path_, &shared_, durable_, reader_count())) {
        adopt(connect());  // fail early on a bad path
        checkpointer_ = std::thread([this] { checkpoint_loop(); });
    }
    ~SqliteDb() override {
        readers_.reset();
        {
            std::lock_guard<std::mutex> g(shared_.m);
            shared_.stop = true;
        }
        shared_.cv.notify_all();
        checkpointer_.join();
        // A last full checkpoint so that the file is complete without its WAL.
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        }
        sqlite3_close(db);
    }
    std::string kind() const override { return "sqlite"; }
    const char* for_update() const override { return ""; }

protected:
    std::unique_ptr<Conn> connect() override { return std::make_unique<SqliteConn>(path_, &shared_, durable_); }
    Lease lease_read() override { return readers_->lease(); }

private:
    // Under a steady stream of commits and overlapping readers a passive checkpoint never
    // catches up and the WAL is never started over: it grows without bound, and every page
    // lookup walks its index. So each round copies what it can without blocking anyone, then
    // briefly holds the process's writers back and restarts the WAL, waiting a few milliseconds
    // at most for readers of the old frames to finish.
    void checkpoint_loop() {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return;
        }
        // A connection learns that the file is in WAL mode on its first read; until then a
        // checkpoint through it does nothing.
        sqlite3_exec(db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr);
        // Writers wait while the restart waits for readers: give up after a few milliseconds.
        std::chrono::steady_clock::time_point give_up;
        sqlite3_busy_handler(
            db,
            [](void* until, int) -> int {
                if (std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(until))
                    return 0;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                return 1;
            },
            &give_up);
        // A round a second, or sooner once a commit finds the WAL at kWalPages.
        const auto tick = std::chrono::seconds(1);
        std::unique_lock<std::mutex> lk(shared_.m);
        while (!shared_.stop) {
            shared_.cv.wait_for(lk, tick, [&] { return shared_.stop || shared_.wal_long; });
            if (shared_.stop) break;
            lk.unlock();
            int log = 0, done = 0;
            int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
            // All copied: the next writer starts the WAL over by itself, nobody need be held back
            // (unless overlapping readers kept it from doing so and the WAL grew long).
            if (rc == SQLITE_OK && done >= log && log < kWalPages) {
                lk.lock();
                shared_.wal_long = false;
                continue;
            }
            {
                std::lock_guard<std::mutex> w(shared_.write);
                give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
                rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
            }
            lk.lock();
            shared_.wal_long = false;
            // Readers held the restart off: try again at the next tick, not at the next commit.
            if (rc != SQLITE_OK) shared_.cv.wait_for(lk, tick, [&] { return shared_.stop; });
        }
        sqlite3_close(db);
    }

    std::string path_;
    bool durable_;
    std::thread checkpointer_;
    Shared shared_;
    std::unique_ptr<SqliteReaders> readers_;
};

}  // namespace

std::unique_ptr<Db> open_sqlite(const std::string& path, int pool_size, Commit commit) {
    return std::make_unique<SqliteDb>(path, pool_size, commit == Commit::flushed);
}

bool is_pg_url(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0 ||
           url.find("dbname=") != std::string::npos;
}

std::unique_ptr<Db> open_db(const std::string& url, int pool_size, Commit commit) {
    if (is_pg_url(url)) return open_pg(url, pool_size, commit);
    std::string path = url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url;
    return open_sqlite(path, pool_size, commit);
}

}  // namespace tarsel
