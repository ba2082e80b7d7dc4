// Files through the wide Windows API, paths given as UTF-8.
#pragma once

#include <optional>
#include <string>

#include "app/credential_store.hpp"
#include "app/environment.hpp"

namespace tarsel::platform {

// Creates the folder with every missing parent; the Windows error code on failure.
std::optional<unsigned long> make_directories(const std::string& path);

// Exports: written directly (created or truncated), without temporary files.
class LocalFiles final : public app::FileSystem {
public:
    std::optional<app::Error> create_directories(const std::string& path) override;
    std::optional<app::Error> write_file(const std::string& path, std::span<const std::uint8_t> bytes) override;
    bool exists(const std::string& path) const override;
};

// The credential and device files in the user's roaming folder, whose access the profile already
// limits to the user. Replaced through a temporary file in the same folder, flushed and moved over
// the old one with MoveFileExW, so that a crash or a full disk leaves the old file or the new one.
class PrivateFilesWindows final : public app::PrivateFiles {
public:
    std::optional<std::string> make_private_dir(const std::string& path) override;
    std::optional<std::string> read(const std::string& path) override;
    std::optional<std::string> replace(const std::string& path, std::string_view bytes) override;
    void remove(const std::string& path) override;  // a read-only file included
};

}  // namespace tarsel::platform
