/*
 * Keeps accounts, device sign-ins, tokens, quotas, rate counters and daily price bars in an SQL
 * database, SQLite or PostgreSQL. migrate() has to create the tables before the rest can work. A
 * sign-in starts in begin_device(), is settled by decide() and becomes a session with tokens in
 * poll_device(); refresh() then rotates those tokens, and authenticate() turns an access token
 * into the Caller that probe() and fetch() take. Expected refusals come back as numeric codes, not
 * exceptions. Rendered bars are shared between threads in a cache under cache_m_, checked against
 * each stock's version, so writers of bars or factors must finish with touch_stock().
 */
#include "store.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "util.hpp"

namespace tarsel {
namespace {

// Twenty capital letters without A, E, I, O, U or Y. Eight of them give 20^8, about 25.6 billion
// codes. Staying within capitals matters: normalize_user_code() upper-cases what a person types,
// so a lower-case letter here could not be matched.
constexpr const char* kUserCodeAlphabet = "BCDFGHJKLMNPQRSTVWXZ";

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

std::string dialect(const std::string& sql, const std::string& kind) {
  std::string out = sql;
  const std::string mark = "/*WR*/";
  for (size_t p; (p = out.find(mark)) != std::string::npos;)
    out.replace(p, mark.size(), kind == "sqlite" ? "WITHOUT ROWID" : "");
  return out;
}

// Drops the day from a yyyymmdd number: 20240315 / 100 = 202403.
int64_t month_of(int64_t ymd) { return ymd / 100; }

// In-memory copy of one account's allowance columns. The field order is that of the SELECT in
// load_quota(), which fills the struct by position, so the two must change together.
struct Quota {
  int64_t monthly, sub, period, grant, point, daily, used, day;
  // Monthly allowance and the daily count start afresh in a new month or day.
  void roll(int64_t today) {
    // Unspent monthly allowance does not carry over: with monthly 100 and 40 left in 202403, the
    // first load in 202404 gives 100, not 140. Granted units and points are untouched by the
    // change of month.
    if (period != month_of(today)) { sub = monthly; period = month_of(today); }
    if (day != today) { used = 0; day = today; }
  }
  // Meant for a rolled copy; without roll() the figures could belong to a past day or month.
  json to_json() const {
    return {{"subscription_left", sub}, {"grant_left", grant}, {"point_left", point},
            {"used_today", used}, {"daily_limit", daily}};
  }
};

// Reads an account's quota and rolls it to today's UTC day, in memory only: the new period reaches
// the table when a caller writes the values back. `lock` is SQL appended to the query, either
// db_.for_update() when the caller will write, or "" for a plain read. Empty result when the
// account does not exist.
std::optional<Quota> load_quota(Conn& c, const std::string& account, const char* lock) {
  std::optional<Quota> q;
  c.exec(std::string("SELECT monthly_quota, sub_left, sub_period, grant_left, point_left, daily_limit, used_today, "
                     "used_day FROM accounts WHERE account = ?") + lock,
         {account}, [&](const Row& r) {
           q = Quota{r.i64(0), r.i64(1), r.i64(2), r.i64(3), r.i64(4), r.i64(5), r.i64(6), r.i64(7)};
         });
  if (q) q->roll(utc_day(now_ms()));
  return q;
}

// Gives JSON null, not an empty object, when the account does not exist.
json user_json(Conn& c, const std::string& account) {
  json u = nullptr;
  c.exec("SELECT user_no, nickname FROM accounts WHERE account = ?", {account},
         [&](const Row& r) { u = {{"user_no", r.text(0)}, {"nickname", r.text(1)}}; });
  return u;
}

}  // namespace

// Brings a typed code to the stored form by upper-casing letters and dropping whatever is neither
// letter nor digit: "bcdf-ghjk" becomes "BCDFGHJK". The length is not checked, so a wrong-length
// code simply finds no row later.
std::string normalize_user_code(const std::string& in) {
  std::string out;
  for (char ch : in) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch >= 'A' && ch <= 'Z') out += ch;
    else if (ch >= '0' && ch <= '9') out += ch;  // never valid, but keeps "ABCD1234" from matching "ABCD"
  }
  return out;
}

// Display form of a stored code: "BCDFGHJK" becomes "BCDF-GHJK". The table holds the form without
// the dash, so lookups need normalize_user_code() first. Other lengths pass through unchanged.
std::string format_user_code(const std::string& code) {
  return code.size() == 8 ? code.substr(0, 4) + "-" + code.substr(4) : code;
}

// Accepts six digits, or six digits with an SH, SZ or BJ suffix in either case: "600000.sh" gives
// "600000.SH", while "600000.XX" gives nothing. The result therefore has length 6 or 9, which
// find_stock() uses to tell the two forms apart.
std::optional<std::string> valid_ts_code(const std::string& in) {
  if (in.size() != 6 && in.size() != 9) return std::nullopt;
  // The length test above makes these six positions exist.
  for (int i = 0; i < 6; ++i)
    if (in[i] < '0' || in[i] > '9') return std::nullopt;
  if (in.size() == 6) return in;
  if (in[6] != '.') return std::nullopt;
  std::string sfx = in.substr(7);
  for (auto& ch : sfx) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (sfx != "SH" && sfx != "SZ" && sfx != "BJ") return std::nullopt;
  return in.substr(0, 6) + "." + sfx;
}

// Version recorded in the database, without changing it. A database error, such as the table not
// existing yet, reads as 0, the same as a database with no steps applied.
int Store::schema_version() {
  int v = 0;
  try {
    db_.tx(false, [&](Conn& c) {
      c.exec("SELECT MAX(version) FROM schema_version", {}, [&](const Row& r) {
        // MAX over an empty table still returns one row, holding NULL.
        if (!r.null(0)) v = static_cast<int>(r.i64(0));
      });
    });
  } catch (const DbError&) {
    return 0;
  }
  return v;
}

