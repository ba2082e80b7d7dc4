/*
 * Carries out two page commands that reach outside the view: saving an export and opening a link.
 * save_export decodes the data, finds the folder, creates it, then writes under the cleaned name.
 * It stops at the first error, so undecodable data or an unknown home folder leaves the disk
 * untouched. On success it returns the full path. open_external hands a link to the opener only
 * when has_link_prefix accepts it.
 */
#include "app/exports.hpp"

#include "app/base64.hpp"
#include "app/config.hpp"
#include "app/text.hpp"

namespace tarsel::app {

std::optional<std::string> export_folder(const Environment& env, const Conventions& conventions) {
    auto user = conventions.user_folder(env);
    if (!user) return std::nullopt;
    return conventions.join(conventions.join(*user, "Downloads"), kProductName);
}

std::string export_file_name(std::string_view wanted) {
    std::string replaced(wanted);
    for (char& c : replaced) {
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    std::string trimmed = trim_unicode_space(replaced);
    return trimmed.empty() ? std::string(kFallbackExportName) : trimmed;
}

// Splits at the last dot: "a.tar.gz" with 2 gives "a.tar (2).gz". A dot in first place belongs to
// the name, so ".env" gives ".env (2)".
std::string numbered_file_name(std::string_view name, int n) {
    std::string suffix = " (" + std::to_string(n) + ")";
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

bool has_link_prefix(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

Outcome save_export(const SaveExportArgs& args, const Environment& env, const Conventions& conventions,
                    FileSystem& fs) {
    auto bytes = decode_base64(args.dataBase64);
    if (!bytes) return Outcome::error(Error::of(ErrorCode::BadBase64));
    auto folder = export_folder(env, conventions);
    if (!folder) return Outcome::error(Error::of(ErrorCode::NoHomeFolder));
    if (auto err = fs.create_directories(*folder)) return Outcome::error(*err);
    std::string path = conventions.join(*folder, export_file_name(args.name));
    if (auto err = fs.write_file(path, *bytes)) return Outcome::error(*err);
    return Outcome::value(path);
}

Outcome open_external(const OpenExternalArgs& args, LinkOpener& opener) {
    if (!has_link_prefix(args.url)) return Outcome::error(Error::of(ErrorCode::LinkRefused));
    if (auto err = opener.open(args.url)) return Outcome::error(*err);
    return Outcome::empty();
}

}  // namespace tarsel::app
