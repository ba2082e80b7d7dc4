// The libcurl transport over TLS: only the authority it is given is trusted, the host name is
// checked, and a redirect from https to http is not followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/service_call.hpp"
#include "platform/posix/curl_transport.hpp"
#include "platform_kit.hpp"
#include "scripted_server.hpp"

namespace {

using namespace tarsel;
using app::Json;
using test::route;

// Certificates made for this run: an authority only these tests trust, and a server certificate
// it signed for 127.0.0.1.
class TlsFiles {
public:
    TlsFiles() {
        auto at = [&](const char* name) { return (dir_.path() / name).string(); };
        std::ofstream(at("ext.cnf")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                        "extendedKeyUsage=serverAuth\n";
        const std::string d = dir_.path().string();
        const std::string commands =
            "cd '" + d + "' && " +
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj '/CN=Tarsel Test Authority' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
            "-out server.csr -subj /CN=127.0.0.1 && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf";
        ok_ = std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) == 0;
    }
    bool ok() const { return ok_; }
    std::string ca() const { return (dir_.path() / "ca.pem").string(); }
    std::string cert() const { return (dir_.path() / "server.pem").string(); }
    std::string key() const { return (dir_.path() / "server.key").string(); }

private:
    test::TempDir dir_;
    bool ok_ = false;
};

TEST(TransportTls, OnlyTheGivenAuthorityIsTrusted) {
    test::clear_proxies();
    TlsFiles tls;
    ASSERT_TRUE(tls.ok()) << "openssl could not make the test certificates";
    test::ScriptedServer server(tls.cert(), tls.key());
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/probe";
    server.script({route("GET", "/api/v1/probe", {{{"json", {{"code", 0}, {"data", {{"count", 3}}}}}}}),
                   route("GET", "/api/v1/down", {{{"status", 302}, {"headers", {{"Location", plain}}}}})});
    test::FakeEnvironment env;
    auto call = [&](app::Transport& transport, const std::string& host) {
        env.values["TARSEL_API_BASE"] = "https://" + host + ":" + std::to_string(server.tls_port()) + "/api/v1";
        return app::call_service(transport, env, "GET", "/probe", std::nullopt, std::nullopt, 5000);
    };

    platform::CurlTransport trusting({.ca_file = tls.ca()});
    EXPECT_EQ(call(trusting, "127.0.0.1"), Json::parse(R"({"code":0,"data":{"count":3}})"));
    // A redirect from https to plain http is not followed: the redirect itself is the (unreadable) reply.
    EXPECT_EQ(app::call_service(trusting, env, "GET", "/down", std::nullopt, std::string("tok"), 5000),
              app::unreadable_reply_envelope(302));
    // The certificate names 127.0.0.1 only: the same server under another name fails the host check.
    EXPECT_EQ(call(trusting, "localhost"), app::transport_failure_envelope());
    // Against the system's store the test authority is unknown.
    platform::CurlTransport system_store;
    EXPECT_EQ(call(system_store, "127.0.0.1"), app::transport_failure_envelope());
    EXPECT_EQ(server.requests().size(), 2u) << "the probe and the redirect, nothing over plain http";
}

}  // namespace
