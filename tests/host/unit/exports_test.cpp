/*
 * Checks how a requested name and base64 text become a file on disk, and which links are handed to
 * the opener. The name rules are tried on plain strings first. The fixture then runs whole saves
 * in a temporary home with the platform's conventions and file system, so an expected name has to
 * turn up as a real file. A save finds its folder through the fake environment, which SetUp must
 * point at that home first.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/exports.hpp"
#include "platform_kit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarsel;
using app::Outcome;

TEST(ExportNames, ReplacesForbiddenCharactersThenTrims) {
    struct Case {
        std::string in, out;
    };
    // A replacement keeps the length in characters, not bytes: COM with a superscript one is five
    // UTF-8 bytes but gives four underscores, and "prn " gives four because its blank counts.
    // Device names are looked for after forbidden characters are replaced, so CON with \x01 has
    // already become CON_ and stays.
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
        // Control characters: C0 with NUL, DEL, C1; white-space ones around the name are trimmed first.
        {std::string("a\0b.csv", 7), "a_b.csv"},
        {"a\x01\x1f\x7f.csv", "a___.csv"},
        {"a\tb\r\nc.csv", "a_b__c.csv"},
        {"\u0080x\u009f\u0085y\u00a0z.csv", "_x__y\u00a0z.csv"},  // U+00A0 is not a control character
        {"\x1b[31m.csv", "_[31m.csv"},
        {"\t\x01\t", "_"},
        // Dots only: each one, so that the name is neither this folder nor its parent.
        {".", "_"},
        {"..", "__"},
        {" ... ", "___"},
        {"..csv", "..csv"},
        {".hidden", ".hidden"},
        // Device names before the first dot, in any case, with spaces before that dot.
        {"CON", "___"},
        {"CON.csv", "___.csv"},
        {"nul.txt", "___.txt"},
        {"Aux.tar.gz", "___.tar.gz"},
        {"prn .csv", "____.csv"},
        {"COM1.png", "____.png"},
        {"lpt9", "____"},
        {"COM\u00b9.csv", "____.csv"},
        {"  CON  ", "___"},
        {"CON_.csv", "CON_.csv"},
        {"CONSOLE.csv", "CONSOLE.csv"},
        {"COM0.csv", "COM0.csv"},
        {"COM10.csv", "COM10.csv"},
        {"LPT.csv", "LPT.csv"},
        {"a.CON", "a.CON"},
        {"CON\x01.csv", "CON_.csv"},
        {"CON:.csv", "CON_.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::export_file_name(c.in), c.out) << c.in;
}

// The number goes before the last dot, so a.b.png becomes a.b (2).png. A dot that opens the name
// starts no extension: .hidden gets its number at the end, as plain does.
TEST(ExportNames, NumbersAlternativesBeforeTheExtension) {
    EXPECT_EQ(app::numbered_file_name("r.csv", 1), "r (1).csv");
    EXPECT_EQ(app::numbered_file_name("a.b.png", 2), "a.b (2).png");
    EXPECT_EQ(app::numbered_file_name("plain", 3), "plain (3)");
    EXPECT_EQ(app::numbered_file_name(".hidden", 1), ".hidden (1)");
}

class SaveExport : public ::testing::Test {
protected:
    test::TempDir home;
    test::FakeEnvironment env;
    std::shared_ptr<const app::Conventions> conventions = test::make_conventions();
    std::shared_ptr<app::FileSystem> files = test::make_files();
    fs::path folder;

    // Works out the folder's path without making it. Saving has to create it, and the invalid
    // base64 test relies on Downloads being absent at the start.
    void SetUp() override {
        test::use_home(env, home.path());
        folder = test::export_dir(home.path());
    }
    Outcome save(const std::string& name, const std::string& data) {
        return app::save_export({name, data}, env, *conventions, *files);
    }
};

TEST_F(SaveExport, WritesTheDecodedBytesAndReturnsThePath) {
    Outcome out = save("a/b:c.csv", "77u/5pel5pyfLOW9ouaAgQ0KMSwy");
    ASSERT_EQ(out.kind, Outcome::Kind::Text) << out.text;
    EXPECT_EQ(out.text, test::utf8(folder / "a_b_c.csv"));
    EXPECT_EQ(test::read_bytes(test::path_of(out.text)), "\xEF\xBB\xBF日期,形态\r\n1,2");
}

TEST_F(SaveExport, ReplacesAnExistingFileAndAcceptsEmptyData) {
    ASSERT_EQ(save("r.csv", "QUJD").kind, Outcome::Kind::Text);
    // Empty text is valid base64 for zero bytes. The second save goes to the same path and not to
    // r (1).csv, and the entry count of 1 shows that no numbered copy or temporary file is left
    // beside it.
    Outcome second = save("r.csv", "");
    ASSERT_EQ(second.kind, Outcome::Kind::Text) << second.text;
    EXPECT_EQ(second.text, test::utf8(folder / "r.csv"));
    EXPECT_EQ(test::read_bytes(test::path_of(second.text)), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

TEST_F(SaveExport, InvalidBase64CreatesNothing) {
    // A blank inside the base64 text makes it invalid. Decoding has to come before the folder is
    // made, or a refused export would leave an empty Downloads behind.
    EXPECT_EQ(save("r.csv", "QU JD"), Outcome::error("base64 数据无效"));
    EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
}

TEST_F(SaveExport, WithoutHomeItCannotLocateTheUserFolder) {
    test::forget_home(env);
    EXPECT_EQ(save("r.csv", "QQ=="), Outcome::error("无法定位用户目录"));
}

TEST_F(SaveExport, ReportsTheSystemErrorWhenTheFolderOrFileCannotBeMade) {
    fs::create_directories(home.path() / "Downloads");
    test::write_bytes(folder, "a file where the folder should be");
    Outcome blocked = save("r.csv", "QQ==");
#ifdef _WIN32
    EXPECT_EQ(blocked.text, "路径中的一项不是文件夹 (os error 267)");  // ERROR_DIRECTORY
#else
    EXPECT_EQ(blocked.text, "路径中的一项不是文件夹 (os error 20)");  // ENOTDIR
#endif

    // The blocking file has to go before a folder can take its path. Now the target name itself is
    // a folder.
    fs::remove(folder);
    fs::create_directories(folder / "taken.csv");
    Outcome is_dir = save("taken.csv", "QQ==");
#ifdef _WIN32
    EXPECT_EQ(is_dir.text, "没有权限 (os error 5)");  // what Windows answers for a folder
#else
    EXPECT_EQ(is_dir.text, "同名的文件夹已存在 (os error 21)");       // EISDIR
#endif
}

// A name the file system cannot take reaches the page in Chinese, with the system's number.
TEST_F(SaveExport, ATooLongNameIsReportedInWords) {
#ifdef _WIN32
    // Which code an overlong name gets depends on the file system and the system's path limits.
    Outcome out = save(std::string(300, 'x') + ".csv", "QQ==");
    ASSERT_TRUE(out.is_error());
    EXPECT_TRUE(out.text.ends_with(")") && out.text.find(" (os error ") != std::string::npos) << out.text;
#else
    // 300 letters and .csv make 304 bytes, more than the 255 that Linux file systems commonly
    // allow for one name.
    EXPECT_EQ(save(std::string(300, 'x') + ".csv", "QQ==").text, "文件名过长 (os error 36)");
#endif
}

TEST_F(SaveExport, NamesWindowsCannotWriteBecomeFiles) {
    const std::pair<std::string, std::string> table[] = {
        {std::string("a\0b.csv", 7), "a_b.csv"},  // not cut short at the NUL
        {"..", "__"},
        {"nul.txt", "___.txt"},
        {"CON .csv", "____.csv"},
        {"x\ty\u0085.csv", "x_y_.csv"},
    };
    for (const auto& [name, file] : table) {
        Outcome out = save(name, "QQ==");
        ASSERT_EQ(out.kind, Outcome::Kind::Text) << out.text;
        EXPECT_EQ(out.text, test::utf8(folder / file));
        EXPECT_EQ(test::read_bytes(folder / file), "A") << file;
    }
    // The five expected names differ, so five entries mean that no save landed on another's file
    // or left something extra. An entry called a would mean that a name had ended at its NUL.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}),
              static_cast<std::ptrdiff_t>(std::size(table)));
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
