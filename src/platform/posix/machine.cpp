/*
 * Fills the caller's whole span from getrandom, going on after short reads and signals; after
 * false the span may be partly filled and must not be used.
 */
#include "platform/posix/machine.hpp"

#include <sys/random.h>
#include <cerrno>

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

}  // namespace tarsel::platform
