#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/dropped_files.hpp"

namespace {

using namespace tarsel::app;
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

TEST(DropPlan, ThePageGetsTheReadableFilesOrHearsWhyThereIsNone) {
    const DroppedEntry a{"/d/a.csv", "a.csv", DroppedKind::File};
    const DroppedEntry b{"/d/b.csv", "b.csv", DroppedKind::File};
    const DroppedEntry folder{"/d/日线", "日线", DroppedKind::Folder};
    const DroppedEntry gone{"/d/gone.csv", "gone.csv", DroppedKind::Missing};
    struct Case {
        std::vector<DroppedEntry> entries;
        Paths paths;
        std::string refusal;
    };
    const Case cases[] = {
        {{a, b}, {"/d/a.csv", "/d/b.csv"}, ""},
        {{folder, b, gone, a}, {"/d/b.csv", "/d/a.csv"}, ""},
        {{gone, folder}, {}, "找不到文件「gone.csv」（可能已被移动或删除）"},
        {{folder}, {}, "「日线」是文件夹，请拖入 CSV 文件"},
        {{}, {}, ""},
    };
    for (const Case& c : cases) {
        DropPlan plan = plan_drop(c.entries);
        EXPECT_EQ(plan.paths, c.paths);
        EXPECT_EQ(plan.refusal, c.refusal);
    }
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
