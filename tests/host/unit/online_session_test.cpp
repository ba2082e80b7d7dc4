// The five online commands against the scripted loopback server, with the platform's real
// transport and sealed store in a temporary user folder.
#include <gtest/gtest.h>

#include <thread>

#include "app/json_reader.hpp"
#include "app/online_session.hpp"
#include "contract.hpp"
#include "platform_kit.hpp"
#include "scripted_server.hpp"

namespace {

using namespace tarsel;
using app::Json;
using test::route;
namespace fs = std::filesystem;

// Replies are written as the scripted server reads them: the json member is the body to send,
// while members such as delayMs, status or bodyEncoding change how a reply is sent.
Json ok(Json data) {
    return Json{{"json", {{"code", 0}, {"msg", "ok"}, {"data", std::move(data)}}}};
}

Json coded(int code) {
    return Json{{"json", {{"code", code}, {"msg", "no"}, {"data", nullptr}}}};
}

Json authorized(const std::string& access, const std::string& refresh) {
    return Json{{"json",
                 {{"code", 0},
                  {"msg", "ok"},
                  {"data",
                   {{"status", "authorized"},
                    {"access_token", access},
                    {"refresh_token", refresh},
                    {"user", {{"user_no", "U100"}, {"nickname", "小明"}}}}},
                  {"quota", {{"point_left", 5}}}}}};
}

Json refreshed(const std::string& access, const std::string& refresh) {
    return ok({{"access_token", access}, {"refresh_token", refresh}});
}

std::string header(const Json& request, std::string_view name) {
    for (const Json& h : request.at("headers"))
        if (h[0].get<std::string>() == name) return h[1].get<std::string>();
    return "<none>";
}

// Matches by prefix and keeps the log's order: /api/v1/bars finds daily and probe requests alike,
// with or without a query.
std::vector<Json> requests_to(const Json& log, std::string_view path) {
    std::vector<Json> out;
    for (const Json& r : log)
        if (r["target"].get<std::string>().starts_with(path)) out.push_back(r);
    return out;
}

// A sign-in shows in three places: the access token in the session's cell, the refresh token in
// auth.bin, and the requests in the server's log. Tests disturb one, often by a restart, and check
// the others. The environment is shared with the session, so a new TARSEL_API_BASE or a forgotten
// home takes effect without a restart.
class Online : public ::testing::Test {
protected:
    test::ScriptedServer server;
    test::TempDir home;
    std::shared_ptr<test::FakeEnvironment> env = std::make_shared<test::FakeEnvironment>();
    std::shared_ptr<const app::Conventions> conventions = test::make_conventions();
    std::unique_ptr<app::OnlineSession> session;

    void SetUp() override {
        test::clear_proxies();
        test::use_home(*env, home.path());
        env->values["TARSEL_API_BASE"] = server.base();
        restart();
    }

    // A new program run: same files, empty token cell.
    void restart(std::shared_ptr<app::PrivateFiles> files = test::make_private_files()) {
        // Replacing the session drops its token cell and whatever it could not save, while
        // auth.bin and state.json stay in the home folder. Passing other files, such as
        // FailingSaves, makes saving fail for the new run alone.
        session = std::make_unique<app::OnlineSession>(app::OnlineParts{test::make_transport(), env, conventions,
                                                                        std::move(files), test::make_protector(env),
                                                                        test::make_random()});
    }

    fs::path config() const { return test::config_dir(home.path()); }
    fs::path auth_file() const { return config() / "auth.bin"; }

    // The store as another run of the program sees it.
    app::CredentialStore fresh_store() {
        // The store is given the objects and not the shared pointers, so the fixture has to keep
        // them alive. Each call replaces the three, so a store from an earlier call must not be
        // used again.
        files_ = test::make_private_files();
        protector_ = test::make_protector(env);
        random_ = test::make_random();
        return app::CredentialStore(*env, *conventions, *files_, *protector_, *random_);
    }
    std::optional<Json> stored() { return fresh_store().load_credentials(); }

    Json status() { return Json::parse(session->auth_status()); }

    // Signs in through a scripted poll, which puts the access token in the cell and the refresh
    // token in auth.bin. Clearing the server makes later log counts start at zero. A failed ASSERT
    // leaves this helper only; the calling test goes on.
    void sign_in(const char* access = "A0", const char* refresh = "R0") {
        server.script({route("POST", "/api/v1/auth/device/token", {authorized(access, refresh)})});
        app::Outcome outcome = session->auth_poll({"dc-1", "dev-1"});
        ASSERT_FALSE(outcome.is_error()) << outcome.text;
        server.clear();
    }

