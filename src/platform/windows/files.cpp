/*
 * Creates folders and reads, writes, replaces and deletes files for the two file classes. A path
 * first goes through to_wide_name, and a refused one ends the call before the disk is touched.
 * make_directories backs the folder methods of both classes, and write_all carries the bytes for
 * both write_file and replace. Windows error codes stay plain numbers inside the helpers and are
 * turned into words just before a public method returns; read, exists and remove report no code.
 */
#include "platform/windows/files.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/platform.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/wide.hpp"

namespace tarsel::platform {
namespace {

// Owns one open file. The destructor drops the close error, so the writing methods call close()
// themselves and check it.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Both values count as closed: CreateFileW fails with INVALID_HANDLE_VALUE, not null.
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    // The close's own error, 0 when it succeeded.
    unsigned long close() {
        unsigned long err = 0;
        if (valid() && !::CloseHandle(h_)) err = ::GetLastError();
        // Makes a second close() do nothing and return 0, which the destructor and the fail path
        // of replace rely on.
        h_ = INVALID_HANDLE_VALUE;
        return err;
    }

private:
    HANDLE h_;
};

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Where the part that can be created begins: after "C:\", after "\\server\share\", after "\\?\C:\".
std::size_t root_length(const std::wstring& p) {
    std::size_t i = 0;
    // The length 4 of this prefix also keeps the UNC branch below from taking its two leading
    // backslashes for a server name.
    if (p.size() >= 4 && p.compare(0, 4, L"\\\\?\\") == 0) i = 4;
    if (i == 0 && p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
        // UNC: skip the server and share names.
        std::size_t parts = 0;
        i = 2;
        // Stops just past the second separator: "\\server\share\a" gives 15, the index of "a".
        // Without a separator after the share the result is the whole length.
        while (i < p.size() && parts < 2) {
            if (is_separator(p[i])) ++parts;
            ++i;
        }
        return i;
    }
    // "C:\a" gives 2 here and 3 after the separator; "\\?\C:\a" goes from 4 to 6 to 7. A relative
    // path stays at 0.
    if (p.size() >= i + 2 && p[i + 1] == L':') i += 2;
    while (i < p.size() && is_separator(p[i]))
        ++i;
    return i;
}

unsigned long write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so larger input goes out in pieces of at most 1 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
        // Success with nothing written would otherwise repeat this loop forever.
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

}  // namespace

std::optional<unsigned long> make_directories(const std::string& path) {
    std::optional<std::wstring> wide = to_wide_name(path);
    if (!wide || wide->empty()) return ERROR_INVALID_NAME;
    const std::wstring& p = *wide;
    // Each end of a path component is a folder to create, parents first: "C:\a\b" starts at 3 and
    // creates "C:\a" at 4, then "C:\a\b" at 6. The range includes p.size() so that the last folder
    // needs no trailing separator.
    for (std::size_t end = root_length(p); end <= p.size(); ++end) {
        if (end != p.size() && !is_separator(p[end])) continue;
        // A doubled or trailing separator closes no new component.
        if (end == 0 || is_separator(p[end - 1])) continue;
        std::wstring prefix = p.substr(0, end);
        if (::CreateDirectoryW(prefix.c_str(), nullptr)) continue;
        // Saved before GetFileAttributesW can overwrite it. The attributes decide, not the code,
        // because an existing folder may fail with something other than "already exists", such as
        // access denied on a parent.
        unsigned long err = ::GetLastError();
        DWORD attributes = ::GetFileAttributesW(prefix.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            err = ERROR_DIRECTORY;  // a file stands where a folder must go
        }
        return err;
    }
    return std::nullopt;
}

std::optional<app::Error> LocalFiles::create_directories(const std::string& path) {
    if (std::optional<unsigned long> err = make_directories(path)) return system_error(*err);
    return std::nullopt;
}

std::optional<app::Error> LocalFiles::write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::optional<std::wstring> wide = to_wide_name(path);
    if (!wide) return system_error(ERROR_INVALID_NAME);
    Handle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return system_error(::GetLastError());
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (unsigned long err = write_all(file.get(), view)) return system_error(err);
    // A late write error may surface only at the close, so success is reported after it.
    if (unsigned long err = file.close()) return system_error(err);
    return std::nullopt;
}

bool LocalFiles::exists(const std::string& path) const {
    std::optional<std::wstring> wide = to_wide_name(path);
    // True for a folder as well; false also when the attributes cannot be read for another reason.
    return wide && ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> PrivateFilesWindows::make_private_dir(const std::string& path) {
    if (std::optional<unsigned long> err = make_directories(path)) return error_text(*err);
    return std::nullopt;
}

std::optional<std::string> PrivateFilesWindows::read(const std::string& path) {
    std::optional<std::wstring> wide = to_wide_name(path);
    if (!wide) return std::nullopt;
    // Sharing writes and deletion lets the open succeed beside a handle that already has such
    // access, provided that handle shares reading.
    Handle file(::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string out;
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return std::nullopt;
        // End of file. An empty file gives an empty string, while a failed read gives nullopt and
        // discards what was gathered.
        if (n == 0) return out;
        out.append(buffer, n);
    }
}

std::optional<std::string> PrivateFilesWindows::replace(const std::string& path, std::string_view bytes) {
    std::optional<std::wstring> target = to_wide_name(path);
    if (!target) return error_text(ERROR_INVALID_NAME);
    std::size_t slash = target->find_last_of(L"\\/");
    // Keeps the separator, so "C:\d\auth.bin" splits into "C:\d\" and "auth.bin". A bare name
    // leaves dir empty and the temporary file lands in the current folder, as the target does.
    std::wstring dir = slash == std::wstring::npos ? std::wstring() : target->substr(0, slash + 1);
    std::wstring name = slash == std::wstring::npos ? *target : target->substr(slash + 1);
    std::expected<std::string, app::OsError> suffix = random_hex(6);
    if (!suffix) return app::describe(suffix.error());
    // Hex digits are ASCII, so this conversion has a value to dereference.
    std::wstring temp = dir + L"." + name + L"." + *to_wide(*suffix) + L".tmp";

    // CREATE_NEW fails if the name is taken, so a file already there is not overwritten.
    Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return error_text(::GetLastError());
    // The caller's GetLastError() is evaluated before this body runs, so the cleanup cannot change
    // the code. The close must come before the delete, since the file was opened without delete
    // sharing.
    auto fail = [&](unsigned long err) {
        file.close();
        ::DeleteFileW(temp.c_str());
        return error_text(err);
    };
    if (unsigned long err = write_all(file.get(), bytes)) return fail(err);
    // The data must reach the disk before the move gives it the final name, and the handle must be
    // closed before the rename.
    if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
    if (unsigned long err = file.close()) return fail(err);
    if (!::MoveFileExW(temp.c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(::GetLastError());
    return std::nullopt;
}

void PrivateFilesWindows::remove(const std::string& path) {
    std::optional<std::wstring> wide = to_wide_name(path);
    if (!wide) return;
    if (::DeleteFileW(wide->c_str())) return;
    // DeleteFileW refuses a read-only file with this code, so only then is clearing the attribute
    // and deleting again worth trying.
    if (::GetLastError() != ERROR_ACCESS_DENIED) return;
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        ::SetFileAttributesW(wide->c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
        ::DeleteFileW(wide->c_str());
}

}  // namespace tarsel::platform
