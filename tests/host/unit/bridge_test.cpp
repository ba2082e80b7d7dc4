/*
 * Checks how a raw message from the page becomes a command call, and how results and errors become
 * text. app::accept_call takes the page address, the text and the run's key, and gives back either
 * a command with its arguments or a refusal with an error code; encode_reply and describe cover
 * the way out. The fixture supplies a CommandHandler over stub services, so names are looked up in
 * the real table while no body runs. The functions are called directly, without a window or
 * threads.
 */
#include <gtest/gtest.h>

#include "app/bridge.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsel;
using app::ErrorCode;
using app::Json;
using app::Outcome;

constexpr std::string_view kPage = "tarsel://app/index.html";
// The wrong keys in the refusal table derive from this one: 64 letters 'b' have the right length
// but the wrong content, and the 63-letter prefix matches as far as it goes.
const std::string kKey(64, 'a');

std::string wire(const Json& message) {
    return message.dump();
}

// The innermost array is empty, so levels equals the number of bracket pairs: nested(2) is "[[]]".
std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Acceptance never reaches a command body.
class NoOnline final : public app::OnlineService {
public:
    std::string auth_status() override { return {}; }
    Outcome auth_begin() override { return {}; }
    Outcome auth_poll(const app::AuthPollArgs&) override { return {}; }
    std::string auth_logout() override { return {}; }
    std::string api_request(const app::ApiRequestArgs&) override { return {}; }
};

class BridgeProtocol : public ::testing::Test {
protected:
    // The two null services are the conventions and the files; a test that runs a command needing
    // them must supply them first.
    app::CommandHandler handler{app::Services{std::make_shared<NoOnline>(), std::make_shared<test::FakeEnvironment>(),
                                              nullptr, nullptr, std::make_shared<test::RecordingOpener>()}};

    // Takes text that is present and defaults to our own page; the refusal table calls
    // app::accept_call itself because its text can also be absent.
    std::expected<app::Call, app::Refusal> accept(std::string_view text, std::optional<std::string_view> page = kPage) {
        return app::accept_call(page, text, kKey, handler);
    }
};

TEST_F(BridgeProtocol, AcceptsAKeyedMessageNamingACommandExactly) {
    auto call = accept(wire({{"k", kKey}, {"c", "open_external"}, {"a", {{"url", "https://x"}}}}));
    // The streamed message is evaluated only when the assertion fails, so error() is not read from
    // a successful call.
    ASSERT_TRUE(call) << app::describe(call.error().error);
    EXPECT_EQ(call->command->name, "open_external");
    EXPECT_EQ(call->args, (Json{{"url", "https://x"}}));
}

// Each refusal, in the order the checks run; nothing reaches a command.
TEST_F(BridgeProtocol, RefusesWhatIsNotThisRunsPageKeyOrCommand) {
    struct Case {
        const char* what;
        std::optional<std::string_view> page;
        std::optional<std::string> text;
        ErrorCode code;
        const char* message;
    };
    // Left without its closing brace, so that a case can append the remaining keys and arguments
    // as raw text.
    const std::string ok_key = "{\"k\":\"" + kKey + "\"";
    // The page cases carry the right key, so only the address can refuse them. In the NUL cases
    // the explicit lengths count 11 characters, the NUL and, in the first, 4 more (16 and 12); a
    // lookup that stopped at the NUL would take both for auth_status.
    const Case cases[] = {
        {"no document", std::nullopt, wire({{"k", kKey}, {"c", "auth_status"}, {"a", {}}}), ErrorCode::ForeignPage,
         "拒绝调用：页面不属于本程序"},
        {"foreign document", "http://127.0.0.1/x", wire({{"k", kKey}, {"c", "auth_status"}, {"a", {}}}),
         ErrorCode::ForeignPage, "拒绝调用：页面不属于本程序"},
        {"not text", kPage, std::nullopt, ErrorCode::UntrustedCaller, "拒绝调用：来源不受信任"},
        {"not JSON", kPage, "k=" + kKey, ErrorCode::UntrustedCaller, "拒绝调用：来源不受信任"},
        {"array", kPage, wire(Json::array({kKey, "auth_status"})), ErrorCode::UntrustedCaller,
         "拒绝调用：来源不受信任"},
        {"no key", kPage, wire({{"c", "auth_status"}, {"a", {}}}), ErrorCode::UntrustedCaller,
         "拒绝调用：来源不受信任"},
        {"wrong key", kPage, wire({{"k", std::string(64, 'b')}, {"c", "auth_status"}, {"a", {}}}),
         ErrorCode::UntrustedCaller, "拒绝调用：来源不受信任"},
        {"key prefix", kPage, wire({{"k", kKey.substr(0, 63)}, {"c", "auth_status"}, {"a", {}}}),
         ErrorCode::UntrustedCaller, "拒绝调用：来源不受信任"},
        {"key as number", kPage, wire({{"k", 1}, {"c", "auth_status"}, {"a", {}}}), ErrorCode::UntrustedCaller,
         "拒绝调用：来源不受信任"},
        {"name not text", kPage, wire({{"k", kKey}, {"c", 7}, {"a", {}}}), ErrorCode::MalformedMessage,
         "拒绝调用：消息格式无效"},
        {"no arguments", kPage, wire({{"k", kKey}, {"c", "auth_status"}}), ErrorCode::MalformedMessage,
         "拒绝调用：消息格式无效"},
        {"too deep", kPage, ok_key + ",\"c\":\"auth_status\",\"a\":" + nested(app::kMaxArgumentDepth + 1) + "}",
         ErrorCode::MalformedMessage, "拒绝调用：消息格式无效"},
        {"100,000 levels", kPage, ok_key + ",\"c\":\"auth_status\",\"a\":" + nested(100000) + "}",
         ErrorCode::MalformedMessage, "拒绝调用：消息格式无效"},
        {"letter case", kPage, wire({{"k", kKey}, {"c", "Auth_Status"}, {"a", {}}}), ErrorCode::UnregisteredCommand,
         "未注册的命令：Auth_Status"},
        {"NUL and more", kPage, wire({{"k", kKey}, {"c", std::string("auth_status\0junk", 16)}, {"a", {}}}),
         ErrorCode::UnregisteredCommand, nullptr},
        {"trailing NUL", kPage, wire({{"k", kKey}, {"c", std::string("auth_status\0", 12)}, {"a", {}}}),
         ErrorCode::UnregisteredCommand, nullptr},
    };
    for (const Case& c : cases) {
        auto call = app::accept_call(c.page, c.text, kKey, handler);
        // Ends the test on an accepted call, since the next line reads error(), which a success
        // does not hold.
        ASSERT_FALSE(call) << c.what;
        EXPECT_EQ(call.error().error.code, c.code) << c.what;
        // A null message means only the code is compared: a C string would end at the NUL inside
        // those names.
        if (c.message) {
            EXPECT_EQ(app::describe(call.error().error), c.message) << c.what;
        }
    }
}

