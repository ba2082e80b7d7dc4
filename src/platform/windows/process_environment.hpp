#pragma once

#include "app/environment.hpp"

namespace tarsel::platform {

// The process environment through GetEnvironmentVariableW, values as UTF-8.
class WindowsEnvironment final : public app::Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace tarsel::platform