    Json request(const std::string& path, bool need_auth = true, std::optional<std::string> body = std::nullopt,
                 const char* method = "GET") {
        return Json::parse(session->api_request({method, path, std::move(body), need_auth}));
    }

    std::shared_ptr<app::PrivateFiles> files_;
    std::shared_ptr<app::CredentialProtector> protector_;
    std::shared_ptr<app::RandomSource> random_;

    // Every byte under the user folder, to look for secrets that must not be written in the clear.
    std::string all_file_bytes() const {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(home.path()))
            if (entry.is_regular_file()) all += test::read_bytes(entry.path());
        return all;
    }
};

TEST(ReceiveTimeout, FullBarFetchesWaitLonger) {
    // The longer wait needs a path that begins with /bars/daily and has no "probe" in it, the
    // query included: ts_code=probe falls back to 10000 ms, and /x/bars/daily fails on its start.
    const std::pair<const char*, int> table[] = {
        {"/bars/daily?ts_code=600000.SH&start_date=20240101&end_date=20241231&adjust=qfq&format=array", 20000},
        {"/bars/daily", 20000},
        {"/bars/daily/probe?ts_code=600000.SH&start_date=20240101&end_date=20241231", 10000},
        {"/bars/daily?ts_code=probe", 10000},  // "probe" anywhere
        {"/auth/logout", 10000},
        {"/bars/weekly", 10000},
        {"/x/bars/daily", 10000},
    };
    for (auto [path, ms] : table)
        EXPECT_EQ(app::receive_timeout_for(path), ms) << path;
}

TEST_F(Online, StatusBeginAndDeviceName) {
    Json first = status();
    EXPECT_EQ(first["has_cred"], false);
    EXPECT_EQ(first["user_no"], "");
    EXPECT_EQ(first["nickname"], "");
    const std::string id = first["device_id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(fs::exists(config() / "state.json"));

    const Json code_reply = {{"code", 0},
                             {"msg", "ok"},
                             {"data",
                              {{"device_code", "dc-1"},
                               {"user_code", "ABCD-EFGH"},
                               {"verification_uri", "https://x/verify"},
                               {"interval", 5},
                               {"expires_in", 600}}}};
    // One scripted reply serves both sign-in calls: the server repeats a route's last reply once
    // its list is used up. Other tests here rely on this too.
    server.script({route("POST", "/api/v1/auth/device/code", {{{"json", code_reply}}})});
    // The machine is named as the platform's conventions say (their own tests hold the rules).
    env->values["COMPUTERNAME"] = "工作站-3";
    // The first round takes the machine's name from COMPUTERNAME. Erasing the variable at the end
    // of the round makes the second fall back on what the conventions give without it.
    for (int i = 0; i < 2; ++i) {
        app::Outcome outcome = session->auth_begin();
        ASSERT_FALSE(outcome.is_error());
        EXPECT_EQ(Json::parse(outcome.text), code_reply);
        env->values.erase("COMPUTERNAME");
    }
    Json log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        Json body = Json::parse(log[i]["body"].get<std::string>());
        EXPECT_EQ(body["client_id"], contract::kClientId);
        EXPECT_EQ(body["device_id"], id);
        EXPECT_EQ(body["platform"], test::platform_name());
        EXPECT_EQ(header(log[i], "Authorization"), "<none>");
    }
    EXPECT_EQ(Json::parse(log[0]["body"].get<std::string>())["device_name"], "工作站-3");
    EXPECT_EQ(Json::parse(log[1]["body"].get<std::string>())["device_name"], conventions->device_name(*env));

    // The service being down is an answer, not an error.
    env->values["TARSEL_API_BASE"] = test::refused_base();
    EXPECT_EQ(Json::parse(session->auth_begin().text), app::transport_failure_envelope());

    // Without a home there is no place for the device id: starting a sign-in fails, but status
    // still answers, with has_cred false and empty texts.
    test::forget_home(*env);
    EXPECT_EQ(session->auth_begin(), app::Outcome::error("无法定位用户配置目录"));
    EXPECT_EQ(status(), Json::parse(R"({"has_cred":false,"device_id":"","user_no":"","nickname":""})"));
}

