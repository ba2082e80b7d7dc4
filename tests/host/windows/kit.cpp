/*
 * Gives the tests their Windows side: factories that return the WinHTTP, DPAPI and file classes
 * behind the app's interfaces, and the layout of a user's home. A test points its fake environment
 * at a home with use_home, and config_dir and export_dir name the folders below that same home.
 */
#include "platform_kit.hpp"

#include "platform/windows/conventions.hpp"
#include "platform/windows/dpapi_protector.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/winhttp_transport.hpp"

namespace tarsel::test {

std::shared_ptr<app::Transport> make_transport() {
    return std::make_shared<platform::WinHttpTransport>();
}
std::shared_ptr<app::FileSystem> make_files() {
    return std::make_shared<platform::LocalFiles>();
}
std::shared_ptr<app::PrivateFiles> make_private_files() {
    return std::make_shared<platform::PrivateFilesWindows>();
}
std::shared_ptr<app::RandomSource> make_random() {
    return std::make_shared<platform::SystemRandom>();
}
// The environment goes unused: DPAPI protects data with keys tied to the Windows account, not with
// anything read from a variable.
std::shared_ptr<app::CredentialProtector> make_protector(std::shared_ptr<const app::Environment>) {
    return std::make_shared<platform::DpapiProtector>();
}
std::shared_ptr<const app::Conventions> make_conventions() {
    return std::make_shared<platform::WindowsConventions>();
}

// The path for APPDATA has to agree with config_dir, which builds AppData\Roaming by itself.
void use_home(FakeEnvironment& env, const std::filesystem::path& home) {
    env.values["USERPROFILE"] = utf8(home);
    env.values["APPDATA"] = utf8(home / "AppData" / "Roaming");
}
// Erased and not set to empty text, which would be a different state.
void forget_home(FakeEnvironment& env) {
    env.values.erase("USERPROFILE");
    env.values.erase("APPDATA");
}
std::filesystem::path config_dir(const std::filesystem::path& home) {
    return home / "AppData" / "Roaming" / "TarselVadavPattern";
}
std::filesystem::path export_dir(const std::filesystem::path& home) {
    return home / "Downloads" / path_of("TarselK线形态识别");
}
std::string platform_name() {
    return "windows";
}

// WinHTTP reads the system's proxy settings, not variables; the test prefix names no proxy.
void clear_proxies() {}

}  // namespace tarsel::test
