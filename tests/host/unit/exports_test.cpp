#include <gtest/gtest.h>

#include <filesystem>

#include "app/exports.hpp"
#include "platform/posix/local_files.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarsel;
using app::Outcome;

TEST(ExportNames, ReplacesForbiddenCharactersThenTrims) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a/b:c.csv", "a_b_c.csv"},
        {"\\/:*?\"<>|", "_________"},
        {"  result.csv\u3000", "result.csv"},
        {"\t\u00A0x  y.png\r\n\u2003", "x  y.png"},  // interior blanks stay
        {"???", "___"},                              // replacement comes before trimming
        {"", "export.bin"},
        {" \u3000\u00A0 ", "export.bin"},
        {"TarselK线形态识别_结果_600519 贵州茅台_2024-06-03_2026-04-03.csv",
         "TarselK线形态识别_结果_600519 贵州茅台_2024-06-03_2026-04-03.csv"},
        {"..", ".."},  // no separator survives, so this stays inside the folder (and fails to open)
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::export_file_name(c.in), c.out) << c.in;
}

TEST(ExportNames, NumbersAlternativesBeforeTheExtension) {
    EXPECT_EQ(app::numbered_file_name("r.csv", 1), "r (1).csv");
    EXPECT_EQ(app::numbered_file_name("a.b.png", 2), "a.b (2).png");
    EXPECT_EQ(app::numbered_file_name("plain", 3), "plain (3)");
    EXPECT_EQ(app::numbered_file_name(".hidden", 1), ".hidden (1)");
}

TEST(ExportFolder, ComesFromHomeAsItStands) {
    test::FakeEnvironment env;
    EXPECT_FALSE(app::export_folder(env));
    env.values["HOME"] = "/home/u1";
    EXPECT_EQ(app::export_folder(env), "/home/u1/Downloads/TarselK线形态识别");
    env.values["HOME"] = "/home/u1/";
    EXPECT_EQ(app::export_folder(env), "/home/u1/Downloads/TarselK线形态识别");
    env.values["HOME"] = " /h ";
    EXPECT_EQ(app::export_folder(env), " /h /Downloads/TarselK线形态识别");
    env.values["HOME"] = "/home/\xff";
    EXPECT_FALSE(app::export_folder(env));
}

class SaveExport : public ::testing::Test {
protected:
    test::TempDir home;
    test::FakeEnvironment env;
    platform::LocalFiles files;
    fs::path folder;

    void SetUp() override {
        env.values["HOME"] = home.path().string();
        folder = home.path() / "Downloads" / "TarselK线形态识别";
    }
    Outcome save(const std::string& name, const std::string& data) {
        return app::save_export({name, data}, env, files);
    }
};

TEST_F(SaveExport, WritesTheDecodedBytesAndReturnsThePath) {
    Outcome out = save("a/b:c.csv", "77u/5pel5pyfLOW9ouaAgQ0KMSwy");
    ASSERT_EQ(out.kind, Outcome::Kind::Text) << out.text;
    EXPECT_EQ(out.text, (folder / "a_b_c.csv").string());
    EXPECT_EQ(test::read_bytes(out.text), "\xEF\xBB\xBF日期,形态\r\n1,2");
}

TEST_F(SaveExport, ReplacesAnExistingFileAndAcceptsEmptyData) {
    ASSERT_EQ(save("r.csv", "QUJD").kind, Outcome::Kind::Text);
    Outcome second = save("r.csv", "");
    ASSERT_EQ(second.kind, Outcome::Kind::Text) << second.text;
    EXPECT_EQ(second.text, (folder / "r.csv").string());
    EXPECT_EQ(test::read_bytes(second.text), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

TEST_F(SaveExport, InvalidBase64CreatesNothing) {
    EXPECT_EQ(save("r.csv", "QU JD"), Outcome::error("base64 数据无效"));
    EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
}

TEST_F(SaveExport, WithoutHomeItCannotLocateTheUserFolder) {
    env.values.erase("HOME");
    EXPECT_EQ(save("r.csv", "QQ=="), Outcome::error("无法定位用户目录"));
}

TEST_F(SaveExport, ReportsTheSystemErrorWhenTheFolderOrFileCannotBeMade) {
    fs::create_directories(home.path() / "Downloads");
    { std::ofstream(folder.string()) << "a file where the folder should be"; }
    Outcome blocked = save("r.csv", "QQ==");
    ASSERT_TRUE(blocked.is_error());
    EXPECT_NE(blocked.text.find("(os error 20)"), std::string::npos) << blocked.text;  // ENOTDIR

    fs::remove(folder);
    fs::create_directories(folder / "taken.csv");
    Outcome is_dir = save("taken.csv", "QQ==");
    ASSERT_TRUE(is_dir.is_error());
    EXPECT_NE(is_dir.text.find("(os error 21)"), std::string::npos) << is_dir.text;  // EISDIR
}

// A name the file system cannot take reaches the page in Chinese, with the system's number.
TEST_F(SaveExport, ATooLongNameIsReportedInWords) {
    EXPECT_EQ(save(std::string(300, 'x') + ".csv", "QQ=="), Outcome::error("文件名过长 (os error 36)"));
}

TEST_F(SaveExport, ANameWithANulByteIsRefusedNotTruncated) {
    Outcome out = save(std::string("a\0b.csv", 7), "QQ==");
    ASSERT_TRUE(out.is_error());
    EXPECT_FALSE(fs::exists(folder / "a"));
}

TEST(OpenExternal, AcceptsOnlyTheExactPrefixes) {
    const char* accepted[] = {"https://example.com/a?b=c", "http://", "http://x y"};
    const char* refused[] = {"HTTPS://example.com", " https://example.com", "Http://x", "ftp://x",
                             "mailto:a@b.c",        "file:///etc/passwd",   "",         "javascript:alert(1)"};
    test::RecordingOpener opener;
    for (const char* url : accepted)
        EXPECT_EQ(app::open_external({url}, opener), Outcome::empty()) << url;
    for (const char* url : refused)
        EXPECT_EQ(app::open_external({url}, opener), Outcome::error("仅支持 http/https 链接")) << url;
    EXPECT_EQ(opener.opened, std::vector<std::string>(std::begin(accepted), std::end(accepted)));
}

TEST(OpenExternal, PassesTheOpenersFailureOn) {
    test::RecordingOpener opener;
    opener.failure = app::Error::system({app::OsFailure::Other, 2, "No such file or directory"});
    EXPECT_EQ(app::open_external({"https://a"}, opener), Outcome::error("No such file or directory (os error 2)"));
}

}  // namespace
