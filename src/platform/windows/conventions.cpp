/*
 * Works out Windows folders and the computer's name from environment variables. Each lookup goes
 * through valid_variable, so text that is not valid UTF-8 is treated just like an unset variable
 * and the next fallback applies.
 */
#include "platform/windows/conventions.hpp"

#include "app/text.hpp"

namespace tarsel::platform {
namespace {

std::optional<std::string> valid_variable(const app::Environment& env, std::string_view name) {
    std::optional<std::string> value = env.get(name);
    if (!value || !app::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> WindowsConventions::config_root(const app::Environment& env) const {
    // Blankness is tested on a trimmed copy, but the value is returned untrimmed. If APPDATA is
    // only spaces, a USERPROFILE of C:\Users\me gives C:\Users\me\AppData\Roaming.
    if (std::optional<std::string> appdata = valid_variable(env, "APPDATA");
        appdata && !app::trim_unicode_space(*appdata).empty())
        return appdata;
    if (std::optional<std::string> profile = valid_variable(env, "USERPROFILE"))
        return join(join(*profile, "AppData"), "Roaming");
    return std::nullopt;
}

std::optional<std::string> WindowsConventions::user_folder(const app::Environment& env) const {
    return valid_variable(env, "USERPROFILE");
}

std::string WindowsConventions::join(std::string_view left, std::string_view right) const {
    std::string out(left);
    // An empty left part also gets the separator, so joining "" and "x" gives "\x".
    if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
    out += right;
    return out;
}

std::string WindowsConventions::device_name(const app::Environment& env) const {
    if (std::optional<std::string> name = valid_variable(env, "COMPUTERNAME")) return *name;
    return "WINDOWS";
}

}  // namespace tarsel::platform
