/*
 * Declares the file services for ordinary, non-private files, where an empty optional means
 * success and a write replaces whatever the file held.
 */
#pragma once

#include "app/environment.hpp"

namespace tarsel::platform {

// Files written directly, without temporary files.
class LocalFiles final : public app::FileSystem {
public:
    std::optional<app::Error> create_directories(const std::string& path) override;
    std::optional<app::Error> write_file(const std::string& path, std::span<const std::uint8_t> bytes) override;
    bool exists(const std::string& path) const override;
};

}  // namespace tarsel::platform