TEST_F(Online, PollStoresOnlyAnAuthorizedSignIn) {
    const Json slow = {{"code", 0}, {"msg", "ok"}, {"data", {{"status", "slow_down"}, {"interval", 8}}}};
    Json capital = authorized("A0", "R0");
    // This reply differs from a real sign-in by one capital letter and still carries both tokens.
    // The status is compared exactly, so auth.bin and the token cell must stay untouched.
    capital["json"]["data"]["status"] = "Authorized";
    server.script({route("POST", "/api/v1/auth/device/token", {{{"json", slow}}, capital, authorized("A0", "R0")})});

    EXPECT_EQ(Json::parse(session->auth_poll({"dc-1", "dev-1"}).text), slow);
    EXPECT_EQ(Json::parse(session->auth_poll({"dc-1", "dev-1"}).text), capital["json"]);
    EXPECT_FALSE(fs::exists(auth_file()));
    EXPECT_FALSE(session->token_cell().get());

    // The third reply signs in. Its tokens are cut from the text for the page: A0 goes to the
    // cell, R0 goes to auth.bin with the device id and user, and the user and quota stay in the
    // reply.
    std::string text = session->auth_poll({"dc-1", "dev-1"}).text;
    Json reply = Json::parse(text);
    EXPECT_FALSE(reply["data"].contains("access_token"));
    EXPECT_FALSE(reply["data"].contains("refresh_token"));
    EXPECT_EQ(reply["data"]["user"]["nickname"], "小明");
    EXPECT_EQ(reply["quota"]["point_left"], 5);
    EXPECT_EQ(session->token_cell().get(), "A0");
    EXPECT_EQ(stored(), app::credential_record("R0", "dev-1", "U100", "小明"));
#ifndef _WIN32
    EXPECT_EQ(test::mode_of(auth_file()), 0600u);
#endif

    Json log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(Json::parse(log[2]["body"].get<std::string>()), Json({{"device_code", "dc-1"}, {"device_id", "dev-1"}}));

    Json now = status();
    EXPECT_EQ(now["has_cred"], true);
    EXPECT_EQ(now["user_no"], "U100");
    EXPECT_EQ(now["nickname"], "小明");
}

TEST_F(Online, PollThatCannotStoreFailsButKeepsTheToken) {
    fs::create_directories(auth_file());  // auth.bin cannot be replaced
    server.script({route("POST", "/api/v1/auth/device/token", {authorized("A0", "R0")})});
    app::Outcome outcome = session->auth_poll({"dc-1", "dev-1"});
    ASSERT_TRUE(outcome.is_error());
    // The page learns of the failed save without seeing the token in the message. A0 still reaches
    // the cell, so this run is signed in although nothing is on disk.
    EXPECT_EQ(outcome.text.find("A0"), std::string::npos);
    EXPECT_EQ(session->token_cell().get(), "A0");
}

TEST_F(Online, RequestsWithoutSignIn) {
    // Code 40102 would start a refresh for a signed-in request. With need_auth false it is passed
    // on as it came; with need_auth true and no sign-in, the session answers by itself.
    server.script({route("GET", "/api/v1/bars/daily/probe", {coded(40102)})});
    EXPECT_EQ(request("/bars/daily/probe?ts_code=1", false), Json::parse(R"({"code":40102,"msg":"no","data":null})"));
    EXPECT_EQ(request("/bars/daily/probe?ts_code=1", true), app::sign_in_required_envelope());
    Json log = server.requests();
    ASSERT_EQ(log.size(), 1u) << "no refresh, and nothing sent without a sign-in";
    EXPECT_EQ(header(log[0], "Authorization"), "<none>");
    EXPECT_EQ(app::sign_in_required_envelope().dump(),
              R"({"code":40101,"data":null,"msg":"请先登录后再取数","reauth":true})");
    EXPECT_EQ(app::sign_in_broken_envelope().dump(),
              R"({"code":50001,"data":null,"msg":"登录状态异常，请重新登录","reauth":true})");
}

TEST_F(Online, RestartRefreshesFirstAndStoresTheNewRefreshToken) {
    sign_in("A0", "R0");
    restart();
    // The restart emptied the cell, so the first request must trade R0 for A1 before it can go
    // out, and the second finds A1 there. That makes three log entries: one refresh and two
    // fetches.
    server.script({route("POST", "/api/v1/auth/refresh", {refreshed("A1", "R1")}),
                   route("GET", "/api/v1/bars/daily", {ok({{"bars", Json::array()}})})});
    EXPECT_EQ(request("/bars/daily?ts_code=1&format=array")["code"], 0);
    EXPECT_EQ(request("/bars/daily?ts_code=2&format=array")["code"], 0);

    Json log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["target"], "/api/v1/auth/refresh");
    EXPECT_EQ(Json::parse(log[0]["body"].get<std::string>()), Json({{"refresh_token", "R0"}, {"device_id", "dev-1"}}));
    EXPECT_EQ(header(log[0], "Authorization"), "<none>");
    EXPECT_EQ(header(log[1], "Authorization"), "Bearer A1");
    EXPECT_EQ(header(log[2], "Authorization"), "Bearer A1");
    EXPECT_EQ(stored(), app::credential_record("R1", "dev-1", "U100", "小明"));
}