// Applies the missing schema steps in order and returns the resulting version. Steps already
// recorded are skipped, so a second run changes nothing; a database already past kSchemaVersion is
// left alone and its higher version returned.
int Store::migrate() {
  return db_.tx(true, [&](Conn& c) {
    // Must come before the version is read: two instances starting together then take turns, and
    // the second sees the steps of the first as done. The lock is released when the transaction
    // ends.
    if (db_.kind() == "postgresql") c.script("SELECT pg_advisory_xact_lock(871001)");
    c.script("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL, applied_ms BIGINT NOT NULL)");
    int v = 0;
    c.exec("SELECT MAX(version) FROM schema_version", {}, [&](const Row& r) {
      if (!r.null(0)) v = static_cast<int>(r.i64(0));
    });
    // Version N uses entry N - 1, so kMigrations needs at least kSchemaVersion entries. Steps
    // already applied somewhere must keep their place and meaning, since databases remember just
    // the number; changes go in as a new last entry.
    for (int next = v + 1; next <= kSchemaVersion; ++next) {
      c.script(dialect(kMigrations[next - 1], db_.kind()));
      c.exec("INSERT INTO schema_version (version, applied_ms) VALUES (?, ?)", {int64_t{next}, now_ms()});
      v = next;
    }
    return v;
  });
}

// ---- device-code sign-in ----------------------------------------------------------------

Outcome Store::begin_device(const std::string& device_id, const std::string& device_name,
                            const std::string& platform) {
  // The device code leaves the service once, in this reply; the table gets its SHA-256 alone,
  // which is how poll_device() looks it up. It is kept across retries, as just the short user code
  // can plausibly collide.
  const std::string device_code = random_token(32);
  const int64_t now = now_ms();
  for (int attempt = 0;; ++attempt) {
    std::string user_code = random_from(kUserCodeAlphabet, 8);
    bool taken = false;
    db_.tx(true, [&](Conn& c) {
      // Old codes count as taken too, until cleanup() removes their rows. The UNIQUE constraint on
      // user_code still guards against two calls picking the same code at once.
      c.exec("SELECT 1 FROM device_codes WHERE user_code = ?", {user_code}, [&](const Row&) { taken = true; });
      if (taken) return;
      c.exec("INSERT INTO device_codes (code_hash, user_code, device_id, device_name, platform, created_ms, "
             "expires_ms, interval_s, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending')",
             {sha256_hex(device_code), user_code, device_id, device_name, platform, now,
              now + s_.device_ttl_s * 1000, s_.poll_interval_s});
    });
    // Attempts 0 to 9 may retry and attempt 10 gives up, so eleven collisions in a row end in
    // 50001.
    if (taken && attempt < 10) continue;
    if (taken) return Outcome::fail(50001);
    std::string shown = format_user_code(user_code);
    Outcome o;
    o.data = {{"device_code", device_code},
              {"user_code", shown},
              {"verification_uri", s_.public_url + "/device"},
              {"verification_uri_complete", s_.public_url + "/device?user_code=" + shown},
              {"interval", s_.poll_interval_s},
              {"expires_in", s_.device_ttl_s}};
    return o;
  }
}

// Counts the account's devices that still hold a usable sign-in: a session that is not revoked,
// with a refresh token neither rotated nor expired. The device signing in is left out because its
// new session replaces the old one. With a limit of 2 and devices A and B signed in, A again
// counts 1 and may pass, while a third device counts 2 and is refused. To keep the answer true
// until a session is written, callers hold the lock on the account row.
int Store::count_devices(Conn& c, const std::string& account, const std::string& except_device) {
  int64_t n = 0;
  c.exec("SELECT COUNT(DISTINCT s.device_id) FROM sessions s WHERE s.account = ? AND s.revoked_ms IS NULL "
         "AND s.device_id <> ? AND EXISTS (SELECT 1 FROM refresh_tokens t WHERE t.session_id = s.id "
         "AND t.rotated_ms IS NULL AND t.expires_ms > ?)",
         {account, except_device, now_ms()}, [&](const Row& r) { n = r.i64(0); });
  return static_cast<int>(n);
}

// Creates an access and refresh token pair for a session and returns the plain tokens, of which
// the tables keep just hashes. A non-empty `parent_hash` names the refresh token being exchanged,
// which refresh() later uses to recognise a retry; the first pair of a sign-in has none. The
// caller must have retired the session's current refresh token first, so that at most one stays
// unrotated. Earlier access tokens are not removed here and run to their own expiry.
json Store::issue_tokens(Conn& c, const std::string& session_id, const std::string& parent_hash) {
  const int64_t now = now_ms();
  std::string access = "at_" + random_token(32);
  std::string refresh = "rt_" + random_token(32);
  c.exec("INSERT INTO access_tokens (hash, session_id, expires_ms) VALUES (?, ?, ?)",
         {sha256_hex(access), session_id, now + s_.access_ttl_s * 1000});
  c.exec("INSERT INTO refresh_tokens (hash, session_id, parent_hash, created_ms, expires_ms) VALUES (?, ?, ?, ?, ?)",
         {sha256_hex(refresh), session_id, parent_hash.empty() ? Param{} : Param{parent_hash}, now,
          now + s_.refresh_ttl_s * 1000});
  return {{"access_token", access},
          {"refresh_token", refresh},
          {"token_type", "Bearer"},
          {"expires_in", s_.access_ttl_s},
          {"refresh_expires_in", s_.refresh_ttl_s}};
}

