#include "platform/posix/machine.hpp"

#include <sys/random.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

namespace tarsel::platform {

bool KernelRandom::fill(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> HostInfo::host_name() const {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
    return std::string(buffer);
}

}  // namespace tarsel::platform
