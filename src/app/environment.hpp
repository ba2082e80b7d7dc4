// What the command bodies need of the operating system, as small interfaces so that tests
// can drive a whole command with a fake or a temporary folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
    // Returns the system's error text on failure.
    virtual std::optional<std::string> create_directories(const std::string& path) = 0;
    // Creates or truncates the file and writes all bytes. Returns the error text on failure.
    virtual std::optional<std::string> write_file(const std::string& path, std::span<const std::uint8_t> bytes) = 0;
    virtual bool exists(const std::string& path) const = 0;
};

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Hands the address to the desktop's default handler without waiting for it.
    virtual std::optional<std::string> open(const std::string& url) = 0;
};

}  // namespace tarsel::app