// One poll by the waiting device. The states pending, approved, denied, limit and done decide the
// answer, and an approved code is turned into a session here, in the same transaction that marks
// it done, so it yields tokens once. The row lock makes simultaneous polls of one code take turns.
Outcome Store::poll_device(const std::string& device_code, const std::string& device_id) {
  const std::string hash = sha256_hex(device_code);
  return db_.tx(true, [&](Conn& c) -> Outcome {
    struct {
      bool found = false;
      std::string device_id, device_name, platform, state, account;
      // -1 stands for a code that has not been polled yet, so a first poll cannot be called too
      // early.
      int64_t expires = 0, interval = 0, last_poll = -1;
      bool seen = false;
    } d;
    c.exec(std::string("SELECT device_id, device_name, platform, state, account, expires_ms, interval_s, "
                       "last_poll_ms, seen_ms FROM device_codes WHERE code_hash = ?") + db_.for_update(),
           {hash}, [&](const Row& r) {
             d.found = true;
             d.device_id = r.text(0);
             d.device_name = r.text(1);
             d.platform = r.text(2);
             d.state = r.text(3);
             d.account = r.null(4) ? "" : r.text(4);
             d.expires = r.i64(5);
             d.interval = r.i64(6);
             d.last_poll = r.null(7) ? -1 : r.i64(7);
             d.seen = !r.null(8);
           });
    // An unknown code, a code started by another device and one already used give the same answer,
    // so the reply does not reveal which it was.
    if (!d.found || !same_text(d.device_id, device_id) || d.state == "done") return Outcome::fail(40013);
    // Final verdicts are tested before the expiry, so a denied or over-limit code keeps its own
    // answer after its time has run out.
    if (d.state == "denied") return Outcome::fail(40014);
    if (d.state == "limit") return Outcome::fail(40301);
    const int64_t now = now_ms();
    if (now >= d.expires) {
      // Nobody acted on the code: it simply ran out. Someone opened it, or approved without the
      // device collecting in time: the wait for the sign-in timed out.
      return Outcome::fail(d.state == "approved" || d.seen ? 40015 : 40012);
    }
    if (d.state == "approved") {
      // The page checked the device limit on approval; check again under the account lock,
      // since two approvals may have raced.
      int64_t max_devices = -1;
      // Locks the code row first and the account row second, the same order as decide(); keep it
      // that way, or the two could deadlock.
      c.exec(std::string("SELECT max_devices FROM accounts WHERE account = ?") + db_.for_update(), {d.account},
             [&](const Row& r) { max_devices = r.i64(0); });
      // Still -1 when the account row no longer exists.
      if (max_devices < 0) return Outcome::fail(40013);
      if (count_devices(c, d.account, d.device_id) >= max_devices) {
        // Stored, so that later polls get 40301 straight from the state even if a device slot has
        // become free since.
        c.exec("UPDATE device_codes SET state = 'limit' WHERE code_hash = ?", {hash});
        return Outcome::fail(40301);
      }
      // One sign-in per device: a new sign-in replaces the device's earlier one.
      c.exec("DELETE FROM access_tokens WHERE session_id IN (SELECT id FROM sessions WHERE account = ? AND "
             "device_id = ? AND revoked_ms IS NULL)",
             {d.account, d.device_id});
      // Has to follow the delete above, whose subquery finds the old sessions by revoked_ms IS
      // NULL; revoked first, their access tokens would be left behind. It also has to precede the
      // insert below, or it would revoke the new session as well.
      c.exec("UPDATE sessions SET revoked_ms = ?, revoke_reason = 'replaced' WHERE account = ? AND device_id = ? "
             "AND revoked_ms IS NULL",
             {now, d.account, d.device_id});
      std::string sid = random_token(18);
      // The session row goes in before issue_tokens(), because both token tables reference it.
      c.exec("INSERT INTO sessions (id, account, device_id, device_name, platform, created_ms) VALUES (?, ?, ?, ?, ?, ?)",
             {sid, d.account, d.device_id, d.device_name, d.platform, now});
      c.exec("UPDATE device_codes SET state = 'done' WHERE code_hash = ?", {hash});
      Outcome o;
      o.data = issue_tokens(c, sid, "");
      o.data["status"] = "authorized";
      o.data["user"] = user_json(c, d.account);
      o.quota = quota_json(c, d.account);
      return o;
    }
    Outcome o;
    // The 250 ms are slack for network jitter. With an interval of 5 s, a poll 4.8 s after the
    // last is accepted, while one after 4.7 s falls below 4750 ms and raises the interval to 10 s.
    // The early poll is recorded too, so the longer wait counts from it.
    if (d.last_poll >= 0 && now - d.last_poll < d.interval * 1000 - 250) {
      d.interval += 5;
      c.exec("UPDATE device_codes SET interval_s = ?, last_poll_ms = ? WHERE code_hash = ?", {d.interval, now, hash});
      o.data = {{"status", "slow_down"}, {"interval", d.interval}};
    } else {
      c.exec("UPDATE device_codes SET last_poll_ms = ? WHERE code_hash = ?", {now, hash});
      o.data = {{"status", "authorization_pending"}, {"interval", d.interval}};
    }
    return o;
  });
}

// ---- tokens -----------------------------------------------------------------------------