// The platform's private files, except that the first replacements of auth.bin fail.
class FailingSaves final : public app::PrivateFiles {
public:
    FailingSaves(int failures) : failures_(failures) {}
    std::optional<std::string> make_private_dir(const std::string& path) override {
        return real_->make_private_dir(path);
    }
    std::optional<std::string> read(const std::string& path) override { return real_->read(path); }
    // An error text stands for a failed replace and nullopt for success. The failing branch
    // returns before real_ is reached, so the previous auth.bin stays as it was. Other paths,
    // state.json among them, are written normally.
    std::optional<std::string> replace(const std::string& path, std::string_view bytes) override {
        if (path.ends_with("auth.bin") && failures_ > 0) {
            --failures_;
            return "磁盘空间不足 (os error 28)";
        }
        return real_->replace(path, bytes);
    }
    void remove(const std::string& path) override { real_->remove(path); }

private:
    std::shared_ptr<app::PrivateFiles> real_ = test::make_private_files();
    int failures_;
};

// The service has retired R0 once it rotated to R1: an R1 that could not be saved still serves the
// run, and the next refresh presents it (not the stored R0) and saves its own successor.
TEST_F(Online, ARotatedTokenThatCannotBeSavedServesTheRunAndTheNextRefreshSavesItsSuccessor) {
    sign_in("A0", "R0");
    restart(std::make_shared<FailingSaves>(2));  // the save after the rotation, and its retry before the next
    // The first request sends R0 and gets R1, whose save fails (2 failures left, then 1). The
    // second is refused with 40103: saving R1 is tried again and fails (1, then 0), R1 is sent,
    // and R2 comes back and is saved. The retried fetch takes the third reply, count 2.
    server.script({route("POST", "/api/v1/auth/refresh", {refreshed("A1", "R1"), refreshed("A2", "R2")}),
                   route("GET", "/api/v1/bars/daily/probe", {ok({{"count", 1}}), coded(40103), ok({{"count", 2}})})});
    EXPECT_EQ(request("/bars/daily/probe?x=1")["data"]["count"], 1);
    EXPECT_EQ(stored(), app::credential_record("R0", "dev-1", "U100", "小明")) << "the failed save";
    EXPECT_EQ(request("/bars/daily/probe?x=2")["data"]["count"], 2);

    std::vector<Json> refreshes = requests_to(server.requests(), "/api/v1/auth/refresh");
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_EQ(Json::parse(refreshes[0]["body"].get<std::string>())["refresh_token"], "R0");
    EXPECT_EQ(Json::parse(refreshes[1]["body"].get<std::string>())["refresh_token"], "R1");
    EXPECT_EQ(stored(), app::credential_record("R2", "dev-1", "U100", "小明"));
}

// Without another refresh in the run, the next sign-in status saves it; the next run starts from it.
TEST_F(Online, ARotatedTokenThatCannotBeSavedIsSavedAtTheNextStatus) {
    sign_in("A0", "R0");
    restart(std::make_shared<FailingSaves>(2));
    server.script({route("POST", "/api/v1/auth/refresh", {refreshed("A1", "R1"), refreshed("A2", "R2")}),
                   route("GET", "/api/v1/bars/daily/probe", {ok({{"count", 1}})})});
    EXPECT_EQ(request("/bars/daily/probe?x=1")["data"]["count"], 1);
    // The save after the refresh used up the first failure and this status uses the second. The
    // next status finds none left and writes R1.
    Json still = status();  // the second failure: signed in all the same
    EXPECT_EQ(still["has_cred"], true);
    EXPECT_EQ(still["nickname"], "小明");
    EXPECT_EQ(stored().value()["refresh_token"], "R0");
    EXPECT_EQ(status()["has_cred"], true);
    EXPECT_EQ(stored(), app::credential_record("R1", "dev-1", "U100", "小明"));

    // The new run has no token in memory, so R1 in its refresh must have come from disk.
    restart();
    EXPECT_EQ(request("/bars/daily/probe?x=2")["code"], 0);
    std::vector<Json> refreshes = requests_to(server.requests(), "/api/v1/auth/refresh");
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_EQ(Json::parse(refreshes[1]["body"].get<std::string>())["refresh_token"], "R1");
}

