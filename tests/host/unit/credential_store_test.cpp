// The credential and device files on a temporary HOME, sealed with the key-file backend
// (no session bus in this process's view).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "app/credential_store.hpp"
#include "test_support.hpp"
#include "platform/posix/credential_key.hpp"
#include "platform/posix/machine.hpp"
#include "platform/posix/private_files.hpp"

namespace {

using namespace tarsel;
using app::Json;
namespace fs = std::filesystem;

class FailingRandom final : public app::RandomSource {
public:
    bool fill(std::span<std::uint8_t>) override { return false; }
};

class Store : public ::testing::Test {
protected:
    test::TempDir home;
    std::shared_ptr<test::FakeEnvironment> env = std::make_shared<test::FakeEnvironment>();
    platform::PrivateFilesPosix files;
    platform::KernelRandom random;
    platform::SodiumProtector protector{std::make_shared<platform::UserKeySource>(env)};
    app::CredentialStore store{*env, files, protector, random};

    fs::path dir() const { return home.path() / ".config" / "TarselVadavPattern"; }
    void SetUp() override { env->values["HOME"] = home.path().string(); }

    std::set<std::string> listing(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(Store, FolderRules) {
    const std::string h = home.path().string();
    const std::pair<std::optional<std::string>, std::string> table[] = {
        {std::nullopt, h + "/.config/TarselVadavPattern"},
        {"  ", h + "/.config/TarselVadavPattern"},
        {"relative/cfg", h + "/.config/TarselVadavPattern"},
        {h + "/xdg", h + "/xdg/TarselVadavPattern"},
    };
    for (const auto& [xdg, expected] : table) {
        if (xdg)
            env->values["XDG_CONFIG_HOME"] = *xdg;
        else
            env->values.erase("XDG_CONFIG_HOME");
        EXPECT_EQ(store.config_dir(), expected);
        EXPECT_TRUE(fs::is_directory(expected));
        EXPECT_EQ(test::mode_of(expected), 0700u) << expected;
    }
    // A folder left open to others by an earlier run is closed again.
    ::chmod((h + "/xdg/TarselVadavPattern").c_str(), 0755);
    ASSERT_TRUE(store.config_dir());
    EXPECT_EQ(test::mode_of(h + "/xdg/TarselVadavPattern"), 0700u);
}

TEST_F(Store, NoHomeMeansNoConfigFolder) {
    env->values.clear();
    EXPECT_EQ(store.config_dir().error(), "无法定位用户配置目录");
    EXPECT_EQ(store.ensure_device_id().error(), "无法定位用户配置目录");
    EXPECT_EQ(store.save_credentials(app::credential_record("r", "d", "u", "n")), "无法定位用户配置目录");
    EXPECT_FALSE(store.load_credentials());
    store.delete_credentials();  // nothing to do, nothing reported
    env->values["HOME"] = "";
    EXPECT_EQ(store.config_dir().error(), "无法定位用户配置目录");
}

TEST(Uuid, VersionAndVariantBits) {
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    EXPECT_EQ(app::format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(app::format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(app::format_uuid_v4(
                  {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}),
              "01234567-89ab-4def-8123-456789abcdef");
}

TEST_F(Store, DeviceIdentifierIsMadeOnceAndKept) {
    std::expected<std::string, std::string> id = store.ensure_device_id();
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
    for (std::size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ((*id)[i], '-');
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>((*id)[i])) && !std::isupper((*id)[i])) << *id;
    }
    const fs::path state = dir() / "state.json";
    EXPECT_EQ(test::read_bytes(state), "{\"device_id\":\"" + *id + "\"}");
    EXPECT_EQ(test::mode_of(state), 0600u);
    EXPECT_EQ(test::mode_of(dir()), 0700u);

    struct stat before {};
    ::stat(state.c_str(), &before);
    EXPECT_EQ(store.ensure_device_id(), *id);
    struct stat after {};
    ::stat(state.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an existing identifier is not written again";
    EXPECT_NE(store.ensure_device_id(), app::format_uuid_v4({}));
}

TEST_F(Store, UnusableDeviceFileIsReplacedAnyTextKept) {
    ASSERT_TRUE(store.config_dir());
    const fs::path state = dir() / "state.json";
    for (std::string bad :
         std::initializer_list<std::string>{R"({"device_id":""})", R"({"device_id":7})", R"({"other":"x"})", "not json",
                                            "", std::string("{\"device_id\":\"\xff\"}")}) {
        test::write_bytes(state, bad);
        std::expected<std::string, std::string> id = store.ensure_device_id();
        ASSERT_TRUE(id);
        EXPECT_EQ(id->size(), 36u) << bad;
        EXPECT_EQ(test::read_bytes(state), "{\"device_id\":\"" + *id + "\"}");
    }
    test::write_bytes(state, R"({"device_id":"my-own-name","x":1})");
    EXPECT_EQ(store.ensure_device_id(), "my-own-name");

    test::write_bytes(state, "{}");
    FailingRandom no_random;
    app::CredentialStore broken{*env, files, protector, no_random};
    EXPECT_EQ(broken.ensure_device_id().error(), "随机数生成失败");
    EXPECT_EQ(test::read_bytes(state), "{}");
}

TEST_F(Store, CredentialsAreSealedForThisUser) {
    const Json record = app::credential_record("refresh-SECRET-1", "dev-1", "U100", "小明");
    ASSERT_EQ(store.save_credentials(record), std::nullopt);
    EXPECT_EQ(store.load_credentials(), record);

    const fs::path auth = dir() / "auth.bin";
    std::string bytes = test::read_bytes(auth);
    EXPECT_TRUE(bytes.starts_with("TKC1"));
    EXPECT_EQ(bytes.find("refresh-SECRET-1"), std::string::npos);
    EXPECT_EQ(bytes.find("U100"), std::string::npos);
    EXPECT_EQ(test::mode_of(auth), 0600u);

    // Without a session bus the key is kept in the data folder, readable by this user only.
    const fs::path key = home.path() / ".local/share/TarselVadavPattern/credential.key";
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(test::mode_of(key), 0600u);
    EXPECT_EQ(test::mode_of(key.parent_path()), 0700u);

    // Rewriting goes through a temporary file that does not stay behind.
    ASSERT_EQ(store.save_credentials(Json::array({1, 2})), std::nullopt);  // any JSON value is kept
    EXPECT_EQ(store.load_credentials(), Json::array({1, 2}));
    EXPECT_EQ(listing(dir()), (std::set<std::string>{"auth.bin"}));
    EXPECT_NE(test::read_bytes(auth), bytes);

    store.delete_credentials();
    EXPECT_FALSE(fs::exists(auth));
    store.delete_credentials();  // already gone: nothing happens
}

TEST_F(Store, DamagedOrForeignFileReadsAsSignedOutAndStays) {
    ASSERT_EQ(store.save_credentials(app::credential_record("r1", "d1", "u", "n")), std::nullopt);
    const fs::path auth = dir() / "auth.bin";
    const std::string good = test::read_bytes(auth);

    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    std::string wrong_magic = good;
    wrong_magic[0] = 'X';

    // Sealed under another user's key: a second home with its own key file.
    test::TempDir other_home;
    auto other_env = std::make_shared<test::FakeEnvironment>();
    other_env->values["HOME"] = other_home.path().string();
    platform::SodiumProtector other{std::make_shared<platform::KeyFileSource>(other_env)};
    std::string foreign = *other.protect(app::credential_record("r1", "d1", "u", "n").dump());

    for (const std::string& bad : {good.substr(0, good.size() - 1), good.substr(0, 10), flipped, wrong_magic, foreign,
                                   std::string("{\"refresh_token\":\"r\"}"), std::string()}) {
        test::write_bytes(auth, bad);
        EXPECT_FALSE(store.load_credentials()) << bad.size();
        EXPECT_EQ(test::read_bytes(auth), bad) << "loading never changes or removes the file";
    }
}

TEST_F(Store, FailedWriteLeavesNoTemporaryFile) {
    ASSERT_TRUE(store.config_dir());
    fs::create_directory(dir() / "auth.bin");  // rename onto a folder fails
    std::optional<std::string> error = store.save_credentials(app::credential_record("r", "d", "u", "n"));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(listing(dir()), (std::set<std::string>{"auth.bin"}));
}

TEST_F(Store, ReadOnlyCredentialFileIsDeleted) {
    ASSERT_EQ(store.save_credentials(app::credential_record("r", "d", "u", "n")), std::nullopt);
    ::chmod((dir() / "auth.bin").c_str(), 0400);
    store.delete_credentials();
    EXPECT_FALSE(fs::exists(dir() / "auth.bin"));
}

}  // namespace
