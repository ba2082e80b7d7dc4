#include <memory>

#include "app/online.hpp"
#include "platform/platform.hpp"
#include "platform/posix/link_opener.hpp"
#include "platform/posix/local_files.hpp"
#include "platform/posix/process_environment.hpp"

namespace tarsel::platform {

app::Services default_services() {
    app::Services services;
    services.env = std::make_shared<ProcessEnvironment>();
    services.files = std::make_shared<LocalFiles>();
    services.links = std::make_shared<XdgLinkOpener>();
    services.online = std::make_shared<app::UnreachableService>();
    return services;
}

}  // namespace tarsel::platform
