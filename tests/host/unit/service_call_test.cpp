/*
 * Checks the rules for calling the service without touching a network. Tables pin the pure
 * helpers: choosing the base address, splitting a URL, reading a reply's code, building the header
 * block and repairing UTF-8. The CallService fixture then runs the whole call against a fake
 * transport: its environment supplies the base, reply() sets the answer beforehand, call() sends a
 * fixed method and path, and the recorded requests show what would have gone out. Network trouble
 * and bad replies come back as JSON envelopes, so results are compared as JSON values.
 */
#include <gtest/gtest.h>

#include "app/service_call.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsel;
using app::HttpReply;
using app::Json;

TEST(ServiceUrl, BaseFromEnvironment) {
    test::FakeEnvironment env;
    const std::string fallback = "https://" + std::string(app::kServiceHost) + "/api/v1";
    EXPECT_EQ(app::api_base(env), fallback);
    // A blank or undecodable value gives the built-in base; otherwise trailing slashes alone are
    // cut, so that a path starting with "/" can be joined on without doubling it.
    const std::pair<std::string, std::string> table[] = {
        {"   ", fallback},                   // blank: the built-in base
        {"\u3000\t", fallback},              // Unicode white space counts as blank
        {"", fallback},                      //
        {std::string("\xff", 1), fallback},  // not valid text
        {"http://127.0.0.1:8080/api/v1", "http://127.0.0.1:8080/api/v1"},
        {"http://127.0.0.1:8080/api/v1///", "http://127.0.0.1:8080/api/v1"},
        {" http://h/x/ ", " http://h/x/ "},  // used unchanged, not trimmed (a trailing space stays)
    };
    for (const auto& [value, base] : table) {
        env.values["TARSEL_API_BASE"] = value;
        EXPECT_EQ(app::api_base(env), base) << "[" << value << "]";
    }
}

TEST(ServiceUrl, ParsingRules) {
    // Where `ok` is false the other columns are fillers and are not compared. A missing port means
    // 443 for https and 80 otherwise; a written one must be digits, with at most one plus before
    // them, and lie in 0 to 65535. Leading zeros do not count as overflow, so the long run of
    // zeros ending in 80 is still 80.
    struct Case {
        const char* url;
        bool ok;
        bool secure;
        const char* host;
        int port;
        const char* object;
    };
    const Case table[] = {
        {"HTTPS://api.example.com/api/v1/x?a=1", true, true, "api.example.com", 443, "/api/v1/x?a=1"},
        {"https://h", true, true, "h", 443, "/"},
        {"http://h:8080/p", true, false, "h", 8080, "/p"},
        {"http://h/p", true, false, "h", 80, "/p"},
        {"ftp://h/p", true, false, "h", 80, "/p"},       // any other scheme is plain
        {"httpsx://h/p", true, false, "h", 80, "/p"},    // five letters exactly
        {"http://h:+81/p", true, false, "h", 81, "/p"},  // one leading plus
        {"http://h:0/", true, false, "h", 0, "/"},
        {"http://h:65535/", true, false, "h", 65535, "/"},
        {"http://[::1]:9000/p", true, false, "[::1]", 9000, "/p"},  // the last ":" splits
        {"http://a:b:7/p", true, false, "a:b", 7, "/p"},
        {"h/api/v1", false, false, "", 0, ""},
        {"http:///api", false, false, "", 0, ""},
        {"http://:80/api", false, false, "", 0, ""},
        {"http://h:99999/", false, false, "", 0, ""},
        {"http://h:65536/", false, false, "", 0, ""},
        {"http://h:-1/", false, false, "", 0, ""},
        {"http://h:/", false, false, "", 0, ""},
        {"http://h:+/", false, false, "", 0, ""},
        {"http://h:++1/", false, false, "", 0, ""},
        {"http://h:8o/", false, false, "", 0, ""},
        {"http://h:00000000000000000000080/", true, false, "h", 80, "/"},
    };
    for (const Case& c : table) {
        std::optional<app::ServiceUrl> url = app::parse_service_url(c.url);
        // ASSERT, because the lines below dereference `url`; a rejected address has no fields to
        // check.
        ASSERT_EQ(url.has_value(), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(url->secure, c.secure) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->object, c.object) << c.url;
    }
}

