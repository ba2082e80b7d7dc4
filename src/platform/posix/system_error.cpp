/*
 * Turns errno values into the program's errors. os_error pairs a coarse class with the number and
 * the system's message, and system_error wraps that for functions that return app::Error. Callers
 * must pass an errno value they saved before another call could change it.
 */
#include "platform/posix/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace tarsel::platform {
namespace {

// An exhausted disk quota counts as a full disk. Values without a class become Other, and os_error
// still carries their number and message.
app::OsFailure classify(int error_number) {
    using app::OsFailure;
    switch (error_number) {
        case ENAMETOOLONG:
            return OsFailure::NameTooLong;
        case ENOSPC:
        case EDQUOT:
            return OsFailure::NoSpace;
        case EACCES:
        case EPERM:
            return OsFailure::PermissionDenied;
        case EROFS:
            return OsFailure::ReadOnlyFileSystem;
        case E2BIG:
            return OsFailure::ArgumentsTooLong;
        case ENOENT:
            return OsFailure::NotFound;
        case ENOTDIR:
            return OsFailure::NotADirectory;
        case EISDIR:
            return OsFailure::IsADirectory;
        default:
            return OsFailure::Other;
    }
}

}  // namespace

app::OsError os_error(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in `buffer`.
    const char* message = strerror_r(error_number, buffer, sizeof buffer);
    return {classify(error_number), error_number, message};
}

app::Error system_error(int error_number) {
    return app::Error::system(os_error(error_number));
}

}  // namespace tarsel::platform
