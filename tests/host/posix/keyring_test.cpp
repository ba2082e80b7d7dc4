// The credential key in the desktop keyring. Runs inside a private D-Bus session with its own
// unlocked keyring (tests/host/keyring_session.sh); HOME and the data folder are temporary.
#include <gtest/gtest.h>

#include "app/credential_store.hpp"
#include "platform/posix/conventions.hpp"
#include "platform/posix/credential_key.hpp"
#include "platform/posix/machine.hpp"
#include "platform/posix/private_files.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsel;
using app::Json;
namespace fs = std::filesystem;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::string keyring_secret() {
    return run("secret-tool lookup purpose credential-key 2>/dev/null");
}

class Keyring : public ::testing::Test {
protected:
    test::TempDir home;
    std::shared_ptr<test::FakeEnvironment> env = std::make_shared<test::FakeEnvironment>();
    platform::PosixConventions conventions;
    platform::PrivateFilesPosix files;
    platform::KernelRandom random;

    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(bus && *bus) << "run through tests/host/keyring_session.sh";
        env->values["DBUS_SESSION_BUS_ADDRESS"] = bus;
        env->values["HOME"] = home.path().string();
        run("secret-tool clear purpose credential-key 2>/dev/null");
    }

    app::CredentialStore store(platform::SodiumProtector& protector) {
        return app::CredentialStore(*env, conventions, files, protector, random);
    }
    fs::path key_file() const { return home.path() / ".local/share/TarselVadavPattern/credential.key"; }
};

TEST_F(Keyring, KeyIsKeptInTheSessionKeyring) {
    platform::KeyringKeySource keyring;
    ASSERT_TRUE(keyring.available());
    platform::SodiumProtector protector(std::make_shared<platform::UserKeySource>(env));
    const Json record = app::credential_record("refresh-KR-1", "dev-1", "U1", "n");
    ASSERT_EQ(store(protector).save_credentials(record), std::nullopt);

    std::string secret = keyring_secret();
    EXPECT_EQ(secret.size(), 44u) << "a 32-byte key in Base64";
    EXPECT_FALSE(fs::exists(key_file())) << "no key file while a keyring is offered";
    std::string blob = test::read_bytes(home.path() / ".config/TarselVadavPattern/auth.bin");
    EXPECT_EQ(blob.find("refresh-KR-1"), std::string::npos);

    // A later run finds the same key; a second save reuses it.
    platform::SodiumProtector again(std::make_shared<platform::UserKeySource>(env));
    EXPECT_EQ(store(again).load_credentials(), record);
    ASSERT_EQ(store(again).save_credentials(record), std::nullopt);
    EXPECT_EQ(keyring_secret(), secret);

    // Once the key is gone from the keyring, the file reads as signed out and stays.
    run("secret-tool clear purpose credential-key");
    EXPECT_FALSE(store(again).load_credentials());
    EXPECT_EQ(test::read_bytes(home.path() / ".config/TarselVadavPattern/auth.bin").size(), blob.size());
}

TEST_F(Keyring, KeyFileFromASessionWithoutKeyringStaysInUse) {
    // Signed in while no session bus was there: the key went to the key file.
    auto no_bus = std::make_shared<test::FakeEnvironment>();
    no_bus->values["HOME"] = home.path().string();
    platform::SodiumProtector file_only(std::make_shared<platform::UserKeySource>(no_bus));
    const Json record = app::credential_record("refresh-KR-2", "dev-2", "U2", "m");
    ASSERT_EQ(store(file_only).save_credentials(record), std::nullopt);
    ASSERT_TRUE(fs::exists(key_file()));

    // Now a keyring is offered: the existing key file is still used, nothing moves to the keyring.
    platform::SodiumProtector with_keyring(std::make_shared<platform::UserKeySource>(env));
    EXPECT_EQ(store(with_keyring).load_credentials(), record);
    ASSERT_EQ(store(with_keyring).save_credentials(record), std::nullopt);
    EXPECT_EQ(keyring_secret(), "");
    EXPECT_EQ(store(file_only).load_credentials(), record);
}

}  // namespace