TEST(ReplyCode, IntegerCodeOrMinusOne) {
    // The code must be a JSON integer that fits std::int64_t: 9223372036854775807 is the largest,
    // and one more parses as unsigned and gives -1. 1.0 is refused too, since the parser stores it
    // as floating point. A reply that is no object has no code.
    const std::pair<const char*, std::int64_t> table[] = {
        {R"({"code":0})", 0},
        {R"({"code":40102,"msg":"x"})", 40102},
        {R"({"code":-7})", -7},
        {R"({"code":9223372036854775807})", 9223372036854775807LL},
        {R"({"code":9223372036854775808})", -1},
        {R"({"code":1e30})", -1},
        {R"({"code":0.5})", -1},
        {R"({"code":1.0})", -1},
        {R"({"code":"0"})", -1},
        {R"({"code":null})", -1},
        {R"({"msg":"no code"})", -1},
        {R"([0])", -1},
        {R"(0)", -1},
    };
    for (const auto& [text, code] : table)
        EXPECT_EQ(app::reply_code(Json::parse(text)), code) << text;
}

TEST(HeaderBlock, LinesInOrderOnlyWhenNeeded) {
    EXPECT_EQ(app::request_header_block(false, std::nullopt),
              "Accept: application/json\r\nX-Client-Version: desktop/0.1.2\r\n");
    EXPECT_EQ(app::request_header_block(true, std::string("t0k")),
              "Accept: application/json\r\nX-Client-Version: desktop/0.1.2\r\nContent-Type: application/json\r\n"
              "Authorization: Bearer t0k\r\n");
    EXPECT_EQ(app::request_header_block(false, std::string("t")),
              "Accept: application/json\r\nX-Client-Version: desktop/0.1.2\r\nAuthorization: Bearer t\r\n");
}

// Records the requests and answers with a fixed reply.
class FakeTransport final : public app::Transport {
public:
    std::vector<app::HttpRequest> seen;
    HttpReply reply;
    HttpReply exchange(const app::HttpRequest& request) override {
        seen.push_back(request);
        return reply;
    }
};

class CallService : public ::testing::Test {
protected:
    test::FakeEnvironment env;
    FakeTransport transport;
    Json call(std::optional<std::string> body = std::nullopt, std::optional<std::string> token = std::nullopt) {
        // The query in the path lets ComposesTheRequest see that it reaches the request's object
        // unchanged; 10000 is the limit its timeout checks look for.
        return app::call_service(transport, env, "POST", "/auth/refresh?x=1", body, token, 10000);
    }
    void reply(HttpReply::Result result, std::uint32_t status, std::string body) {
        transport.reply = {result, status, std::move(body)};
    }
};

TEST_F(CallService, BadBasesFailWithoutTraffic) {
    for (const char* base :
         {"127.0.0.1:8080/api/v1", "http:///api/v1", "http://h:99999/api", "http://h:-1/api", "http://h:/api"}) {
        env.values["TARSEL_API_BASE"] = base;
        EXPECT_EQ(call(), app::transport_failure_envelope()) << base;
    }
    // An empty record shows that the address was refused before the transport was used.
    EXPECT_TRUE(transport.seen.empty());
}

