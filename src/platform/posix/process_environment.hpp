/*
 * Declares the environment lookup that reads the process's own variables.
 */
#pragma once

#include "app/environment.hpp"

namespace tarsel::platform {

class ProcessEnvironment final : public app::Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace tarsel::platform
