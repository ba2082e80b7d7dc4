/*
 * Seals and opens small records with Windows' DPAPI, under the current user's account and without
 * extra entropy, so another account cannot normally open them. Both directions forbid any prompt,
 * failing instead of waiting for a user.
 */
#include "platform/windows/dpapi_protector.hpp"

#include <windows.h>
// After windows.h.
#include <dpapi.h>

#include <climits>
#include <memory>

#include "platform/windows/system_error.hpp"

namespace tarsel::platform {
namespace {

struct LocalDeleter {
    void operator()(BYTE* p) const { ::LocalFree(p); }
};

// The cast drops const only because DATA_BLOB has no const form; DPAPI just reads its input.
// Callers check the size first, as a DWORD holds 32 bits.
DATA_BLOB blob_of(std::string_view bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

std::expected<std::string, std::string> DpapiProtector::protect(std::string_view plain) {
    if (plain.size() > UINT_MAX) return std::unexpected(error_text(ERROR_NOT_ENOUGH_MEMORY));
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::unexpected(error_text(::GetLastError()));
    // DPAPI allocates the output, and the caller must release it with LocalFree.
    std::unique_ptr<BYTE, LocalDeleter> owned(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

std::optional<std::string> DpapiProtector::unprotect(std::string_view blob) {
    // Failure gives no reason: an empty, damaged or foreign blob simply yields nullopt.
    if (blob.empty() || blob.size() > UINT_MAX) return std::nullopt;
    DATA_BLOB in = blob_of(blob);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::unique_ptr<BYTE, LocalDeleter> owned(out.pbData);
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The plain record holds the refresh token: leave no copy in the freed block.
    ::SecureZeroMemory(out.pbData, out.cbData);
    return plain;
}

}  // namespace tarsel::platform
