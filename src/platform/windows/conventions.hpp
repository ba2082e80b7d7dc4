// Windows' places for the user's files: the roaming application-data folder, exports under the
// user profile, "\" between parts, and the computer's name.
#pragma once

#include "app/environment.hpp"

namespace tarsel::platform {

class WindowsConventions final : public app::Conventions {
public:
    // APPDATA when it is valid text and not blank (as it stands); else USERPROFILE (valid text,
    // empty or not) joined with AppData\Roaming; else none.
    std::optional<std::string> config_root(const app::Environment& env) const override;
    // USERPROFILE as it stands when it is valid text.
    std::optional<std::string> user_folder(const app::Environment& env) const override;
    // "\" between the parts unless the left one ends in "\" or "/".
    std::string join(std::string_view left, std::string_view right) const override;
    std::string_view platform_name() const override { return "windows"; }
    // COMPUTERNAME when set to valid text (even empty), else "WINDOWS".
    std::string device_name(const app::Environment& env) const override;
};

}  // namespace tarsel::platform
