// The verification page: sign in with account and password, look at the device asking for
// access, approve or deny. Plain forms, no script, no outside resources.
#include <string>

#include "api.hpp"
#include "codes.hpp"
#include "util.hpp"

namespace tarsel {
namespace {

// Shared by reading and writing, so both sides agree on the name.
const char* kCookie = "tarsel_sid";

// Placed inside each page because the policy set in send allows inline styles and no outside
// resource.
const char* kStyle =
    "body{margin:0;background:#14171c;color:#e6e8eb;font:15px/1.6 'Noto Sans CJK SC','PingFang SC','Microsoft "
    "YaHei',sans-serif}main{max-width:420px;margin:56px auto;padding:28px 32px;background:#1c2027;border:1px solid "
    "#2c313a;border-radius:10px}h1{font-size:20px;margin:0 0 16px;color:#d8a64a}label{display:block;margin:12px 0 "
    "4px;color:#aab0ba}input{box-sizing:border-box;width:100%;padding:9px 10px;background:#11141a;color:#e6e8eb;"
    "border:1px solid #394050;border-radius:6px;font-size:15px}button{margin-top:18px;padding:9px 18px;border:0;"
    "border-radius:6px;background:#d8a64a;color:#14171c;font-size:15px;cursor:pointer}button.alt{background:#394050;"
    "color:#e6e8eb;margin-left:10px}.err{color:#e2615f;margin:8px 0}.ok{color:#2fb894}.code{font:600 26px/1.4 "
    "monospace;letter-spacing:3px;color:#d8a64a}.muted{color:#8a909a;font-size:13px}dl{margin:8px 0}dt{color:#8a909a}"
    "dd{margin:0 0 8px}form.inline{display:inline}footer{margin-top:22px}";

// Escapes the title but inserts body as it is. Whoever builds the body must pass every value from
// a user, a device or the store through html_escape first.
std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\"><title>" +
           html_escape(title) + " · TarselK线形态识别</title><style>" + kStyle + "</style></head><body><main><h1>" +
           html_escape(title) + "</h1>" + body + "</main></body></html>";
}

// Only the value is escaped; name has to be a literal from this code.
std::string hidden(const char* name, const std::string& value) {
    return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + html_escape(value) + "\">";
}

// Returns the first cookie of that name, or "" if there is none, which callers treat as having no
// session. In "a=1; tarsel_sid=xyz" the second piece starts after the semicolon, loses its leading
// blank, and has '=' at index 10, so "xyz" is returned.
std::string cookie_value(const http::Request& req, const std::string& name) {
    const std::string all = req.get_header_value("Cookie");
    size_t p = 0;
    while (p < all.size()) {
        size_t e = all.find(';', p);
        if (e == std::string::npos) e = all.size();
        std::string part = trim(std::string_view(all).substr(p, e - p));
        // Looking for '=' right after the name keeps tarsel_sid2 from matching. The length test
        // comes first so that the index stays in range.
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        p = e + 1;
    }
    return "";
}

// Takes the browser from sign-in to code to decision. show picks the form that fits the session,
// login redirects back to show, show_code presents the device, and confirm records the answer. A
// page object keeps nothing about a visitor: the session lives in the store and the code travels
// in the forms. Each POST handler begins with checked.
class Page {
public:
    Page(Store& store, bool secure) : store_(store), s_(store.settings()), secure_(secure) {}

    // The handlers capture this, so the page must stay at one address for as long as the routes
    // can be called.
    void add(Routes& r) {
        r["/device"]["GET"] = [this](auto& q, auto& s) { show(q, s); };
        r["/device/login"]["POST"] = [this](auto& q, auto& s) { login(q, s); };
        r["/device/code"]["POST"] = [this](auto& q, auto& s) { enter_code(q, s); };
        r["/device/confirm"]["POST"] = [this](auto& q, auto& s) { confirm(q, s); };
        r["/device/logout"]["POST"] = [this](auto& q, auto& s) { logout(q, s); };
    }

private:
    // Used for every HTML answer, errors included, so that none goes out without these headers.
    // The redirects in login and logout do not pass here and set no-store themselves.
    void send(http::Response& res, int status, const std::string& title, const std::string& body) {
        res.status = status;
        res.set_header("Cache-Control", "no-store");
        // Blocks scripts and outside resources, lets forms post only to this site and forbids
        // framing, so another site cannot lay the approve button under its own page.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
                       "base-uri 'none'");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("X-Content-Type-Options", "nosniff");
        // The address of the page can hold a user code, which should not reach another site in a
        // Referer header.
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_content(page(title, body), "text/html; charset=utf-8");
    }

