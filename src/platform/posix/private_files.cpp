/*
 * Keeps files that only their owner may read, reporting failures as ready-made text. Callers make
 * the folder first, since replace puts its temporary file beside the target and does not create
 * folders. Here an empty optional from make_private_dir or replace means success, while from read
 * it means there is no content to be had.
 */
#include "platform/posix/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/posix/file_descriptor.hpp"
#include "platform/posix/system_error.hpp"

namespace tarsel::platform {
std::string errno_text(int error_number) {
    return app::describe(os_error(error_number));
}

std::optional<std::string> PrivateFilesPosix::make_private_dir(const std::string& path) {
    if (has_nul(path) || path.empty()) return errno_text(EINVAL);
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        int err = errno;
        struct stat st {};
        // The mkdir error is the one reported, as it says why the folder could not be made.
        if (::stat(prefix.c_str(), &st) != 0) return errno_text(err);
        if (!S_ISDIR(st.st_mode)) return errno_text(ENOTDIR);
    }
    // An existing folder of ours that others may look into is closed to them.
    struct stat st {};
    // Only the last folder is tightened, for example from 0755 to 0700; parents that already
    // existed keep their mode.
    if (::stat(path.c_str(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
        ::chmod(path.c_str(), 0700);
    return std::nullopt;
}

// A missing file and an unreadable one both give nullopt, whereas an empty file gives an empty
// string.
std::optional<std::string> PrivateFilesPosix::read(const std::string& path) {
    if (has_nul(path)) return std::nullopt;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string out;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> PrivateFilesPosix::replace(const std::string& path, std::string_view bytes) {
    if (has_nul(path)) return errno_text(EINVAL);
    std::size_t slash = path.rfind('/');
    // "/a/b.bin" gives the folder "/a" and the temporary name "/a/.b.bin.XXXXXX"; "/b" gives "/",
    // and a bare "b" gives ".". It must be the same folder because rename cannot cross file
    // systems.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "/." + name + ".XXXXXX";

    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));  // created with mode 0600
    if (fd.get() < 0) return errno_text(errno);
    // Takes the error as an argument, so it is fixed before unlink can change errno.
    auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return errno_text(err);
    };
    if (::fchmod(fd.get(), 0600) != 0) return fail(errno);
    if (int err = write_all(fd.get(), bytes)) return fail(err);
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (int err = fd.close()) return fail(err);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // Make the rename itself durable; a folder that cannot be flushed is no reason to fail.
    FileDescriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
    return std::nullopt;
}

void PrivateFilesPosix::remove(const std::string& path) {
    if (!has_nul(path)) ::unlink(path.c_str());
}

}  // namespace tarsel::platform
