/*
 * Checks the shell's assets: the page is served under one exact path with the bytes of the file at
 * TARSEL_PAGE_PATH, and the icons carry the PNG signature.
 */
#include <gtest/gtest.h>

#include "shell/assets.hpp"
#include "test_support.hpp"

namespace {

using tarsel::shell::page_asset;

TEST(PageAsset, ServesExactlyThePageAndNothingElse) {
    auto html = page_asset("/index.html");
    ASSERT_TRUE(html);
    // Compared without printing: the document is large.
    EXPECT_TRUE(*html == tarsel::test::read_bytes(TARSEL_PAGE_PATH))
        << "the served page differs from " TARSEL_PAGE_PATH;
    auto sizes = tarsel::shell::page_asset_sizes();
    EXPECT_LT(sizes.compressed, sizes.original);
    // Paths are compared as they stand, without case folding or resolving of "..".
    for (const char* path : {"/", "", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/../index.html"})
        EXPECT_FALSE(page_asset(path)) << path;
}

TEST(Icons, AreThreePngImages) {
    auto icons = tarsel::shell::icon_pngs();
    ASSERT_EQ(icons.size(), 3u);
    for (auto png : icons) {
        // Guards the eight-byte read below.
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
    }
}

}  // namespace
