// Export saving and external links: naming, folder and the two command bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/args.hpp"
#include "app/environment.hpp"
#include "app/outcome.hpp"

namespace tarsel::app {

inline constexpr std::string_view kFallbackExportName = "export.bin";

// The user's folder, "Downloads", the product name; nullopt when the user's folder is unknown.
std::optional<std::string> export_folder(const Environment& env, const Conventions& conventions);

// Forbidden characters become "_", then surrounding white space goes; then control characters, a name of
// dots only and a Windows device name before the first dot become "_" each; empty gives the fallback.
std::string export_file_name(std::string_view wanted);

// "name (n).ext" for the n-th alternative of a browser download that must not overwrite.
std::string numbered_file_name(std::string_view name, int n);

bool has_link_prefix(std::string_view url);

Outcome save_export(const SaveExportArgs& args, const Environment& env, const Conventions& conventions, FileSystem& fs);
Outcome open_external(const OpenExternalArgs& args, LinkOpener& opener);

}  // namespace tarsel::app
