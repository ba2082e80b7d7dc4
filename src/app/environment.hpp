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

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Hands the address to the desktop's default handler without waiting for it.
    [[nodiscard]] virtual std::optional<Error> open(const std::string& url) = 0;
};

}  // namespace tarsel::app
