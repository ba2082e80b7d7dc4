// The files built into the program: the page (Brotli-compressed) and the window icons.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarsel::shell {

// The decompressed document for an app-origin path; nullopt for every path but "/index.html".
std::optional<std::string> page_asset(std::string_view path);

struct PageAssetSizes {
    std::size_t compressed;
    std::size_t original;
};
PageAssetSizes page_asset_sizes();

// PNG bytes of the program icon in 16, 32 and 48 pixels.
std::span<const std::span<const std::uint8_t>> icon_pngs();

}  // namespace tarsel::shell
