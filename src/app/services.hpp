// The one set of services a backend builds per run (platform::default_services) and hands to
// both the command table and the window shell (downloads, links the user clicks).
#pragma once

#include <memory>

#include "app/environment.hpp"
#include "app/online.hpp"

namespace tarsel::app {

struct Services {
    std::shared_ptr<OnlineService> online;
    std::shared_ptr<const Environment> env;
    std::shared_ptr<const Conventions> conventions;
    std::shared_ptr<FileSystem> files;
    std::shared_ptr<LinkOpener> links;
};

}  // namespace tarsel::app
