/*
 * Fills buffers from the system generator in bounded pieces and turns such bytes into hex text,
 * which replace uses for temporary file names.
 */
#include "platform/windows/random.hpp"

#include <windows.h>
// After windows.h: declares RtlGenRandom (SystemFunction036 of advapi32).
#include <ntsecapi.h>

#include <algorithm>
#include <vector>

#include "app/text.hpp"
#include "platform/platform.hpp"
#include "platform/windows/system_error.hpp"

namespace tarsel::platform {

bool SystemRandom::fill(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // The length parameter is 32 bits wide; 2.5 MiB takes three calls. An empty span makes
        // none and succeeds.
        ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 20));
        if (!::RtlGenRandom(out.data() + filled, n)) return false;
        filled += n;
    }
    return true;
}

std::expected<std::string, app::OsError> random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    ::SetLastError(ERROR_SUCCESS);
    // The code was cleared beforehand so that a stale one from an earlier call is not reported.
    if (!SystemRandom().fill(buffer)) return std::unexpected(os_error(::GetLastError()));
    return app::to_hex(buffer);
}

}  // namespace tarsel::platform
