#pragma once

#include <string>

#include "app/environment.hpp"

namespace tarsel::platform {

// One argument as the C runtime's command-line parser reads it back (CommandLineToArgvW rules):
// quoted when empty or holding blanks or quotes, quotes and the backslashes before them escaped.
std::wstring quote_argument(std::wstring_view argument);

// An address with every character that cannot stand in a URL and could split or end a command-line
// argument (controls, blank, double quote) written as %XX; the browser reads both forms alike.
std::string escape_for_command_line(std::string_view url);

// `rundll32.exe url.dll,FileProtocolHandler <address>`, rundll32 from the system folder; the
// process is not waited for.
class Rundll32LinkOpener final : public app::LinkOpener {
public:
    // Tests start a recorder in place of rundll32.
    explicit Rundll32LinkOpener(std::wstring program = {});
    std::optional<app::Error> open(const std::string& url) override;

private:
    std::wstring program_;
};

}  // namespace tarsel::platform
