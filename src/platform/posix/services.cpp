/*
 * Wires the POSIX implementations into the set of services the program runs on. The general
 * services and the online session share one environment and one set of conventions, so both
 * resolve folders from the same values. The session gets PrivateFilesPosix instead of LocalFiles,
 * and its protector draws its key from a source that reads that same environment. Shared pointers
 * keep each part alive as long as something uses it.
 */
#include <memory>

#include "app/online_session.hpp"
#include "platform/platform.hpp"
#include "platform/posix/conventions.hpp"
#include "platform/posix/credential_key.hpp"
#include "platform/posix/curl_transport.hpp"
#include "platform/posix/link_opener.hpp"
#include "platform/posix/local_files.hpp"
#include "platform/posix/machine.hpp"
#include "platform/posix/private_files.hpp"
#include "platform/posix/process_environment.hpp"

namespace tarsel::platform {

app::Services default_services() {
    app::Services services;
    auto env = std::make_shared<ProcessEnvironment>();
    auto conventions = std::make_shared<PosixConventions>();
    services.env = env;
    services.conventions = conventions;
    services.files = std::make_shared<LocalFiles>();
    services.links = std::make_shared<XdgLinkOpener>();
    services.online = std::make_shared<app::OnlineSession>(app::OnlineParts{
        .transport = std::make_shared<CurlTransport>(),
        .env = env,
        .conventions = conventions,
        .files = std::make_shared<PrivateFilesPosix>(),
        .protector = std::make_shared<SodiumProtector>(std::make_shared<UserKeySource>(env)),
        .random = std::make_shared<KernelRandom>(),
    });
    return services;
}

}  // namespace tarsel::platform
