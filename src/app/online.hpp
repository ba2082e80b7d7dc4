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
    // The program is closing: from now on no exchange begins (each fails as the service being out of
    // reach would), so that a command under way ends within the time-outs of the exchange it is in.
    virtual void end_exchanges() {}
};

}  // namespace tarsel::app
