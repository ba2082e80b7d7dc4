// The credential and device files in a temporary user folder, with this platform's own files,
// random source and sealing (tests/host/<platform>/store_test.cpp holds what only one has).
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "app/credential_store.hpp"
#include "platform_kit.hpp"

namespace {

using namespace tarsel;
using app::Json;
namespace fs = std::filesystem;

// Refuses without touching the buffer, which lets a test reach the path where an identifier is
// needed but no random bytes can be had.
class FailingRandom final : public app::RandomSource {
public:
    bool fill(std::span<std::uint8_t>) override { return false; }
};

class Store : public ::testing::Test {
protected:
    test::TempDir home;
    std::shared_ptr<test::FakeEnvironment> env = std::make_shared<test::FakeEnvironment>();
    std::shared_ptr<const app::Conventions> conventions = test::make_conventions();
    std::shared_ptr<app::PrivateFiles> files = test::make_private_files();
    std::shared_ptr<app::RandomSource> random = test::make_random();
    std::shared_ptr<app::CredentialProtector> protector = test::make_protector(env);
    // Must stay below the members it is built from. Members are initialised in declaration order,
    // so moving it up would dereference pointers that are not set yet.
    app::CredentialStore store{*env, *conventions, *files, *protector, *random};

    fs::path dir() const { return test::config_dir(home.path()); }
    // Runs after the store has been constructed, so the tests depend on the store looking up the
    // user folder when it is called and not when it is built.
    void SetUp() override { test::use_home(*env, home.path()); }

