#include "platform/posix/link_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "platform/posix/system_error.hpp"

extern char** environ;

namespace tarsel::platform {
namespace {

class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return ok_ ? &actions_ : nullptr; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

std::optional<app::Error> XdgLinkOpener::open(const std::string& url) {
    SpawnActions actions;
    // The child inherits the standard streams only: no window-system or other descriptors.
    if (actions.get()) posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    std::string program = "xdg-open";
    std::string address = url;
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t pid = 0;
    int err = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ);
    if (err != 0) return system_error(err);
    // The opener may live as long as the browser it starts; reap it without waiting here.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

}  // namespace tarsel::platform
