/*
 * Draws the requested number of bytes from the kernel and returns them as hex, two characters for
 * each byte: 16 bytes give 32. Short reads go on where they stopped, and an error discards what
 * was drawn.
 */
#include "platform/platform.hpp"

#include <sys/random.h>
#include <cerrno>
#include <vector>

#include "app/text.hpp"
#include "platform/posix/system_error.hpp"

namespace tarsel::platform {

std::expected<std::string, app::OsError> random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    std::size_t filled = 0;
    while (filled < bytes) {
        ssize_t n = ::getrandom(buffer.data() + filled, bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return app::to_hex(buffer);
}

}  // namespace tarsel::platform
