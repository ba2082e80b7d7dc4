// WinHTTP over TLS against the scripted server's https listener. tests/windows.sh makes a test
// authority, trusts it in the tests' own wine prefix, and has it sign a certificate for localhost.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h.
#include <wincrypt.h>

#include "app/service_call.hpp"
#include "platform_kit.hpp"
#include "scripted_server.hpp"

namespace {

using namespace tarsel;
using app::Json;
using test::route;

TEST(WinHttpTls, CertificateMustNameTheHostAndHttpsNeverFallsToHttp) {
    test::ScriptedServer server;
    ASSERT_NE(server.tls_port(), 0) << "the scripted server was started without a certificate";
    const std::string plain = "http://localhost:" + std::to_string(server.port()) + "/api/v1/probe";
    server.script({route("GET", "/api/v1/probe", {{{"json", {{"code", 0}, {"data", {{"count", 3}}}}}}}),
                   route("GET", "/api/v1/down", {{{"status", 302}, {"headers", {{"Location", plain}}}}})});
    test::FakeEnvironment env;
    std::shared_ptr<app::Transport> transport = test::make_transport();
    auto call = [&](const std::string& host, const char* path, std::optional<std::string> token = std::nullopt) {
        env.values["TARSEL_API_BASE"] = "https://" + host + ":" + std::to_string(server.tls_port()) + "/api/v1";
        return app::call_service(*transport, env, "GET", path, std::nullopt, token, 5000);
    };

    EXPECT_EQ(call("localhost", "/probe"), Json::parse(R"({"code":0,"data":{"count":3}})"));
    // The redirect itself is the (unreadable) reply; nothing goes over plain http.
    EXPECT_EQ(call("localhost", "/down", std::string("tok")), app::unreadable_reply_envelope(302));
    // The certificate names localhost only: the same server under another name is refused.
    EXPECT_EQ(call("127.0.0.1", "/probe"), app::transport_failure_envelope());
    EXPECT_EQ(server.requests().size(), 2u) << "the probe and the redirect, nothing over plain http";
}

}  // namespace
