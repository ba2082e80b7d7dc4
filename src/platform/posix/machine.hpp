// The kernel's random source.
#pragma once

#include "app/credential_store.hpp"

namespace tarsel::platform {

class KernelRandom final : public app::RandomSource {
public:
    bool fill(std::span<std::uint8_t> out) override;
};

}  // namespace tarsel::platform
