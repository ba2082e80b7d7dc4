// Sign-in: device codes, the verification page's decisions and sessions, tokens and their
// rotation, and the end of a sign-in.
#include "store.hpp"
#include "store_internal.hpp"
#include "util.hpp"

namespace tarsel {

using namespace store_detail;

namespace {
constexpr const char* kUserCodeAlphabet = "BCDFGHJKLMNPQRSTVWXZ";
}  // namespace

// Brings typed input to the form stored in device_codes: capitals without a dash or spaces, so
// "bcdf-ghjk" becomes "BCDFGHJK". The length is not checked, and input without ASCII letters or
// digits comes back empty.
std::string normalize_user_code(const std::string& in) {
    std::string out;
    for (char ch : in) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (ch >= 'A' && ch <= 'Z')
            out += ch;
        else if (ch >= '0' && ch <= '9')
            out += ch;  // never valid, but keeps "ABCD1234" from matching "ABCD"
    }
    return out;
}

// Only an eight-character code gets its dash; any other length is returned unchanged, so the
// substr calls never see a short string.
std::string format_user_code(const std::string& code) {
    return code.size() == 8 ? code.substr(0, 4) + "-" + code.substr(4) : code;
}

// ---- device-code sign-in ----------------------------------------------------------------

Outcome Store::begin_device(const std::string& device_id, const std::string& device_name, const std::string& platform) {
    // Made once, outside the retry loop, because only the short user code is checked for
    // collisions. The row holds just its hash, so this reply is the one place where the plain
    // device code appears.
    const std::string device_code = random_token(32);
    const int64_t now = now_ms();
    // Attempts run from 0 to 10, so eleven different user codes are tried before the call gives up
    // with 50001.
    for (int attempt = 0;; ++attempt) {
        std::string user_code = random_from(kUserCodeAlphabet, 8);
        bool taken = false;
        db_.tx(true, [&](Conn& c) {
            // A row blocks its code whatever its state or expiry, since find_code and decide look
            // rows up by user_code alone. The check and the insert share one transaction.
            c.exec("SELECT 1 FROM device_codes WHERE user_code = ?", {user_code}, [&](const Row&) { taken = true; });
            if (taken) return;
            c.exec(
                "INSERT INTO device_codes (code_hash, user_code, device_id, device_name, platform, created_ms, "
                "expires_ms, interval_s, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending')",
                {sha256_hex(device_code), user_code, device_id, device_name, platform, now,
                 now + s_.device_ttl_s * 1000, s_.poll_interval_s});
        });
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

// Counts devices, not sessions: a device counts while it has an unrevoked session with a refresh
// token that is neither rotated nor expired. The device signing in is left out, so it never
// competes with itself. With a limit of 2 and devices A and B signed in, A signing in again sees 1
// and passes, while a new device C sees 2 and is refused.
int Store::count_devices(Conn& c, const std::string& account, const std::string& except_device) {
    int64_t n = 0;
    c.exec(
        "SELECT COUNT(DISTINCT s.device_id) FROM sessions s WHERE s.account = ? AND s.revoked_ms IS NULL "
        "AND s.device_id <> ? AND EXISTS (SELECT 1 FROM refresh_tokens t WHERE t.session_id = s.id "
        "AND t.rotated_ms IS NULL AND t.expires_ms > ?)",
        {account, except_device, now_ms()}, [&](const Row& r) { n = r.i64(0); });
    return static_cast<int>(n);
}

// Adds a new access and refresh pair to a session and returns the plain tokens, of which only
// hashes are stored. It does not retire older refresh tokens: the caller does that first, in the
// same transaction.
json Store::issue_tokens(Conn& c, const std::string& session_id, const std::string& parent_hash) {
    const int64_t now = now_ms();
    std::string access = "at_" + random_token(32);
    std::string refresh = "rt_" + random_token(32);
    c.exec("INSERT INTO access_tokens (hash, session_id, expires_ms) VALUES (?, ?, ?)",
           {sha256_hex(access), session_id, now + s_.access_ttl_s * 1000});
    // The parent is the token that was exchanged for this one, or NULL for the first pair of a
    // sign-in. refresh() compares it to recognise a retry of the immediately previous token.
    c.exec("INSERT INTO refresh_tokens (hash, session_id, parent_hash, created_ms, expires_ms) VALUES (?, ?, ?, ?, ?)",
           {sha256_hex(refresh), session_id, parent_hash.empty() ? Param{} : Param{parent_hash}, now,
            now + s_.refresh_ttl_s * 1000});
    return {{"access_token", access},
            {"refresh_token", refresh},
            {"token_type", "Bearer"},
            {"expires_in", s_.access_ttl_s},
            {"refresh_expires_in", s_.refresh_ttl_s}};
}

// One poll by the waiting device. While the code is pending it only records the time of the poll;
// once decide() has stored an approval, this call creates the session and hands over the tokens. A
// failure is returned as an ordinary value, so the 'limit' state written below is kept and later
// polls give the same answer.
Outcome Store::poll_device(const std::string& device_code, const std::string& device_id) {
    const std::string hash = sha256_hex(device_code);
    return db_.tx(true, [&](Conn& c) -> Outcome {
        struct {
            bool found = false;
            std::string device_id, device_name, platform, state, account;
            int64_t expires = 0, interval = 0, last_poll = -1;
            bool seen = false;
        } d;
        c.exec(std::string("SELECT device_id, device_name, platform, state, account, expires_ms, interval_s, "
                           "last_poll_ms, seen_ms FROM device_codes WHERE code_hash = ?") +
                   db_.for_update(),
               {hash}, [&](const Row& r) {
                   d.found = true;
                   d.device_id = r.text(0);
                   d.device_name = r.text(1);
                   d.platform = r.text(2);
                   d.state = r.text(3);
                   d.account = r.null(4) ? "" : r.text(4);
                   d.expires = r.i64(5);
                   d.interval = r.i64(6);
                   // -1 marks a code that was never polled, which keeps the first poll from being
                   // judged too early.
                   d.last_poll = r.null(7) ? -1 : r.i64(7);
                   d.seen = !r.null(8);
               });
        // An unknown code, a code of another device and one already exchanged give the same
        // answer, so the caller cannot tell them apart. The 'done' test also means a code yields
        // tokens only once.
        if (!d.found || !same_text(d.device_id, device_id) || d.state == "done") return Outcome::fail(40013);
        // Final decisions are tested before the expiry, so a denied code still reports the denial
        // after its time has run out.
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
            c.exec(std::string("SELECT max_devices FROM accounts WHERE account = ?") + db_.for_update(), {d.account},
                   [&](const Row& r) { max_devices = r.i64(0); });
            if (max_devices < 0) return Outcome::fail(40013);
            if (count_devices(c, d.account, d.device_id) >= max_devices) {
                c.exec("UPDATE device_codes SET state = 'limit' WHERE code_hash = ?", {hash});
                return Outcome::fail(40301);
            }
            // One sign-in per device: a new sign-in replaces the device's earlier one.
            std::vector<std::string> earlier;
            // The ids are collected first and revoked afterwards, so that sessions is not updated
            // from inside the callback of a query still reading it.
            c.exec("SELECT id FROM sessions WHERE account = ? AND device_id = ? AND revoked_ms IS NULL",
                   {d.account, d.device_id}, [&](const Row& r) { earlier.push_back(r.text(0)); });
            for (auto& id : earlier)
                revoke_session(c, id, "replaced");
            std::string sid = random_token(18);
            c.exec(
                "INSERT INTO sessions (id, account, device_id, device_name, platform, created_ms) VALUES (?, ?, ?, ?, "
                "?, ?)",
                {sid, d.account, d.device_id, d.device_name, d.platform, now});
            // Written in the same transaction as the session, so the code is used up exactly when
            // the sign-in comes into being.
            c.exec("UPDATE device_codes SET state = 'done' WHERE code_hash = ?", {hash});
            Outcome o;
            // This assignment replaces the whole object, so the status and the user must be added
            // after it.
            o.data = issue_tokens(c, sid, "");
            o.data["status"] = "authorized";
            o.data["user"] = user_json(c, d.account);
            o.quota = quota_json(c, d.account);
            return o;
        }
        Outcome o;
        // Polls may come up to 250 ms early. With an interval of 5 s, one after 4750 ms is
        // accepted, while one after 4749 ms gets slow_down and raises the interval to 10 s.
        if (d.last_poll >= 0 && now - d.last_poll < d.interval * 1000 - 250) {
            d.interval += 5;
            // The longer interval is stored, so it holds for all later polls, and the time of the
            // early poll is stored too: the next wait counts from it.
            c.exec("UPDATE device_codes SET interval_s = ?, last_poll_ms = ? WHERE code_hash = ?",
                   {d.interval, now, hash});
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
    const std::string hash = sha256_hex(refresh_token);
    // The reuse verdict must survive the transaction: revocation is committed, the reply is 40106.
    return db_.tx(true, [&](Conn& c) -> Outcome {
        std::string sid;
        // Only finds the session to lock. The state of the token itself is read after that lock,
        // further down.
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
        // A sign-in ended by reuse keeps answering 40106, whichever of its refresh tokens is
        // presented; other endings give 40105.
        if (s.revoked) return Outcome::fail(s.reason == "reuse" ? 40106 : 40105);
        // A token sent with the wrong device id is refused, but the session is neither revoked nor
        // its token rotated.
        if (!same_text(s.device_id, device_id)) return Outcome::fail(40105);
        int64_t expires = 0, rotated = -1;
        // Read only once the session row is held, so an exchange that was queued behind another
        // one sees the rotation which that one made.
        c.exec("SELECT expires_ms, rotated_ms FROM refresh_tokens WHERE hash = ?", {hash}, [&](const Row& r) {
            expires = r.i64(0);
            rotated = r.null(1) ? -1 : r.i64(1);
        });
        const int64_t now = now_ms();
        if (rotated < 0) {
            if (now >= expires) return Outcome::fail(40104);
            // Retiring the old token before issuing the next leaves the session with a single
            // unrotated refresh token. The lookup of the current token below relies on that.
            c.exec("UPDATE refresh_tokens SET rotated_ms = ? WHERE hash = ?", {now, hash});
            Outcome o;
            o.data = issue_tokens(c, sid, hash);
            return o;
        }
        // A retired token. The immediately previous one, shortly after its rotation, is taken again
        // (its reply may have been lost): the unused successor is retired and a new pair issued.
        std::string current, current_parent;
        c.exec("SELECT hash, parent_hash FROM refresh_tokens WHERE session_id = ? AND rotated_ms IS NULL", {sid},
               [&](const Row& r) {
                   current = r.text(0);
                   current_parent = r.null(1) ? "" : r.text(1);
               });
        // Say R1 was exchanged for R2 and the reply was lost. R1 sent again finds R2 current with
        // parent R1, so R2 is retired and R3 issued, again with parent R1. Further retries of R1
        // work until the grace period, counted from its first rotation, is over. Had R2 been
        // exchanged already, the current token's parent would be R2 and R1 would count as reuse. A
        // grace of 0 turns retries off.
        if (s_.refresh_grace_s > 0 && !current.empty() && current_parent == hash &&
            now - rotated <= s_.refresh_grace_s * 1000 && now < expires) {
            c.exec("UPDATE refresh_tokens SET rotated_ms = ? WHERE hash = ?", {now, current});
            Outcome o;
            o.data = issue_tokens(c, sid, hash);
            return o;
        }
        // Anything else is reuse of a retired token: the whole sign-in ends.
        revoke_session(c, sid, "reuse");
        return Outcome::fail(40106);
    });
}

// Ending a session that is already revoked keeps its first time and reason.
void Store::logout(const std::string& session_id) {
    db_.tx(true, [&](Conn& c) { revoke_session(c, session_id, "logout"); });
}

int Store::authenticate(const std::string& access_token, Caller& out) {
    auto c = db_.lease_read();  // a lookup: no need to wait behind the writer
    return authenticate(*c, access_token, out);
}

// Returns 0 and fills `out` only for a known, unexpired token of a live session. Without a
// matching row the code stays 40102, which covers unknown tokens and revoked sessions alike.
int Store::authenticate(Conn& c, const std::string& access_token, Caller& out) {
    int code = 40102;
    c.exec(
        "SELECT a.expires_ms, s.id, s.account FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
        "WHERE a.hash = ? AND s.revoked_ms IS NULL",
        {sha256_hex(access_token)}, [&](const Row& r) {
            // The assignment inside the condition is intended: a non-zero code is kept as the
            // result and `out` is left untouched.
            if ((code = token_code(r.i64(0)))) return;
            out.session_id = r.text(1);
            out.account = r.text(2);
        });
    return code;
}

// ---- verification page ------------------------------------------------------------------

std::optional<PendingCode> Store::find_code(const std::string& user_code, bool mark_seen) {
    // The lookup is an exact match on the stored form, so callers must pass the code without its
    // dash, as normalize_user_code returns it.
    std::optional<PendingCode> p;
    const int64_t now = now_ms();
    db_.tx(true, [&](Conn& c) {
        c.exec("SELECT device_name, platform, state, expires_ms FROM device_codes WHERE user_code = ?", {user_code},
               [&](const Row& r) {
                   p = PendingCode{format_user_code(user_code), r.text(0), r.text(1), r.text(2), r.i64(3) <= now};
               });
        // Only the first viewing of a live, pending code is stamped. poll_device reads the stamp
        // after expiry to answer 40015 for a code that was opened and 40012 for one nobody looked
        // at.
        if (p && mark_seen && p->state == "pending" && !p->expired)
            c.exec("UPDATE device_codes SET seen_ms = ? WHERE user_code = ? AND seen_ms IS NULL", {now, user_code});
    });
    return p;
}

// Records the user's decision and returns 0 or an error code. No session is created here: an
// approval only waits for the device's next poll, and so does not yet count towards the device
// limit.
int Store::decide(const std::string& user_code, const std::string& account, bool approve) {
    return db_.tx(true, [&](Conn& c) -> int {
        std::string state, device_id;
        int64_t expires = 0;
        c.exec(
            std::string("SELECT state, expires_ms, device_id FROM device_codes WHERE user_code = ?") + db_.for_update(),
            {user_code}, [&](const Row& r) {
                state = r.text(0);
                expires = r.i64(1);
                device_id = r.text(2);
            });
        // An unknown code leaves the state empty and fails here as well, together with codes
        // already decided. A decision can therefore be made only once.
        if (state != "pending") return 40013;
        if (expires <= now_ms()) return 40012;
        if (!approve) {
            c.exec("UPDATE device_codes SET state = 'denied' WHERE user_code = ?", {user_code});
            return 0;
        }
        // Starts at 0, so a missing account row fails the limit check below, as even a count of 0
        // reaches it.
        int64_t max_devices = 0;
        c.exec(std::string("SELECT max_devices FROM accounts WHERE account = ?") + db_.for_update(), {account},
               [&](const Row& r) { max_devices = r.i64(0); });
        if (count_devices(c, account, device_id) >= max_devices) {
            // Storing the refusal lets the waiting device learn of it: its next poll returns
            // 40301.
            c.exec("UPDATE device_codes SET state = 'limit', account = ? WHERE user_code = ?", {account, user_code});
            return 40301;
        }
        c.exec("UPDATE device_codes SET state = 'approved', account = ? WHERE user_code = ?", {account, user_code});
        return 0;
    });
}

// Only the hash of the id is stored, so the plain id exists just in the returned value. An empty
// account is stored as NULL and read back as empty.
Store::WebSession Store::web_session_new(const std::string& account) {
    WebSession w{random_token(32), random_token(24), account};
    auto c = db_.lease();
    c->exec(
        "INSERT INTO web_sessions (id_hash, csrf, account, expires_ms) VALUES (?, ?, ?, ?)",
        {sha256_hex(w.id), w.csrf, account.empty() ? Param{} : Param{account}, now_ms() + s_.web_session_ttl_s * 1000});
    return w;
}

// Expired rows are filtered out rather than deleted, and reading a session does not extend it.
std::optional<Store::WebSession> Store::web_session_get(const std::string& id) {
    std::optional<WebSession> w;
    auto c = db_.lease();
    c->exec("SELECT csrf, account FROM web_sessions WHERE id_hash = ? AND expires_ms > ?", {sha256_hex(id), now_ms()},
            [&](const Row& r) {
                w = WebSession{id, r.text(0), r.null(1) ? "" : r.text(1)};
            });
    return w;
}

void Store::web_session_end(const std::string& id) {
    auto c = db_.lease();
    c->exec("DELETE FROM web_sessions WHERE id_hash = ?", {sha256_hex(id)});
}

// Ends a sign-in in three steps, which the caller wraps in one transaction. The first update skips
// sessions already revoked, so the original reason stays; refresh() depends on this to go on
// answering 40106 after a reuse.
void store_detail::revoke_session(Conn& c, const std::string& session_id, const char* reason) {
    const int64_t now = now_ms();
    c.exec("UPDATE sessions SET revoked_ms = ?, revoke_reason = ? WHERE id = ? AND revoked_ms IS NULL",
           {now, std::string(reason), session_id});
    // Access tokens are deleted, but refresh tokens are only marked as rotated: refresh() needs
    // their rows to find the session and the reason it ended.
    c.exec("DELETE FROM access_tokens WHERE session_id = ?", {session_id});
    c.exec("UPDATE refresh_tokens SET rotated_ms = ? WHERE session_id = ? AND rotated_ms IS NULL", {now, session_id});
}

}  // namespace tarsel
