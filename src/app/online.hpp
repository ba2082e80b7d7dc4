// The five commands that talk to the data service.
#pragma once

#include <string>

#include "app/args.hpp"
#include "app/outcome.hpp"
#include "app/service_call.hpp"

namespace tarsel::app {

class OnlineService {
public:
    virtual ~OnlineService() = default;
    virtual std::string auth_status() = 0;  // JSON text; never fails
    virtual Outcome auth_begin() = 0;       // JSON text, or an error text
    virtual Outcome auth_poll(const AuthPollArgs& args) = 0;
    virtual std::string auth_logout() = 0;                            // always "{}"
    virtual std::string api_request(const ApiRequestArgs& args) = 0;  // JSON text; never fails
};

// This build has no route to the data service: every exchange fails as it does when the
// service cannot be reached, and no sign-in is ever stored.
class UnreachableService final : public OnlineService {
public:
    std::string auth_status() override;
    Outcome auth_begin() override;
    Outcome auth_poll(const AuthPollArgs& args) override;
    std::string auth_logout() override;
    std::string api_request(const ApiRequestArgs& args) override;
};

}  // namespace tarsel::app
