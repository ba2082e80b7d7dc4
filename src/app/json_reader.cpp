/*
 * Parses one JSON text by recursive descent, in a single forward pass without backtracking. The
 * document step calls value, which picks a parser by the first character; object and array call
 * value again for their members. The parsers share one position and one error: each consumes what
 * it accepts and returns false on failure, and callers pass that false up at once. The result is
 * built in place through the out parameters, so after a failure a half-filled value may remain,
 * which document drops in favour of the error.
 */
#include "app/json_reader.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "app/text.hpp"

namespace tarsel::app {
namespace {

using Json = nlohmann::json;

class Reader {
public:
    Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

    std::expected<Json, JsonReadError> document() {
        Json out;
        skip_space();
        if (!value(out, 0)) return std::unexpected(error_);
        skip_space();
        // Anything but white space after the first value is an error, so "1 2" is malformed. This
        // also catches the rest of "truex" or "01", whose first part was accepted.
        if (pos_ != text_.size()) return std::unexpected(JsonReadError::Malformed);
        return out;
    }

private:
    // Records the reason and returns false, so that a parser can end with "return fail()". A later
    // call overwrites an earlier reason.
    bool fail(JsonReadError error = JsonReadError::Malformed) {
        error_ = error;
        return false;
    }
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    void skip_digits() {
        while (at_digit())
            ++pos_;
    }
    void skip_space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return fail();
        pos_ += w.size();
        return true;
    }

    // `depth`: arrays and objects around this value. Recursion is bounded by the limit.
    bool value(Json& out, int depth) {
        if (pos_ >= text_.size()) return fail();
        switch (text_[pos_]) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return array(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't':
                // The comma expression assigns only after the word matched, then yields true
                // whatever was assigned; without it the false literal would read as a failure.
                return word("true") && (out = true, true);
            case 'f':
                return word("false") && (out = false, true);
            case 'n':
                return word("null") && (out = nullptr, true);
            default:
                return number(out);
        }
    }

    bool object(Json& out, int depth) {
        // Checked before the bracket is consumed or a container built. The outermost container has
        // depth 1, so with a limit of 2 "[[1]]" passes and the third bracket of "[[[1]]]" gives
        // TooDeep.
        if (depth > max_depth_) return fail(JsonReadError::TooDeep);
        ++pos_;
        out = Json::object();
        skip_space();
        if (at('}')) return ++pos_, true;
        for (;;) {
            skip_space();
            std::string key;
            if (!at('"') || !string(key)) return fail();
            skip_space();
            if (!at(':')) return fail();
            ++pos_;
            skip_space();
            Json item;
            // Returns plain false, not fail(), which would turn a TooDeep from further down into
            // Malformed.
            if (!value(item, depth)) return false;
            out[key] = std::move(item);  // a repeated key: the last one wins, as in nlohmann's parser
            skip_space();
            if (at(',')) {
                ++pos_;
                continue;
            }
            if (at('}')) return ++pos_, true;
            return fail();
        }
    }

    bool array(Json& out, int depth) {
        if (depth > max_depth_) return fail(JsonReadError::TooDeep);
        ++pos_;
        out = Json::array();
        skip_space();
        // The empty array is settled here, before the loop. After a comma the loop demands a
        // value, so the "]" in "[1,]" reaches number and is refused.
        if (at(']')) return ++pos_, true;
        for (;;) {
            skip_space();
            Json item;
            if (!value(item, depth)) return false;
            out.push_back(std::move(item));
            skip_space();
            if (at(',')) {
                ++pos_;
                continue;
            }
            if (at(']')) return ++pos_, true;
            return fail();
        }
    }

    // Reads exactly four hex digits of either case, most significant first. The length is checked
    // up front, so the loop needs no bounds test. It sets no error itself; escape does that.
    bool hex4(std::uint32_t& out) {
        if (pos_ + 4 > text_.size()) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Entered with the position just after the backslash. Simple escapes return from the switch;
    // only "u" goes on to the code point part below.
    bool escape(std::string& out) {
        if (pos_ >= text_.size()) return fail();
        switch (text_[pos_++]) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return fail();
        }
        std::uint32_t cp = 0;
        if (!hex4(cp)) return fail();
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();  // a low surrogate on its own
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return fail();
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    bool string(std::string& out) {
        ++pos_;  // the opening quote
        for (;;) {
            // A run of plain bytes is copied in one piece; it holds whole UTF-8 sequences, since
            // every byte that ends it is ASCII.
            std::size_t start = pos_;
            bool non_ascii = false;
            while (pos_ < text_.size()) {
                auto c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                non_ascii |= c >= 0x80;
                ++pos_;
            }
            std::string_view run = text_.substr(start, pos_ - start);
            if (non_ascii && !is_valid_utf8(run)) return fail();
            out.append(run);
            // The run ended at the end of the text, a raw control byte, a quote or a backslash.
            // The first two are errors, which leaves two cases for the next lines: a quote closes
            // the string, a backslash starts an escape.
            if (pos_ >= text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x20) return fail();
            if (text_[pos_++] == '"') return true;
            if (!escape(out)) return false;
        }
    }

    // Checks the JSON grammar by hand before converting, because from_chars is more lenient: it
    // would take "01" or "inf". After a leading 0 no further digit is read, and a dot or exponent
    // needs at least one digit after it.
    bool number(Json& out) {
        std::size_t start = pos_;
        if (at('-')) ++pos_;
        if (at('0')) {
            ++pos_;
        } else if (at_digit()) {
            skip_digits();
        } else {
            return fail();
        }
        bool integer = true;
        if (at('.')) {
            integer = false;
            ++pos_;
            if (!at_digit()) return fail();
            skip_digits();
        }
        if (at('e') || at('E')) {
            integer = false;
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            if (!at_digit()) return fail();
            skip_digits();
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // As nlohmann's parser: whole numbers as unsigned or signed integers while they fit.
        if (integer) {
            if (*first == '-') {
                std::int64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc{} && r.ptr == last)
                    return out = v, true;
            } else {
                std::uint64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc{} && r.ptr == last)
                    return out = v, true;
            }
        }
        double v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec != std::errc{} || r.ptr != last) return fail();  // out of a double's range
        out = v;
        return true;
    }

    // A view, not a copy: the caller's text must outlive the reader. read_json keeps to this by
    // using the reader within one expression.
    std::string_view text_;
    int max_depth_;
    // Never passes the end of the text, since every step forward follows a bounds check or a
    // match. The substr calls rely on this, as they throw for a start beyond the end.
    std::size_t pos_ = 0;
    JsonReadError error_ = JsonReadError::Malformed;
};

}  // namespace

std::expected<nlohmann::json, JsonReadError> read_json(std::string_view text, int max_depth) {
    return Reader(text, max_depth).document();
}

}  // namespace tarsel::app
