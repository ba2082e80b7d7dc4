// Owner-only files: folders 0700, files 0600, replaced through a temporary file in the same
// folder (written, flushed to disk, renamed over the old one) so that a crash or a full disk
// leaves either the old file or the new one, never a truncated mix.
#pragma once

#include "app/credential_store.hpp"

namespace tarsel::platform {

class PrivateFilesPosix final : public app::PrivateFiles {
public:
    std::optional<std::string> make_private_dir(const std::string& path) override;
    std::optional<std::string> read(const std::string& path) override;
    std::optional<std::string> replace(const std::string& path, std::string_view bytes) override;
    void remove(const std::string& path) override;
};

// The system's error text for an errno value, in the words the host uses for the user.
std::string errno_text(int error_number);

}  // namespace tarsel::platform
