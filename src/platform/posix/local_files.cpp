/*
 * Creates folders, writes whole files and tests for existence through plain POSIX calls, with
 * ordinary permissions narrowed by the umask. Failures come back as errors built from errno, and
 * paths with an embedded NUL are refused before any system call sees them.
 */
#include "platform/posix/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/posix/file_descriptor.hpp"
#include "platform/posix/system_error.hpp"

namespace tarsel::platform {
std::optional<app::Error> LocalFiles::create_directories(const std::string& path) {
    if (has_nul(path)) return system_error(EINVAL);
    // Walk the components and create each missing one; an existing folder is fine.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        // "/a/b" tries "/a", then "/a/b"; starting at 1 skips the root. An empty path does nothing
        // and succeeds.
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        // Saved because the stat below may overwrite errno.
        int err = errno;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            err = ENOTDIR;
        }
        return system_error(err);
    }
    return std::nullopt;
}

std::optional<app::Error> LocalFiles::write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (has_nul(path)) return system_error(EINVAL);
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return system_error(errno);
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (int err = write_all(fd.get(), view)) return system_error(err);
    // Closed by hand because some file systems report a failed write only here.
    if (int err = fd.close()) return system_error(err);
    return std::nullopt;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool LocalFiles::exists(const std::string& path) const {
    struct stat st {};
    return !has_nul(path) && ::lstat(path.c_str(), &st) == 0;
}

}  // namespace tarsel::platform
