/*
 * Runs the shell with the platform's services; a failed start is reported on standard error with
 * exit code 1.
 */
#include <iostream>

#include "app/config.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"

int main() {
    auto status = tarsel::shell::run_application({tarsel::platform::default_services()});
    if (!status) {
        std::cerr << tarsel::app::kProductName << "启动失败: " << tarsel::app::describe(status.error()) << std::endl;
        return 1;
    }
    return *status;
}
