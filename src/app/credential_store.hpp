// The signed-in user's credential record and the installation's device identifier, kept in
// two files of the user's configuration folder.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/environment.hpp"

namespace tarsel::app {

using Json = nlohmann::json;

inline constexpr std::string_view kConfigFolderName = "TarselVadavPattern";
inline constexpr std::string_view kNoConfigDirText = "无法定位用户配置目录";
inline constexpr std::string_view kRandomFailedText = "随机数生成失败";

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills the buffer from the system's random source; false when it fails.
    virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// Files that only their owner may read (on POSIX folders 0700 and files 0600; on Windows the
// user's own profile), every write atomic.
class PrivateFiles {
public:
    virtual ~PrivateFiles() = default;
    // Creates the folder with every missing parent and keeps the folder itself at mode 0700.
    virtual std::optional<std::string> make_private_dir(const std::string& path) = 0;
    // The whole file; nullopt when it is missing or cannot be read.
    virtual std::optional<std::string> read(const std::string& path) = 0;
    // Replaces the file as a whole (a reader sees the old or the new bytes, never a part).
    virtual std::optional<std::string> replace(const std::string& path, std::string_view bytes) = 0;
    virtual void remove(const std::string& path) = 0;  // every failure ignored
};

// Encryption that only the same operating-system user can undo.
class CredentialProtector {
public:
    virtual ~CredentialProtector() = default;
    // The sealed blob, or the system's text for why sealing failed.
    virtual std::expected<std::string, std::string> protect(std::string_view plain) = 0;
    // nullopt for a blob that is damaged, truncated, foreign or sealed under another key.
    virtual std::optional<std::string> unprotect(std::string_view blob) = 0;
};

// The 36-character text of a version-4 UUID made from 16 random bytes.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// A member of a record as text; empty when missing or not text.
std::string text_member(const Json& record, std::string_view key);

Json credential_record(std::string refresh_token, std::string device_id, std::string user_no, std::string nickname);

class CredentialStore {
public:
    CredentialStore(const Environment& env, const Conventions& conventions, PrivateFiles& files,
                    CredentialProtector& protector, RandomSource& random)
        : env_(env), conventions_(conventions), files_(files), protector_(protector), random_(random) {}

    // The user's configuration folder, then "TarselVadavPattern"; created when missing.
    std::expected<std::string, std::string> config_dir();
    std::optional<Json> load_credentials();
    std::optional<std::string> save_credentials(const Json& record);  // error text on failure
    void delete_credentials();
    std::expected<std::string, std::string> ensure_device_id();

private:
    const Environment& env_;
    const Conventions& conventions_;
    PrivateFiles& files_;
    CredentialProtector& protector_;
    RandomSource& random_;
};

}  // namespace tarsel::app
