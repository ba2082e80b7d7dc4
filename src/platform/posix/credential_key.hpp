// The per-user key that seals auth.bin, and the sealing itself (XChaCha20-Poly1305).
// The key lives in the desktop keyring when the session offers one (Secret Service through
// libsecret), otherwise in a mode-0600 file in the user's data folder.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/credential_store.hpp"
#include "app/environment.hpp"

namespace tarsel::platform {

using CredentialKey = std::array<std::uint8_t, 32>;

class KeySource {
public:
    virtual ~KeySource() = default;
    // The stored key; nullopt when there is none or it cannot be reached. Never creates one.
    virtual std::optional<CredentialKey> find() = 0;
    // The stored key, made and stored first when there is none; the error text otherwise.
    virtual std::expected<CredentialKey, std::string> find_or_create() = 0;
};

// The login keyring of the desktop session.
class KeyringKeySource final : public KeySource {
public:
    // False when the session has no bus or no Secret Service answers on it.
    bool available();
    std::optional<CredentialKey> find() override;
    std::expected<CredentialKey, std::string> find_or_create() override;
};

// "<XDG_DATA_HOME or ~/.local/share>/TarselVadavPattern/credential.key", mode 0600.
class KeyFileSource final : public KeySource {
public:
    explicit KeyFileSource(std::shared_ptr<const app::Environment> env) : env_(std::move(env)) {}
    std::expected<std::string, std::string> path() const;
    std::optional<CredentialKey> find() override;
    std::expected<CredentialKey, std::string> find_or_create() override;

private:
    std::shared_ptr<const app::Environment> env_;
};

// The keyring when the session offers one, else the key file. A key already kept in one place is
// used from there, so that a keyring appearing or going away later does not orphan auth.bin.
class UserKeySource final : public KeySource {
public:
    explicit UserKeySource(std::shared_ptr<const app::Environment> env);
    std::optional<CredentialKey> find() override;
    std::expected<CredentialKey, std::string> find_or_create() override;

private:
    bool keyring_offered();
    std::shared_ptr<const app::Environment> env_;
    KeyringKeySource keyring_;
    KeyFileSource file_;
};

// Seals the credential record: "TKC1", a random 24-byte nonce, then the ciphertext with its tag.
class SodiumProtector final : public app::CredentialProtector {
public:
    explicit SodiumProtector(std::shared_ptr<KeySource> keys);
    std::expected<std::string, std::string> protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view blob) override;

private:
    std::shared_ptr<KeySource> keys_;
};

}  // namespace tarsel::platform
