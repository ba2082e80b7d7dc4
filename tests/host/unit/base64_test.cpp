#include <gtest/gtest.h>

#include "app/base64.hpp"

namespace {

using tarsel::app::decode_base64;

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(Base64, DecodesTheStandardAlphabetLeniently) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9vYmFy", "foobar"},
        {"QQ==", "A"},
        {"QQ", "A"},                 // padding is never required
        {"Q", ""},                   // fewer than 8 bits left over are dropped
        {"QUJD\r\nREVG", "ABCDEF"},  // line breaks skipped
        {"=Q=U\nJ=D=", "ABC"},       // "=" skipped wherever it stands
        {"++//", "\xFB\xEF\xFF"},    // the last two symbols of the table
        {"AAAA////", std::string("\0\0\0\xFF\xFF\xFF", 6)},
        {"5L2g5aW9", "你好"},
    };
    for (const Case& c : cases) {
        auto bytes = decode_base64(c.in);
        ASSERT_TRUE(bytes) << c.in;
        EXPECT_EQ(as_text(*bytes), c.out) << c.in;
    }
}

TEST(Base64, RejectsAnyOtherByte) {
    for (const char* in : {"QQ ==", "Q\tQ", "QQ-_", "QQ_=", "QUJD\r\n-", "QQ\xC3\xA9", "QQ==\x01"})
        EXPECT_FALSE(decode_base64(in)) << in;
}

}  // namespace
