/*
 * Builds the POSIX implementations behind the app interfaces and prepares a fake environment for
 * them, so tests that use platform_kit.hpp need not name a platform class. Each factory makes a
 * fresh object and returns it under its interface type. The folder helpers spell the expected
 * paths out instead of asking the conventions under test.
 */
#include "platform_kit.hpp"

#include <cstdlib>

#include "platform/posix/conventions.hpp"
#include "platform/posix/credential_key.hpp"
#include "platform/posix/curl_transport.hpp"
#include "platform/posix/local_files.hpp"
#include "platform/posix/machine.hpp"
#include "platform/posix/private_files.hpp"

namespace tarsel::test {

std::shared_ptr<app::Transport> make_transport() {
    return std::make_shared<platform::CurlTransport>();
}
std::shared_ptr<app::FileSystem> make_files() {
    return std::make_shared<platform::LocalFiles>();
}
std::shared_ptr<app::PrivateFiles> make_private_files() {
    return std::make_shared<platform::PrivateFilesPosix>();
}
std::shared_ptr<app::RandomSource> make_random() {
    return std::make_shared<platform::KernelRandom>();
}
std::shared_ptr<app::CredentialProtector> make_protector(std::shared_ptr<const app::Environment> env) {
    return std::make_shared<platform::SodiumProtector>(std::make_shared<platform::UserKeySource>(std::move(env)));
}
std::shared_ptr<const app::Conventions> make_conventions() {
    return std::make_shared<platform::PosixConventions>();
}

void use_home(FakeEnvironment& env, const std::filesystem::path& home) {
    env.values["HOME"] = utf8(home);
    // An absolute XDG_CONFIG_HOME takes precedence over HOME, so a leftover value would move the
    // config folder out of the given home.
    env.values.erase("XDG_CONFIG_HOME");
}
void forget_home(FakeEnvironment& env) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        env.values.erase(name);
}
std::filesystem::path config_dir(const std::filesystem::path& home) {
    return home / ".config" / "TarselVadavPattern";
}
std::filesystem::path export_dir(const std::filesystem::path& home) {
    return home / "Downloads" / path_of("TarselK线形态识别");
}
std::string platform_name() {
    return "linux";
}

// libcurl reads these from the real process environment, where a proxy could divert requests.
// HTTP_PROXY in capitals needs no entry because libcurl ignores it.
void clear_proxies() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
}

}  // namespace tarsel::test