Outcome Store::refresh(const std::string& refresh_token, const std::string& device_id) {
  // Exchanges a refresh token for a new pair. An unrotated token is retired and gets a successor;
  // a retired one is either a tolerated retry or ends the sign-in.
  const std::string hash = sha256_hex(refresh_token);
  // The reuse verdict must survive the transaction: revocation is committed, the reply is 40106.
  return db_.tx(true, [&](Conn& c) -> Outcome {
    std::string sid;
    // Read without a lock, just to learn which session row to lock; a token's session does not
    // change.
    c.exec("SELECT session_id FROM refresh_tokens WHERE hash = ?", {hash}, [&](const Row& r) { sid = r.text(0); });
    if (sid.empty()) return Outcome::fail(40105);
    // Every exchange of one sign-in queues on its session row.
    struct {
      std::string device_id, account, reason;
      bool revoked = false;
    } s;
    c.exec(std::string("SELECT device_id, account, revoked_ms, revoke_reason FROM sessions WHERE id = ?") +
               db_.for_update(),
           {sid}, [&](const Row& r) {
             s.device_id = r.text(0);
             s.account = r.text(1);
             s.revoked = !r.null(2);
             s.reason = r.null(3) ? "" : r.text(3);
           });
    // A session ended by reuse keeps answering 40106, so whichever holder comes next also learns
    // why. Logout and replacement give 40105.
    if (s.revoked) return Outcome::fail(s.reason == "reuse" ? 40106 : 40105);
    // A wrong device is refused without touching the session, so it cannot end someone else's
    // sign-in.
    if (!same_text(s.device_id, device_id)) return Outcome::fail(40105);
    int64_t expires = 0, rotated = -1;
    // Read after the session lock on purpose. Read earlier, two simultaneous exchanges could both
    // see the token as unrotated and each issue a pair.
    c.exec("SELECT expires_ms, rotated_ms FROM refresh_tokens WHERE hash = ?", {hash}, [&](const Row& r) {
      expires = r.i64(0);
      rotated = r.null(1) ? -1 : r.i64(1);
    });
    const int64_t now = now_ms();
    // Ends the session at once: without its access tokens authenticate() finds nothing, and no
    // refresh token is left unrotated. The reason is stored because the revoked check above
    // chooses its code by it.
    auto revoke = [&](const char* reason) {
      c.exec("UPDATE sessions SET revoked_ms = ?, revoke_reason = ? WHERE id = ?", {now, std::string(reason), sid});
      c.exec("DELETE FROM access_tokens WHERE session_id = ?", {sid});
      c.exec("UPDATE refresh_tokens SET rotated_ms = ? WHERE session_id = ? AND rotated_ms IS NULL", {now, sid});
    };
    if (rotated < 0) {
      // An expired token is refused but not marked as rotated, so presenting it again gives 40104
      // again and not the reuse verdict.
      if (now >= expires) return Outcome::fail(40104);
      c.exec("UPDATE refresh_tokens SET rotated_ms = ? WHERE hash = ?", {now, hash});
      Outcome o;
      o.data = issue_tokens(c, sid, hash);
      return o;
    }
    // A retired token. The immediately previous one, shortly after its rotation, is taken again
    // (its reply may have been lost): the unused successor is retired and a new pair issued.
    std::string current, current_parent;
    // Finds at most one row, as each exchange retires the current token before issuing the next.
    c.exec("SELECT hash, parent_hash FROM refresh_tokens WHERE session_id = ? AND rotated_ms IS NULL", {sid},
           [&](const Row& r) {
             current = r.text(0);
             current_parent = r.null(1) ? "" : r.text(1);
           });
    // Say the grace is 30 s and A was exchanged for B at 0 s. A again at 20 s passes while B is
    // unused: B is retired and C issued, also with A as parent. If B had been exchanged already,
    // the current token's parent would be B, not A, and A would count as reuse. The time of A's
    // own rotation is not updated, so further retries do not lengthen the grace. A setting of 0
    // turns it off.
    if (s_.refresh_grace_s > 0 && !current.empty() && current_parent == hash &&
        now - rotated <= s_.refresh_grace_s * 1000 && now < expires) {
      c.exec("UPDATE refresh_tokens SET rotated_ms = ? WHERE hash = ?", {now, current});
      Outcome o;
      o.data = issue_tokens(c, sid, hash);
      return o;
    }
    // Anything else is reuse of a retired token: the whole sign-in ends.
    revoke("reuse");
    return Outcome::fail(40106);
  });
}

// Can be repeated without effect. The revoked_ms IS NULL condition keeps the time and reason of an
// earlier revocation, such as "reuse", which refresh() still reports.
void Store::logout(const std::string& session_id) {
  db_.tx(true, [&](Conn& c) {
    const int64_t now = now_ms();
    c.exec("UPDATE sessions SET revoked_ms = ?, revoke_reason = 'logout' WHERE id = ? AND revoked_ms IS NULL",
           {now, session_id});
    c.exec("DELETE FROM access_tokens WHERE session_id = ?", {session_id});
    c.exec("UPDATE refresh_tokens SET rotated_ms = ? WHERE session_id = ? AND rotated_ms IS NULL", {now, session_id});
  });
}

// Returns 0 and fills `out` for a live token; on failure `out` is left as it was. 40102 is the
// starting value and stands when no row matches, whether the token is unknown or its session
// revoked.
int Store::authenticate(const std::string& access_token, Caller& out) {
  int code = 40102;
  auto c = db_.lease();
  c->exec("SELECT a.expires_ms, s.id, s.account FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
          "WHERE a.hash = ? AND s.revoked_ms IS NULL",
          {sha256_hex(access_token)}, [&](const Row& r) {
            // 40103 shows just while the expired row exists; once cleanup() has deleted it, the
            // same token gives 40102.
            if (r.i64(0) <= now_ms()) { code = 40103; return; }
            code = 0;
            out.session_id = r.text(1);
            out.account = r.text(2);
          });
  return code;
}

// ---- bars and quota ---------------------------------------------------------------------

json Store::quota_json(Conn& c, const std::string& account) {
  // No lock and no write: a new day or month shows in the reply, while the table keeps the old
  // figures until the next charge or grant.
  auto q = load_quota(c, account, "");
  return q ? q->to_json() : json(nullptr);
}

