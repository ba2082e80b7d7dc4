/*
 * Answers where the user's files belong and what the machine is called, from environment variables
 * with fallbacks. Values that must be shown as text are checked for valid UTF-8 before use. The
 * host name comes through a replaceable function, asked for only when the environment gives no
 * usable name.
 */
#include "platform/posix/conventions.hpp"

#include <unistd.h>
#include <climits>

#include "app/text.hpp"

namespace tarsel::platform {
namespace {

std::optional<std::string> system_host_name() {
    // The zeroed buffer has one byte more than gethostname is given, so a name that fills it still
    // ends in a NUL.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
    return std::string(buffer);
}

}  // namespace

PosixConventions::PosixConventions(HostName host_name)
    : host_name_(host_name ? std::move(host_name) : HostName(system_host_name)) {}

std::optional<std::string> PosixConventions::config_root(const app::Environment& env) const {
    std::optional<std::string> xdg = env.get("XDG_CONFIG_HOME");
    // The blank test also rules out an empty string, so front() has a character to read.
    if (xdg && app::is_valid_utf8(*xdg) && !app::trim_unicode_space(*xdg).empty() && xdg->front() == '/') return xdg;
    std::optional<std::string> home = env.get("HOME");
    if (home && !home->empty()) return join(*home, ".config");
    return std::nullopt;
}

std::optional<std::string> PosixConventions::user_folder(const app::Environment& env) const {
    std::optional<std::string> home = env.get("HOME");
    if (!home || !app::is_valid_utf8(*home)) return std::nullopt;
    return home;
}

std::string PosixConventions::join(std::string_view left, std::string_view right) const {
    std::string out(left);
    // An empty left part also gets the separator: "" and "a" give "/a".
    if (out.empty() || out.back() != '/') out += '/';
    out += right;
    return out;
}

std::string PosixConventions::device_name(const app::Environment& env) const {
    if (std::optional<std::string> name = env.get("COMPUTERNAME"); name && app::is_valid_utf8(*name)) return *name;
    if (std::optional<std::string> host = host_name_(); host && !host->empty() && app::is_valid_utf8(*host))
        return *host;
    return "LINUX";
}

}  // namespace tarsel::platform
