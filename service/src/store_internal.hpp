// What the store's files share among themselves; not for the rest of the service.
#pragma once
#include <optional>
#include <string>

#include "store.hpp"

namespace tarsel::store_detail {

inline int64_t month_of(int64_t ymd) {
    return ymd / 100;
}

struct Quota {
    int64_t monthly, sub, period, grant, point, daily, used, day;
    // Monthly allowance and the daily count start afresh in a new month or day.
    void roll(int64_t today) {
        if (period != month_of(today)) {
            sub = monthly;
            period = month_of(today);
        }
        if (day != today) {
            used = 0;
            day = today;
        }
    }
    json to_json() const {
        return {{"subscription_left", sub},
                {"grant_left", grant},
                {"point_left", point},
                {"used_today", used},
                {"daily_limit", daily}};
    }
};

// The columns of an account's quota, in the order quota_at reads them.
inline constexpr const char* kQuotaColumns =
    "monthly_quota, sub_left, sub_period, grant_left, point_left, daily_limit, used_today, used_day";
// The quota as of today from a row holding kQuotaColumns from column `first` on.
Quota quota_at(const Row& r, int first);
// The account's quota as of today; `lock` is the row-lock clause when it will be written.
std::optional<Quota> load_quota(Conn& c, const std::string& account, const char* lock);
// What an access token found in the store answers: 0, or 40103 once it has expired.
int token_code(int64_t expires_ms);
// {user_no, nickname}, or null for an unknown account.
json user_json(Conn& c, const std::string& account);
// Ends a sign-in: the session is marked with `reason` (an earlier reason stays), its access
// tokens are deleted and its refresh tokens retired.
void revoke_session(Conn& c, const std::string& session_id, const char* reason);

}  // namespace tarsel::store_detail