// Resolves a code from valid_ts_code() to the stored stock, with the data version that series()
// compares.
std::optional<Store::StockRef> Store::find_stock(Conn& c, const std::string& ts_code) {
  // A bare six-digit code is looked up on every exchange; six digits are unique across them.
  std::optional<StockRef> found;
  auto take = [&](const Row& r) {
    // Keeps the first row. Should a bare code match several exchanges, ORDER BY makes that the
    // same one each time, BJ before SH before SZ.
    if (!found) found = StockRef{r.text(0), r.text(1), r.i64(2)};
  };
  if (ts_code.size() == 9)
    c.exec("SELECT ts_code, name, version FROM stocks WHERE ts_code = ?", {ts_code}, take);
  else
    c.exec("SELECT ts_code, name, version FROM stocks WHERE ts_code IN (?, ?, ?) ORDER BY ts_code",
           {ts_code + ".SH", ts_code + ".SZ", ts_code + ".BJ"}, take);
  return found;
}

namespace {
// Index into Series::text and Series::offsets, in the order of the factors k[] in series(). Any
// value other than "qfq" and "hfq" means unadjusted prices.
int basis_index(const std::string& adjust) { return adjust == "qfq" ? 1 : adjust == "hfq" ? 2 : 0; }
}  // namespace

// Returns all bars of a stock as ready JSON text in three price bases, from the cache or freshly
// built. Row i of basis b lies between offsets[b][i] and offsets[b][i + 1], so a date range can be
// cut out without rendering anything again. An entry counts as current as long as its version
// equals the stock's, which is why changed bars or factors stay unseen without touch_stock().
std::shared_ptr<const Store::Series> Store::series(Conn& c, const StockRef& stock) {
  {
    // Held for the lookup alone and taken again to store the result, so a slow load does not block
    // readers of other stocks. Two threads may then build the same series; the later one replaces
    // the entry.
    std::lock_guard<std::mutex> g(cache_m_);
    auto it = cache_.find(stock.code);
    if (it != cache_.end() && it->second.first->version == stock.version) {
      // splice moves the list node without copying it, so the iterator kept in the map stays
      // valid.
      lru_.splice(lru_.begin(), lru_, it->second.second);
      return it->second.first;
    }
  }
  // Built from the rows this transaction sees.
  auto s = std::make_shared<Series>();
  s->version = stock.version;
  std::vector<std::pair<int64_t, double>> factors;
  c.exec("SELECT trade_date, factor FROM adj_factors WHERE ts_code = ? ORDER BY trade_date", {stock.code},
         [&](const Row& r) { factors.emplace_back(r.i64(0), r.f64(1)); });
  // qfq scales to the latest factor of the series, hfq to the first; the factor in force on a
  // day is the latest one dated on or before it.
  const double latest = factors.empty() ? 1.0 : factors.back().second;
  const double first = factors.empty() ? 1.0 : factors.front().second;
  // Starting from the first factor gives bars older than any factor a defined scale; with no
  // factors at all it is 1.0 and the three bases come out equal.
  double factor = first;
  // Position in `factors`, which moves forward together with the bars. This single pass relies on
  // both queries being ordered by trade_date.
  size_t fi = 0;
  c.exec("SELECT trade_date, open, high, low, close, vol FROM bars WHERE ts_code = ? ORDER BY trade_date",
         {stock.code}, [&](const Row& r) {
           const int64_t day = r.i64(0);
           while (fi < factors.size() && factors[fi].first <= day) factor = factors[fi++].second;
           // With factors 2.0 from 20240102 and 4.0 from 20240601, a close of 10 on 20240301
           // becomes 10 * 2 / 4 = 5 in qfq and 10 * 2 / 2 = 10 in hfq. The same close on 20240603
           // gives 10 and 20.
           const double k[3] = {1.0, factor / latest, factor / first};
           const std::string date = "[\"" + std::to_string(day) + "\",";
           s->days.push_back(day);
           for (int b = 0; b < 3; ++b) {
             std::string& t = s->text[b];
             // Taken before the row is appended, so it marks the row's first character. Offsets
             // are 32-bit, which bounds each text to 4 GiB.
             s->offsets[b].push_back(static_cast<uint32_t>(t.size()));
             t += date;
             for (int col = 1; col <= 4; ++col) {
               append_price(t, r.f64(col) * k[b]);
               t += ',';
             }
             // Volume is written as stored in all three bases; the factors apply to the four
             // prices.
             append_double(t, r.f64(5));
             t += "],";
           }
         });
  // One closing offset past the last row, so that a range reaching the end of the series also has
  // an end position.
  for (int b = 0; b < 3; ++b) s->offsets[b].push_back(static_cast<uint32_t>(s->text[b].size()));
  std::lock_guard<std::mutex> g(cache_m_);
  auto it = cache_.find(stock.code);
  // An older version, or one another thread has just stored. Its list node goes first, since the
  // iterator to it lives in the map entry; left in place, the code would stand in lru_ twice.
  if (it != cache_.end()) {
    lru_.erase(it->second.second);
    cache_.erase(it);
  }
  lru_.push_front(stock.code);
  cache_[stock.code] = {s, lru_.begin()};
  // Evicts the least recently used stocks. The map entry is erased before pop_back(), which
  // destroys the key it is found by. Requests still using an evicted series hold their own
  // shared_ptr to it.
  while (cache_.size() > cache_cap_) {
    cache_.erase(lru_.back());
    lru_.pop_back();
  }
  return s;
}

namespace {
// Turns an inclusive date range into a half-open index range over sorted days. For days 20240102,
// 20240103 and 20240105, the range 20240103 to 20240104 gives {1, 2}, a single row. Dates without
// a bar need no special case.
std::pair<size_t, size_t> day_range(const std::vector<int64_t>& days, int64_t start, int64_t end) {
  auto lo = std::lower_bound(days.begin(), days.end(), start);
  auto hi = std::upper_bound(days.begin(), days.end(), end);
  return {static_cast<size_t>(lo - days.begin()), static_cast<size_t>(hi - days.begin())};
}
}  // namespace

