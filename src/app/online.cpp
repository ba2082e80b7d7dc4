#include "app/online.hpp"

namespace tarsel::app {

Json transport_failure_envelope() {
    return Json{{"code", 59999}, {"msg", "无法连接服务器，请检查网络后重试"}, {"data", nullptr}, {"transport", true}};
}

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