    // A max_age of 0 makes the browser drop the cookie. The path covers /device and everything
    // below it. Secure is added only when the flag is set, because browsers do not return such a
    // cookie over plain HTTP.
    void set_cookie(http::Response& res, const std::string& id, int64_t max_age) {
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + id +
                                         "; Path=/device; Max-Age=" + std::to_string(max_age) +
                                         "; HttpOnly; SameSite=Strict" + (secure_ ? "; Secure" : ""));
    }

    // The page's session, made (signed out) when the browser has none.
    Store::WebSession session(const http::Request& req, http::Response& res) {
        const std::string id = cookie_value(req, kCookie);
        // Overlong values are dropped without a lookup. An id the store does not know falls
        // through to a new session.
        if (!id.empty() && id.size() < 100)
            if (auto w = store_.web_session_get(id)) return *w;
        // An empty account marks the session as signed out; the handlers test for just that.
        auto w = store_.web_session_new("");
        set_cookie(res, w.id, s_.web_session_ttl_s);
        return w;
    }

    // Forms are accepted only with the session's token; anything else gets a fresh page.
    std::optional<Store::WebSession> checked(const http::Request& req, http::Response& res) {
        const std::string id = cookie_value(req, kCookie);
        std::optional<Store::WebSession> w;
        if (!id.empty() && id.size() < 100) w = store_.web_session_get(id);
        // w is tested first, as its token cannot be read when there is no session. When this
        // returns nothing the 403 page is already in the response, so the caller must simply
        // return.
        if (!w || !same_text(req.get_param_value("csrf"), w->csrf)) {
            send(res, 403, "页面已过期",
                 "<p class=\"err\">页面已过期或请求来源无效，请重新打开授权页面后再试。</p><p><a href=\"/device\" "
                 "style=\"color:#d8a64a\">返回授权页面</a></p>");
            return std::nullopt;
        }
        return w;
    }

    // Only reads the counters, and one full key is enough to lock. With a limit of 5, five
    // failures within the window block the next attempt.
    bool locked(const std::vector<std::pair<std::string, int64_t>>& keys) {
        for (auto& [k, limit] : keys)
            if (store_.rate_count(k, s_.lock_window_s) >= limit) return true;
        return false;
    }
    // Called on failure alone, so successful attempts use up nothing. Callers leave earlier when
    // locked, so a refused attempt does not add to the count.
    void count_failure(const std::vector<std::pair<std::string, int64_t>>& keys) {
        for (auto& [k, limit] : keys)
            store_.rate_hit(k, limit, s_.lock_window_s);
    }
    std::string lock_text() const {
        // Rounds up to whole minutes: 61 seconds gives (61 + 59) / 60 = 2, and 900 gives 15.
        return "尝试次数过多，请 " + std::to_string((s_.lock_window_s + 59) / 60) + " 分钟后再试。";
    }

    // Carries the user code in a hidden field so that it survives the sign-in, failed attempts
    // included. login then hands it on in the redirect.
    void login_form(http::Response& res, const Store::WebSession& w, const std::string& user_code,
                    const std::string& error, int status = 200) {
        std::string b = "<p>请登录官网账号，以授权 TarselK线形态识别 客户端取数。</p>";
        if (!error.empty()) b += "<p class=\"err\">" + html_escape(error) + "</p>";
        b += "<form method=\"post\" action=\"/device/login\">" + hidden("csrf", w.csrf) +
             hidden("user_code", user_code) +
             "<label for=\"account\">账号</label><input id=\"account\" name=\"account\" autocomplete=\"username\" "
             "required><label for=\"password\">密码</label><input id=\"password\" name=\"password\" type=\"password\" "
             "autocomplete=\"current-password\" required><button type=\"submit\" id=\"btnLogin\">登录</button></form>";
        send(res, status, "登录授权", b);
    }

    // Signing out is a form with the token and not a link, because logout accepts only what
    // checked lets through.
    std::string signed_in_footer(const Store::WebSession& w) {
        return "<footer class=\"muted\">当前账号：" + html_escape(w.account) +
               " <form class=\"inline\" method=\"post\" action=\"/device/logout\">" + hidden("csrf", w.csrf) +
               "<button class=\"alt\" type=\"submit\" id=\"btnSignOut\">退出</button></form></footer>";
    }

    void code_form(http::Response& res, const Store::WebSession& w, const std::string& error, int status = 200) {
        std::string b = "<p>请输入客户端上显示的 8 位授权码。</p>";
        if (!error.empty()) b += "<p class=\"err\">" + html_escape(error) + "</p>";
        b += "<form method=\"post\" action=\"/device/code\">" + hidden("csrf", w.csrf) +
             "<label for=\"user_code\">授权码</label><input id=\"user_code\" name=\"user_code\" "
             "placeholder=\"XXXX-XXXX\" "
             "autocomplete=\"off\" required><button type=\"submit\" id=\"btnCode\">下一步</button></form>" +
             signed_in_footer(w);
        send(res, status, "输入授权码", b);
    }

    // Shows the device behind a code, or the code form with an error; wrong codes count against
    // the account and the address.
    void show_code(const http::Request& req, http::Response& res, const Store::WebSession& w,
                   const std::string& typed) {
        // One key limits guesses made with an account, the other those from an address. The prefix
        // differs from the one used in login, so wrong codes and wrong passwords are counted
        // apart.
        const std::vector<std::pair<std::string, int64_t>> keys = {
            {"code-fail:acct:" + w.account, s_.code_limit_account},
            {"code-fail:addr:" + client_addr(req, s_), s_.login_limit_addr}};
        // Comes before the lookup, so during a lock a right code gets the same answer as a wrong
        // one.
        if (locked(keys)) return code_form(res, w, lock_text(), 429);
        const std::string code = normalize_user_code(typed);
        std::optional<PendingCode> p;
        // Input that does not come to 8 characters leaves p empty and counts as a failure like an
        // unknown code.
        if (code.size() == 8) p = store_.find_code(code, true);
        // Only a pending code that has not expired goes on. An expired one also counts as a
        // failure, though its message differs.
        if (!p || p->state != "pending" || p->expired) {
            count_failure(keys);
            return code_form(
                res, w,
                p && p->expired ? "授权码已过期，请在客户端重新获取。" : "授权码无效或已使用，请核对后重新输入。");
        }
        // The device details are escaped because they did not originate on this page. Both buttons
        // share the name action, and the browser sends the value of the one pressed.
        std::string b =
            "<p>以下设备请求使用你的账号取数：</p><dl><dt>设备名称</dt><dd id=\"deviceName\">" +
            html_escape(p->device_name) + "</dd><dt>平台</dt><dd id=\"platform\">" + html_escape(p->platform) +
            "</dd><dt>授权码</dt><dd class=\"code\">" + html_escape(p->user_code) +
            "</dd></dl><p class=\"muted\">请确认授权码与客户端上显示的一致。如果不是你本人发起的，请拒绝。</p>"
            "<form method=\"post\" action=\"/device/confirm\">" +
            hidden("csrf", w.csrf) + hidden("user_code", p->user_code) +
            "<button type=\"submit\" name=\"action\" value=\"approve\" id=\"btnApprove\">批准</button>"
            "<button class=\"alt\" type=\"submit\" name=\"action\" value=\"deny\" id=\"btnDeny\">拒绝</button>"
            "</form>" +
            signed_in_footer(w);
        send(res, 200, "确认授权", b);
    }

    // A code in the address is only displayed here; approving takes a POST to confirm. A
    // signed-out visitor gets the sign-in form with the code kept.
    void show(const http::Request& req, http::Response& res) {
        auto w = session(req, res);
        const std::string typed = req.get_param_value("user_code");
        if (w.account.empty()) return login_form(res, w, typed, "");
        if (typed.empty()) return code_form(res, w, "");
        show_code(req, res, w, typed);
    }

    void login(const http::Request& req, http::Response& res) {
        auto w = checked(req, res);
        if (!w) return;
        // Blanks around the account are cut, but the password is taken exactly as typed, since
        // blanks may belong to it.
        const std::string account = trim(req.get_param_value("account"));
        const std::string password = req.get_param_value("password");
        const std::string user_code = req.get_param_value("user_code");
        // Refused before any counting. The cap on the password bounds the text that has to be
        // hashed.
        if (account.empty() || password.empty() || account.size() > 64 || password.size() > 256)
            return login_form(res, *w, user_code, "请输入账号和密码。", 400);
        // No account is named by text that is not UTF-8 or holds control characters (PostgreSQL
        // cuts a text at NUL): a refused sign-in, counted against the address.
        if (!plain_text(account)) {
            // No account key here: the text names no account, so only the address can be charged.
            const std::vector<std::pair<std::string, int64_t>> addr_key = {
                {"login-fail:addr:" + client_addr(req, s_), s_.login_limit_addr}};
            if (locked(addr_key)) return login_form(res, *w, user_code, lock_text(), 429);
            count_failure(addr_key);
            return login_form(res, *w, user_code, "账号或密码错误。", 401);
        }
        // The account key slows guessing at one account from many addresses, and the address key
        // slows one address trying many accounts.
        const std::vector<std::pair<std::string, int64_t>> keys = {
            {"login-fail:acct:" + account, s_.login_limit_account},
            {"login-fail:addr:" + client_addr(req, s_), s_.login_limit_addr}};
        // Stands before check_password, so a locked caller costs no hashing and a right password
        // does not get through either.
        if (locked(keys)) return login_form(res, *w, user_code, lock_text(), 429);
        auto who = store_.check_password(account, password);
        if (!who) {
            count_failure(keys);
            // The same words and status as for a malformed account name, so the answer does not
            // tell whether the account exists.
            return login_form(res, *w, user_code, "账号或密码错误。", 401);
        }
        // A new session id on sign-in, so a planted cookie never becomes a signed-in one.
        store_.web_session_end(w->id);
        auto fresh = store_.web_session_new(who->account);
        // Replaces the old cookie in the browser, as name and path are the same.
        set_cookie(res, fresh.id, s_.web_session_ttl_s);
        const std::string code = normalize_user_code(user_code);
        // 303 makes the browser fetch the next page with GET, so reloading it does not send the
        // password again.
        res.status = 303;
        // Only a code that normalizes to 8 characters is put in the header; the raw form text
        // never is.
        res.set_header("Location", code.size() == 8 ? "/device?user_code=" + format_user_code(code) : "/device");
        res.set_header("Cache-Control", "no-store");
    }

    void enter_code(const http::Request& req, http::Response& res) {
        auto w = checked(req, res);
        if (!w) return;
        // A signed-out session has a valid token too, so passing checked does not prove a sign-in.
        if (w->account.empty()) return login_form(res, *w, req.get_param_value("user_code"), "");
        show_code(req, res, *w, req.get_param_value("user_code"));
    }

    void confirm(const http::Request& req, http::Response& res) {
        auto w = checked(req, res);
        if (!w) return;
        if (w->account.empty()) return login_form(res, *w, req.get_param_value("user_code"), "");
        const std::string action = req.get_param_value("action");
        // Anything but the two known values is refused before decide, so a missing action is not
        // taken as a denial.
        if (action != "approve" && action != "deny") return code_form(res, *w, "请选择批准或拒绝。", 400);
        const std::string code = normalize_user_code(req.get_param_value("user_code"));
        // The hidden field comes back from the browser, so it is normalized and measured again. A
        // wrong length skips the store and takes 40013, which ends in the last message below. 0
        // means the decision was recorded.
        const int r = code.size() == 8 ? store_.decide(code, w->account, action == "approve") : 40013;
        if (r == 0 && action == "approve")
            return send(res, 200, "授权成功",
                        "<p class=\"ok\" id=\"result\">已授权，请回到 TarselK线形态识别 客户端继续。</p>" +
                            signed_in_footer(*w));
        if (r == 0)
            return send(res, 200, "已拒绝",
                        "<p class=\"err\" id=\"result\">你已拒绝本次授权，客户端将无法使用你的账号取数。</p>" +
                            signed_in_footer(*w));
        const char* text = r == 40301   ? "该账号绑定设备已达上限，请到官网解绑设备后再试。"
                           : r == 40012 ? "授权码已过期，请在客户端重新获取。"
                                        : "授权码无效或已处理，请在客户端重新获取。";
        // r picks both the text and, through http_status_for, the HTTP status.
        send(res, http_status_for(r), "无法授权",
             std::string("<p class=\"err\" id=\"result\">") + text + "</p>" + signed_in_footer(*w));
    }

    void logout(const http::Request& req, http::Response& res) {
        auto w = checked(req, res);
        if (!w) return;
        // Ended in the store as well as in the browser: clearing the cookie alone would leave the
        // session open to a copy of the id.
        store_.web_session_end(w->id);
        set_cookie(res, "", 0);
        res.status = 303;
        res.set_header("Location", "/device");
        res.set_header("Cache-Control", "no-store");
    }

    // Not owned: the store has to outlive every request the page handles.
    Store& store_;
    const Settings& s_;
    bool secure_;
};

}  // namespace

// Each call adds a page for its own store. Nothing locks the vector, so call this during setup
// from one thread.
void add_page_routes(Routes& routes, Store& store, bool secure) {
    static std::vector<std::unique_ptr<Page>> pages;  // live as long as the routes
    pages.push_back(std::make_unique<Page>(store, secure));
    // The handlers keep the address of the page. It lives behind a unique_ptr, so it stays put
    // when the vector grows on a later call.
    pages.back()->add(routes);
}

}  // namespace tarsel
