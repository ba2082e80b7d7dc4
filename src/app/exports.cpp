#include "app/exports.hpp"

#include <algorithm>

#include "app/base64.hpp"
#include "app/config.hpp"
#include "app/text.hpp"

namespace tarsel::app {
namespace {

bool is_forbidden(char c) {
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
            return true;
        default:
            return false;
    }
}

// C0 (NUL included), DEL and C1 (U+0080-U+009F, two bytes in UTF-8) each become one "_":
// Windows takes none of them in a name, and a NUL would cut the name short.
std::string replace_controls(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F) {
            out += '_';
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += '_';
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

bool equals_ascii_upper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// The names Windows opens as devices in any folder, whatever the letter case; COM and LPT also
// with the superscript digits Windows counts as digits there.
bool is_device_name(std::string_view stem) {
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
        if (equals_ascii_upper(stem, name)) return true;
    if (stem.size() < 4) return false;
    std::string_view prefix = stem.substr(0, 3);
    if (!equals_ascii_upper(prefix, "COM") && !equals_ascii_upper(prefix, "LPT")) return false;
    std::string_view digit = stem.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
           digit == "\u00B3";
}

}  // namespace

std::optional<std::string> export_folder(const Environment& env, const Conventions& conventions) {
    auto user = conventions.user_folder(env);
    if (!user) return std::nullopt;
    return conventions.join(conventions.join(*user, "Downloads"), kProductName);
}

std::string export_file_name(std::string_view wanted) {
    std::string replaced(wanted);
    for (char& c : replaced)
        if (is_forbidden(c)) c = '_';
    // Trimmed before the controls are replaced, so that white-space controls around the name
    // (a tab, a line break) go rather than turning into "_".
    std::string name = replace_controls(trim_unicode_space(replaced));
    if (name.empty()) return std::string(kFallbackExportName);
    // "." and ".." name folders, not a file.
    if (name.find_first_not_of('.') == std::string::npos) return std::string(name.size(), '_');
    // A device name is one before the first dot, with any spaces before that dot ("CON .csv").
    std::size_t stem_end = std::min(name.find('.'), name.size());
    std::string_view stem = std::string_view(name).substr(0, stem_end);
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    if (is_device_name(stem)) {
        std::size_t characters = 0;  // one "_" per character, as for the forbidden ones
        for (std::size_t i = 0; i < stem_end; ++i)
            characters += (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80;
        name.replace(0, stem_end, characters, '_');
    }
    return name;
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
