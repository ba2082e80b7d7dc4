#include "app/online_session.hpp"

#include "app/text.hpp"
#include "contract.hpp"

namespace tarsel::app {
namespace {

constexpr int kAuthTimeoutMs = 10000;
constexpr int kLogoutTimeoutMs = 8000;

// Gives a shared null for a missing key or a non-object, so lookups can be chained without checks.
// The result otherwise refers into the given value, which must outlive it.
const Json& member_or_null(const Json& value, std::string_view key) {
    static const Json kNull;
    if (!value.is_object()) return kNull;
    auto it = value.find(key);
    return it == value.end() ? kNull : *it;
}

}  // namespace

int receive_timeout_for(std::string_view path) {
    bool full_fetch = path.starts_with("/bars/daily") && path.find("probe") == std::string_view::npos;
    return full_fetch ? 20000 : 10000;
}

Json sign_in_required_envelope() {
    return Json{{"code", 40101}, {"msg", "请先登录后再取数"}, {"data", nullptr}, {"reauth", true}};
}

Json sign_in_broken_envelope() {
    return Json{{"code", 50001}, {"msg", "登录状态异常，请重新登录"}, {"data", nullptr}, {"reauth", true}};
}

// The store is built from parts_, since the parameter has been moved from by then. This needs
// parts_ declared before store_, and each part used here must be non-null.
OnlineSession::OnlineSession(OnlineParts parts)
    : parts_(std::move(parts)),
      store_(*parts_.env, *parts_.conventions, *parts_.files, *parts_.protector, *parts_.random) {}

ServiceReply OnlineSession::call(std::string_view method, std::string_view path, const std::optional<std::string>& body,
                                 const std::optional<std::string>& token, int receive_timeout_ms) {
    if (exchanges_ended_) return {transport_failure_envelope(), 0};
    return exchange_with_service(*parts_.transport, *parts_.env, method, path, body, token, receive_timeout_ms);
}

void OnlineSession::end_exchanges() {
    exchanges_ended_ = true;
    parts_.transport->abandon();
}

std::optional<Json> OnlineSession::known_record() {
    {
        std::lock_guard lock(refresh_mutex_);
        if (unsaved_) {
            if (store_.save_credentials(*unsaved_)) return unsaved_;
            unsaved_.reset();
        }
    }
    return store_.load_credentials();
}

std::string OnlineSession::auth_status() {
    std::expected<std::string, std::string> device_id = store_.ensure_device_id();
    std::optional<Json> record = known_record();
    Json status{{"has_cred", record.has_value()},
                {"device_id", device_id ? *device_id : std::string()},
                {"user_no", record ? text_member(*record, "user_no") : std::string()},
                {"nickname", record ? text_member(*record, "nickname") : std::string()}};
    return page_text(status);
}

Outcome OnlineSession::auth_begin() {
    std::expected<std::string, std::string> device_id = store_.ensure_device_id();
    if (!device_id) return Outcome::error(std::move(device_id.error()));
    Json body{{"client_id", contract::kClientId},
              {"device_id", *device_id},
              {"device_name", parts_.conventions->device_name(*parts_.env)},
              {"platform", parts_.conventions->platform_name()}};
    return Outcome::value(
        page_text(call("POST", "/auth/device/code", page_text(body), std::nullopt, kAuthTimeoutMs).value));
}

Outcome OnlineSession::auth_poll(const AuthPollArgs& args) {
    Json body{{"device_code", args.deviceCode}, {"device_id", args.deviceId}};
    ServiceReply exchanged = call("POST", "/auth/device/token", page_text(body), std::nullopt, kAuthTimeoutMs);
    Json& reply = exchanged.value;

    const Json& data = member_or_null(reply, "data");
    const Json& status = member_or_null(data, "status");
    if (reply_code(reply) != 0 || !status.is_string() || status.get_ref<const std::string&>() != "authorized")
        return Outcome::value(page_text(reply));

    // Tokens go into header lines later: one the service would never issue makes the reply unreadable.
    std::string access_token = text_member(data, "access_token");
    std::string refresh_token = text_member(data, "refresh_token");
    if (!is_header_safe_token(access_token) || !is_header_safe_token(refresh_token))
        return Outcome::value(page_text(unreadable_reply_envelope(exchanged.status)));

    const Json& user = member_or_null(data, "user");
    Json record = credential_record(std::move(refresh_token), args.deviceId, text_member(user, "user_no"),
                                    text_member(user, "nickname"));
    {
        // A new sign-in: a refresh still running for the previous one must not overwrite it.
        std::lock_guard lock(refresh_mutex_);
        ++epoch_;
        unsaved_.reset();
        cell_.set(std::move(access_token));
        if (std::optional<std::string> error = store_.save_credentials(record))
            return Outcome::error(std::move(*error));
    }
    Json& reply_data = reply["data"];
    reply_data.erase("access_token");
    reply_data.erase("refresh_token");
    return Outcome::value(page_text(reply));
}

std::string OnlineSession::auth_logout() {
    if (std::optional<std::string> token = cell_.get())
        call("POST", "/auth/logout", std::string("{}"), token, kLogoutTimeoutMs);  // the reply does not matter
    std::lock_guard lock(refresh_mutex_);
    ++epoch_;
    unsaved_.reset();
    cell_.clear();
    store_.delete_credentials();
    return "{}";
}

std::string OnlineSession::api_request(const ApiRequestArgs& args) {
    // Replies go to the page with every member the service wrote (quota included), as strict JSON.
    auto exchange = [&](const std::optional<std::string>& token) {
        return call(args.method, args.path, args.body, token, receive_timeout_for(args.path)).value;
    };
    if (!args.needAuth) return page_text(exchange(std::nullopt));

    TokenOrReply first = obtain_access_token();
    if (!first.token) return first.reply;
    Json reply = exchange(first.token);
    if (!contract::has(reply_code(reply), contract::kRefresh)) return page_text(reply);

    cell_.clear_if(*first.token);
    TokenOrReply second = obtain_access_token();
    if (!second.token) return second.reply;
    return page_text(exchange(second.token));
}

OnlineSession::TokenOrReply OnlineSession::obtain_access_token() {
    if (std::optional<std::string> token = cell_.get()) return {std::move(token), {}};

    std::unique_lock lock(refresh_mutex_);
    // Looks again under the lock: another thread may have finished its refresh since the first
    // look, and a second refresh would then be needless.
    if (std::optional<std::string> token = cell_.get()) return {std::move(token), {}};
    if (flight_) {
        // The waiter keeps its own pointer, because the owner resets flight_ before the waiter
        // wakes. Waiting on this flight's flag also keeps a later flight from being mistaken for
        // it.
        std::shared_ptr<Flight> running = flight_;
        refresh_done_.wait(lock, [&] { return running->done; });
        return running->result;
    }
    auto flight = std::make_shared<Flight>();
    flight_ = flight;
    // Read under the lock, before the stored record is loaded, so any later sign-in or sign-out
    // shows as a difference. The lock must then be released, since refresh takes the same
    // non-recursive mutex.
    std::uint64_t epoch = epoch_;
    lock.unlock();

    TokenOrReply result = refresh(epoch);

    lock.lock();
    flight->result = result;
    flight->done = true;
    flight_.reset();
    refresh_done_.notify_all();
    return result;
}

OnlineSession::TokenOrReply OnlineSession::refresh(std::uint64_t epoch) {
    std::optional<Json> record = known_record();
    if (!record) return {std::nullopt, page_text(sign_in_required_envelope())};

    std::string refresh_token = text_member(*record, "refresh_token");
    std::string device_id = text_member(*record, "device_id");
    // A token that is not header-safe was never the service's: the record is as good as incomplete.
    if (!is_header_safe_token(refresh_token) || device_id.empty()) {
        std::lock_guard lock(refresh_mutex_);
        if (epoch == epoch_) {
            unsaved_.reset();
            store_.delete_credentials();
        }
        return {std::nullopt, page_text(sign_in_required_envelope())};
    }

    Json body{{"refresh_token", refresh_token}, {"device_id", device_id}};
    ServiceReply exchanged = call("POST", "/auth/refresh", page_text(body), std::nullopt, kAuthTimeoutMs);
    const Json& reply = exchanged.value;

    if (std::int64_t code = reply_code(reply); code != 0) {
        if (contract::has(code, contract::kDiscard)) {
            std::lock_guard lock(refresh_mutex_);
            if (epoch == epoch_) {
                ++epoch_;
                unsaved_.reset();
                cell_.clear();
                store_.delete_credentials();
            }
        }
        return {std::nullopt, page_text(reply)};
    }

    const Json& data = member_or_null(reply, "data");
    std::string access_token = text_member(data, "access_token");
    if (access_token.empty()) return {std::nullopt, page_text(sign_in_broken_envelope())};
    // Neither token of a reply holding one the service would never issue is kept: the stored sign-in
    // stays as it was, as after any other unreadable reply.
    std::string next_refresh_token = text_member(data, "refresh_token");
    if (!is_header_safe_token(access_token) || !is_header_safe_token(next_refresh_token))
        return {std::nullopt, page_text(unreadable_reply_envelope(exchanged.status))};

    std::lock_guard lock(refresh_mutex_);
    if (epoch == epoch_) {
        cell_.set(access_token);
        Json updated = *record;
        if (!updated.is_object()) updated = Json::object();
        updated["refresh_token"] = std::move(next_refresh_token);
        // The service has retired the stored token: one that cannot be saved now is kept until it is.
        if (store_.save_credentials(updated))
            unsaved_ = std::move(updated);
        else
            unsaved_.reset();
    }
    return {std::move(access_token), {}};
}

}  // namespace tarsel::app
