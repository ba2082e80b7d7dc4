/*
 * Checks how a service call is built and how its reply is read, with no network involved. The
 * first tests feed tables to the functions that take the base from TARSEL_API_BASE, split it into
 * parts, refuse an unusable one and write the header lines. The CallService tests then run whole
 * calls through a transport that records requests and hands back a prepared reply: a test sets the
 * variable and the reply, makes the call, then compares the returned envelope and what was
 * recorded. The last tests cover the text given to the page and the repair of invalid UTF-8.
 */
#include <gtest/gtest.h>

#include "app/json_reader.hpp"
#include "app/service_call.hpp"
#include "contract.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsel;
using app::HttpReply;
using app::Json;

// Trailing slashes are dropped because paths such as "/auth/refresh" bring their own: "/api/v1///"
// becomes "/api/v1". The same rule turns "/" into an empty base, which is not replaced by the
// built-in one.
TEST(ServiceUrl, BaseFromEnvironment) {
    test::FakeEnvironment env;
    const std::string fallback = "https://" + std::string(app::kServiceHost) + "/api/v1";
    EXPECT_EQ(app::api_base(env), fallback);
    const std::pair<std::string, std::string> table[] = {
        {"   ", fallback},                   // blank: the built-in base
        {"\u3000\t", fallback},              // Unicode white space counts as blank
        {"", fallback},                      //
        {std::string("\xff", 1), fallback},  // not valid text
        {"http://127.0.0.1:8080/api/v1", "http://127.0.0.1:8080/api/v1"},
        {"http://127.0.0.1:8080/api/v1///", "http://127.0.0.1:8080/api/v1"},
        {" http://h/x/ ", " http://h/x/ "},  // used unchanged, not trimmed (a trailing space stays)
        {"/", ""},                           // refused at start (below)
    };
    // The rows share one environment and each overwrites the variable, so the unset case has to be
    // checked before this loop.
    for (const auto& [value, base] : table) {
        env.values["TARSEL_API_BASE"] = value;
        EXPECT_EQ(app::api_base(env), base) << "[" << value << "]";
    }
}

TEST(ServiceUrl, ParsingRules) {
    struct Case {
        const char* url;
        bool ok;
        bool secure;
        const char* host;
        int port;
        const char* object;
    };
    // Rows with ok false carry empty placeholders in the other columns, which are not compared.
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
        std::expected<app::ServiceUrl, app::UrlProblem> url = app::parse_service_url(c.url);
        // ASSERT leaves the test on a mismatch, so the url-> reads below are reached only when
        // there is a value.
        ASSERT_EQ(url.has_value(), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(url->secure, c.secure) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->object, c.object) << c.url;
    }
}

TEST(ServiceUrl, StartRefusesABaseTheExchangesCannotUse) {
    using app::ErrorCode;
    // On the left, nullopt leaves the variable unset; on the right, it means that the base is
    // accepted.
    const std::pair<std::optional<std::string>, std::optional<ErrorCode>> table[] = {
        {std::nullopt, std::nullopt},  // the built-in base
        {" \t", std::nullopt},
        {std::string("\xff", 1), std::nullopt},
        {"http://127.0.0.1:8710/api/v1", std::nullopt},
        {"https://h", std::nullopt},
        {"http://h:0/", std::nullopt},
        {"/", ErrorCode::ApiBaseWithoutScheme},
        {"///", ErrorCode::ApiBaseWithoutScheme},
        {"127.0.0.1:8710/api/v1", ErrorCode::ApiBaseWithoutScheme},
        {"http:/h/api", ErrorCode::ApiBaseWithoutScheme},
        {"http://", ErrorCode::ApiBaseWithoutHost},
        {"http:////", ErrorCode::ApiBaseWithoutHost},
        {"http:///api/v1", ErrorCode::ApiBaseWithoutHost},
        {"http://:8710/api", ErrorCode::ApiBaseWithoutHost},
        {"http://h:65536/api", ErrorCode::ApiBaseBadPort},
        {"http://h:/api", ErrorCode::ApiBaseBadPort},
        {"http://h:80x", ErrorCode::ApiBaseBadPort},
    };
    for (const auto& [value, code] : table) {
        // A new environment for each row keeps the unset row from seeing another row's value.
        test::FakeEnvironment env;
        if (value) env.values["TARSEL_API_BASE"] = *value;
        std::optional<app::Error> refused = app::check_api_base(env);
        ASSERT_EQ(refused.has_value(), code.has_value()) << value.value_or("<unset>");
        if (!code) continue;
        EXPECT_EQ(refused->code, *code) << *value;
        // The detail is the value as the user wrote it, slashes included: "///" is reported as
        // "///", not as the empty base it turns into.
        EXPECT_EQ(refused->detail, *value);
    }

    test::FakeEnvironment env;
    env.values["TARSEL_API_BASE"] = "/";
    EXPECT_EQ(app::describe(*app::check_api_base(env)),
              "环境变量 TARSEL_API_BASE 的值“/”不是可用的服务地址：缺少“://”。应写成 协议://主机[:端口][/路径]，"
              "例如 http://127.0.0.1:8710/api/v1");
    // Only the quoted value and the reason are searched for, so the rest of this message may
    // change without breaking the test.
    env.values["TARSEL_API_BASE"] = "http://h:99999";
    EXPECT_NE(app::describe(*app::check_api_base(env)).find("“http://h:99999”不是可用的服务地址：端口应为 0 到 65535"),
              std::string::npos);
}

