#include <iostream>

#include "app/config.hpp"
#include "shell/application.hpp"

int main() {
    auto status = tarsel::shell::run_application(tarsel::shell::default_options());
    if (!status) {
        std::cerr << tarsel::app::kProductName << "启动失败: " << status.error() << std::endl;
        return 1;
    }
    return *status;
}
