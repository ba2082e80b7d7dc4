#include "app/dropped_files.hpp"

#include <cstdint>
#include <utility>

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
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<std::uint8_t>(valid[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? lead : lead & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<std::uint8_t>(valid[i + k]) & 0x3F);
        if (!hidden_in_names(c)) out.append(valid, i, len);
        i += len;
    }
    return out;
}

}  // namespace

DropPlan plan_drop(const std::vector<DroppedEntry>& entries) {
    DropPlan plan;
    for (const DroppedEntry& entry : entries)
        if (entry.kind == DroppedKind::File) plan.paths.push_back(entry.path);
    // A folder dropped along with a file is left out; a drop with nothing to read is told.
    if (plan.paths.empty() && !entries.empty()) plan.refusal = drop_refusal(entries.front().name, entries.front().kind);
    return plan;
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
    for (const std::string& type : accept_types)
        if (type.starts_with(kAcceptPrefix)) return type.substr(kAcceptPrefix.size());
    return std::nullopt;
}

void DropTokens::begin(std::string token, std::vector<std::string> paths) {
    token_ = std::move(token);
    paths_ = std::move(paths);
}

std::optional<std::vector<std::string>> DropTokens::take(std::string_view token) {
    if (token_.empty() || token != token_) return std::nullopt;
    token_.clear();
    return std::exchange(paths_, {});
}

}  // namespace tarsel::app