// A code counts only if it is written as an integer and fits in 64 signed bits.
// 9223372036854775807 is the largest that passes and one more gives -1; 1.0 gives -1 as well,
// because it is a floating-point number in JSON. A reply that is not an object also gives -1 and
// must not throw.
TEST(ReplyCode, IntegerCodeOrMinusOne) {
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

// The flag adds Content-Type and a token adds Authorization, independently of each other. Each
// line, the last included, ends in CRLF, and the order is part of the contract because the whole
// text is compared.
TEST(HeaderBlock, LinesInOrderOnlyWhenNeeded) {
    // The release the contract names.
    const std::string start =
        "Accept: application/json\r\nX-Client-Version: desktop/" + std::string(contract::kVersion) + "\r\n";
    EXPECT_EQ(app::request_header_block(false, std::nullopt), start);
    EXPECT_EQ(app::request_header_block(true, std::string("t0k")),
              start + "Content-Type: application/json\r\nAuthorization: Bearer t0k\r\n");
    EXPECT_EQ(app::request_header_block(false, std::string("t")), start + "Authorization: Bearer t\r\n");
    // Every visible ASCII character may be part of a token, the two ends of the range included.
    EXPECT_EQ(app::request_header_block(false, std::string("!~AZaz09-._+/=")),
              start + "Authorization: Bearer !~AZaz09-._+/=\r\n");
}

// A token may hold only the characters from "!" (0x21) to "~" (0x7E), so space (0x20) and 0x7F
// fall just outside. A line break would end the Authorization line and let the rest of the token
// stand as a header of its own.
TEST(HeaderBlock, RefusesTokensThatAreNotHeaderSafe) {
    // The explicit lengths keep the zero byte: built from the bare literal, "x\0y" would stop at
    // "x" and be an acceptable token.
    const std::string refused[] = {
        "x\r\nX-Injected: 1",    "x\ny", "x\ry", std::string("x\0y", 3), "", "a b", "a\tb", "a\x7f", "\x01", "密钥",
        std::string("t\xff", 2),
    };
    for (const std::string& token : refused) {
        EXPECT_FALSE(app::is_header_safe_token(token)) << token;
        // The whole block is refused, rather than being returned without its Authorization line.
        EXPECT_EQ(app::request_header_block(true, token), std::nullopt) << token;
    }
}

// Records the requests and answers with a fixed reply.
class FakeTransport final : public app::Transport {
public:
    std::vector<app::HttpRequest> seen;
    HttpReply reply;
    // Recording happens on entry, so an empty list proves that the call ended before it reached
    // the transport.
    HttpReply exchange(const app::HttpRequest& request) override {
        seen.push_back(request);
        return reply;
    }
};

// Each test gets a fresh fixture, so the variable starts unset and no requests are recorded.
class CallService : public ::testing::Test {
protected:
    test::FakeEnvironment env;
    FakeTransport transport;
    // Method, path and time limit are fixed; tests vary the base, the body and the token. The path
    // has a query so that the joining of URLs is exercised with one.
    Json call(std::optional<std::string> body = std::nullopt, std::optional<std::string> token = std::nullopt) {
        return app::call_service(transport, env, "POST", "/auth/refresh?x=1", body, token, 10000);
    }
    // The reply stays in place for all later calls until it is set again. The braces fill
    // HttpReply by position: result, status, body.
    void reply(HttpReply::Result result, std::uint32_t status, std::string body) {
        transport.reply = {result, status, std::move(body)};
    }
};

// A base that does not parse ends in the same envelope as a lost connection, so the page has one
// kind of failure to handle.
TEST_F(CallService, BadBasesFailWithoutTraffic) {
    for (const char* base :
         {"127.0.0.1:8080/api/v1", "http:///api/v1", "http://h:99999/api", "http://h:-1/api", "http://h:/api"}) {
        env.values["TARSEL_API_BASE"] = base;
        EXPECT_EQ(call(), app::transport_failure_envelope()) << base;
    }
    EXPECT_TRUE(transport.seen.empty());
}

// The page's path is appended to the base; whatever it holds, the request goes to the base's
// scheme, host and port, or nowhere.
TEST_F(CallService, PathsCannotChooseTheHost) {
    // With a good reply prepared, a request that did go out would return code 0 and fail the
    // comparison below.
    reply(HttpReply::Result::Replied, 200, R"({"code":0})");
    const std::pair<const char*, const char*> refused[] = {
        {"/", "//://o"},  // an empty base: the path alone would name host "o"
        {"/", "http://o/x"}, {"http://h", "@o/x"}, {"http://h", ".o/x"}, {"http://h:8", "0/x"}, {"http://h:8", ":9/x"},
    };
    for (const auto& [base, path] : refused) {
        env.values["TARSEL_API_BASE"] = base;
        // This form of the call returns the status along with the value. A token is passed because
        // it is what must not reach another host.
        app::ServiceReply r =
            app::exchange_with_service(transport, env, "GET", path, std::nullopt, std::string("t"), 10000);
        EXPECT_EQ(r.value, app::transport_failure_envelope()) << base << " + " << path;
        // Status 0 says that no HTTP reply was received.
        EXPECT_EQ(r.status, 0u);
    }
    EXPECT_TRUE(transport.seen.empty());

    // Odd paths that stay on the base's origin are sent as they are.
    env.values["TARSEL_API_BASE"] = "http://h:8/api";
    // The base has a path here, so whatever is appended lands after "/api" and cannot touch the
    // host or port. Nothing is tidied: "x" gives "/apix", and the ".." is sent unresolved.
    for (const char* path : {"//o/x", "/@o", "x", "/..//://o"})
        EXPECT_EQ(app::call_service(transport, env, "GET", path, std::nullopt, std::nullopt, 10000),
                  Json({{"code", 0}}));
    ASSERT_EQ(transport.seen.size(), 4u);
    EXPECT_EQ(transport.seen[0].url, (app::ServiceUrl{false, "h", 8, "/api//o/x"}));
    EXPECT_EQ(transport.seen[3].url, (app::ServiceUrl{false, "h", 8, "/api/..//://o"}));
}

// The base is valid, so the token is the only reason to stop. An empty token is refused, not
// treated as absent; nullopt is the way to send none.
TEST_F(CallService, UnsafeTokenSendsNothing) {
    env.values["TARSEL_API_BASE"] = "http://127.0.0.1:8080/api/v1";
    reply(HttpReply::Result::Replied, 200, R"({"code":0})");
    for (const std::string& token : {std::string("x\r\nX-Injected: 1"), std::string("x\0y", 3), std::string()})
        EXPECT_EQ(call(std::string("{}"), token), app::transport_failure_envelope());
    EXPECT_TRUE(transport.seen.empty());
}

// The base ends in "//" and the path starts with "/", yet the object has a single slash between
// them.
TEST_F(CallService, ComposesTheRequest) {
    env.values["TARSEL_API_BASE"] = "http://127.0.0.1:8080/api/v1//";
    reply(HttpReply::Result::Replied, 200, R"({"code":0})");
    call(std::string("{\"a\":1}"), std::string("tok"));
    ASSERT_EQ(transport.seen.size(), 1u);
    const app::HttpRequest& r = transport.seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, (app::ServiceUrl{false, "127.0.0.1", 8080, "/api/v1/auth/refresh?x=1"}));
    EXPECT_EQ(r.user_agent, "TarselVadavPattern/" + std::string(contract::kVersion));
    EXPECT_EQ(r.header_block, app::request_header_block(true, std::string("tok")).value());
    EXPECT_EQ(r.body, "{\"a\":1}");
    // Resolving and connecting have limits of their own, shorter than the 10000 ms that call()
    // passes.
    EXPECT_EQ(r.timeouts.resolve_ms, 5000);
    EXPECT_EQ(r.timeouts.connect_ms, 5000);
    EXPECT_EQ(r.timeouts.send_ms, 10000);
    EXPECT_EQ(r.timeouts.receive_ms, 10000);
}

