/*
 * Serves the page and the icons from byte arrays linked into the program; the page is unpacked
 * anew on each call, the icons are handed out as views without a copy.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <array>

extern const unsigned char tarsel_index_html_data[];
extern const std::size_t tarsel_index_html_size;
extern const std::size_t tarsel_index_html_original_size;
extern const unsigned char tarsel_icon16_data[];
extern const std::size_t tarsel_icon16_size;
extern const unsigned char tarsel_icon32_data[];
extern const std::size_t tarsel_icon32_size;
extern const unsigned char tarsel_icon48_data[];
extern const std::size_t tarsel_icon48_size;

namespace tarsel::shell {

std::optional<std::string> page_asset(std::string_view path) {
    if (path != "/index.html") return std::nullopt;
    std::string html(tarsel_index_html_original_size, '\0');
    // Goes in as the room in html and comes back as the bytes written, so a result shorter than
    // the recorded size is refused below like a decoder error.
    std::size_t size = html.size();
    auto result = BrotliDecoderDecompress(tarsel_index_html_size, tarsel_index_html_data, &size,
                                          reinterpret_cast<std::uint8_t*>(html.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != html.size()) return std::nullopt;
    return html;
}

PageAssetSizes page_asset_sizes() {
    return {tarsel_index_html_size, tarsel_index_html_original_size};
}

std::span<const std::span<const std::uint8_t>> icon_pngs() {
    // Static because the returned span points into this array.
    static const std::array<std::span<const std::uint8_t>, 3> icons{{
        {tarsel_icon16_data, tarsel_icon16_size},
        {tarsel_icon32_data, tarsel_icon32_size},
        {tarsel_icon48_data, tarsel_icon48_size},
    }};
    return icons;
}

}  // namespace tarsel::shell
