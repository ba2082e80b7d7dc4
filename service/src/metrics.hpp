// What the service has done since it started, in the Prometheus text format: requests by route and
// reply code, their handling time, open connections, store errors by kind, charges and sign-ins.
// Counted in memory per instance; a fleet's figures are the sum over its instances.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace tarsel {

class Metrics {
public:
    // `route` is one of the service's own paths or "other", so that no client can add series.
    void request(const std::string& route, int status, const std::string& code, double seconds);
    void store_error(const char* kind);
    void charge();
    void sign_in();
    std::string text(int64_t open_connections) const;

    // Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 12> kBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                     0.05,   0.1,   0.25,   0.5,   1,    5};

private:
    struct Latency {
        std::array<uint64_t, kBuckets.size()> le{};  // per bucket, not yet cumulative
        uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex m_;
    std::map<std::tuple<std::string, int, std::string>, uint64_t> requests_;  // route, status, code
    std::map<std::string, Latency> latency_;                                  // route
    std::map<std::string, uint64_t> store_errors_;                            // kind
    uint64_t charges_ = 0, sign_ins_ = 0;
};

}  // namespace tarsel