// A body that is one complete JSON text is handed on unchanged in meaning whatever the status,
// even 500 or a bare array. Anything else that was answered becomes the unreadable envelope with
// its status, and a failed exchange becomes the transport envelope.
TEST_F(CallService, RepliesAndEnvelopes) {
    struct Case {
        HttpReply::Result result;
        std::uint32_t status;
        std::string body;
        Json expected;
    };
    // Written out in full to pin the envelope's code, message and null data; the other rows may
    // then rely on the function that makes it.
    const Json unreadable502 = {{"code", 59999}, {"msg", "服务返回异常（HTTP 502）"}, {"data", nullptr}};
    // Rows with a zero byte give their length, 21 being 10 + 1 + 10, since the literal alone would
    // end at the zero and leave valid JSON. The literal with invalid bytes is split because
    // "\xfeb" would be read as one escape. Arrays nested 64 deep are read and 65 deep are refused.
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
        // One whole JSON text (RFC 8259) or nothing: what the page's JSON.parse would refuse is unreadable.
        {HttpReply::Result::Replied, 200, "\xEF\xBB\xBF{}", app::unreadable_reply_envelope(200)},
        {HttpReply::Result::Replied, 200, std::string("{}\0", 3), app::unreadable_reply_envelope(200)},
        {HttpReply::Result::Replied, 200, std::string("{\"code\":0}\0{\"code\":1}", 21),
         app::unreadable_reply_envelope(200)},
        {HttpReply::Result::Replied, 200, "{} x", app::unreadable_reply_envelope(200)},
        {HttpReply::Result::Replied, 200, "{}{}", app::unreadable_reply_envelope(200)},
        {HttpReply::Result::Replied, 200, "{\"a\":1,}", app::unreadable_reply_envelope(200)},
        {HttpReply::Result::Replied, 200, "{\"a\":1} // note", app::unreadable_reply_envelope(200)},
        {HttpReply::Result::Replied, 200, " \r\n\t{\"a\":[1,2.5,\"\\u0000\"]}\n ",
         Json{{"a", {1, 2.5, std::string(1, '\0')}}}},
        {HttpReply::Result::Replied, 200, std::string(64, '[') + std::string(64, ']'),
         Json::parse(std::string(64, '[') + std::string(64, ']'))},
        {HttpReply::Result::Replied, 200, std::string(65, '[') + std::string(65, ']'),
         app::unreadable_reply_envelope(200)},
    };
    for (const Case& c : table) {
        reply(c.result, c.status, c.body);
        app::ServiceReply r =
            app::exchange_with_service(transport, env, "POST", "/auth/refresh", std::nullopt, std::nullopt, 10000);
        EXPECT_EQ(r.value, c.expected) << c.body;
        // An unreadable reply keeps its HTTP status, so the HTML page sent with 502 still reports
        // 502.
        EXPECT_EQ(r.status, c.result == HttpReply::Result::Failed ? 0u : c.status) << c.body;
    }
    // Both envelopes use code 59999, so the "transport" key is what tells a lost connection from a
    // bad reply.
    EXPECT_FALSE(app::unreadable_reply_envelope(502).contains("transport"));
    EXPECT_EQ(app::transport_failure_envelope().dump(),
              R"({"code":59999,"data":null,"msg":"无法连接服务器，请检查网络后重试","transport":true})");
}