// Tells how many bars a fetch() would return, without charging for it. The bounds match those in
// fetch(): above 5000 is refused with 40007, and `enough` is false below 20.
Outcome Store::probe(const Caller& who, const std::string& ts_code, int64_t start, int64_t end) {
  auto c = db_.lease();
  auto stock = find_stock(*c, ts_code);
  if (!stock) return Outcome::fail(40402);
  auto [lo, hi] = day_range(series(*c, *stock)->days, start, end);
  const auto n = static_cast<int64_t>(hi - lo);
  Outcome o;
  // Set before the size check, so that the 40007 reply carries the quota too.
  o.quota = quota_json(*c, who.account);
  if (n > 5000) { o.code = 40007; return o; }
  o.data = {{"ts_code", stock->code}, {"count", n}, {"enough", n >= 20}};
  return o;
}

Outcome Store::fetch(const Caller& who, const std::string& ts_code, int64_t start, int64_t end,
                     const std::string& adjust) {
  // The stock's rows (by their version), the quota check and the charge are one transaction.
  std::shared_ptr<const Series> rows;
  // Filled inside the transaction and used after it; they are meaningful just when the outcome
  // code is 0.
  size_t lo = 0, hi = 0;
  Outcome o = db_.tx(true, [&](Conn& c) -> Outcome {
    auto stock = find_stock(c, ts_code);
    if (!stock) return Outcome::fail(40402);
    // Locks the account row until the end of the transaction, so parallel requests are charged one
    // after another and cannot spend the same last unit twice.
    auto q = load_quota(c, who.account, db_.for_update());
    if (!q) return Outcome::fail(40102);
    Outcome out;
    // Refusals from here on carry the uncharged quota.
    out.quota = q->to_json();
    // A daily limit of 0 or less means no daily limit. Being tested first, it wins over 40302 when
    // both apply.
    if (q->daily > 0 && q->used >= q->daily) { out.code = 40303; return out; }
    if (q->sub + q->grant + q->point <= 0) { out.code = 40302; return out; }
    rows = series(c, *stock);
    std::tie(lo, hi) = day_range(rows->days, start, end);
    const auto n = static_cast<int64_t>(hi - lo);
    // The size checks stand before the charge, so a range that is too long or too short costs
    // nothing.
    if (n > 5000) { out.code = 40007; return out; }
    if (n < 20) { out.code = 40006; return out; }
    // Charged in the order: this month's allowance, then granted units, then points.
    if (q->sub > 0) --q->sub;
    else if (q->grant > 0) --q->grant;
    else --q->point;
    // One request costs one unit and one daily use, whether it returns 20 bars or 5000.
    ++q->used;
    // Also stores the period and day set by roll(). Without them the next load would see the old
    // month again and refill the allowance.
    c.exec("UPDATE accounts SET sub_left = ?, sub_period = ?, grant_left = ?, point_left = ?, used_today = ?, "
           "used_day = ? WHERE account = ?",
           {q->sub, q->period, q->grant, q->point, q->used, q->day, who.account});
    // Taken again so that the reply shows the balance after the charge.
    out.quota = q->to_json();
    out.data = {{"ts_code", stock->code}, {"name", stock->name}, {"adjust", adjust}, {"count", n}, {"bars", nullptr}};
    return out;
  });
  if (o.code != 0) return o;
  const int b = basis_index(adjust);
  const uint32_t from = rows->offsets[b][lo], to = rows->offsets[b][hi];
  // A view into the cached text, not a copy. At least 20 rows are present here, so subtracting 1
  // cannot underflow.
  o.raw_bars = std::string_view(rows->text[b]).substr(from, to - from - 1);  // without the last ','
  // Keeps the series alive for as long as the outcome, even if the cache drops or replaces it
  // meanwhile; raw_bars would otherwise dangle.
  o.bars_owner = rows;
  return o;
}

// Counts one hit and tells whether it is still within the limit. With a limit of 3, hits 1 to 3
// pass and the fourth fails; refused hits are counted too. A limit of 0 or less passes without
// counting.
bool Store::rate_hit(const std::string& key, int64_t limit, int64_t window_s) {
  if (limit <= 0) return true;
  // Rounds down to the start of a fixed window: with 60 s, 125000 ms falls in the window at
  // 120000. window_s is the divisor and must be positive.
  const int64_t span = window_s * 1000, win = now_ms() / span * span;
  int64_t n = 0;
  auto c = db_.lease();
  // Insert and increment are one statement, so simultaneous hits each get their own count and none
  // is lost.
  c->exec("INSERT INTO rate_counters (key, win, n) VALUES (?, ?, 1) ON CONFLICT (key, win) DO UPDATE SET "
          "n = rate_counters.n + 1 RETURNING n",
          {key, win}, [&](const Row& r) { n = r.i64(0); });
  return n <= limit;
}

// Reads the current window without adding a hit; 0 when there was none. It needs the same window_s
// as the rate_hit() calls for this key, since the window start is derived from it.
int64_t Store::rate_count(const std::string& key, int64_t window_s) {
  const int64_t span = window_s * 1000, win = now_ms() / span * span;
  int64_t n = 0;
  auto c = db_.lease();
  c->exec("SELECT n FROM rate_counters WHERE key = ? AND win = ?", {key, win}, [&](const Row& r) { n = r.i64(0); });
  return n;
}

// ---- verification page ------------------------------------------------------------------

