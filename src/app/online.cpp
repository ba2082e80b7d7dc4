/*
 * Answers the service commands locally, with no exchange: status shows nobody signed in, and
 * sign-in and data requests return the transport failure envelope as an ordinary value, not as an
 * Outcome error.
 */
#include "app/online.hpp"

namespace tarsel::app {

std::string UnreachableService::auth_status() {
    return Json{{"has_cred", false}, {"device_id", ""}, {"user_no", ""}, {"nickname", ""}}.dump();
}

Outcome UnreachableService::auth_begin() {
    return Outcome::value(transport_failure_envelope().dump());
}

Outcome UnreachableService::auth_poll(const AuthPollArgs&) {
    return Outcome::value(transport_failure_envelope().dump());
}

std::string UnreachableService::auth_logout() {
    return "{}";
}

std::string UnreachableService::api_request(const ApiRequestArgs&) {
    return transport_failure_envelope().dump();
}

}  // namespace tarsel::app
