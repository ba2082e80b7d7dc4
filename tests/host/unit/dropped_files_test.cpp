#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/dropped_files.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsel::app;
namespace test = tarsel::test;
using Paths = std::vector<std::string>;

TEST(DropTokens, AnswerOnlyTheDropInProgressAndOnlyOnce) {
    DropTokens tokens;
    EXPECT_EQ(tokens.take(""), std::nullopt);
    EXPECT_EQ(tokens.take("a1b2"), std::nullopt) << "nothing handed out yet";

    tokens.begin("a1b2", {"/home/u/one.csv", "/home/u/two.csv"});
    EXPECT_EQ(tokens.take("a1b3"), std::nullopt);
    EXPECT_EQ(tokens.take("a1b"), std::nullopt);
    EXPECT_EQ(tokens.take(""), std::nullopt);
    EXPECT_EQ(tokens.take("a1b2"), (Paths{"/home/u/one.csv", "/home/u/two.csv"}));
    EXPECT_EQ(tokens.take("a1b2"), std::nullopt) << "a finished drop";
    EXPECT_EQ(tokens.take(""), std::nullopt);

    // A drop never answered ends with the next one.
    tokens.begin("c3d4", {"/tmp/old.csv"});
    tokens.begin("e5f6", {"/tmp/new.csv"});
    EXPECT_EQ(tokens.take("c3d4"), std::nullopt);
    EXPECT_EQ(tokens.take("e5f6"), Paths{"/tmp/new.csv"});
}

