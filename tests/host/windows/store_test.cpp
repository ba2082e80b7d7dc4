// What only the Windows store does: the roaming folder from APPDATA or USERPROFILE, auth.bin as
// exactly the DPAPI blob of the record, and the computer's name.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h.
#include <dpapi.h>

#include "app/credential_store.hpp"
#include "app/exports.hpp"
#include "platform/windows/conventions.hpp"
#include "platform/windows/dpapi_protector.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/random.hpp"
#include "platform_kit.hpp"

namespace {

using namespace tarsel;
using app::Json;
namespace fs = std::filesystem;

// Opens a blob with DPAPI directly, independent of the store's own protector, and returns nullopt
// when DPAPI refuses it.
std::optional<std::string> unprotect(const std::string& blob, std::string_view entropy = {}) {
    // DATA_BLOB has a non-const pointer, hence the casts; the input is only read.
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{};
    // Without entropy a null pointer is passed instead of an empty blob.
    if (!::CryptUnprotectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                              CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    // DPAPI allocates the output, so it is copied by length before LocalFree releases it.
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return plain;
}

// Makes a valid blob that needs extra entropy to open. An empty result means failure, which the
// caller has to check.
std::string protect_with_entropy(std::string_view plain, std::string_view entropy) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return blob;
}

class WindowsStore : public ::testing::Test {
protected:
    test::TempDir profile;
    test::FakeEnvironment env;
    platform::WindowsConventions conventions;
    platform::PrivateFilesWindows files;
    platform::SystemRandom random;
    platform::DpapiProtector protector;
    // Tests fill env after the store is built and expect it to see the values, so it works on
    // these members, not on copies. Declared last, it is built after them and destroyed before
    // them.
    app::CredentialStore store{env, conventions, files, protector, random};

