/*
 * Follows commands from name to result: CommandHandler::find looks the name up, run decodes the
 * JSON arguments and calls the body, and an Outcome comes back. The fixture backs the online
 * commands and the link opener with recorders, and gives save_export file services with a
 * temporary home. Tests then read the recorders or the disk to learn what a body received, or that
 * it was not reached. The last test goes around the handler and drives app::OnlineSession over a
 * transport that yields only empty replies.
 */
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/online_session.hpp"
#include "platform_kit.hpp"

namespace {

using namespace tarsel;
using app::Json;
using app::Outcome;

// Records what reached the online bodies, so a test can tell that an argument error stopped
// the command before its body.
class RecordingOnline final : public app::OnlineService {
public:
    std::vector<std::string> calls;
    // Empty until a body runs, then overwritten by each later call, so a test checks it before
    // making the next one.
    std::optional<app::ApiRequestArgs> last_request;
    std::optional<app::AuthPollArgs> last_poll;

    // The comma operator records the call first and then returns the right-hand value; the other
    // bodies do the same.
    std::string auth_status() override { return calls.push_back("auth_status"), "{\"has_cred\":false}"; }
    Outcome auth_begin() override { return calls.push_back("auth_begin"), Outcome::value("{}"); }
    Outcome auth_poll(const app::AuthPollArgs& a) override {
        last_poll = a;
        return calls.push_back("auth_poll"), Outcome::value("{}");
    }
    std::string auth_logout() override { return calls.push_back("auth_logout"), "{}"; }
    std::string api_request(const app::ApiRequestArgs& a) override {
        last_request = a;
        return calls.push_back("api_request"), "{}";
    }
};

// GoogleTest builds a new fixture for each test, so the recorders start empty and the home
// directory is fresh.
class Commands : public ::testing::Test {
protected:
    std::shared_ptr<RecordingOnline> online = std::make_shared<RecordingOnline>();
    std::shared_ptr<test::FakeEnvironment> env = std::make_shared<test::FakeEnvironment>();
    std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
    test::TempDir home;
    // Must stay below the services: members are initialized in declaration order, and the handler
    // copies their shared pointers here. The tests keep the same objects and see what the commands
    // did to them.
    app::CommandHandler handler{{online, env, test::make_conventions(), test::make_files(), opener}};

    // The handler is already built by now, but it shares env, so the home set here reaches it too.
    void SetUp() override { test::use_home(*env, home.path()); }

    Outcome call(std::string_view name, const Json& args) {
        const app::Command* command = handler.find(name);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The fallback error avoids a null dereference; the test has already failed by
        // then.
        EXPECT_NE(command, nullptr) << name;
        return command ? handler.run(*command, args) : Outcome::error("unregistered");
    }
};

TEST_F(Commands, SevenNamesMatchedExactlyWithTheirRunModes) {
    using app::RunMode;
    // The mode decides where the bridge host runs a body: Immediate on the window's thread before
    // receive returns, Task on a worker.
    const std::pair<const char*, RunMode> table[] = {
        {"auth_status", RunMode::Immediate},   {"auth_begin", RunMode::Task},  {"auth_poll", RunMode::Task},
        {"auth_logout", RunMode::Task},        {"api_request", RunMode::Task}, {"save_export", RunMode::Immediate},
        {"open_external", RunMode::Immediate},
    };
    for (auto [name, mode] : table) {
        const app::Command* command = handler.find(name);
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->mode, mode) << name;
    }
    // Near misses in letter case, word form and a trailing space, plus the empty name: nothing is
    // folded or trimmed before the lookup.
    for (const char* name : {"Save_Export", "SAVE_EXPORT", "saveExport", "auth_status ", ""})
        EXPECT_EQ(handler.find(name), nullptr) << name;
}

// The first failing key, in decoding order, is the one named; nothing of the command runs.
TEST_F(Commands, ArgumentErrorsNameTheFirstBadKeyAndTheCommand) {
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    // Rows with two faults pin the decoding order. A null deviceCode beside a numeric deviceId
    // names deviceCode, and an object as body with needAuth missing names body. Arguments that are
    // an array have no keys, so url counts as missing.
    const Case cases[] = {
        {"auth_poll", Json::object(), "deviceCode"},
        {"auth_poll", {{"deviceCode", nullptr}, {"deviceId", 1}}, "deviceCode"},
        {"auth_poll", {{"deviceCode", "c"}}, "deviceId"},
        {"auth_poll", {{"deviceCode", "c"}, {"deviceId", Json::array()}}, "deviceId"},
        {"api_request", Json::object(), "method"},
        {"api_request", {{"method", 1}, {"path", "/p"}, {"needAuth", true}}, "method"},
        {"api_request", {{"method", "GET"}, {"needAuth", true}}, "path"},
        {"api_request", {{"method", "GET"}, {"path", "/p"}, {"body", 5}, {"needAuth", true}}, "body"},
        {"api_request", {{"method", "GET"}, {"path", "/p"}, {"body", Json::object()}}, "body"},
        {"api_request", {{"method", "GET"}, {"path", "/p"}}, "needAuth"},
        {"api_request", {{"method", "GET"}, {"path", "/p"}, {"needAuth", "true"}}, "needAuth"},
        {"api_request", {{"method", "GET"}, {"path", "/p"}, {"needAuth", 1}}, "needAuth"},
        {"api_request", {{"method", "GET"}, {"path", "/p"}, {"needAuth", nullptr}}, "needAuth"},
        {"save_export", {{"name", 5}, {"dataBase64", "not base64!"}}, "name"},
        {"save_export", {{"name", "r.csv"}}, "dataBase64"},
        {"save_export", {{"name", "r.csv"}, {"dataBase64", false}}, "dataBase64"},
        {"open_external", {{"url", nullptr}}, "url"},
        {"open_external", Json::array({"https://a"}), "url"},
    };
    for (const Case& c : cases) {
        Outcome out = call(c.command, c.args);
        ASSERT_TRUE(out.is_error()) << c.command << " " << c.args.dump();
        // Only the key and the command are looked for, which leaves the rest of the sentence free
        // to change.
        EXPECT_NE(out.text.find(c.key), std::string::npos) << out.text;
        EXPECT_NE(out.text.find(c.command), std::string::npos) << out.text;
    }
    // The recorders gather over all rows, so one check after the loop covers every command above;
    // the absent Downloads folder does the same for save_export.
    EXPECT_TRUE(online->calls.empty());
    EXPECT_TRUE(opener->opened.empty());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Downloads"));
}