std::optional<AccountInfo> Store::check_password(const std::string& account, const std::string& password) {
  std::string hash;
  AccountInfo info;
  {
    // The inner block returns the connection to the pool before the password hashing below, which
    // is slow by design and needs no database.
    auto c = db_.lease();
    c->exec("SELECT pw_hash, user_no, nickname FROM accounts WHERE account = ?", {account}, [&](const Row& r) {
      hash = r.text(0);
      info = {account, r.text(1), r.text(2)};
    });
  }
  if (hash.empty()) {
    // Same cost for unknown accounts, so timing does not tell which accounts exist.
    static const std::string dummy = hash_password("tarsel-unknown-account");
    verify_password(dummy, password);
    return std::nullopt;
  }
  if (!verify_password(hash, password)) return std::nullopt;
  return info;
}

// Looks up a code for the verification page; user_code must be in normalized form. With mark_seen,
// the first view of a live pending code is recorded, which later makes poll_device() report 40015
// instead of 40012 if the time runs out.
std::optional<PendingCode> Store::find_code(const std::string& user_code, bool mark_seen) {
  std::optional<PendingCode> p;
  const int64_t now = now_ms();
  db_.tx(true, [&](Conn& c) {
    c.exec("SELECT device_name, platform, state, expires_ms FROM device_codes WHERE user_code = ?", {user_code},
           [&](const Row& r) {
             p = PendingCode{format_user_code(user_code), r.text(0), r.text(1), r.text(2), r.i64(3) <= now};
           });
    if (p && mark_seen && p->state == "pending" && !p->expired)
      c.exec("UPDATE device_codes SET seen_ms = ? WHERE user_code = ? AND seen_ms IS NULL", {now, user_code});
  });
  return p;
}

// Records the account holder's decision; 0 means it was stored. The device learns of it at its
// next poll, where an approval becomes a session.
int Store::decide(const std::string& user_code, const std::string& account, bool approve) {
  return db_.tx(true, [&](Conn& c) -> int {
    std::string state, device_id;
    int64_t expires = 0;
    c.exec(std::string("SELECT state, expires_ms, device_id FROM device_codes WHERE user_code = ?") +
               db_.for_update(),
           {user_code}, [&](const Row& r) {
             state = r.text(0);
             expires = r.i64(1);
             device_id = r.text(2);
           });
    // An unknown code leaves `state` empty and fails here as well. Under the row lock this also
    // means a code is decided once: a second click finds it no longer pending.
    if (state != "pending") return 40013;
    if (expires <= now_ms()) return 40012;
    if (!approve) {
      c.exec("UPDATE device_codes SET state = 'denied' WHERE user_code = ?", {user_code});
      return 0;
    }
    // An account without a row keeps 0 here and is refused as being at its limit.
    int64_t max_devices = 0;
    c.exec(std::string("SELECT max_devices FROM accounts WHERE account = ?") + db_.for_update(), {account},
           [&](const Row& r) { max_devices = r.i64(0); });
    if (count_devices(c, account, device_id) >= max_devices) {
      // The state is stored so that the waiting device gets 40301 too, not just the page.
      c.exec("UPDATE device_codes SET state = 'limit', account = ? WHERE user_code = ?", {account, user_code});
      return 40301;
    }
    // The account must be stored with the state, as poll_device() creates the session for it.
    c.exec("UPDATE device_codes SET state = 'approved', account = ? WHERE user_code = ?", {account, user_code});
    return 0;
  });
}

// Opens a page session. The plain id goes to the caller and its hash to the table, while the csrf
// value is stored as it is because it has to be read back. An empty account is stored as NULL: a
// session before sign-in.
Store::WebSession Store::web_session_new(const std::string& account) {
  WebSession w{random_token(32), random_token(24), account};
  auto c = db_.lease();
  c->exec("INSERT INTO web_sessions (id_hash, csrf, account, expires_ms) VALUES (?, ?, ?, ?)",
          {sha256_hex(w.id), w.csrf, account.empty() ? Param{} : Param{account},
           now_ms() + s_.web_session_ttl_s * 1000});
  return w;
}

// Finds a page session that has not expired, with an empty account when nobody has signed in.
// Reading does not extend its life.
std::optional<Store::WebSession> Store::web_session_get(const std::string& id) {
  std::optional<WebSession> w;
  auto c = db_.lease();
  c->exec("SELECT csrf, account FROM web_sessions WHERE id_hash = ? AND expires_ms > ?", {sha256_hex(id), now_ms()},
          [&](const Row& r) { w = WebSession{id, r.text(0), r.null(1) ? "" : r.text(1)}; });
  return w;
}

void Store::web_session_end(const std::string& id) {
  auto c = db_.lease();
  c->exec("DELETE FROM web_sessions WHERE id_hash = ?", {sha256_hex(id)});
}

// ---- administration ---------------------------------------------------------------------

std::string Store::user_add(const std::string& account, const std::string& password, const std::string& nickname,
                            int64_t monthly, int64_t daily_limit, int64_t max_devices) {
  // Hashed before the transaction opens, so the slow work does not hold it up.
  const std::string pw = hash_password(password);
  return db_.tx(true, [&](Conn& c) -> std::string {
    bool exists = false;
    c.exec("SELECT 1 FROM accounts WHERE account = ?", {account}, [&](const Row&) { exists = true; });
    if (exists) throw std::runtime_error("账号已存在：" + account);
    int64_t n = 0;
    c.exec("SELECT COUNT(*) FROM accounts", {}, [&](const Row& r) { n = r.i64(0); });
    std::string user_no;
    // Numbering starts from the account count: with 3 accounts, U10004 is tried first. The loop
    // steps past numbers already in use, which can happen once the count and the highest number
    // differ.
    for (int64_t k = n;; ++k) {
      user_no = "U" + std::to_string(10001 + k);
      bool taken = false;
      c.exec("SELECT 1 FROM accounts WHERE user_no = ?", {user_no}, [&](const Row&) { taken = true; });
      if (!taken) break;
    }
    const int64_t today = utc_day(now_ms());
    // The current month and day are stored with a full allowance, so the first roll() on the same
    // day changes nothing.
    c.exec("INSERT INTO accounts (account, user_no, nickname, pw_hash, monthly_quota, sub_left, sub_period, "
           "grant_left, point_left, daily_limit, used_today, used_day, max_devices, created_ms) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, 0, ?, ?, ?)",
           {account, user_no, nickname, pw, monthly, monthly, month_of(today), daily_limit, today, max_devices,
            now_ms()});
    return user_no;
  });
}