TEST_F(CallService, ComposesTheRequest) {
    // The two trailing slashes go before the path is joined, so "/api/v1//" and
    // "/auth/refresh?x=1" become "/api/v1/auth/refresh?x=1".
    env.values["TARSEL_API_BASE"] = "http://127.0.0.1:8080/api/v1//";
    reply(HttpReply::Result::Replied, 200, R"({"code":0})");
    call(std::string("{\"a\":1}"), std::string("tok"));
    ASSERT_EQ(transport.seen.size(), 1u);
    const app::HttpRequest& r = transport.seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, (app::ServiceUrl{false, "127.0.0.1", 8080, "/api/v1/auth/refresh?x=1"}));
    EXPECT_EQ(r.user_agent, "TarselVadavPattern/0.1.2");
    EXPECT_EQ(r.header_block, app::request_header_block(true, std::string("tok")));
    EXPECT_EQ(r.body, "{\"a\":1}");
    // The caller's 10000 ms governs sending and receiving, while resolving and connecting stay at
    // 5000.
    EXPECT_EQ(r.timeouts.resolve_ms, 5000);
    EXPECT_EQ(r.timeouts.connect_ms, 5000);
    EXPECT_EQ(r.timeouts.send_ms, 10000);
    EXPECT_EQ(r.timeouts.receive_ms, 10000);
}

TEST_F(CallService, RepliesAndEnvelopes) {
    struct Case {
        HttpReply::Result result;
        std::uint32_t status;
        std::string body;
        Json expected;
    };
    const Json unreadable502 = {{"code", 59999}, {"msg", "服务返回异常（HTTP 502）"}, {"data", nullptr}};
    // Readable JSON is passed on whatever the status, even with 500 or as an array; the status
    // shows just when the body cannot be used. The last literal is split in two because \xfe
    // followed by b would be read as one longer hex escape.
    const Case table[] = {
        {HttpReply::Result::Replied, 500, R"({"code":50001,"msg":"坏了","data":null})",
         Json::parse(R"({"code":50001,"msg":"坏了","data":null})")},
        {HttpReply::Result::Replied, 401, R"([1,2])", Json::parse("[1,2]")},
        {HttpReply::Result::Replied, 502, "<html>Bad Gateway</html>", unreadable502},
        {HttpReply::Result::Replied, 204, "", app::unreadable_reply_envelope(204)},
        {HttpReply::Result::Replied, 200, R"({"code":0,"data":{"x":)", app::unreadable_reply_envelope(200)},
        {HttpReply::Result::Replied, 0, "junk", app::unreadable_reply_envelope(0)},
        {HttpReply::Result::TooLarge, 200, "", app::unreadable_reply_envelope(200)},
        {HttpReply::Result::Failed, 0, "", app::transport_failure_envelope()},
        // Invalid UTF-8 inside a string is replaced, not a reason to refuse the reply.
        {HttpReply::Result::Replied, 200,
         "{\"msg\":\"a\xff\xfe"
         "b\"}",
         Json{{"msg", "a\uFFFD\uFFFDb"}}},
    };
    for (const Case& c : table) {
        reply(c.result, c.status, c.body);
        EXPECT_EQ(call(), c.expected) << c.body;
    }
    EXPECT_FALSE(app::unreadable_reply_envelope(502).contains("transport"));
    // nlohmann::json sorts object keys by default, which fixes the order in this text. The
    // `transport` key sets a failed exchange apart from an unreadable reply, though both carry
    // 59999.
    EXPECT_EQ(app::transport_failure_envelope().dump(),
              R"({"code":59999,"data":null,"msg":"无法连接服务器，请检查网络后重试","transport":true})");
}

TEST(Utf8, ReplacementKeepsValidSequences) {
    // Replacement goes byte by byte, not once per broken sequence: the cut-off three-byte
    // character leaves two bytes and so two marks, while the complete four-byte one below stays.
    EXPECT_EQ(app::replace_invalid_utf8("K线\xe7\xba"), "K线\uFFFD\uFFFD");
    EXPECT_EQ(app::replace_invalid_utf8("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong
    EXPECT_EQ(app::replace_invalid_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
    EXPECT_EQ(app::replace_invalid_utf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

}  // namespace