TEST_F(Online, RetryCodesRefreshOnceAndRetryOnce) {
    for (int code : {40102, 40103}) {
        sign_in("A0", "R0");
        // Both fetch replies carry the refusal, so a session that retried until it succeeded would
        // send more than these three requests: the fetch with A0, the refresh, the fetch with A1.
        server.script({route("POST", "/api/v1/auth/refresh", {refreshed("A1", "R1")}),
                       route("GET", "/api/v1/bars/daily/probe", {coded(code), coded(code)})});
        // The retry's answer is returned whatever it says.
        EXPECT_EQ(request("/bars/daily/probe?x=1")["code"], code);
        Json log = server.requests();
        ASSERT_EQ(log.size(), 3u) << code;
        EXPECT_EQ(header(log[0], "Authorization"), "Bearer A0");
        EXPECT_EQ(log[1]["target"], "/api/v1/auth/refresh");
        EXPECT_EQ(header(log[2], "Authorization"), "Bearer A1");
        server.clear();
    }
    // There is no new sign-in here: the session still holds A1 and R1 from the last round, and the
    // refusal of A1 leads on to R2.
    server.script({route("POST", "/api/v1/auth/refresh", {refreshed("A2", "R2")}),
                   route("GET", "/api/v1/bars/daily/probe", {coded(40103), ok({{"count", 3}})})});
    EXPECT_EQ(request("/bars/daily/probe?x=1")["data"]["count"], 3);
    EXPECT_EQ(stored().value()["refresh_token"], "R2");
}

TEST_F(Online, RefreshAnswersThatEndOrKeepTheSignIn) {
    struct Case {
        Json refresh_reply;
        bool kept;
    };
    // A refresh answered with one of the first five codes ends the sign-in and removes auth.bin.
    // The other answers in the table, 40103 among them, do not settle that the token is dead, so
    // the file has to stay for a later attempt.
    std::vector<Case> table;
    for (int code : {40101, 40102, 40104, 40105, 40106})
        table.push_back({coded(code), false});
    for (int code : {40103, 50000, 1})
        table.push_back({coded(code), true});
    table.push_back({{{"status", 502}, {"body", "<html>"}}, true});

    for (const Case& c : table) {
        sign_in("A0", "R0");
        restart();
        server.script({route("POST", "/api/v1/auth/refresh", {c.refresh_reply})});
        Json reply = request("/bars/daily/probe?x=1");
        // The page gets the refresh's own answer in place of the data, since the fetch is not
        // sent. The 502 reply has no JSON to pass on, so the envelope for an unreadable reply
        // stands in.
        const Json expected =
            c.refresh_reply.contains("json") ? c.refresh_reply["json"] : app::unreadable_reply_envelope(502);
        EXPECT_EQ(reply, expected);
        EXPECT_EQ(fs::exists(auth_file()), c.kept) << reply;
        EXPECT_FALSE(session->token_cell().get());
        EXPECT_EQ(requests_to(server.requests(), "/api/v1/bars").size(), 0u);
        server.clear();
    }

    // The service out of reach: the sign-in stays.
    sign_in("A0", "R0");
    restart();
    env->values["TARSEL_API_BASE"] = test::refused_base();
    EXPECT_EQ(request("/bars/daily/probe?x=1"), app::transport_failure_envelope());
    EXPECT_TRUE(fs::exists(auth_file()));
}

TEST_F(Online, RefreshWithoutAccessTokenIsABrokenSignIn) {
    sign_in("A0", "R0");
    restart();
    // First the access token is missing, then it is empty, and both count as a broken sign-in. The
    // R1 that comes with the first must not replace R0 in the store, or half a reply would be
    // kept.
    server.script({route("POST", "/api/v1/auth/refresh", {ok({{"refresh_token", "R1"}}), ok({{"access_token", ""}})})});
    EXPECT_EQ(request("/bars/daily/probe?x=1"), app::sign_in_broken_envelope());
    EXPECT_EQ(request("/bars/daily/probe?x=1"), app::sign_in_broken_envelope());
    EXPECT_EQ(stored(), app::credential_record("R0", "dev-1", "U100", "小明"));
}

