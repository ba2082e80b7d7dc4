#include <sqlite3.h>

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

// All writers of one process take this lock, so they queue here instead of spinning in
// SQLite's busy handler; other processes on the same file still meet the busy timeout.
struct Shared {
  std::mutex write;
};

class SqliteConn : public Conn {
 public:
  SqliteConn(const std::string& path, Shared* shared, bool durable) : shared_(shared) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string m = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw DbError("sqlite open: " + m);
    }
    sqlite3_busy_timeout(db_, 10000);
    // Checkpoints run on the pool's own thread (see SqliteDb), not inside a request's commit.
    script(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + (durable ? "FULL" : "NORMAL") +
           "; PRAGMA foreign_keys=ON; "
           "PRAGMA wal_autocheckpoint=0; PRAGMA mmap_size=268435456; PRAGMA cache_size=-8192;");
  }
  ~SqliteConn() override {
    for (auto& [k, s] : cache_) sqlite3_finalize(s);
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
      if (std::holds_alternative<std::monostate>(p)) sqlite3_bind_null(s, idx);
      else if (auto v = std::get_if<int64_t>(&p)) sqlite3_bind_int64(s, idx, *v);
      else if (auto d = std::get_if<double>(&p)) sqlite3_bind_double(s, idx, *d);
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
      ~Unlock() { if (l.owns_lock()) l.unlock(); }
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
    e.retryable = rc == SQLITE_BUSY || (rc & 0xff) == SQLITE_BUSY;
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

class SqliteDb : public Db {
 public:
  SqliteDb(std::string path, int pool, bool durable) : Db(pool), path_(std::move(path)), durable_(durable) {
    adopt(connect());  // fail early on a bad path
    checkpointer_ = std::thread([this] { checkpoint_loop(); });
  }
  ~SqliteDb() override {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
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

 private:
  // Passive checkpoints copy committed pages back into the database file without blocking
  // readers or writers; the WAL stays short.
  void checkpoint_loop() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return;
    }
    std::unique_lock<std::mutex> lk(m_);
    while (!stop_) {
      cv_.wait_for(lk, std::chrono::milliseconds(250));
      if (stop_) break;
      lk.unlock();
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lk.lock();
    }
    sqlite3_close(db);
  }

  std::string path_;
  bool durable_;
  bool stop_ = false;
  std::thread checkpointer_;
  Shared shared_;
  std::mutex m_;  // guards stop_ for the checkpointer
  std::condition_variable cv_;
};

}  // namespace

std::unique_ptr<Db> open_sqlite(const std::string& path, int pool_size, bool durable) {
  return std::make_unique<SqliteDb>(path, pool_size, durable);
}

std::unique_ptr<Db> open_db(const std::string& url, int pool_size, bool durable) {
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0 || url.find("dbname=") != std::string::npos)
    return open_pg(url, pool_size, durable);
  std::string path = url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url;
  return open_sqlite(path, pool_size, durable);
}

}  // namespace tarsel
