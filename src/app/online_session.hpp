// The five online commands over a real transport: sign-in status, device-code sign-in,
// sign-out and the authenticated data request with its token refresh.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/credential_store.hpp"
#include "app/online.hpp"
#include "app/service_call.hpp"
#include "app/token_cell.hpp"

namespace tarsel::app {

// 20 s for a full bar fetch (a path under "/bars/daily" without "probe"), else 10 s.
int receive_timeout_for(std::string_view path);

// The sign-in-required (40101) and sign-in-broken (50001) envelopes the host makes itself.
Json sign_in_required_envelope();
Json sign_in_broken_envelope();

struct OnlineParts {
    std::shared_ptr<Transport> transport;
    std::shared_ptr<const Environment> env;
    std::shared_ptr<const Conventions> conventions;
    std::shared_ptr<PrivateFiles> files;
    std::shared_ptr<CredentialProtector> protector;
    std::shared_ptr<RandomSource> random;
};

class OnlineSession final : public OnlineService {
public:
    explicit OnlineSession(OnlineParts parts);

    std::string auth_status() override;
    Outcome auth_begin() override;
    Outcome auth_poll(const AuthPollArgs& args) override;
    std::string auth_logout() override;
    std::string api_request(const ApiRequestArgs& args) override;
    void end_exchanges() override;

    // A token to send, or the JSON text to hand the page instead.
    struct TokenOrReply {
        std::optional<std::string> token;
        std::string reply;  // when there is no token
    };
    TokenOrReply obtain_access_token();

    const TokenCell& token_cell() const { return cell_; }

private:
    ServiceReply call(std::string_view method, std::string_view path, const std::optional<std::string>& body,
                      const std::optional<std::string>& token, int receive_timeout_ms);
    TokenOrReply refresh(std::uint64_t epoch);
    std::optional<Json> known_record();

    OnlineParts parts_;
    CredentialStore store_;
    TokenCell cell_;

    // One refresh at a time: with rotating refresh tokens two refreshes in parallel would present
    // the same token twice. A command that finds a refresh running waits for it and takes its result.
    struct Flight {
        bool done = false;
        TokenOrReply result;
    };
    std::mutex refresh_mutex_;
    std::condition_variable refresh_done_;
    std::shared_ptr<Flight> flight_;
    // Counts sign-ins and sign-outs, so that a refresh that finishes after one of them stores nothing.
    std::uint64_t epoch_ = 0;
    // The record of a rotation that could not be saved. It holds the one refresh token the service
    // still takes (the stored one is retired), so it serves the rest of the run and is saved again
    // at the next sign-in status and before the next refresh. Under refresh_mutex_, as is epoch_.
    std::optional<Json> unsaved_;

    // Set once, as the program closes; read before every exchange.
    std::atomic<bool> exchanges_ended_{false};
};

}  // namespace tarsel::app
