// The Windows layer under the store and the commands: UTF-8 ⇄ UTF-16, the process environment,
// wide-path files, the system's error texts, the random source and the link opener.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "platform/platform.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/link_opener.hpp"
#include "platform/windows/process_environment.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/wide.hpp"
#include "platform_kit.hpp"

namespace {

using namespace tarsel;
namespace fs = std::filesystem;

TEST(Wide, RoundTripsTextAndKeepsLoneSurrogatesInvalid) {
    // The last sample is given its length, 3, because "a\0b" taken as a C string would end after
    // the a. It shows that the conversion goes by length and not up to a zero.
    for (std::string text : {std::string(""), std::string("abc"), std::string("TarselK线形态识别"),
                             std::string("\xf0\x9f\x93\x88 emoji"), std::string("a\0b", 3)}) {
        std::optional<std::wstring> wide = platform::to_wide(text);
        // Tests the optional and not the text: empty input must succeed with an empty string,
        // which is not the same as failure.
        ASSERT_TRUE(wide) << text;
        EXPECT_EQ(platform::to_utf8(*wide), text);
    }
    EXPECT_EQ(*platform::to_wide("线"), std::wstring(L"\u7ebf"));
    EXPECT_FALSE(platform::to_wide("\xff"));
    EXPECT_FALSE(platform::to_wide("\xed\xa0\x80"));  // an encoded surrogate is not UTF-8
    // The way back is looser: a lone surrogate is written as three bytes, 0xD800 as ED A0 80. As
    // to_wide refuses those bytes above, such a text does not survive a round trip.
    const std::wstring lone = {L'a', static_cast<wchar_t>(0xD800), L'b'};
    // Split in two because \x80b would be read as one longer hex escape.
    EXPECT_EQ(platform::to_utf8(lone),
              "a\xed\xa0\x80"
              "b");
}

TEST(Environment, ReadsVariablesAsUtf8AndTellsEmptyFromUnset) {
    platform::WindowsEnvironment env;
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TARSEL_TEST_VAR", L"C:\\用户\\小明"));
    EXPECT_EQ(env.get("TARSEL_TEST_VAR"), "C:\\用户\\小明");
    // An empty string keeps the variable with an empty value, whereas the null further down
    // removes it.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TARSEL_TEST_VAR", L""));
    EXPECT_EQ(env.get("TARSEL_TEST_VAR"), "");
    // Long enough that a reader with a small fixed buffer, which did not ask for the needed size,
    // would cut it short or fail.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TARSEL_TEST_VAR", std::wstring(5000, L'x').c_str()));
    EXPECT_EQ(env.get("TARSEL_TEST_VAR"), std::string(5000, 'x'));
    const wchar_t lone[] = {L'P', static_cast<wchar_t>(0xDC00), 0};
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TARSEL_TEST_VAR", lone));
    EXPECT_EQ(env.get("TARSEL_TEST_VAR"), "P\xed\xb0\x80");
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TARSEL_TEST_VAR", nullptr));
    EXPECT_EQ(env.get("TARSEL_TEST_VAR"), std::nullopt);
    EXPECT_EQ(env.get(""), std::nullopt);
}

TEST(SystemErrors, WordsForCommonFailuresTheSystemsTextOtherwise) {
    EXPECT_EQ(platform::error_text(ERROR_FILE_NOT_FOUND), "找不到文件或文件夹 (os error 2)");
    EXPECT_EQ(platform::error_text(ERROR_ACCESS_DENIED), "没有权限 (os error 5)");
    EXPECT_EQ(platform::error_text(ERROR_DISK_FULL), "磁盘空间不足 (os error 112)");
    // This code gets no wording of its own, so the text comes from Windows and depends on the
    // system's language. The test therefore checks its form and how it is put together, not its
    // words.
    app::OsError other = platform::os_error(ERROR_INVALID_FUNCTION);
    EXPECT_EQ(other.kind, app::OsFailure::Other);
    EXPECT_FALSE(other.system_text.empty());
    // Windows ends its messages with a line break, which would separate the text from the number
    // added after it.
    EXPECT_NE(other.system_text.back(), '\n');
    EXPECT_EQ(platform::error_text(ERROR_INVALID_FUNCTION), other.system_text + " (os error 1)");
}

TEST(Random, FillsFromTheSystemSource) {
    platform::SystemRandom random;
    std::array<std::uint8_t, 64> a{}, b{};
    ASSERT_TRUE(random.fill(a));
    ASSERT_TRUE(random.fill(b));
    // Two random blocks of 64 bytes are equal by chance once in 2^512, so equality would mean that
    // fill left the zeroes in place or repeated itself.
    EXPECT_NE(a, b);
    std::expected<std::string, app::OsError> hex = platform::random_hex(16);
    ASSERT_TRUE(hex);
    // The argument counts bytes, and each byte takes two hex digits.
    EXPECT_EQ(hex->size(), 32u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
}

class Files : public ::testing::Test {
protected:
    test::TempDir dir;
    // Joins plain text and not fs::path parts, so forward slashes and invalid UTF-8 reach the
    // tested code as they were written.
    std::string at(std::string_view name) const { return test::utf8(dir.path()) + "\\" + std::string(name); }
};

TEST_F(Files, FoldersAndFilesUnderChineseNames) {
    platform::LocalFiles files;
    const std::string folder = at("下载\\TarselK线形态识别");
    EXPECT_EQ(files.create_directories(folder), std::nullopt);
    EXPECT_EQ(files.create_directories(folder + "\\"), std::nullopt) << "an existing folder is fine";
    EXPECT_TRUE(fs::is_directory(test::path_of(folder)));
    // A byte order mark and a zero in the middle: the write has to go by length and change
    // nothing.
    const std::uint8_t bytes[] = {0xEF, 0xBB, 0xBF, 'A', 0, 'B'};
    EXPECT_EQ(files.write_file(folder + "\\结果.csv", bytes), std::nullopt);
    EXPECT_EQ(test::read_bytes(test::path_of(folder + "\\结果.csv")), std::string("\xEF\xBB\xBF"
                                                                                  "A\0B",
                                                                                  6));
    EXPECT_TRUE(files.exists(folder + "\\结果.csv"));
    EXPECT_FALSE(files.exists(folder + "\\无.csv"));

    // Forward slashes are separators too; a NUL or invalid UTF-8 never reaches the system.
    EXPECT_EQ(files.create_directories(at("a/b/c")), std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "c"));
    // A string_view made from "x\0y" ends at the zero, so the last two bytes are added with an
    // explicit length. The calls return an error or nullopt, so ASSERT_TRUE asks for a failure
    // here.
    ASSERT_TRUE(files.write_file(std::string(at("x\0y"), 0, at("x").size()) + std::string("\0y", 2), bytes));
    // Had the path been cut at its zero, a file named x would exist now.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    EXPECT_TRUE(files.write_file(at("\xff.csv"), bytes));
}

TEST_F(Files, PrivateFilesAreReplacedWholeAndRemovedEvenReadOnly) {
    platform::PrivateFilesWindows files;
    const std::string folder = at("漫游\\TarselVadavPattern");
    ASSERT_EQ(files.make_private_dir(folder), std::nullopt);
    const std::string path = folder + "\\state.json";
    // For read, nullopt means that there is no content; for replace and make_private_dir it means
    // that there was no error.
    EXPECT_EQ(files.read(path), std::nullopt);
    ASSERT_EQ(files.replace(path, "first"), std::nullopt);
    ASSERT_EQ(files.replace(path, std::string("se\0cond", 7)), std::nullopt);
    EXPECT_EQ(files.read(path), std::string("se\0cond", 7));
    // One entry in the folder: replacing the file leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(test::path_of(folder)), fs::directory_iterator{}), 1);

    // A file where the folder should be is reported, in words, with the system's number.
    test::write_bytes(test::path_of(at("堵住")), "x");
    EXPECT_EQ(files.make_private_dir(at("堵住\\下层")), "路径中的一项不是文件夹 (os error 267)");

    // DeleteFileW alone fails on a read-only file, so remove has to do more than make that call.
    ASSERT_TRUE(::SetFileAttributesW(test::path_of(path).c_str(), FILE_ATTRIBUTE_READONLY));
    files.remove(path);
    EXPECT_FALSE(fs::exists(test::path_of(path)));
    files.remove(path);  // gone already: nothing happens
}

TEST(LinkOpener, ArgumentsQuotedAsTheRuntimeReadsThemBack) {
    struct Case {
        std::wstring in, out;
    };
    const Case cases[] = {
        {L"https://x/a?b=1&c=2", L"https://x/a?b=1&c=2"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\\\"b c", L"\"a\\\\\\\"b c\""},
    };
    for (const Case& c : cases) {
        std::wstring quoted = platform::quote_argument(c.in);
        EXPECT_EQ(quoted, c.out);
        // Read back by the system's own parser: exactly one argument, the original.
        std::wstring line = L"prog " + quoted;
        int count = 0;
        wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        // The program name counts as well, so two means a single argument. It is needed in front
        // because the parser treats the first word by other rules.
        EXPECT_EQ(count, 2);
        if (count == 2) {
            EXPECT_EQ(std::wstring(argv[1]), c.in);
        }
        ::LocalFree(argv);
    }
    EXPECT_EQ(platform::escape_for_command_line("https://x/a b\"c\td\x01\x7f"), "https://x/a%20b%22c%09d%01%7F");
    // Characters beyond ASCII pass unchanged, and so does a percent sign that is already there:
    // %E4 does not become %25E4.
    EXPECT_EQ(platform::escape_for_command_line("https://例子.cn/路径?q=%E4"), "https://例子.cn/路径?q=%E4");
}

// A recorder stands in for rundll32 and writes down the command line it was started with.
TEST(LinkOpener, StartsTheOpenerWithTheAddressAsOneBareArgument) {
    test::TempDir dir;
    const fs::path record = dir.path() / "record.txt";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TARSEL_LINK_RECORD", record.wstring().c_str()));
    const std::wstring recorder = test::path_of(TARSEL_LINK_RECORDER).wstring();
    platform::Rundll32LinkOpener opener(recorder);
    ASSERT_EQ(opener.open("https://例子.cn/device?code=AB CD\"x"), std::nullopt);
    // Waits at most 400 * 50 ms = 20 seconds; after that the comparison below fails and the test
    // does not hang.
    for (int i = 0; i < 400 && !fs::exists(record);
         ++i)  // the opener does not wait; the recorder moves its file in whole
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The space and the quote arrive as %20 and %22. Had the address been split, another "|" would
    // stand in the record.
    EXPECT_EQ(test::read_bytes(record),
              test::utf8(fs::path(recorder)) + "|url.dll,FileProtocolHandler|https://例子.cn/device?code=AB%20CD%22x");

    // Starting a program that does not exist fails at once, so open can report it although it does
    // not wait for the opener.
    platform::Rundll32LinkOpener missing(test::path_of(test::utf8(dir.path()) + "\\无此程序.exe").wstring());
    std::optional<app::Error> error = missing.open("https://x");
    ASSERT_TRUE(error);
    EXPECT_EQ(app::describe(*error), "找不到文件或文件夹 (os error 2)");
}

}  // namespace