TEST_F(Online, IncompleteOrUnsafeRecordIsRemovedWithoutTraffic) {
    const Json complete = app::credential_record("R0", "dev-1", "U100", "小明");
    std::vector<Json> records;
    for (const char* missing : {"device_id", "refresh_token"}) {
        records.push_back(complete);
        records.back().erase(missing);
    }
    // A refresh token the service never issues is not presented either.
    for (const std::string& token : {std::string("x\r\nX-Injected: 1"), std::string("R\0", 2), std::string("R 0")}) {
        records.push_back(complete);
        records.back()["refresh_token"] = token;
    }
    for (const Json& record : records) {
        sign_in("A0", "R0");
        // A separate store writes the bad record over the good one. The restart then makes the
        // session read it from disk, where otherwise it would go on with A0 from memory.
        ASSERT_EQ(fresh_store().save_credentials(record), std::nullopt);
        restart();
        EXPECT_EQ(request("/bars/daily/probe?x=1"), app::sign_in_required_envelope()) << record;
        EXPECT_FALSE(fs::exists(auth_file())) << record;
        EXPECT_TRUE(server.requests().empty()) << record;
    }
}

// A token the service would never issue (one that could end its header line and add another, or
// stop at a NUL) makes the whole reply unreadable: neither of its tokens is kept, and none is sent.
TEST_F(Online, TokensThatAreNotHeaderSafeAreNeitherKeptNorSent) {
    // The samples cover a line break, a NUL, a blank and text outside ASCII. The one with the NUL
    // is given its length of 3, since a plain literal would end after the A.
    const std::string unsafe[] = {"x\r\nX-Injected: 1", std::string("A\0B", 3), "tok en", "令牌"};
    // Every request the server saw carried only the good tokens.
    auto only_good_tokens = [&](const Json& log) {
        for (const Json& r : log) {
            for (const Json& h : r.at("headers")) {
                EXPECT_NE(h[0], "X-Injected") << r;
                if (h[0] == "Authorization") {
                    EXPECT_EQ(h[1], "Bearer A1") << r;
                }
            }
            if (r["target"] == "/api/v1/auth/refresh") {
                EXPECT_EQ(Json::parse(r["body"].get<std::string>())["refresh_token"], "R0") << r;
            }
        }
    };
    for (const std::string& bad : unsafe) {
        // Each bad text is tried in both places with a good token beside it. The good one must be
        // dropped too, since the reply is taken or refused as a whole.
        for (bool in_access : {true, false}) {
            const std::string access = in_access ? bad : "A1", refresh = in_access ? "R1" : bad;
            SCOPED_TRACE(std::string(in_access ? "access_token " : "refresh_token ") + Json(bad).dump());

            // The authorised poll.
            fs::remove(auth_file());
            // The previous round's file is removed before the restart, so this run begins signed
            // out and a token found later could only have come from the poll.
            restart();
            server.script({route("POST", "/api/v1/auth/device/token", {authorized(access, refresh)})});
            EXPECT_EQ(session->auth_poll({"dc-1", "dev-1"}).text, app::page_text(app::unreadable_reply_envelope(200)));
            EXPECT_FALSE(fs::exists(auth_file()));
            EXPECT_FALSE(session->token_cell().get());
            EXPECT_EQ(request("/bars/daily/probe?x=1"), app::sign_in_required_envelope());
            EXPECT_EQ(server.requests().size(), 1u);
            server.clear();

            // A refresh: the stored sign-in stays as it was, and the next refresh presents it again.
            sign_in("A0", "R0");
            restart();
            // The first refresh reply is bad and the second good. Two refreshes and one fetch in
            // the log show that the first request stopped at its refresh, while the second sent R0
            // again and went on with A1.
            server.script({route("POST", "/api/v1/auth/refresh", {refreshed(access, refresh), refreshed("A1", "R1")}),
                           route("GET", "/api/v1/bars/daily/probe", {ok({{"count", 1}})})});
            EXPECT_EQ(request("/bars/daily/probe?x=1"), app::unreadable_reply_envelope(200));
            EXPECT_FALSE(session->token_cell().get());
            EXPECT_EQ(stored(), app::credential_record("R0", "dev-1", "U100", "小明"));
            EXPECT_EQ(request("/bars/daily/probe?x=1")["data"]["count"], 1);
            EXPECT_EQ(stored().value()["refresh_token"], "R1");
            Json log = server.requests();
            EXPECT_EQ(requests_to(log, "/api/v1/auth/refresh").size(), 2u);
            EXPECT_EQ(requests_to(log, "/api/v1/bars").size(), 1u);
            only_good_tokens(log);
            server.clear();
        }
    }
}

