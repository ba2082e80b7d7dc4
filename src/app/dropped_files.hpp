// Files dropped on the window from another program, and how the page is given them.
//
// The page's drop handler wants File objects it can read a piece at a time. The host does not
// read the files itself: for each drop its script opens a file input whose chooser the host
// answers with the dropped paths, so WebKit makes Files backed by the files on disk, as for a
// file the user picked. A fresh random token per drop, carried as the input's accept type, names
// the drop: the host answers a chooser only for the token of the drop it started, once, and only
// with the paths it recorded; any other chooser with a drop type gets nothing, and a chooser
// without one (the page's own file input) is the user's dialog as usual.
//
// A chooser gives Files, never a folder, so the host walks a dropped folder itself and hands the
// page every regular file under it that is not hidden, each with its path under the drop, and
// says what it left out: the page's own rule (file-names.js) then picks the files it reads and
// counts the rest, as for a folder dropped in a browser.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarsel::app {

// What the host found at a dropped path.
enum class DroppedKind {
    File,     // a regular file it may read
    Missing,  // nothing there (moved or deleted since the drag began)
    Folder,
    Special,     // a device, pipe or socket: nothing to read as a file
    Denied,      // no permission to read it
    Unreadable,  // any other failure to look at it
    FolderLink,  // inside a dropped folder, a link to a folder: not walked into
};

struct DroppedEntry {
    std::string path;
    std::string name;  // the base name as the user sees it (UTF-8)
    DroppedKind kind;
};

// One entry of a folder, as the walk sees it: File, Folder, FolderLink, Special or Missing (a
// link that leads nowhere). Links to files are followed, as opening them would.
struct ListedEntry {
    std::string name;  // as stored on disk
    DroppedKind kind;
};

// A folder's entries, or (failure other than File) why it cannot be listed.
struct FolderListing {
    std::vector<ListedEntry> entries;
    DroppedKind failure = DroppedKind::File;
};

using FolderLister = std::function<FolderListing(const std::string& path)>;

// The folder's entries by std::filesystem, without following a link to a folder out of it.
FolderListing list_folder(const std::string& path);

// How a failure to list a folder reads as a kind: Denied, Missing or Unreadable.
DroppedKind kind_of_error(std::error_code error);

// An entry the page is told it could not have, as its data line names it.
struct DropNote {
    std::string path;  // under the drop, as `names` (control and direction characters removed)
    std::string message;
};

// What becomes of one drop: the files the page is given, each with its path under the drop
// ("日线/sh/sh600000.day"; a loose file is its own name), the hidden entries of its folders left
// out, and the entries that cannot be read; or, when there is no file, the sentence the page
// shows instead.
struct DropPlan {
    std::vector<std::string> paths;  // on disk; in the drop's order, a folder's files by name
    std::vector<std::string> names;  // UTF-8, one for each of `paths`
    int hidden = 0;
    std::vector<DropNote> failed;
    std::string refusal;  // set only when `paths` is empty and the drop had entries
};

// Folders (not hidden ones) are walked through with `list`; a hidden loose file is handed over,
// for the page counts it as a browser does.
DropPlan plan_drop(const std::vector<DroppedEntry>& entries, const FolderLister& list = list_folder);

// The plan as the page reads it with the drop: {"names":[…],"hidden":n,"failed":[{"path","message"}]}.
std::string drop_walk_json(const DropPlan& plan);

// The sentence for an entry that cannot be given to the page (Simplified Chinese; the page puts
// it after 载入失败：). Its name is shown without control or direction characters.
std::string drop_refusal(std::string_view name, DroppedKind kind);

// The accept type of the file input of the drop with `token`, and the token that a chooser's
// accept types carry (nullopt when none is a drop type: a chooser the page opened itself).
std::string drop_accept_type(std::string_view token);
std::optional<std::string> drop_token_of(const std::vector<std::string>& accept_types);

// The one drop in progress: its token and paths. A new drop ends the one before.
class DropTokens {
public:
    // `token` is fresh random text, not empty.
    void begin(std::string token, std::vector<std::string> paths);
    // The paths of the drop of `token`, once; nothing for a token never handed out, of a drop
    // already answered or of an earlier drop.
    std::optional<std::vector<std::string>> take(std::string_view token);

private:
    std::string token_;
    std::vector<std::string> paths_;
};

}  // namespace tarsel::app
