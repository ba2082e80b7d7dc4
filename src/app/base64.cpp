/*
 * Turns Base64 text into bytes in one pass: a compile-time table classifies each input byte, and a
 * bit accumulator releases a byte whenever eight bits are ready.
 */
#include "app/base64.hpp"

#include <array>

namespace tarsel::app {
namespace {

constexpr std::int8_t kSkip = -2;
constexpr std::int8_t kInvalid = -1;

// Symbol value per byte: 0..63, kSkip for CR, LF and "=", kInvalid for everything else.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> table{};
    table.fill(kInvalid);
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<std::int8_t>(i);
        table['a' + i] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<std::int8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    table['\r'] = table['\n'] = table['='] = kSkip;
    return table;
}
constexpr auto kTable = make_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Large enough for any input: n symbols give at most 3n/4 bytes, and the extra 3 cover what n
    // / 4 rounds away, so the indexed writes stay in range.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t written = 0;
    std::uint32_t acc = 0;
    int pending = 0;
    for (unsigned char c : text) {
        std::int8_t v = kTable[c];
        if (v < 0) {
            if (v == kSkip) continue;
            return std::nullopt;
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        pending += 6;
        // For "TWFu", T (19) and W (22) make acc 1238 with 12 bits pending; 1238 >> 4 is 77, "M",
        // and the low 4 bits wait for F.
        if (pending >= 8) {
            pending -= 8;
            out[written++] = static_cast<std::uint8_t>(acc >> pending);
            acc &= (1u << pending) - 1;
        }
    }
    out.resize(written);
    return out;
}

}  // namespace tarsel::app
