// This platform's real parts, as its default_services() builds them, for the tests that run on
// every platform (defined in tests/host/<platform>/kit.cpp).
#pragma once

#include <filesystem>
#include <memory>

#include "app/credential_store.hpp"
#include "app/environment.hpp"
#include "app/service_call.hpp"
#include "test_support.hpp"

namespace tarsel::test {

std::shared_ptr<app::Transport> make_transport();
std::shared_ptr<app::FileSystem> make_files();
std::shared_ptr<app::PrivateFiles> make_private_files();
std::shared_ptr<app::RandomSource> make_random();
std::shared_ptr<app::CredentialProtector> make_protector(std::shared_ptr<const app::Environment> env);
std::shared_ptr<const app::Conventions> make_conventions();

// Points the variables this platform reads for a user's folders at `home`.
void use_home(FakeEnvironment& env, const std::filesystem::path& home);
// Removes every variable that could name a user folder.
void forget_home(FakeEnvironment& env);
// Where the credential store keeps its files, and exports go, for the user of use_home.
std::filesystem::path config_dir(const std::filesystem::path& home);
std::filesystem::path export_dir(const std::filesystem::path& home);
// What the device-code request says of the machine.
std::string platform_name();

// Keeps loopback traffic away from any proxy the machine names.
void clear_proxies();

}  // namespace tarsel::test