// What the page is handed reads back, under the strict reader, as the value it was made from, in
// valid UTF-8, whatever the value holds.
TEST(PageText, StrictJsonInValidUtf8) {
    const Json bars = Json::parse(
        R"({"code":0,"data":{"bars":[[20240102,10.5,11,9.75,10.25,123456789012]]},"quota":{"point_left":5}})");
    // The length 7 takes in the zero byte, the two control characters, the quote and the
    // backslash, all of which JSON must escape.
    const Json controls = {{"msg", std::string("a\0b\x01\x1f\"\\", 7)}, {"line", "\u2028\u2029"}};
    // The integers are the largest unsigned and the smallest signed 64-bit values; passing through
    // a double would change the first.
    const Json numbers = Json::parse("[1e308,-0.0,18446744073709551615,-9223372036854775808,0.1]");
    // The right side is what must be read back. It differs only in the last row, where each of the
    // two bad bytes turns into its own U+FFFD.
    const std::pair<Json, Json> table[] = {
        {bars, bars},
        {controls, controls},
        {numbers, numbers},
        {Json{{"broken", std::string("\xff\xc3", 2)}}, Json{{"broken", "\uFFFD\uFFFD"}}},  // bytes that are not UTF-8
    };
    for (const auto& [value, back] : table) {
        std::string text = app::page_text(value);
        EXPECT_TRUE(app::is_valid_utf8(text)) << text;
        // The depth limit is the one set for replies, so text made for the page stays within what
        // the reader accepts.
        std::expected<Json, app::JsonReadError> read = app::read_json(text, app::kMaxReplyDepth);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(*read, back) << text;
    }
}

// Each bad byte gets its own mark, not each bad sequence: a three-byte character cut after two
// bytes gives two, and an encoded surrogate gives three. Neighbouring valid text is untouched.
TEST(Utf8, ReplacementKeepsValidSequences) {
    EXPECT_EQ(app::replace_invalid_utf8("K线\xe7\xba"), "K线\uFFFD\uFFFD");
    EXPECT_EQ(app::replace_invalid_utf8("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong
    EXPECT_EQ(app::replace_invalid_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
    EXPECT_EQ(app::replace_invalid_utf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

}  // namespace
