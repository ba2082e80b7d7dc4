#pragma once

#include "app/credential_store.hpp"

namespace tarsel::platform {

// auth.bin is exactly the CryptProtectData blob of the record: no description, no extra entropy,
// no prompt (CRYPTPROTECT_UI_FORBIDDEN), so that only the same Windows user can open it.
class DpapiProtector final : public app::CredentialProtector {
public:
    std::expected<std::string, std::string> protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view blob) override;
};

}  // namespace tarsel::platform