// Whatever surrounds the value in the body, the page is handed one strict JSON text in valid UTF-8.
TEST_F(Online, ThePageIsHandedStrictJsonOnly) {
    const std::string unreadable = app::page_text(app::unreadable_reply_envelope(200));
    // A byte order mark, a trailing NUL or a second JSON text after a NUL makes the reply
    // unreadable; the lengths 11 and 21 are 10 bytes for each object and one for the NUL. What
    // does parse is written anew: keys sorted, blanks dropped, 1.50 as 1.5, 2e2 as 200.0, and the
    // control character still escaped. In the base64 row, a byte that is not UTF-8 ends up as
    // U+FFFD.
    const std::pair<Json, std::string> table[] = {
        {{{"body", "\uFEFF{\"code\":0}"}}, unreadable},
        {{{"body", std::string("{\"code\":0}\0", 11)}}, unreadable},
        {{{"body", std::string("{\"code\":0}\0{\"code\":1}", 21)}}, unreadable},
        {{{"body", "eyJtc2ciOiJh/2IifQ=="}, {"bodyEncoding", "base64"}}, "{\"msg\":\"a\uFFFDb\"}"},
        {{{"body", " {\"z\":1, \"a\":[1.50, 2e2, \"\\u00e9\\u0001\"]}\r\n"}},
         "{\"a\":[1.5,200.0,\"\u00e9\\u0001\"],\"z\":1}"},
    };
    for (const auto& [reply, text] : table) {
        server.script({route("GET", "/api/v1/bars/daily/probe", {reply})});
        std::string got = session->api_request({"GET", "/bars/daily/probe?x=1", std::nullopt, false});
        EXPECT_EQ(got, text) << reply;
        EXPECT_TRUE(app::is_valid_utf8(got));
        EXPECT_TRUE(app::read_json(got, app::kMaxReplyDepth).has_value()) << got;
    }
}

TEST_F(Online, OverlappingRequestsShareOneRefresh) {
    sign_in("A0", "R0");
    restart();
    Json slow_refresh = refreshed("A1", "R1");
    // The delay holds the first refresh open for 400 ms, so that the other requests arrive while
    // it runs. The second scripted refresh would expose a session that refreshed twice: the count
    // would be 2 and R2 would be stored.
    slow_refresh["delayMs"] = 400;
    server.script({route("POST", "/api/v1/auth/refresh", {slow_refresh, refreshed("A2", "R2")}),
                   route("GET", "/api/v1/bars/daily", {ok({{"bars", Json::array()}})})});
    // The vector has its full size before the threads start, so each thread writes to its own
    // element and none moves. The texts are read after the joins.
    std::vector<std::string> replies(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < replies.size(); ++i)
        threads.emplace_back([&, i] {
            replies[i] = session->api_request({"GET", "/bars/daily?n=" + std::to_string(i), std::nullopt, true});
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& r : replies)
        EXPECT_EQ(Json::parse(r)["code"], 0) << r;

    Json log = server.requests();
    EXPECT_EQ(requests_to(log, "/api/v1/auth/refresh").size(), 1u);
    for (const Json& r : requests_to(log, "/api/v1/bars"))
        EXPECT_EQ(header(r, "Authorization"), "Bearer A1");
    EXPECT_EQ(stored().value()["refresh_token"], "R1");
}

TEST_F(Online, RejectedOldTokenDoesNotDiscardANewerOne) {
    // Two requests sent with A0 are both refused; the second refusal arrives after the first
    // request has already refreshed to A1, so it retries with A1 instead of refreshing again.
    sign_in("A0", "R0");
    // The first request hears its refusal after about 100 ms and refreshes to A1. The second, sent
    // at about 50 ms with A0, hears its own at about 750 ms. By then the cell holds a token other
    // than the refused one, so it goes straight to the retry.
    Json quick_reject = coded(40102), late_reject = coded(40102);
    quick_reject["delayMs"] = 100;
    late_reject["delayMs"] = 700;
    server.script({route("POST", "/api/v1/auth/refresh", {refreshed("A1", "R1"), refreshed("A2", "R2")}),
                   route("GET", "/api/v1/bars/daily/probe", {quick_reject, late_reject, ok({{"count", 1}})})});
    std::string a, b;
    std::thread first([&] { a = session->api_request({"GET", "/bars/daily/probe?a", std::nullopt, true}); });
    // Replies are handed out in order of arrival, so this pause lets the first request take the
    // quick refusal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread second([&] { b = session->api_request({"GET", "/bars/daily/probe?b", std::nullopt, true}); });
    first.join();
    second.join();
    EXPECT_EQ(Json::parse(a)["code"], 0);
    EXPECT_EQ(Json::parse(b)["code"], 0);
    Json log = server.requests();
    EXPECT_EQ(requests_to(log, "/api/v1/auth/refresh").size(), 1u);
    EXPECT_EQ(header(log.back(), "Authorization"), "Bearer A1");
    EXPECT_EQ(stored().value()["refresh_token"], "R1");
}

TEST_F(Online, LogoutAlwaysSignsOutLocally) {
    sign_in("A0", "R0");
    // While signed in, logout tells the service, with the current access token and an empty object
    // as body. The file and the cell are emptied as well.
    server.script({route("POST", "/api/v1/auth/logout", {coded(0)})});
    EXPECT_EQ(session->auth_logout(), "{}");
    Json log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(header(log[0], "Authorization"), "Bearer A0");
    EXPECT_EQ(log[0]["body"], "{}");
    EXPECT_FALSE(fs::exists(auth_file()));
    EXPECT_FALSE(session->token_cell().get());
    server.clear();

    // With the service down.
    sign_in("A0", "R0");
    env->values["TARSEL_API_BASE"] = test::refused_base();
    // The failed exchange is not reported: the answer is the same {}, and the file and the token
    // go just as they do when the service replies.
    EXPECT_EQ(session->auth_logout(), "{}");
    EXPECT_FALSE(fs::exists(auth_file()));
    EXPECT_FALSE(session->token_cell().get());

    // After a restart there is no token to present: nothing is sent.
    env->values["TARSEL_API_BASE"] = server.base();
    sign_in("A0", "R0");
    restart();
    // The stored refresh token could have bought a new access token, but logout does not refresh
    // just to tell the service.
    EXPECT_EQ(session->auth_logout(), "{}");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(auth_file()));
    EXPECT_EQ(status()["has_cred"], false);
}

