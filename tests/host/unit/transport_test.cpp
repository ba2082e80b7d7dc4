// The platform's transport (libcurl, WinHTTP) against the scripted loopback server: what goes on
// the wire, what comes back, and how broken or silent servers end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/service_call.hpp"
#include "contract.hpp"
#include "platform_kit.hpp"
#include "scripted_server.hpp"

namespace {

using namespace tarsel;
using app::Json;
using test::route;
using Clock = std::chrono::steady_clock;

// The request's header names, without the ones each HTTP client adds in its own place and order
// (Host, User-Agent, Content-Length, Connection): what is left is our header block, in its order.
std::vector<std::string> header_names(const Json& request) {
    // Names keep the order and spelling in which they arrived, so comparing the list checks both.
    std::vector<std::string> names;
    for (const Json& h : request.at("headers")) {
        std::string name = h[0].get<std::string>();
        if (name != "Host" && name != "User-Agent" && name != "Content-Length" && name != "Connection")
            names.push_back(name);
    }
    return names;
}

std::string header(const Json& request, std::string_view name) {
    for (const Json& h : request.at("headers"))
        if (h[0].get<std::string>() == name) return h[1].get<std::string>();
    return "<none>";
}

// Each test has its own server, environment and transport, so scripts and request logs do not
// carry over from one test to the next.
class Transport : public ::testing::Test {
protected:
    // Runs once, before the first fixture and its transport are built, so that no transport is
    // made while a proxy is still set.
    static void SetUpTestSuite() { test::clear_proxies(); }

    test::ScriptedServer server;
    test::FakeEnvironment env;
    std::shared_ptr<app::Transport> transport = test::make_transport();

    // The base can be set only now, when the server member exists and knows its port.
    void SetUp() override { env.values["TARSEL_API_BASE"] = server.base(); }

    // Paths are relative to the server's base: "/e500" here is the route "/api/v1/e500" in a
    // script.
    Json call(const char* method, const char* path, std::optional<std::string> body = std::nullopt,
              std::optional<std::string> token = std::nullopt, int receive_ms = 10000) {
        return app::call_service(*transport, env, method, path, body, token, receive_ms);
    }
};

// The three calls cover neither body nor token, both of them, and a POST with neither. The log
// keeps them in the order they were made.
TEST_F(Transport, HeaderBlockOnTheWire) {
    // Routes are matched without the query: the first call adds "?ts_code=600000.SH", which then
    // shows up only in the logged target.
    server.script({route("GET", "/api/v1/bars/daily/probe", {{{"json", {{"code", 0}}}}}),
                   route("POST", "/api/v1/auth/logout", {{{"json", {{"code", 0}}}}})});
    EXPECT_EQ(call("GET", "/bars/daily/probe?ts_code=600000.SH"), Json({{"code", 0}}));
    // The two Chinese characters take three bytes each, so the body is 10 characters but 14 bytes,
    // and a Content-Length counted in characters would be caught.
    const std::string body = R"({"名":"K线"})";
    EXPECT_EQ(call("POST", "/auth/logout", body, std::string("tok-1")), Json({{"code", 0}}));
    EXPECT_EQ(call("POST", "/auth/logout"), Json({{"code", 0}}));

    Json log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["target"], "/api/v1/bars/daily/probe?ts_code=600000.SH");
    EXPECT_EQ(header_names(log[0]), (std::vector<std::string>{"Accept", "X-Client-Version"}));
    EXPECT_EQ(header(log[0], "User-Agent"), "TarselVadavPattern/" + std::string(contract::kVersion));
    EXPECT_EQ(header(log[0], "Accept"), "application/json");
    EXPECT_EQ(header(log[0], "X-Client-Version"), "desktop/" + std::string(contract::kVersion));
    EXPECT_EQ(header(log[0], "Host"), "127.0.0.1:" + std::to_string(server.port()));

