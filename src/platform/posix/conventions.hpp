// Linux's places for the user's files: XDG_CONFIG_HOME or ~/.config, exports under $HOME, "/"
// between parts, and the host name for the machine.
#pragma once

#include <functional>

#include "app/environment.hpp"

namespace tarsel::platform {

class PosixConventions final : public app::Conventions {
public:
    using HostName = std::function<std::optional<std::string>()>;
    // The machine's name comes from gethostname unless a test gives its own.
    explicit PosixConventions(HostName host_name = {});

    // XDG_CONFIG_HOME when it is valid text, absolute and not blank; else $HOME/.config when HOME is set
    // and not empty.
    std::optional<std::string> config_root(const app::Environment& env) const override;
    // HOME as it stands (neither trimmed nor tested for being empty) when it is valid UTF-8.
    std::optional<std::string> user_folder(const app::Environment& env) const override;
    std::string join(std::string_view left, std::string_view right) const override;
    std::string_view platform_name() const override { return "linux"; }
    // COMPUTERNAME when set to valid text (even empty), else the host name, else "LINUX".
    std::string device_name(const app::Environment& env) const override;

private:
    HostName host_name_;
};

}  // namespace tarsel::platform
