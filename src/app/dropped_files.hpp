// Files dropped on the window from another program, and how the page is given them.
//
// The page's drop handler wants File objects it can read a piece at a time. The host does not
// read the files itself: for each drop its script opens a file input whose chooser the host
// answers with the dropped paths, so WebKit makes Files backed by the files on disk, as for a
// file the user picked. A fresh random token per drop, carried as the input's accept type, names
// the drop: the host answers a chooser only for the token of the drop it started, once, and only
// with the paths it recorded; any other chooser with a drop type gets nothing, and a chooser
// without one (the page's own file input) is the user's dialog as usual.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
};

struct DroppedEntry {
    std::string path;
    std::string name;  // the base name as the user sees it (UTF-8)
    DroppedKind kind;
};

// What becomes of one drop: the files the page is given (in the drop's order), or, when there is
// none, the sentence the page shows about the first entry.
struct DropPlan {
    std::vector<std::string> paths;
    std::string refusal;  // set only when `paths` is empty and the drop had entries
};

DropPlan plan_drop(const std::vector<DroppedEntry>& entries);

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
