#include <expected>
#include <iostream>
#include <optional>
#include <span>

#include "app/command_line.hpp"
#include "app/config.hpp"
#include "app/service_url.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    if (tarsel::app::start_request(arguments) == tarsel::app::StartRequest::PrintVersion) {
        std::cout << tarsel::app::version_text() << std::flush;
        return std::cout ? 0 : 1;
    }

    tarsel::app::Services services = tarsel::platform::default_services();
    // A base the exchanges cannot use is refused before any window opens, rather than failing
    // every online request later (or letting a page path pick the host).
    std::optional<tarsel::app::Error> refused = tarsel::app::check_api_base(*services.env);
    auto status = refused ? std::expected<int, tarsel::app::Error>(std::unexpected(std::move(*refused)))
                          : tarsel::shell::run_application({std::move(services)});
    if (!status) {
        std::cerr << tarsel::app::kProductName << "启动失败: " << tarsel::app::describe(status.error()) << std::endl;
        return 1;
    }
    return *status;
}