// Adjusts balances by the given amounts, which may be negative; each stops at 0. daily_limit and
// max_devices are new values rather than amounts, and stay as they are when absent. Returns false
// for an unknown account.
bool Store::user_grant(const std::string& account, int64_t grant, int64_t points, int64_t monthly,
                       std::optional<int64_t> daily_limit, std::optional<int64_t> max_devices) {
  return db_.tx(true, [&](Conn& c) -> bool {
    auto q = load_quota(c, account, db_.for_update());
    if (!q) return false;
    q->grant = std::max<int64_t>(0, q->grant + grant);
    q->point = std::max<int64_t>(0, q->point + points);
    // Changes what is left this month, not monthly_quota: with a quota of 100 and 40 left, adding
    // 50 gives 90, and the next month starts at 100 again.
    q->sub = std::max<int64_t>(0, q->sub + monthly);
    if (daily_limit) q->daily = *daily_limit;
    c.exec("UPDATE accounts SET sub_left = ?, sub_period = ?, grant_left = ?, point_left = ?, daily_limit = ?, "
           "used_today = ?, used_day = ? WHERE account = ?",
           {q->sub, q->period, q->grant, q->point, q->daily, q->used, q->day, account});
    // Checked at sign-in alone, so a lower value does not end sessions that already exist.
    if (max_devices) c.exec("UPDATE accounts SET max_devices = ? WHERE account = ?", {*max_devices, account});
    return true;
  });
}

json Store::user_list() {
  json out = json::array();
  db_.tx(false, [&](Conn& c) {
    // Names are collected first, so that the queries for each account do not run inside the row
    // callback of another one.
    std::vector<std::string> accounts;
    c.exec("SELECT account FROM accounts ORDER BY user_no", {}, [&](const Row& r) { accounts.push_back(r.text(0)); });
    for (auto& a : accounts) {
      json u = user_json(c, a);
      int64_t maxd = 0;
      c.exec("SELECT max_devices FROM accounts WHERE account = ?", {a}, [&](const Row& r) { maxd = r.i64(0); });
      out.push_back({{"account", a}, {"user_no", u["user_no"]}, {"nickname", u["nickname"]},
                     {"quota", quota_json(c, a)}, {"max_devices", maxd}, {"devices", count_devices(c, a, "")}});
    }
  });
  return out;
}

// Adds a stock or renames it. A rename leaves the version alone, as the name is not part of the
// cached series.
void Store::put_stock(Conn& c, const std::string& ts_code, const std::string& name) {
  c.exec("INSERT INTO stocks (ts_code, name) VALUES (?, ?) ON CONFLICT (ts_code) DO UPDATE SET name = excluded.name",
         {ts_code, name});
}

// Inserts a day's bar or overwrites it, so an import can be repeated. It does not raise the
// stock's version; call touch_stock() in the same transaction after the last write.
void Store::put_bar(Conn& c, const std::string& ts_code, int64_t day, double o, double h, double l, double cl,
                    double v) {
  c.exec("INSERT INTO bars (ts_code, trade_date, open, high, low, close, vol) VALUES (?, ?, ?, ?, ?, ?, ?) "
         "ON CONFLICT (ts_code, trade_date) DO UPDATE SET open = excluded.open, high = excluded.high, "
         "low = excluded.low, close = excluded.close, vol = excluded.vol",
         {ts_code, day, o, h, l, cl, v});
}

// Makes cached series of the stock outdated in each instance, as series() compares this number.
// One call per batch of writes is enough. A code without a stocks row changes nothing.
void Store::touch_stock(Conn& c, const std::string& ts_code) {
  c.exec("UPDATE stocks SET version = version + 1 WHERE ts_code = ?", {ts_code});
}

// Like put_bar(), needs touch_stock() afterwards. A new latest or first factor shifts the adjusted
// prices of the whole series, not just of its own day.
void Store::put_factor(Conn& c, const std::string& ts_code, int64_t day, double f) {
  c.exec("INSERT INTO adj_factors (ts_code, trade_date, factor) VALUES (?, ?, ?) ON CONFLICT (ts_code, trade_date) "
         "DO UPDATE SET factor = excluded.factor",
         {ts_code, day, f});
}

void Store::cleanup() {
  const int64_t now = now_ms();
  db_.tx(true, [&](Conn& c) {
    // Codes stay for a day (86400000 ms) after expiry, so a late poll still learns that the code
    // ran out; after that it gets 40013 as for an unknown code.
    c.exec("DELETE FROM device_codes WHERE expires_ms < ?", {now - 86400000});
    // Refresh tokens are not swept here; refresh() needs the retired rows to recognise reuse.
    c.exec("DELETE FROM access_tokens WHERE expires_ms < ?", {now});
    c.exec("DELETE FROM web_sessions WHERE expires_ms < ?", {now});
    // Tested against the window's start, so a rate window longer than two days would lose its
    // count while still running.
    c.exec("DELETE FROM rate_counters WHERE win < ?", {now - 2 * 86400000LL});
  });
}

}  // namespace tarsel