TEST(DropTokens, ChoosersCarryTheirDropsTokenInTheAcceptType) {
    const std::string accept = drop_accept_type("9f8e");
    struct Case {
        std::vector<std::string> types;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {{accept}, "9f8e"},
        {{"text/csv", accept}, "9f8e"},
        {{}, std::nullopt},  // the page's own input, which accepts anything
        {{"text/csv", ".csv"}, std::nullopt},
        {{"application/x-tarsel-dropper-9f8e"}, std::nullopt},
        {{"application/x-tarsel-drop-"}, ""},  // a drop type with no token: answered with nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(drop_token_of(c.types), c.token) << testing::PrintToString(c.types);
}

struct Note {
    std::string path, message;
    bool operator==(const Note&) const = default;
};

std::vector<Note> notes_of(const DropPlan& plan) {
    std::vector<Note> notes;
    for (const DropNote& n : plan.failed)
        notes.push_back({n.path, n.message});
    return notes;
}

void PrintTo(const Note& n, std::ostream* os) {
    *os << n.path << " " << n.message;
}

TEST(DropPlan, ThePageGetsTheReadableFilesOrHearsWhyThereIsNone) {
    const DroppedEntry a{"/d/a.csv", "a.csv", DroppedKind::File};
    const DroppedEntry b{"/d/b.csv", "b.csv", DroppedKind::File};
    const DroppedEntry folder{"/d/日线", "日线", DroppedKind::Folder};
    const DroppedEntry locked{"/d/锁住", "锁住", DroppedKind::Folder};
    const DroppedEntry dotted{"/d/.git", ".git", DroppedKind::Folder};
    const DroppedEntry gone{"/d/gone.csv", "gone.csv", DroppedKind::Missing};
    const DroppedEntry pipe{"/d/p.csv", "p.csv", DroppedKind::Special};
    // Only the folders are listed, from memory; a hidden folder is never looked into.
    const FolderLister list = [](const std::string& path) -> FolderListing {
        if (path == "/d/日线") return {{{"sz000001.day", DroppedKind::File}}, DroppedKind::File};
        if (path == "/d/锁住") return {{}, DroppedKind::Denied};
        ADD_FAILURE() << "listed " << path;
        return {};
    };
    const FolderLister empty = [](const std::string&) { return FolderListing{}; };
    // Joined with the platform's separator.
    const std::string listed = test::utf8(test::path_of("/d/日线") / "sz000001.day");
    struct Case {
        std::vector<DroppedEntry> entries;
        const FolderLister& list;
        Paths paths, names;
        int hidden;
        std::vector<Note> failed;
        std::string refusal;
    };
    const Case cases[] = {
        {{a, b}, list, {"/d/a.csv", "/d/b.csv"}, {"a.csv", "b.csv"}, 0, {}, ""},
        {{folder, b, gone, dotted, a},
         list,
         {listed, "/d/b.csv", "/d/a.csv"},
         {"日线/sz000001.day", "b.csv", "a.csv"},
         1,
         {{"gone.csv", "找不到（可能已被移动或删除）"}},
         ""},
        {{locked, pipe, a},
         list,
         {"/d/a.csv"},
         {"a.csv"},
         0,
         {{"锁住", "文件夹没有读取权限"}, {"p.csv", "不是普通文件，无法读取"}},
         ""},
        {{gone, folder},
         empty,
         {},
         {},
         0,
         {{"gone.csv", "找不到（可能已被移动或删除）"}},
         "找不到文件「gone.csv」（可能已被移动或删除）"},
        {{locked}, list, {}, {}, 0, {{"锁住", "文件夹没有读取权限"}}, "没有读取文件夹「锁住」的权限"},
        {{folder}, empty, {}, {}, 0, {}, "「日线」中没有可载入的文件（支持 .csv、.txt 与 .day 文件）"},
        {{dotted}, list, {}, {}, 1, {}, "「.git」中没有可载入的文件（支持 .csv、.txt 与 .day 文件）"},
        {{}, list, {}, {}, 0, {}, ""},
    };
    for (const Case& c : cases) {
        DropPlan plan = plan_drop(c.entries, c.list);
        EXPECT_EQ(plan.paths, c.paths);
        EXPECT_EQ(plan.names, c.names);
        EXPECT_EQ(plan.hidden, c.hidden);
        EXPECT_EQ(notes_of(plan), c.failed);
        EXPECT_EQ(plan.refusal, c.refusal);
    }
}

// A dropped folder on disk, beside a loose file: every regular file under it that is not hidden
// is handed over (the page picks the ones it reads and counts the others), hidden entries are
// counted once each and not looked into, and what cannot be read is named.
TEST(DropPlan, AFolderOnDiskIsWalkedThrough) {
    test::TempDir tmp;
    const auto put = [&](const std::string& name) {
        const std::filesystem::path file = tmp.path() / test::path_of(name);
        std::filesystem::create_directories(file.parent_path());
        test::write_bytes(file, "date,open,high,low,close\n");
    };
    put("行情/600000.SH.csv");
    put("行情/说明.md");
    put("行情/.隐藏.csv");
    put("行情/.git/HEAD.csv");
    put("行情/深市/sz000001.day");
    put("行情/深市/锁住/sz000002.day");
    put("SH#600519.txt");
    // Written with the platform's separator, as the walk joins them.
    const auto at = [&](const std::string& name) {
        return test::utf8((tmp.path() / test::path_of(name)).make_preferred());
    };
    Paths names = {"行情/600000.SH.csv", "行情/深市/sz000001.day", "行情/说明.md"};
    std::vector<Note> failed = {{"行情/深市/锁住", "文件夹没有读取权限"}};
#ifndef _WIN32
    // Links to files are read as their files; a link to a folder (here one holding the link
    // itself) is named rather than walked; a link leading nowhere is missing.
    std::filesystem::create_symlink("../SH#600519.txt", test::path_of(at("行情/链接.csv")));
    std::filesystem::create_symlink("..", test::path_of(at("行情/链接夹")));
    std::filesystem::create_symlink("不在.csv", test::path_of(at("行情/断链.csv")));
    names.push_back("行情/链接.csv");
    failed = {{"行情/断链.csv", "找不到（可能已被移动或删除）"},
              {"行情/深市/锁住", "文件夹没有读取权限"},
              {"行情/链接夹", "是指向文件夹的链接，未读取"}};
#endif
    // The test may run with rights no permission bit stops: the folder is refused by the lister.
    const FolderLister list = [&](const std::string& path) {
        return path == at("行情/深市/锁住") ? FolderListing{{}, DroppedKind::Denied} : list_folder(path);
    };
    DropPlan plan = plan_drop(
        {{at("行情"), "行情", DroppedKind::Folder}, {at("SH#600519.txt"), "SH#600519.txt", DroppedKind::File}}, list);

    names.push_back("SH#600519.txt");
    Paths paths;
    for (const std::string& name : names)
        paths.push_back(at(name));
    EXPECT_EQ(plan.names, names);
    EXPECT_EQ(plan.paths, paths);
    EXPECT_EQ(plan.hidden, 2);
    EXPECT_EQ(notes_of(plan), failed);
    EXPECT_EQ(plan.refusal, "");

    // What the page is handed reads back as the plan.
    const nlohmann::json walk = nlohmann::json::parse(drop_walk_json(plan));
    EXPECT_EQ(walk.at("names").get<Paths>(), names);
    EXPECT_EQ(walk.at("hidden"), 2);
    ASSERT_EQ(walk.at("failed").size(), failed.size());
    EXPECT_EQ(walk.at("failed")[0].at("path"), failed[0].path);
    EXPECT_EQ(walk.at("failed")[0].at("message"), failed[0].message);
}

TEST(DropPlan, AFolderThatCannotBeListedSaysWhy) {
    test::TempDir tmp;
    test::write_bytes(tmp.path() / "a.csv", "x");
    EXPECT_EQ(list_folder(test::utf8(tmp.path() / "gone")).failure, DroppedKind::Missing);
    EXPECT_NE(list_folder(test::utf8(tmp.path() / "a.csv")).failure, DroppedKind::File) << "a file is no folder";
    EXPECT_EQ(kind_of_error(std::make_error_code(std::errc::permission_denied)), DroppedKind::Denied);
    EXPECT_EQ(kind_of_error(std::make_error_code(std::errc::io_error)), DroppedKind::Unreadable);
#ifndef _WIN32
    if (::geteuid() != 0) {
        std::filesystem::create_directory(tmp.path() / "locked");
        std::filesystem::permissions(tmp.path() / "locked", std::filesystem::perms::none);
        EXPECT_EQ(list_folder(test::utf8(tmp.path() / "locked")).failure, DroppedKind::Denied);
    }
#endif
}

TEST(DropPlan, RefusalsNameTheFileWithoutControlOrDirectionCharacters) {
    struct Case {
        std::string name;
        DroppedKind kind;
        std::string text;
    };
    const Case cases[] = {
        {"x.csv", DroppedKind::Special, "「x.csv」不是普通文件，无法读取"},
        {"x.csv", DroppedKind::Denied, "没有读取文件「x.csv」的权限"},
        {"x.csv", DroppedKind::Unreadable, "无法读取文件「x.csv」"},
        // A line break, an escape and a right-to-left override ("txt.exe" shown as "exe.txt").
        {"a\nb\x1b[31m.csv", DroppedKind::Missing, "找不到文件「ab[31m.csv」（可能已被移动或删除）"},
        {"\u202Etxt.exe\u2066", DroppedKind::Folder, "「txt.exe」是文件夹，请拖入 CSV 文件"},
        {"\xC2\x85行情\x7F.csv", DroppedKind::Unreadable, "无法读取文件「行情.csv」"},
        {"bad\xFF.csv", DroppedKind::Unreadable, "无法读取文件「bad\uFFFD.csv」"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drop_refusal(c.name, c.kind), c.text) << c.name;
}

}  // namespace