// Once the program is closing no exchange begins, so that a command under way ends within the
// time-outs of the one it is in.
TEST_F(Online, AfterTheEndOfExchangesNothingIsSent) {
    sign_in("A0", "R0");
    server.script({route("POST", "/api/v1/auth/device/code", {coded(0)}),
                   route("GET", "/api/v1/bars/daily/probe", {ok({{"count", 1}})})});
    // The cell holds A0, so the first request could go out without a refresh. Even so, the three
    // commands below answer as if the service were out of reach, and the scripted replies stay
    // unused.
    session->end_exchanges();
    EXPECT_EQ(request("/bars/daily/probe?x=1"), app::transport_failure_envelope());
    EXPECT_EQ(request("/bars/daily/probe?x=1", false), app::transport_failure_envelope());
    EXPECT_EQ(Json::parse(session->auth_begin().text), app::transport_failure_envelope());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::exists(auth_file())) << "the sign-in stays for the next run";
}

TEST_F(Online, TokensNeverReachOutputOrDisk) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The four tokens share zq8, so one search also catches a piece of them, should a token be cut
    // or partly masked.
    sign_in("ACCESS-zq81", "REFRESH-zq81");
    restart();
    // This run refreshes twice, once for the empty cell after the restart and once after 40103.
    // The second refresh gets the same reply again, so the zq82 pair stays the newest.
    server.script({route("POST", "/api/v1/auth/refresh", {refreshed("ACCESS-zq82", "REFRESH-zq82")}),
                   route("GET", "/api/v1/bars/daily", {coded(40103), ok({{"bars", Json::array()}})})});
    std::vector<std::string> page_texts{status().dump(), session->api_request({"GET", "/bars/daily?x", {}, true})};
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    std::string files = all_file_bytes();
    for (const char* secret : {"ACCESS-zq81", "REFRESH-zq81", "ACCESS-zq82", "REFRESH-zq82", "zq8"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(files.find(secret), std::string::npos) << secret;
        for (const std::string& text : page_texts)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    // The token can be read back through the store, so its absence from the raw bytes means that
    // it is sealed there and not that it was never saved.
    EXPECT_EQ(stored().value()["refresh_token"], "REFRESH-zq82");
}

}  // namespace
