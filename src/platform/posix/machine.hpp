// The kernel's random source and the machine's name.
#pragma once

#include "app/credential_store.hpp"
#include "app/online_session.hpp"

namespace tarsel::platform {

class KernelRandom final : public app::RandomSource {
public:
    bool fill(std::span<std::uint8_t> out) override;
};

class HostInfo final : public app::DeviceInfo {
public:
    std::optional<std::string> host_name() const override;
};

}  // namespace tarsel::platform