    EXPECT_EQ(header_names(log[1]),
              (std::vector<std::string>{"Accept", "X-Client-Version", "Content-Type", "Authorization"}));
    EXPECT_EQ(header(log[1], "Content-Type"), "application/json");
    EXPECT_EQ(header(log[1], "Authorization"), "Bearer tok-1");
    EXPECT_EQ(header(log[1], "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(log[1]["body"], body);

    // A POST without a body carries no Content-Type and an empty body.
    EXPECT_EQ(log[2]["method"], "POST");
    EXPECT_EQ(header(log[2], "Content-Type"), "<none>");
    EXPECT_EQ(header(log[2], "Authorization"), "<none>");
    EXPECT_EQ(log[2]["body"], "");
}

// Once a status has arrived, a bad body is reported as an unreadable reply with that status and
// not as a lost connection. This includes "/cut", where the server closes after 100 bytes of a
// body of more than 5000.
TEST_F(Transport, StatusAndBodyKinds) {
    const Json service_error = {{"code", 50001}, {"msg", "服务内部错误"}, {"data", nullptr}};
    // Base64 carries bytes that a JSON script cannot hold as text. The eight characters of "/junk"
    // stand for six bytes, hence the division by 6 to reach about 10 MB, well below the size cap,
    // so its content is what gets refused.
    server.script({
        route("GET", "/api/v1/e500", {{{"status", 500}, {"json", service_error}}}),
        route("GET", "/api/v1/e502",
              {{{"status", 502},
                {"body", "<html><body>Bad Gateway</body></html>"},
                {"headers", {{"Content-Type", "text/html"}}}}}),
        route("GET", "/api/v1/e204", {{{"status", 204}}}),
        route("GET", "/api/v1/cut",
              {{{"json", {{"code", 0}, {"data", {{"bars", std::string(5000, 'x')}}}}}, {"closeAfter", 100}}}),
        route("GET", "/api/v1/junk",
              {{{"body", "AWp1bmv/"}, {"bodyEncoding", "base64"}, {"repeat", 10 * 1024 * 1024 / 6}}}),
        route("GET", "/api/v1/bytes", {{{"body", "eyJtc2ciOiJh/2IifQ=="}, {"bodyEncoding", "base64"}}}),
    });
    EXPECT_EQ(call("GET", "/e500"), service_error);
    EXPECT_EQ(call("GET", "/e502"), app::unreadable_reply_envelope(502));
    EXPECT_EQ(call("GET", "/e204"), app::unreadable_reply_envelope(204));
    EXPECT_EQ(call("GET", "/cut"), app::unreadable_reply_envelope(200));
    EXPECT_EQ(call("GET", "/junk"), app::unreadable_reply_envelope(200));
    EXPECT_EQ(call("GET", "/bytes"), Json({{"msg", "a\uFFFDb"}}));  // invalid UTF-8 replaced
}

TEST_F(Transport, OversizedBodyIsUnreadable) {
    // Past the default cap of 64 MB: one valid JSON text that is simply too long.
    const std::size_t chunk = 1 << 20;
    // 65 chunks of 1 MB go just past the cap. The status line came through before the limit was
    // hit, so the envelope can still name 200.
    server.script({route("GET", "/api/v1/huge", {{{"body", " "}, {"repeat", 65 * chunk}}})});
    EXPECT_EQ(call("GET", "/huge"), app::unreadable_reply_envelope(200));

    // A smaller limit given in the request is kept exactly.
    server.script({route("GET", "/api/v1/big", {{{"body", std::string(1000, ' ') + "{}"}}})});
    // The request goes straight to the transport, because call_service would turn TooLarge into an
    // envelope and hide which result came back.
    app::HttpRequest request;
    request.method = "GET";
    request.url = {false, "127.0.0.1", static_cast<std::uint16_t>(server.port()), "/api/v1/big"};
    request.header_block = "Accept: application/json\r\n";
    request.max_body_bytes = 1001;
    EXPECT_EQ(transport->exchange(request).result, app::HttpReply::Result::TooLarge);
    request.max_body_bytes = 1002;
    app::HttpReply fits = transport->exchange(request);
    EXPECT_EQ(fits.result, app::HttpReply::Result::Replied);
    EXPECT_EQ(fits.status, 200u);
}

// "/silent" sends nothing, so there is no status and the call is a transport failure. "/half"
// sends its headers and then stops, so status 200 is known and the reply is unreadable.
TEST_F(Transport, StalledRepliesEndWithinTheReceiveTimeout) {
    server.script({route("GET", "/api/v1/silent", {{{"stall", true}}}),
                   route("GET", "/api/v1/half", {{{"json", {{"code", 0}}}, {"stallAfterHeaders", true}}})});
    for (auto [path, expected] : {std::pair{"/silent", app::transport_failure_envelope()},
                                  std::pair{"/half", app::unreadable_reply_envelope(200)}}) {
        auto start = Clock::now();
        EXPECT_EQ(call("GET", path, std::nullopt, std::nullopt, 700), expected) << path;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The lower bound proves that the call waited for its 700 ms instead of failing at once;
        // the 50 ms of slack allows for coarse timers.
        EXPECT_GE(ms, 650) << path;
        EXPECT_LT(ms, 2500) << path;  // the stall does not outlive the timeout (with room for a loaded machine)
    }
    server.clear();
}

TEST_F(Transport, RefusedConnectionIsATransportFailure) {
    // Replaces the base from SetUp; the fixture's own server runs on but gets no request.
    env.values["TARSEL_API_BASE"] = test::refused_base();
    EXPECT_EQ(call("GET", "/x"), app::transport_failure_envelope());
}

TEST_F(Transport, RedirectsKeepTheTokenOnItsHost) {
    const std::string other = "http://localhost:" + std::to_string(server.port()) + "/api/v1/there";
    const std::string same = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/there";
    server.script({route("GET", "/api/v1/away", {{{"status", 302}, {"headers", {{"Location", other}}}}}),
                   route("GET", "/api/v1/near", {{{"status", 302}, {"headers", {{"Location", same}}}}}),
                   route("GET", "/api/v1/there", {{{"json", {{"code", 0}}}}})});
    EXPECT_EQ(call("GET", "/away", std::nullopt, std::string("secret-token")), Json({{"code", 0}}));
    EXPECT_EQ(call("GET", "/near", std::nullopt, std::string("secret-token")), Json({{"code", 0}}));
    Json log = server.requests();
    // Each call makes two requests: entries 0 and 2 are the originals, 1 and 3 the followed
    // redirects.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(header(log[1], "Host"), "localhost:" + std::to_string(server.port()));
    // The token is dropped when the host changes, while the redirect itself is still followed and
    // its reply returned.
    EXPECT_EQ(header(log[1], "Authorization"), "<none>");
    EXPECT_EQ(header(log[3], "Authorization"), "Bearer secret-token");
}

}  // namespace
