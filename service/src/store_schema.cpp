// Schema, migrations and the sweep of expired rows.
#include "store.hpp"
#include "util.hpp"

namespace tarsel {
namespace {

// Schema steps in order; version N is the N-th entry. `/*WR*/` marks tables that SQLite keeps
// clustered by their key.
const char* kMigrations[] = {
    R"SQL(
CREATE TABLE accounts (
  account TEXT PRIMARY KEY,
  user_no TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  pw_hash TEXT NOT NULL,
  monthly_quota BIGINT NOT NULL,
  sub_left BIGINT NOT NULL,
  sub_period BIGINT NOT NULL,
  grant_left BIGINT NOT NULL,
  point_left BIGINT NOT NULL,
  daily_limit BIGINT NOT NULL,
  used_today BIGINT NOT NULL,
  used_day BIGINT NOT NULL,
  max_devices BIGINT NOT NULL,
  created_ms BIGINT NOT NULL
);
CREATE TABLE stocks (ts_code TEXT PRIMARY KEY, name TEXT NOT NULL) /*WR*/;
CREATE TABLE bars (
  ts_code TEXT NOT NULL, trade_date BIGINT NOT NULL,
  open DOUBLE PRECISION NOT NULL, high DOUBLE PRECISION NOT NULL, low DOUBLE PRECISION NOT NULL,
  close DOUBLE PRECISION NOT NULL, vol DOUBLE PRECISION NOT NULL,
  PRIMARY KEY (ts_code, trade_date)
) /*WR*/;
CREATE TABLE adj_factors (
  ts_code TEXT NOT NULL, trade_date BIGINT NOT NULL, factor DOUBLE PRECISION NOT NULL,
  PRIMARY KEY (ts_code, trade_date)
) /*WR*/;
CREATE TABLE device_codes (
  code_hash TEXT PRIMARY KEY,
  user_code TEXT NOT NULL UNIQUE,
  device_id TEXT NOT NULL,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  created_ms BIGINT NOT NULL,
  expires_ms BIGINT NOT NULL,
  interval_s BIGINT NOT NULL,
  last_poll_ms BIGINT,
  state TEXT NOT NULL,
  account TEXT,
  seen_ms BIGINT
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  account TEXT NOT NULL REFERENCES accounts(account),
  device_id TEXT NOT NULL,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  created_ms BIGINT NOT NULL,
  revoked_ms BIGINT,
  revoke_reason TEXT
);
CREATE INDEX sessions_account ON sessions(account);
CREATE TABLE refresh_tokens (
  hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  parent_hash TEXT,
  created_ms BIGINT NOT NULL,
  expires_ms BIGINT NOT NULL,
  rotated_ms BIGINT
);
CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id);
CREATE TABLE access_tokens (
  hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id),
  expires_ms BIGINT NOT NULL
);
CREATE INDEX access_tokens_session ON access_tokens(session_id);
CREATE TABLE rate_counters (
  key TEXT NOT NULL, win BIGINT NOT NULL, n BIGINT NOT NULL,
  PRIMARY KEY (key, win)
) /*WR*/;
CREATE TABLE web_sessions (
  id_hash TEXT PRIMARY KEY,
  csrf TEXT NOT NULL,
  account TEXT,
  expires_ms BIGINT NOT NULL
);
)SQL",
    // 2: a per-stock data version, so instances can keep the rows in memory.
    "ALTER TABLE stocks ADD COLUMN version BIGINT NOT NULL DEFAULT 0;",
};

// Turns the clustering mark into SQLite's WITHOUT ROWID and drops it for other databases. The
// search restarts from the beginning each time, and ends because neither replacement contains the
// mark.
std::string dialect(const std::string& sql, const std::string& kind) {
    std::string out = sql;
    const std::string mark = "/*WR*/";
    for (size_t p; (p = out.find(mark)) != std::string::npos;)
        out.replace(p, mark.size(), kind == "sqlite" ? "WITHOUT ROWID" : "");
    return out;
}

}  // namespace

// Reports the highest step recorded, or 0 when nothing is recorded or the database fails; callers
// cannot tell these apart.
int Store::schema_version() {
    int v = 0;
    try {
        db_.tx(false, [&](Conn& c) {
            c.exec("SELECT MAX(version) FROM schema_version", {}, [&](const Row& r) {
                // MAX over an empty table still yields one row, holding NULL, so the null test
                // keeps v at 0.
                if (!r.null(0)) v = static_cast<int>(r.i64(0));
            });
        });
    } catch (const DbError&) {
        // A database that was never migrated has no schema_version table, and the failed select
        // ends up here.
        return 0;
    }
    return v;
}

// Applies the missing steps in one transaction, so a failure leaves neither half a step nor a
// version without its tables. A database already beyond kSchemaVersion is left alone and its own
// version returned.
int Store::migrate() {
    return db_.tx(true, [&](Conn& c) {
        // PostgreSQL holds this lock until the transaction ends, so instances starting together
        // migrate one at a time. Every instance has to use the same number.
        if (db_.kind() == "postgresql") c.script("SELECT pg_advisory_xact_lock(871001)");
        c.script("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL, applied_ms BIGINT NOT NULL)");
        // Kept inside the lambda so that a rerun of the transaction starts from 0 again.
        int v = 0;
        c.exec("SELECT MAX(version) FROM schema_version", {}, [&](const Row& r) {
            if (!r.null(0)) v = static_cast<int>(r.i64(0));
        });
        // Version N is entry N-1: an empty database runs entries 0 and 1 and returns 2, while one
        // at version 1 runs only entry 1. Raising kSchemaVersion therefore needs a new entry at
        // the end, and steps already applied are never run again.
        for (int next = v + 1; next <= kSchemaVersion; ++next) {
            c.script(dialect(kMigrations[next - 1], db_.kind()));
            c.exec("INSERT INTO schema_version (version, applied_ms) VALUES (?, ?)", {int64_t{next}, now_ms()});
            v = next;
        }
        return v;
    });
}

void Store::cleanup() {
    // This clears the in-memory counters under their own mutex, outside the transaction, so it
    // takes effect even if the database part fails.
    sweep_bar_rates();
    // Read once, so every delete, and any rerun of the transaction, uses the same moment.
    const int64_t now = now_ms();
    db_.tx(true, [&](Conn& c) {
        // Device codes stay for one day (86400000 ms) past their expiry; the two deletes below
        // allow no such delay.
        c.exec("DELETE FROM device_codes WHERE expires_ms < ?", {now - 86400000});
        // token_code() already refuses a token at expires_ms <= now, so no token still accepted is
        // removed.
        c.exec("DELETE FROM access_tokens WHERE expires_ms < ?", {now});
        c.exec("DELETE FROM web_sessions WHERE expires_ms < ?", {now});
        // `win` is the start of a window in milliseconds, not its end. The two-day margin must
        // stay longer than the longest window in use, or a running count would be lost; a 900 s
        // window is long over by then.
        c.exec("DELETE FROM rate_counters WHERE win < ?", {now - 2 * 86400000LL});
    });
}

}  // namespace tarsel