TEST_F(BridgeProtocol, ArgumentsUpToTheDepthLimitPass) {
    // Exactly the limit passes here and one level more is refused in the table above, which
    // together fix the limit as inclusive.
    auto deepest =
        accept("{\"k\":\"" + kKey + "\",\"c\":\"auth_status\",\"a\":" + nested(app::kMaxArgumentDepth) + "}");
    ASSERT_TRUE(deepest);
    // Brackets inside strings are text, not nesting.
    auto quoted = accept(wire({{"k", kKey}, {"c", "save_export"}, {"a", {{"name", nested(200) + "\\\"["}}}}));
    // After 200 bracket pairs the name holds a backslash, a quote and one more bracket, all
    // escaped by dump, so finding the string's end means following escapes.
    ASSERT_TRUE(quoted);
}

// A reply has one key, "v" or "e". The 0xFF byte comes out as EF BF BD, the replacement character
// U+FFFD; a strict dump would throw on it.
TEST(BridgeReply, TextNoValueAndErrorEachHaveTheirForm) {
    EXPECT_EQ(app::encode_reply(Outcome::value("{\"code\":0}")), R"({"v":"{\"code\":0}"})");
    EXPECT_EQ(app::encode_reply(Outcome::empty()), R"({"v":null})");
    EXPECT_EQ(app::encode_reply(Outcome::error("仅支持 http/https 链接")), R"({"e":"仅支持 http/https 链接"})");
    // A path that is not UTF-8 still makes a valid reply.
    EXPECT_EQ(app::encode_reply(Outcome::value("/home/\xff.csv")), "{\"v\":\"/home/\xEF\xBF\xBD.csv\"}");
}

// The words for operating-system failures: Chinese for the common ones, the number always kept.
TEST(ErrorWords, CommonSystemFailuresReadInChineseWithTheirNumber) {
    using app::OsFailure;
    struct Case {
        app::OsError os;
        const char* text;
    };
    // The failure kind picks the words: NoSpace drops the system's English text, while Other keeps
    // it. Kinds are set by hand, so the platform's own numbering does not matter.
    const Case cases[] = {
        {{OsFailure::NameTooLong, 36, "File name too long"}, "文件名过长 (os error 36)"},
        {{OsFailure::NoSpace, 28, "No space left on device"}, "磁盘空间不足 (os error 28)"},
        {{OsFailure::PermissionDenied, 13, "Permission denied"}, "没有权限 (os error 13)"},
        {{OsFailure::ReadOnlyFileSystem, 30, "Read-only file system"}, "文件系统为只读 (os error 30)"},
        {{OsFailure::ArgumentsTooLong, 7, "Argument list too long"}, "参数过长 (os error 7)"},
        {{OsFailure::Other, 71, "Protocol error"}, "Protocol error (os error 71)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::describe(app::Error::system(c.os)), c.text);
}

}  // namespace
