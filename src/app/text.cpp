/*
 * Checks, repairs, trims and writes UTF-8, and turns bytes into hexadecimal. Validation, repair
 * and trimming all walk the text through one strict decoder that reports a sequence's length, or 0
 * when it is malformed, so they agree on what counts as valid. They differ in what a 0 means:
 * validation stops, repair substitutes a character, and trimming keeps the byte as content.
 */
#include "app/text.hpp"

#include <cstdint>

namespace tarsel::app {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one well-formed sequence at `pos`; returns its length, 0 when malformed.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
    // Plain char may be signed; the cast keeps bytes from 0x80 up positive for the range tests
    // below.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t b0 = byte(pos);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        // 0xC0 and 0xC1 are left out because they could start nothing but overlong forms.
        len = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        std::uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    char32_t cp;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = decode_at(text, pos, cp);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t len = decode_at(bytes, pos, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Moving one byte, not a guessed length, lets a valid sequence right after the bad
            // byte be found. A cut-off E2 82 at the end gives two replacement characters.
            ++pos;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

std::string trim_unicode_space(std::string_view text) {
    std::size_t begin = 0, end = 0;
    bool seen_content = false;
    char32_t cp;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = decode_at(text, pos, cp);
        if (len == 0) len = 1;  // not expected for valid input; keep the byte as content
        // A malformed byte leaves cp unset or stale, so it is given a value that is not white
        // space.
        if (len == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) cp = 0xFFFD;
        if (!is_white_space(cp)) {
            if (!seen_content) begin = pos, seen_content = true;
            // The end moves with each non-space character, so interior spaces stay. For "  a b "
            // begin is 2 and end is 5, which gives "a b".
            end = pos + len;
        }
        pos += len;
    }
    if (!seen_content) return {};
    return std::string(text.substr(begin, end - begin));
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace tarsel::app
