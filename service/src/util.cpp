/*
 * Provides the service's basic tools: randomness and hashing on libsodium, calendar arithmetic,
 * text handling and exact price output. Dates are YYYYMMDD numbers that are converted to day
 * counts and back, and the parser uses that round trip to reject impossible dates. For prices,
 * decimal_of turns doubles into decimal digits and append_cents calculates with those, falling
 * back to floating point when whole numbers will not do. Apart from libsodium's own state, the
 * functions share nothing and work on their arguments alone.
 */
#include "util.hpp"

#include <sodium.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tarsel {

void crypto_init() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium init failed");
}

std::string random_token(size_t n) {
    std::vector<unsigned char> buf(n);
    randombytes_buf(buf.data(), n);
    // The encoded length includes the terminating zero, which the resize below cuts off. For 32
    // bytes the buffer has 44 characters and the token 43.
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), buf.data(), n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string random_from(std::string_view alphabet, size_t len) {
    // randombytes_uniform avoids the bias that a plain remainder would give when the alphabet size
    // is not a power of two. The alphabet must not be empty.
    std::string out;
    for (size_t i = 0; i < len; ++i)
        out += alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet.size()))];
    return out;
}

std::string sha256_hex(std::string_view s) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, h, sizeof h);
    return hex;
}

std::string hash_password(std::string_view pw) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pw.data(), pw.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    // The text carries its own salt and cost settings, so verify_password needs nothing else, and
    // hashes made under other limits can still be checked.
    return out;
}

bool verify_password(const std::string& stored, std::string_view pw) {
    if (stored.empty()) return false;
    return crypto_pwhash_str_verify(stored.c_str(), pw.data(), pw.size()) == 0;
}

bool same_text(std::string_view a, std::string_view b) {
    // sodium_memcmp reads the same number of bytes from both sides, so the sizes must be compared
    // first. The timing can thus show a difference in length, but not where the texts differ.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Civil-from-days and days-from-civil (proleptic Gregorian).
int64_t ymd_to_days(int64_t ymd) {
    int64_t y = ymd / 10000, m = ymd / 100 % 100, d = ymd % 100;
    // January and February count towards the previous year, so a year starts in March and a leap
    // day comes last. For 20240229, y becomes 2023 and doy 365, and the result is day 19782.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

int64_t days_to_ymd(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, so the last day of a leap year does not
    // spill into the next.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March: 0 is March and 11 is February, which the next lines turn back
    // into ordinary months and years.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    const int64_t y = yoe + era * 400 + (m <= 2);
    return y * 10000 + m * 100 + d;
}

int weekday_of_days(int64_t days) {
    // Day 0 was a Thursday, hence the 3. Adding 7 keeps days before 1970 from going negative: day
    // -1 gives 9 % 7 = 2, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

int64_t utc_day(int64_t ms) {
    return days_to_ymd(ms / 86400000);
}

std::optional<int64_t> parse_ymd(std::string_view s) {
    if (s.size() != 8) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    const int64_t y = v / 10000, m = v / 100 % 100, d = v % 100;
    if (y < 1900 || y > 2200 || m < 1 || m > 12 || d < 1) return std::nullopt;
    if (days_to_ymd(ymd_to_days(v)) != v) return std::nullopt;  // 20230230 and the like
    return v;
}

std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

// Splits one line, with "" inside quotes standing for a quote character: a, "b,""c""" gives a and
// b,"c". Fields are trimmed even if they were quoted, an empty line gives one empty field, and an
// unclosed quote runs to the end of the line.
std::vector<std::string> split_csv_line(std::string_view line) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (c == '"')
                quoted = false;
            else
                cur += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(trim(cur));
    return out;
}

void append_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

Decimal decimal_of(double v) {
    Decimal d;
    d.value = v;
    // Zero and non-finite values keep digits at 0, so users must look at `value` to tell them
    // apart, as append_cents does.
    if (!std::isfinite(v) || v == 0) return d;
    // Shortest round-trip text in scientific form: "-d.ddddde±xx", at most 17 digits.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t digits = 0;
    int fraction = 0;
    bool after_point = false;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        digits = digits * 10 + (*p - '0');
        if (after_point) ++fraction;
    }
    int exp = 0;
    // from_chars does not accept a leading plus, so it is skipped, while a minus is left for it to
    // read.
    std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp);
    d.digits = negative ? -digits : digits;
    // 2.405 prints as 2.405e+00: digits 2405 with three after the point, so the exponent is 0 - 3
    // = -3.
    d.exp = exp - fraction;
    return d;
}

namespace {

__extension__ typedef unsigned __int128 u128;

// a × 10^n, or false on overflow.
bool scale10(u128& a, int n) {
    for (; n > 0; --n)
        if (__builtin_mul_overflow(a, u128{10}, &a)) return false;
    return true;
}

void append_u128(std::string& out, u128 v) {
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    out.append(p, buf + sizeof buf);
}

}  // namespace

void append_cents(std::string& out, const Decimal& price, const Decimal& num, const Decimal& den) {
    // Adding 1 before negating keeps the smallest int64_t from overflowing, as its magnitude does
    // not fit the signed type.
    auto magnitude = [](int64_t x) { return x < 0 ? static_cast<u128>(-(x + 1)) + 1 : static_cast<u128>(x); };
    // cents = P·F / G · 10^e with e = a + b - c + 2; the power of ten goes to whichever side keeps
    // it a whole number.
    const int e = price.exp + num.exp - den.exp + 2;
    u128 n = 0, d = magnitude(den.digits);
    const bool finite = std::isfinite(price.value) && std::isfinite(num.value) && std::isfinite(den.value);
    // A zero divisor also takes the floating-point path, where the result is not finite and
    // append_double writes null.
    const bool exact = finite && d != 0 &&
                       !__builtin_mul_overflow(magnitude(price.digits), magnitude(num.digits), &n) &&
                       (e >= 0 ? scale10(n, e) : scale10(d, -e));
    if (!exact) {
        append_double(out,
                      static_cast<double>(
                          std::round(static_cast<long double>(price.value) * num.value / den.value * 100.0L) / 100.0L));
        return;
    }
    u128 q = n / d, rem = n % d;
    // Compares the remainder with what is left of the divisor, because doubling it could overflow.
    if (rem >= d - rem) ++q;  // half away from zero: the sign is put back below
    // The test for zero prevents "-0" when a small negative amount rounds away.
    const bool negative = q != 0 && ((price.digits < 0) != (num.digits < 0)) != (den.digits < 0);
    if (negative) out += '-';
    append_u128(out, q / 100);
    const int c = static_cast<int>(q % 100);
    // Trailing zeros are dropped: 200 cents give 2, 250 give 2.5 and 205 give 2.05.
    if (c != 0) {
        out += '.';
        out += static_cast<char>('0' + c / 10);
        if (c % 10 != 0) out += static_cast<char>('0' + c % 10);
    }
}

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        // Starting at 0xc2 already rules out overlong two-byte forms, so the check after the loop
        // only has to look at longer ones.
        if (c >= 0xc2 && c <= 0xdf)
            len = 2, cp = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef)
            len = 3, cp = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4)
            len = 4, cp = c & 0x07;
        else
            return false;
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

bool plain_text(std::string_view s) {
    for (unsigned char ch : s)
        if (ch < 0x20 || ch == 0x7f) return false;
    return valid_utf8(s);
}

}  // namespace tarsel