TEST_F(Commands, BodyMayBeLeftOutOrNullAndNeedAuthIsStrictlyBoolean) {
    // ASSERT guards the next lines: had the call failed before its body, last_request would be
    // empty and must not be dereferenced.
    ASSERT_FALSE(call("api_request", {{"method", "GET"}, {"path", "/a"}, {"needAuth", false}}).is_error());
    EXPECT_EQ(online->last_request->body, std::nullopt);
    EXPECT_FALSE(online->last_request->needAuth);

    ASSERT_FALSE(
        call("api_request", {{"method", "POST"}, {"path", "/b"}, {"body", nullptr}, {"needAuth", true}}).is_error());
    // An explicit null decodes to the same nullopt as a missing key, whereas the table above
    // refuses a number or an object.
    EXPECT_EQ(online->last_request->body, std::nullopt);
    EXPECT_TRUE(online->last_request->needAuth);

    // The unknown key "extra" is ignored, and body arrives as the same text, not parsed, although
    // it holds JSON.
    ASSERT_FALSE(call("api_request",
                      {{"method", "POST"}, {"path", "/c"}, {"body", "{\"x\":1}"}, {"needAuth", true}, {"extra", 1}})
                     .is_error());
    EXPECT_EQ(online->last_request->method, "POST");
    EXPECT_EQ(online->last_request->path, "/c");
    EXPECT_EQ(online->last_request->body, "{\"x\":1}");

    ASSERT_FALSE(call("auth_poll", {{"deviceCode", "dc"}, {"deviceId", ""}}).is_error());
    EXPECT_EQ(online->last_poll->deviceCode, "dc");
    // An empty string counts as present; only a missing key or a wrong type is an argument error.
    EXPECT_EQ(online->last_poll->deviceId, "");
}

TEST_F(Commands, CommandsWithoutArgumentsAcceptAnyArgumentValue) {
    for (const Json& args : {Json::object(), Json{{"unrelated", 1}}, Json(nullptr), Json::array()}) {
        EXPECT_EQ(call("auth_status", args).kind, Outcome::Kind::Text);
        EXPECT_EQ(call("auth_begin", args).kind, Outcome::Kind::Text);
        EXPECT_EQ(call("auth_logout", args), Outcome::value("{}"));
    }
    // Four argument values times three commands make 12 calls, so each one reached its body.
    EXPECT_EQ(online->calls.size(), 12u);
}

TEST_F(Commands, SaveAndOpenThroughTheTable) {
    // "QQ==" is base64 for the single byte 0x41, "A". The Outcome's text is the path of the
    // written file, which the test reads back.
    Outcome saved = call("save_export", {{"name", " r.csv "}, {"dataBase64", "QQ=="}});
    ASSERT_EQ(saved.kind, Outcome::Kind::Text) << saved.text;
    EXPECT_EQ(test::read_bytes(test::path_of(saved.text)), "A");
    EXPECT_EQ(call("open_external", {{"url", "https://x"}}), Outcome::empty());
    EXPECT_EQ(call("open_external", {{"url", "ftp://x"}}), Outcome::error("仅支持 http/https 链接"));
    // Only the https link is listed, so the ftp one was refused before it reached the opener.
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://x"});
}

// A transport that never gets through, as when the service cannot be reached.
class NoRoute final : public app::Transport {
public:
    app::HttpReply exchange(const app::HttpRequest&) override { return {}; }
};

// With no reachable service the online commands still resolve, with what the page expects.
TEST(NoService, OnlineCommandsAnswerLikeAServiceThatCannotBeReached) {
    // Declared before the session, so the directory is destroyed after it.
    test::TempDir home;
    auto env = std::make_shared<test::FakeEnvironment>();
    test::use_home(*env, home.path());
    app::OnlineSession service({std::make_shared<NoRoute>(), env, test::make_conventions(), test::make_private_files(),
                                test::make_protector(env), test::make_random()});
    for (const std::string& text : {service.api_request({"GET", "/bars/daily", std::nullopt, false}),
                                    service.auth_begin().text, service.auth_poll({"c", "d"}).text}) {
        // Parsing throws on empty text, so each of these commands has to compose a complete reply
        // although the transport gave it nothing.
        Json reply = Json::parse(text);
        EXPECT_EQ(reply["code"], 59999);
        EXPECT_EQ(reply["msg"], "无法连接服务器，请检查网络后重试");
        EXPECT_TRUE(reply["data"].is_null());
        EXPECT_EQ(reply["transport"], true);
    }
    Json status = Json::parse(service.auth_status());
    // With nothing stored in the new home, the status still carries every field, the names as
    // empty strings; a missing key would read as null and fail the comparison.
    EXPECT_EQ(status["has_cred"], false);
    EXPECT_EQ(status["user_no"], "");
    EXPECT_EQ(status["nickname"], "");
    EXPECT_EQ(service.auth_logout(), "{}");
}

}  // namespace
