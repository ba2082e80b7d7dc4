#pragma once

#include "app/credential_store.hpp"

namespace tarsel::platform {

// The system's random source, RtlGenRandom (exported as SystemFunction036).
class SystemRandom final : public app::RandomSource {
public:
    bool fill(std::span<std::uint8_t> out) override;
};

}  // namespace tarsel::platform
