// What only the Linux store does: XDG folders, owner-only modes, the sealed format with its key
// file, and the machine's host name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/credential_store.hpp"
#include "app/exports.hpp"
#include "platform/posix/conventions.hpp"
#include "platform/posix/credential_key.hpp"
#include "platform/posix/machine.hpp"
#include "platform/posix/private_files.hpp"
#include "platform_kit.hpp"

namespace {

using namespace tarsel;
using app::Json;
namespace fs = std::filesystem;

// Member order matters: protector and store are initialised from the members above them, and home
// is destroyed last. The store is built before SetUp sets HOME, which works because the
// environment is consulted at each call, not at construction.
class PosixStore : public ::testing::Test {
protected:
    test::TempDir home;
    std::shared_ptr<test::FakeEnvironment> env = std::make_shared<test::FakeEnvironment>();
    platform::PosixConventions conventions;
    platform::PrivateFilesPosix files;
    platform::KernelRandom random;
    platform::SodiumProtector protector{std::make_shared<platform::UserKeySource>(env)};
    app::CredentialStore store{*env, conventions, files, protector, random};

    fs::path dir() const { return home.path() / ".config" / "TarselVadavPattern"; }
    void SetUp() override { env->values["HOME"] = home.path().string(); }
};

TEST_F(PosixStore, FolderRules) {
    const std::string h = home.path().string();
    // Unset, blank, relative and non-UTF-8 values of XDG_CONFIG_HOME all fall back to .config
    // under HOME. Only the last row, an absolute path, is used, with the program's folder added to
    // it.
    const std::pair<std::optional<std::string>, std::string> table[] = {
        {std::nullopt, h + "/.config/TarselVadavPattern"},   {"  ", h + "/.config/TarselVadavPattern"},
        {"relative/cfg", h + "/.config/TarselVadavPattern"}, {"/x/\xff", h + "/.config/TarselVadavPattern"},
        {h + "/xdg", h + "/xdg/TarselVadavPattern"},
    };
    for (const auto& [xdg, expected] : table) {
        if (xdg)
            env->values["XDG_CONFIG_HOME"] = *xdg;
        else
            env->values.erase("XDG_CONFIG_HOME");
        // The call also creates the folder with its mode, which the next two checks rely on; the
        // test itself makes none of them.
        EXPECT_EQ(store.config_dir(), expected);
        EXPECT_TRUE(fs::is_directory(expected));
        EXPECT_EQ(test::mode_of(expected), 0700u) << expected;
    }
    // A folder left open to others by an earlier run is closed again.
    ::chmod((h + "/xdg/TarselVadavPattern").c_str(), 0755);
    ASSERT_TRUE(store.config_dir());
    EXPECT_EQ(test::mode_of(h + "/xdg/TarselVadavPattern"), 0700u);

    env->values.erase("XDG_CONFIG_HOME");
    // An empty HOME counts as no home: the result is an error, not a path relative to the working
    // directory.
    env->values["HOME"] = "";
    EXPECT_EQ(store.config_dir().error(), "无法定位用户配置目录");
}

TEST_F(PosixStore, FilesAreTheOwnersOnly) {
    ASSERT_TRUE(store.ensure_device_id());
    EXPECT_EQ(test::mode_of(dir() / "state.json"), 0600u);
    EXPECT_EQ(test::mode_of(dir()), 0700u);

    // save_credentials returns an optional error, so nullopt means the record was written.
    ASSERT_EQ(store.save_credentials(app::credential_record("refresh-SECRET-1", "dev-1", "U100", "小明")),
              std::nullopt);
    EXPECT_TRUE(test::read_bytes(dir() / "auth.bin").starts_with("TKC1"));
    EXPECT_EQ(test::mode_of(dir() / "auth.bin"), 0600u);

    // Without a session bus the key is kept in the data folder, readable by this user only.
    const fs::path key = home.path() / ".local/share/TarselVadavPattern/credential.key";
    // The file holds the 32 key bytes raw, without a text encoding or line end.
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(test::mode_of(key), 0600u);
    EXPECT_EQ(test::mode_of(key.parent_path()), 0700u);
}

TEST_F(PosixStore, ForeignOrReformattedFileReadsAsSignedOut) {
    ASSERT_EQ(store.save_credentials(app::credential_record("r1", "d1", "u", "n")), std::nullopt);
    const fs::path auth = dir() / "auth.bin";
    std::string wrong_magic = test::read_bytes(auth);
    // Only the first byte changes, so the mark reads XKC1 while the sealed part stays as it was
    // written.
    wrong_magic[0] = 'X';

    // Sealed under another user's key: a second home with its own key file.
    test::TempDir other_home;
    auto other_env = std::make_shared<test::FakeEnvironment>();
    other_env->values["HOME"] = other_home.path().string();
    // KeyFileSource is used directly, so this key comes from the key file under other_home. The
    // record and the format are the same as in auth.bin; the key is what makes the blob unreadable
    // to the store.
    platform::SodiumProtector other{std::make_shared<platform::KeyFileSource>(other_env)};
    std::string foreign = *other.protect(app::credential_record("r1", "d1", "u", "n").dump());

    for (const std::string& bad : {wrong_magic, foreign}) {
        test::write_bytes(auth, bad);
        EXPECT_FALSE(store.load_credentials());
        // A failed load must not delete or rewrite the file: the bytes stay as they were found.
        EXPECT_EQ(test::read_bytes(auth), bad);
    }
}

TEST(PosixConventions, DeviceNameAndExportFolder) {
    test::FakeEnvironment env;
    struct Case {
        std::optional<std::string> computer_name;
        std::optional<std::string> host;
        std::string expected;
    };
    // COMPUTERNAME wins whenever it is set and valid UTF-8, even when empty, so the third case
    // expects an empty name. Unset or invalid, it gives way to the host name, and a missing or
    // empty host name ends in LINUX.
    for (const Case& c :
         {Case{std::nullopt, "box-7", "box-7"}, Case{"WORKSTATION-3", "box-7", "WORKSTATION-3"}, Case{"", "box-7", ""},
          Case{std::nullopt, std::nullopt, "LINUX"}, Case{std::nullopt, "", "LINUX"}, Case{"\xff", "box-7", "box-7"}}) {
        if (c.computer_name)
            env.values["COMPUTERNAME"] = *c.computer_name;
        else
            env.values.erase("COMPUTERNAME");
        // The host lookup is passed in, so the result does not depend on the machine running the
        // test. The lambda refers to c, so conventions must not outlive this iteration.
        platform::PosixConventions conventions([&] { return c.host; });
        EXPECT_EQ(conventions.device_name(env), c.expected);
        EXPECT_EQ(conventions.platform_name(), "linux");
    }
}

// HOME is neither trimmed nor normalised: the spaces in " /h " survive, and a trailing slash
// simply is not doubled. An unset or non-UTF-8 HOME yields no folder.
TEST(PosixConventions, ExportFolderComesFromHomeAsItStands) {
    test::FakeEnvironment env;
    platform::PosixConventions conventions;
    EXPECT_FALSE(app::export_folder(env, conventions));
    env.values["HOME"] = "/home/u1";
    EXPECT_EQ(app::export_folder(env, conventions), "/home/u1/Downloads/TarselK线形态识别");
    env.values["HOME"] = "/home/u1/";
    EXPECT_EQ(app::export_folder(env, conventions), "/home/u1/Downloads/TarselK线形态识别");
    env.values["HOME"] = " /h ";
    EXPECT_EQ(app::export_folder(env, conventions), " /h /Downloads/TarselK线形态识别");
    env.values["HOME"] = "/home/\xff";
    EXPECT_FALSE(app::export_folder(env, conventions));
}

}  // namespace
