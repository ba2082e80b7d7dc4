// What the command bodies and the shell need of the operating system, as small interfaces so
// that tests can drive a whole command with a fake or a temporary folder. Failures are values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/errors.hpp"

namespace tarsel::app {

class Environment {
public:
    virtual ~Environment() = default;
    // nullopt when the variable is not set.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Creates the folder with every missing parent; an existing folder is fine.
    [[nodiscard]] virtual std::optional<Error> create_directories(const std::string& path) = 0;
    // Creates or truncates the file and writes all bytes.
    [[nodiscard]] virtual std::optional<Error> write_file(const std::string& path,
                                                          std::span<const std::uint8_t> bytes) = 0;
    virtual bool exists(const std::string& path) const = 0;
};

// The operating system's conventions: where a user's configuration and downloads live, how a
// path is joined, and what the machine calls itself when it signs in. Every path is UTF-8.
class Conventions {
public:
    virtual ~Conventions() = default;
    // The per-user configuration folder the program's own folder goes under; nullopt when the
    // environment names none.
    virtual std::optional<std::string> config_root(const Environment& env) const = 0;
    // The user's folder that holds "Downloads"; nullopt when unset or not valid text.
    virtual std::optional<std::string> user_folder(const Environment& env) const = 0;
    // One separator between the parts, unless the left part already ends in one.
    virtual std::string join(std::string_view left, std::string_view right) const = 0;
    // What the device-code request says of this machine.
    virtual std::string_view platform_name() const = 0;
    virtual std::string device_name(const Environment& env) const = 0;
};

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Hands the address to the desktop's default handler without waiting for it.
    [[nodiscard]] virtual std::optional<Error> open(const std::string& url) = 0;
};

}  // namespace tarsel::app
