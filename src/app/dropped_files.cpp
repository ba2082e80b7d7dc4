/*
 * Turns dropped files and folders into a plan: paths to load, the names shown for them, notes on
 * what failed, a count of hidden entries and, when nothing can be loaded, one refusal text.
 * plan_drop takes the entries in order and sends folders through Walk, which recurses using the
 * lister it is given; list_folder has the form of such a lister over the real file system.
 * drop_walk_json then writes the plan for the page without its paths. Separately, DropTokens holds
 * the paths of one drop until the matching token, carried as the tail of an accept type, takes
 * them once.
 */
#include "app/dropped_files.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/text.hpp"

namespace tarsel::app {
namespace {

constexpr std::string_view kAcceptPrefix = "application/x-tarsel-drop-";

// A file name may hold line breaks and direction overrides (which can make "txt.exe" read as
// "exe.txt"); in a sentence of the page's it shows without them.
bool hidden_in_names(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string shown_name(std::string_view name) {
    const std::string valid = replace_invalid_utf8(name);
    std::string out;
    // Invalid bytes were replaced first, so each lead byte is followed by as many bytes as its
    // length says and the inner loop stays inside the string.
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<std::uint8_t>(valid[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte. For E2 80 AE the length is 3 and the
        // mask 0x0F, which leaves 2; the two later bytes make it 0x80 and then 0x202E, a direction
        // override, so all three bytes are dropped.
        char32_t c = len == 1 ? lead : lead & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<std::uint8_t>(valid[i + k]) & 0x3F);
        if (!hidden_in_names(c)) out.append(valid, i, len);
        i += len;
    }
    return out;
}

// Paths are UTF-8 in this program; std::filesystem takes them as such on each platform.
std::filesystem::path path_of(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string text_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Hidden as a file manager and the page's browser walk see it: a name starting with a dot.
bool is_hidden(std::string_view name) {
    return name.starts_with('.');
}

// What the data line says after the entry's name.
std::string note_message(DroppedKind kind, bool folder) {
    switch (kind) {
        case DroppedKind::Missing:
            return "找不到（可能已被移动或删除）";
        case DroppedKind::Special:
            return "不是普通文件，无法读取";
        case DroppedKind::Denied:
            return folder ? "文件夹没有读取权限" : "没有读取权限";
        case DroppedKind::FolderLink:
            return "是指向文件夹的链接，未读取";
        default:
            return folder ? "文件夹无法读取" : "无法读取";
    }
}

std::string folder_refusal(std::string_view name, DroppedKind kind) {
    const std::string quoted = "「" + shown_name(name) + "」";
    switch (kind) {
        case DroppedKind::Missing:
            return "找不到文件夹" + quoted + "（可能已被移动或删除）";
        case DroppedKind::Denied:
            return "没有读取文件夹" + quoted + "的权限";
        default:
            return "无法读取文件夹" + quoted;
    }
}

// Keeps references to the plan and the lister, so both must outlive it. One object serves a whole
// drop, which lets the first refusal and first folder be remembered across entries.
class Walk {
public:
    Walk(DropPlan& plan, const FolderLister& list) : plan_(plan), list_(list) {}

    // Every failure leaves a note, but only the earliest refusal sentence is kept, for the case
    // that the whole drop yields no file.
    void fail(const std::string& name, DroppedKind kind, bool folder, std::string refusal) {
        plan_.failed.push_back({shown_name(name), note_message(kind, folder)});
        if (first_refusal.empty()) first_refusal = std::move(refusal);
    }

    void folder(const std::string& path, const std::string& name) {
        FolderListing listing = list_(path);
        // DroppedKind::File in the failure field stands for a listing that succeeded.
        if (listing.failure != DroppedKind::File) {
            fail(name, listing.failure, true, folder_refusal(name, listing.failure));
            return;
        }
        // Directory iteration has no set order, so sorting makes the plan repeatable. The order is
        // by text, not by number: "10.csv" comes before "9.csv".
        std::sort(listing.entries.begin(), listing.entries.end(),
                  [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
        for (const ListedEntry& entry : listing.entries) {
            if (is_hidden(entry.name)) {
                ++plan_.hidden;
                continue;
            }
            const std::string child = text_of(path_of(path) / path_of(entry.name));
            // The shown name joins with "/" on every platform and has invalid bytes replaced,
            // while the path above keeps the entry's name as listed so that it still opens the
            // file.
            const std::string child_name = name + "/" + replace_invalid_utf8(entry.name);
            if (entry.kind == DroppedKind::File) {
                // Paths and names grow together, so the same index in both means the same file.
                plan_.paths.push_back(child);
                plan_.names.push_back(child_name);
            } else if (entry.kind == DroppedKind::Folder) {
                // Only real folders are entered. A link to a folder arrives as FolderLink and ends
                // in a note, so a link back to a parent cannot make the recursion endless.
                folder(child, child_name);
            } else {
                fail(child_name, entry.kind, false, drop_refusal(child_name, entry.kind));
            }
        }
    }

    std::string first_refusal;
    std::string first_folder;

private:
    DropPlan& plan_;
    const FolderLister& list_;
};

}  // namespace

DroppedKind kind_of_error(std::error_code error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return DroppedKind::Denied;
    if (error == std::errc::no_such_file_or_directory) return DroppedKind::Missing;
    return DroppedKind::Unreadable;
}

FolderListing list_folder(const std::string& path) {
    namespace fs = std::filesystem;
    FolderListing listing;
    std::error_code error;
    fs::directory_iterator it(path_of(path), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        // Kept apart from the loop's error, so that one entry whose type cannot be read does not
        // end the listing.
        std::error_code type_error;
        // The link's target decides, as when the file is opened; a link to a folder is named.
        const bool link = entry.is_symlink(type_error);
        // This follows links, so a link whose target is gone counts as Missing.
        const fs::file_status status = entry.status(type_error);
        DroppedKind kind = DroppedKind::Special;
        if (!fs::exists(status))
            kind = DroppedKind::Missing;
        else if (fs::is_regular_file(status))
            kind = DroppedKind::File;
        else if (fs::is_directory(status))
            kind = link ? DroppedKind::FolderLink : DroppedKind::Folder;
        listing.entries.push_back({text_of(entry.path().filename()), kind});
    }
    if (error) {
        // An error halfway discards the names already collected: the folder is reported as failed
        // as a whole, never as a partial list.
        listing.entries.clear();
        listing.failure = kind_of_error(error);
    }
    return listing;
}

DropPlan plan_drop(const std::vector<DroppedEntry>& entries, const FolderLister& list) {
    DropPlan plan;
    Walk walk(plan, list);
    for (const DroppedEntry& entry : entries) {
        const std::string name = replace_invalid_utf8(entry.name);
        // The hidden test applies to dropped folders only; a dot file dropped by itself is loaded.
        if (entry.kind == DroppedKind::File) {
            plan.paths.push_back(entry.path);
            plan.names.push_back(name);
        } else if (entry.kind == DroppedKind::Folder) {
            // Recorded before the hidden test, so a drop of just one hidden folder still has a
            // name for the refusal below.
            if (walk.first_folder.empty()) walk.first_folder = name;
            if (is_hidden(name))
                ++plan.hidden;
            else
                walk.folder(entry.path, name);
        } else {
            walk.fail(name, entry.kind, false, drop_refusal(name, entry.kind));
        }
    }
    // One loadable file is enough to avoid a refusal; failures beside it stay as notes. An empty
    // drop gets no refusal either.
    if (plan.paths.empty() && !entries.empty()) {
        // With no path and no earlier refusal, every entry was a folder that was hidden or held no
        // visible file, so the first folder's name fits the sentence.
        plan.refusal = !walk.first_refusal.empty() ? walk.first_refusal
                                                   : "「" + shown_name(walk.first_folder) +
                                                         "」中没有可载入的文件（支持 .csv、.txt 与 .day 文件）";
    }
    return plan;
}

std::string drop_walk_json(const DropPlan& plan) {
    nlohmann::json failed = nlohmann::json::array();
    for (const DropNote& note : plan.failed)
        failed.push_back({{"path", note.path}, {"message", note.message}});
    const nlohmann::json walk = {{"names", plan.names}, {"hidden", plan.hidden}, {"failed", failed}};
    return walk.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string drop_refusal(std::string_view name, DroppedKind kind) {
    const std::string quoted = "「" + shown_name(name) + "」";
    switch (kind) {
        case DroppedKind::Missing:
            return "找不到文件" + quoted + "（可能已被移动或删除）";
        case DroppedKind::Folder:
            return quoted + "是文件夹，请拖入 CSV 文件";
        case DroppedKind::Special:
            return quoted + "不是普通文件，无法读取";
        case DroppedKind::Denied:
            return "没有读取文件" + quoted + "的权限";
        case DroppedKind::FolderLink:
            return quoted + "是指向文件夹的链接，未读取";
        // Every kind is listed without a default, so a compiler can warn when a new one is added;
        // these two share the general sentence after the switch.
        case DroppedKind::File:
        case DroppedKind::Unreadable:
            break;
    }
    return "无法读取文件" + quoted;
}

std::string drop_accept_type(std::string_view token) {
    return std::string(kAcceptPrefix) + std::string(token);
}

std::optional<std::string> drop_token_of(const std::vector<std::string>& accept_types) {
    // The first type with the prefix wins, and what follows it is the token. A type that is only
    // the prefix gives an empty token, which take refuses.
    for (const std::string& type : accept_types)
        if (type.starts_with(kAcceptPrefix)) return type.substr(kAcceptPrefix.size());
    return std::nullopt;
}

// A new drop replaces the one before, whose token then no longer matches.
void DropTokens::begin(std::string token, std::vector<std::string> paths) {
    token_ = std::move(token);
    paths_ = std::move(paths);
}

std::optional<std::vector<std::string>> DropTokens::take(std::string_view token) {
    // The stored token is empty before the first drop and after a take, so without the first test
    // an empty token would match. A wrong token leaves the held paths in place for the right one.
    if (token_.empty() || token != token_) return std::nullopt;
    token_.clear();
    // The exchange leaves the member definitely empty, which a plain move would not promise.
    return std::exchange(paths_, {});
}

}  // namespace tarsel::app
