/*
 * Holds read_json to the behaviour of nlohmann's own parser. Accepted texts must give the same
 * value, anything that is not exactly one JSON value must be Malformed, and nesting beyond the
 * caller's limit must be TooDeep. Fixed lists cover the grammar's edges, and a seeded generator
 * then writes random values and reads them back. Outside the nesting test the limit is 64, well
 * above the depth of those inputs, so it does not influence their results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "app/json_reader.hpp"

namespace {

using tarsel::app::JsonReadError;
using tarsel::app::read_json;
using Json = nlohmann::json;

// Whatever nlohmann's parser accepts, the reader builds the same value from.
TEST(JsonReader, BuildsWhatNlohmannsParserBuilds) {
    // The long integers sit on type borders: 18446744073709551615 is the largest unsigned 64-bit
    // value and the next one becomes a float, and likewise just below -9223372036854775808. The
    // repeated key k must keep its last value.
    const char* texts[] = {
        "{}",
        "[]",
        " \t\r\n{ \"a\" : [ 1 , 2 ] }\n",
        "\"\"",
        "true",
        "false",
        "null",
        "0",
        "-0",
        "12",
        "-12",
        "1.5",
        "-0.25e-3",
        "6.02E23",
        "1e+2",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "5e-324",
        "1.7976931348623157e308",
        R"("\"\\\/\b\f\n\r\t")",
        R"("\u0000 \u00e9 \u4e2d \ud83d\ude00")",
        "\"中文 ✓ 😀\"",
        R"({"k":"v","k":"last"})",
        R"({"a":{"b":{"c":[null,true,{"d":""}]}}})",
        R"({"name":"a/b:c.csv","dataBase64":"QUJD\r\nREVG","needAuth":false,"body":null})",
    };
    for (const char* text : texts) {
        auto read = read_json(text, 64);
        ASSERT_TRUE(read) << text;
        // Equality alone is not enough, because nlohmann compares numbers across types and 1
        // equals 1.0. The dump on the next line separates them.
        EXPECT_EQ(*read, Json::parse(text)) << text;
        EXPECT_EQ(read->dump(), Json::parse(text).dump()) << text;  // integer, unsigned and float kept apart
    }
}

TEST(JsonReader, RefusesWhatIsNotOneJsonValue) {
    // Held as std::string because two entries contain a NUL and need explicit lengths, 5 and 4.
    // The raw byte cases are a stray byte, an overlong form and an encoded surrogate. 1e999 is
    // refused because it does not fit a double.
    const std::string texts[] = {
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{'a':1}",
        "[1 2]",
        "01",
        "1.",
        ".5",
        "+1",
        "1e",
        "1e+",
        "-",
        "--1",
        "0x10",
        "NaN",
        "Infinity",
        "tru",
        "nul",
        "truex",
        "{} {}",
        "\"open",
        "\"tab\there\"",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\u12g4\"",
        "\"\\ud83d\"",
        "\"\\ud83d\\u0041\"",
        "\"\\ude00\"",
        "\"\xff\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "1e999",
        std::string("\"a\0b\"", 5),
        std::string("[1]\0", 4),
    };
    for (const std::string& text : texts) {
        auto read = read_json(text, 64);
        // Has to stop the test here, since error() may only be read when there is no value.
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), JsonReadError::Malformed) << text;
    }
}

TEST(JsonReader, StopsAtTheNestingLimit) {
    auto nested = [](int levels, char open, char close) {
        return std::string(levels, open) + std::string(levels, close);
    };
    EXPECT_TRUE(read_json(nested(3, '[', ']'), 3));
    // The limit is inclusive: three levels pass with a limit of 3 and the fourth fails. Objects
    // count like arrays, so the next text, with four opening braces, fails too.
    EXPECT_EQ(read_json(nested(4, '[', ']'), 3).error(), JsonReadError::TooDeep);
    EXPECT_EQ(read_json("{\"a\":{\"b\":{\"c\":{}}}}", 3).error(), JsonReadError::TooDeep);
    // The limit must be applied on the way down, as recursing through 100000 levels could exhaust
    // the stack.
    EXPECT_EQ(read_json(nested(100000, '[', ']'), 33).error(), JsonReadError::TooDeep);
    // Nothing is closed here, yet the answer is TooDeep and not Malformed: bracket 34 exceeds the
    // limit long before the end of the text is reached.
    EXPECT_EQ(read_json(std::string(100000, '['), 33).error(), JsonReadError::TooDeep);
    EXPECT_TRUE(read_json("[\"[[[[[[\"]", 1));  // brackets in a string are text
}

// Random values written by nlohmann, escaped and not, read back unchanged.
TEST(JsonReader, ReadsBackRandomValues) {
    // The fixed seed lets a failing value be produced again by running the same build.
    std::mt19937 rng(7);
    // Mixes characters that JSON must escape with others that take one, two, three and four bytes
    // in UTF-8.
    const char32_t alphabet[] = {U'a',  U'Z',    U'0',    U' ', U'"',  U'\\',     U'/',          U'\n',
                                 U'\t', U'\x01', U'\x7f', U'é', U'中', U'\u3000', U'\U0001F600', U'\uFFFD'};
    auto text = [&] {
        std::string s;
        for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
            char32_t c = alphabet[rng() % std::size(alphabet)];
            // UTF-32 to UTF-8 by hand: the standard library's converters are deprecated.
            if (c < 0x80) {
                s += static_cast<char>(c);
            } else if (c < 0x800) {
                // For example é is E9: its top bits give C3 and its low six bits give A9.
                s += static_cast<char>(0xC0 | (c >> 6)), s += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                s += static_cast<char>(0xE0 | (c >> 12)), s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                s += static_cast<char>(0xF0 | (c >> 18)), s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                s += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), s += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return s;
    };
    std::function<Json(int)> make = [&](int depth) -> Json {
        // Beyond depth 4 only cases 0 to 5 can be drawn, all of them scalars. Containers therefore
        // nest at most five levels and the recursion ends.
        switch (rng() % (depth > 4 ? 6 : 8)) {
            case 0:
                return nullptr;
            case 1:
                return rng() % 2 == 0;
            case 2:
                // The generator yields 32 bits, so the result runs from -2147483648 to 2147483647
                // and covers both signs.
                return static_cast<std::int64_t>(rng()) - (1LL << 31);
            case 3:
                // Scales a 32-bit number by a power of two between -40 and 39, which gives small
                // fractions as well as values far beyond 32 bits.
                return std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 80) - 40);
            case 4:
            case 5:
                return text();
            case 6: {
                Json a = Json::array();
                for (int n = static_cast<int>(rng() % 5); n > 0; --n)
                    a.push_back(make(depth + 1));
                return a;
            }
            default: {
                Json o = Json::object();
                for (int n = static_cast<int>(rng() % 5); n > 0; --n)
                    o[text()] = make(depth + 1);
                return o;
            }
        }
    };
    for (int i = 0; i < 300; ++i) {
        Json value = make(0);
        for (bool ascii : {false, true}) {
            std::string written = value.dump(i % 3 == 0 ? 2 : -1, ' ', ascii);
            auto read = read_json(written, 64);
            ASSERT_TRUE(read) << written;
            EXPECT_EQ(*read, value) << written;
        }
    }
}

}  // namespace