    // Returns a set because directory iteration has no fixed order. Comparing the whole set also
    // exposes a leftover temporary file as an extra name.
    std::set<std::string> listing(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(test::utf8(entry.path().filename()));
        return names;
    }
};

TEST_F(Store, FolderIsMadeWhereThePlatformSays) {
    // The folder must be missing at first, so that its presence two lines later can only come from
    // the config_dir() call: asking for the path also creates it.
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_EQ(store.config_dir(), test::utf8(dir()));
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_EQ(store.config_dir(), test::utf8(dir())) << "an existing folder is fine";
}

TEST_F(Store, NoUserFolderMeansNoConfigFolder) {
    test::forget_home(*env);
    EXPECT_EQ(store.config_dir().error(), "无法定位用户配置目录");
    EXPECT_EQ(store.ensure_device_id().error(), "无法定位用户配置目录");
    EXPECT_EQ(store.save_credentials(app::credential_record("r", "d", "u", "n")), "无法定位用户配置目录");
    // Loading has no way to report a reason, so a missing user folder looks the same as having no
    // credentials.
    EXPECT_FALSE(store.load_credentials());
    store.delete_credentials();  // nothing to do, nothing reported
}

TEST(Uuid, VersionAndVariantBits) {
    std::array<std::uint8_t, 16> ones;
    // Saturated input shows which bits are forced: byte 6 goes from ff to 4f and byte 8 from ff to
    // bf. The all-zero input below shows the opposite side, with 40 and 80.
    ones.fill(0xFF);
    EXPECT_EQ(app::format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(app::format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
    // Mixed bytes show that the low bits survive: byte 6 turns from cd into 4d, and byte 8 from 01
    // into 81.
    EXPECT_EQ(app::format_uuid_v4(
                  {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}),
              "01234567-89ab-4def-8123-456789abcdef");
}

TEST_F(Store, DeviceIdentifierIsMadeOnceAndKept) {
    std::expected<std::string, std::string> id = store.ensure_device_id();
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(id->size(), 36u);
    // Position 14 opens the third group (8 + 1 + 4 + 1) and holds the version. Position 19 opens
    // the fourth, whose top two bits are fixed at 10, leaving 8, 9, a or b.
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

    // An existing identifier is read, not written again.
    const auto long_ago = fs::last_write_time(state) - std::chrono::hours(24);
    // Moving the time back a whole day makes a rewrite visible even where file times are coarse.
    fs::last_write_time(state, long_ago);
    EXPECT_EQ(store.ensure_device_id(), *id);
    EXPECT_EQ(fs::last_write_time(state), long_ago);
    EXPECT_EQ(listing(dir()), (std::set<std::string>{"state.json"}));

    // Random bytes: a second folder gets another identifier.
    test::TempDir other;
    // The same store object is used with a changed environment, so the folder may not be
    // remembered from the earlier calls.
    test::use_home(*env, other.path());
    EXPECT_NE(store.ensure_device_id(), *id);
}

TEST_F(Store, UnusableDeviceFileIsReplacedAnyTextKept) {
    // Called for its side effect: the folder has to exist before the test can put its own
    // state.json there.
    ASSERT_TRUE(store.config_dir());
    const fs::path state = dir() / "state.json";
    for (std::string bad :
         std::initializer_list<std::string>{R"({"device_id":""})", R"({"device_id":7})", R"({"other":"x"})", "not json",
                                            "", std::string("{\"device_id\":\"\xff\"}")}) {
        // In turn: an empty identifier, a wrong type, a missing key, text that is not JSON, an
        // empty file, and a byte that is not valid UTF-8. Each ends in a new identifier and a
        // fully rewritten file.
        test::write_bytes(state, bad);
        std::expected<std::string, std::string> id = store.ensure_device_id();
        ASSERT_TRUE(id);
        EXPECT_EQ(id->size(), 36u) << bad;
        EXPECT_EQ(test::read_bytes(state), "{\"device_id\":\"" + *id + "\"}");
    }
    // A non-empty string is enough. The identifier need not look like a UUID, and the unrelated
    // key does no harm.
    test::write_bytes(state, R"({"device_id":"my-own-name","x":1})");
    EXPECT_EQ(store.ensure_device_id(), "my-own-name");

    test::write_bytes(state, "{}");
    FailingRandom no_random;
    // Shares the folder and files with the fixture's store and differs only in its random source.
    // The file must still read {} afterwards, so a failed draw may not cost the old contents.
    app::CredentialStore broken{*env, *conventions, *files, *protector, no_random};
    EXPECT_EQ(broken.ensure_device_id().error(), "随机数生成失败");
    EXPECT_EQ(test::read_bytes(state), "{}");
}

TEST_F(Store, CredentialsRoundTripSealedAndAreRemoved) {
    const Json record = app::credential_record("refresh-SECRET-1", "dev-1", "U100", "小明");
    ASSERT_EQ(store.save_credentials(record), std::nullopt);
    EXPECT_EQ(store.load_credentials(), record);

    const fs::path auth = dir() / "auth.bin";
    const std::string bytes = test::read_bytes(auth);
    // Both the secret and the user number are searched for, since the whole record is meant to be
    // sealed, not just the token.
    EXPECT_EQ(bytes.find("refresh-SECRET-1"), std::string::npos);
    EXPECT_EQ(bytes.find("U100"), std::string::npos);

    // Rewriting goes through a temporary file that does not stay behind; any JSON value is kept.
    ASSERT_EQ(store.save_credentials(Json::array({1, 2})), std::nullopt);
    EXPECT_EQ(store.load_credentials(), Json::array({1, 2}));
    EXPECT_EQ(listing(dir()), (std::set<std::string>{"auth.bin"}));
    EXPECT_NE(test::read_bytes(auth), bytes);

    store.delete_credentials();
    EXPECT_FALSE(fs::exists(auth));
    store.delete_credentials();  // already gone: nothing happens
}

TEST_F(Store, DamagedFileReadsAsSignedOutAndStays) {
    ASSERT_EQ(store.save_credentials(app::credential_record("r1", "d1", "u", "n")), std::nullopt);
    const fs::path auth = dir() / "auth.bin";
    const std::string good = test::read_bytes(auth);
    std::string flipped = good;
    // One flipped bit keeps the length intact, so only a check of the contents can notice it. The
    // second copy damages the last byte, to cover the tail of the file as well as its middle.
    flipped[flipped.size() / 2] ^= 0x01;
    std::string flipped_end = good;
    flipped_end.back() ^= 0x80;

    // Besides the flipped copies, the list has a file one byte short, a stub of 10 bytes, a plain
    // unsealed record and an empty file.
    for (const std::string& bad : {good.substr(0, good.size() - 1), good.substr(0, 10), flipped, flipped_end,
                                   std::string("{\"refresh_token\":\"r\"}"), std::string()}) {
        test::write_bytes(auth, bad);
        EXPECT_FALSE(store.load_credentials()) << bad.size();
        EXPECT_EQ(test::read_bytes(auth), bad) << "loading never changes or removes the file";
    }
}

TEST_F(Store, FailedWriteLeavesNoTemporaryFile) {
    ASSERT_TRUE(store.config_dir());
    fs::create_directory(dir() / "auth.bin");  // nothing can replace a folder
    std::optional<std::string> error = store.save_credentials(app::credential_record("r", "d", "u", "n"));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    // Only the blocking folder may remain, so the temporary file has to be cleared away when the
    // final replacement fails.
    EXPECT_EQ(listing(dir()), (std::set<std::string>{"auth.bin"}));
}

TEST_F(Store, ReadOnlyCredentialFileIsDeleted) {
    ASSERT_EQ(store.save_credentials(app::credential_record("r", "d", "u", "n")), std::nullopt);
    // Replacing the permissions drops the write bit. Windows refuses to delete a read-only file
    // until that attribute is cleared, while POSIX looks at the folder's permissions instead.
    fs::permissions(dir() / "auth.bin", fs::perms::owner_read, fs::perm_options::replace);
    store.delete_credentials();
    EXPECT_FALSE(fs::exists(dir() / "auth.bin"));
}

}  // namespace