    std::string roaming() const { return test::utf8(profile.path() / "AppData" / "Roaming"); }
};

TEST_F(WindowsStore, RoamingFolderFromAppDataElseTheProfile) {
    const std::string p = test::utf8(profile.path());
    struct Case {
        std::optional<std::string> appdata, userprofile, expected;
    };
    // A trailing backslash is not doubled. An APPDATA of nothing but blanks, the ideographic space
    // U+3000 among them, counts as unset and the profile takes over; with no usable variable there
    // is an error.
    const Case cases[] = {
        {p + "\\漫游", p, p + "\\漫游\\TarselVadavPattern"},
        {p + "\\漫游\\", p, p + "\\漫游\\TarselVadavPattern"},
        {"   ", p, p + "\\AppData\\Roaming\\TarselVadavPattern"},
        {"\t\u3000", p, p + "\\AppData\\Roaming\\TarselVadavPattern"},
        {std::nullopt, p, p + "\\AppData\\Roaming\\TarselVadavPattern"},
        {"C:\\x\xed\xa0\x80", p, p + "\\AppData\\Roaming\\TarselVadavPattern"},  // a lone surrogate: not text
        {std::nullopt, std::nullopt, std::nullopt},
        {"  ", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Without this a nullopt row would inherit the variables of the row before it.
        env.values.clear();
        if (c.appdata) env.values["APPDATA"] = *c.appdata;
        if (c.userprofile) env.values["USERPROFILE"] = *c.userprofile;
        std::expected<std::string, std::string> dir = store.config_dir();
        if (c.expected) {
            ASSERT_TRUE(dir) << dir.error();
            EXPECT_EQ(*dir, *c.expected);
            // Asking for the folder also creates it.
            EXPECT_TRUE(fs::is_directory(test::path_of(*dir))) << *dir;
        } else {
            EXPECT_EQ(dir, std::unexpected(std::string("无法定位用户配置目录")));
        }
    }
    // An empty profile still counts: the folder is then the current drive's \AppData\Roaming.
    env.values = {{"USERPROFILE", ""}};
    // Asks the conventions for the bare path, because store.config_dir() would create the folder
    // on the current drive.
    EXPECT_EQ(conventions.config_root(env), "\\AppData\\Roaming");
}

TEST_F(WindowsStore, AuthFileIsExactlyTheDpapiBlobOfTheCompactRecord) {
    env.values["APPDATA"] = roaming();
    const Json record = app::credential_record("refresh-SECRET-1", "dev-1", "U100", "小明");
    ASSERT_EQ(store.save_credentials(record), std::nullopt);
    const fs::path auth = profile.path() / "AppData" / "Roaming" / "TarselVadavPattern" / "auth.bin";
    const std::string blob = test::read_bytes(auth);
    // Opening without entropy shows the store adds none, and equality with the compact dump rules
    // out a header, padding or line end.
    EXPECT_EQ(unprotect(blob), record.dump());
    EXPECT_EQ(blob.find("refresh-SECRET-1"), std::string::npos);

    // A blob of this user's that is not ours (other entropy), or cut short, reads as signed out.
    const std::string other = protect_with_entropy(record.dump(), "another program");
    ASSERT_FALSE(other.empty());
    // Proves the foreign blob is intact, so the refusal below comes from its entropy and not from
    // damage.
    ASSERT_EQ(unprotect(other, "another program"), record.dump());
    for (const std::string& bad : {other, blob.substr(0, blob.size() / 2), blob.substr(0, 20)}) {
        test::write_bytes(auth, bad);
        EXPECT_FALSE(store.load_credentials());
        // A failed load must leave the file as it was, neither deleted nor rewritten.
        EXPECT_EQ(test::read_bytes(auth), bad);
    }
}

TEST_F(WindowsStore, DeviceFileInTheRoamingFolder) {
    env.values["USERPROFILE"] = test::utf8(profile.path());
    std::expected<std::string, std::string> id = store.ensure_device_id();
    ASSERT_TRUE(id) << id.error();
    const fs::path state = profile.path() / "AppData" / "Roaming" / "TarselVadavPattern" / "state.json";
    // The file is compared whole: compact JSON with the returned id and no newline at the end.
    EXPECT_EQ(test::read_bytes(state), R"({"device_id":")" + *id + "\"}");
}

TEST(WindowsConventions, ComputerNameExportFolderAndJoining) {
    platform::WindowsConventions conventions;
    test::FakeEnvironment env;
    // Unset gives the fallback name, but a variable that is set and empty is kept as empty.
    EXPECT_EQ(conventions.device_name(env), "WINDOWS");
    env.values["COMPUTERNAME"] = "";
    EXPECT_EQ(conventions.device_name(env), "");
    env.values["COMPUTERNAME"] = "工作站-3";
    EXPECT_EQ(conventions.device_name(env), "工作站-3");
    // These bytes encode a lone surrogate, which is not valid UTF-8, so the fallback applies
    // again.
    env.values["COMPUTERNAME"] = "PC\xed\xb0\x80";
    EXPECT_EQ(conventions.device_name(env), "WINDOWS");
    EXPECT_EQ(conventions.platform_name(), "windows");

    EXPECT_FALSE(app::export_folder(env, conventions));
    env.values["USERPROFILE"] = "C:\\Users\\u1";
    EXPECT_EQ(app::export_folder(env, conventions), "C:\\Users\\u1\\Downloads\\TarselK线形态识别");
    // One trailing separator, backslash or slash, is not doubled. Slashes inside the profile stay
    // as written, and the added parts are joined with backslashes.
    env.values["USERPROFILE"] = "C:\\Users\\u1\\";
    EXPECT_EQ(app::export_folder(env, conventions), "C:\\Users\\u1\\Downloads\\TarselK线形态识别");
    env.values["USERPROFILE"] = "C:/Users/u1/";
    EXPECT_EQ(app::export_folder(env, conventions), "C:/Users/u1/Downloads\\TarselK线形态识别");
    // Spaces around the profile are kept, even the one that ends up before \Downloads.
    env.values["USERPROFILE"] = " D:\\h ";
    EXPECT_EQ(app::export_folder(env, conventions), " D:\\h \\Downloads\\TarselK线形态识别");
}

}  // namespace
