/*
 * Builds the Windows set of services by joining each application interface to its implementation
 * in this folder. The caller receives shared pointers, so the objects live as long as something
 * still holds them.
 */
#include <memory>

#include "app/online_session.hpp"
#include "platform/platform.hpp"
#include "platform/windows/conventions.hpp"
#include "platform/windows/dpapi_protector.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/link_opener.hpp"
#include "platform/windows/process_environment.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/winhttp_transport.hpp"

namespace tarsel::platform {

app::Services default_services() {
    app::Services services;
    // Held in variables because the services and the online session must share the same two
    // instances.
    auto env = std::make_shared<WindowsEnvironment>();
    auto conventions = std::make_shared<WindowsConventions>();
    services.env = env;
    services.conventions = conventions;
    services.files = std::make_shared<LocalFiles>();
    services.links = std::make_shared<Rundll32LinkOpener>();
    // The session gets PrivateFilesWindows, which replaces files atomically, rather than the
    // LocalFiles used for exports.
    services.online = std::make_shared<app::OnlineSession>(app::OnlineParts{
        .transport = std::make_shared<WinHttpTransport>(),
        .env = env,
        .conventions = conventions,
        .files = std::make_shared<PrivateFilesWindows>(),
        .protector = std::make_shared<DpapiProtector>(),
        .random = std::make_shared<SystemRandom>(),
    });
    return services;
}

}  // namespace tarsel::platform
