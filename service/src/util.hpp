// Small helpers shared by the service: randomness, hashing, passwords, dates, text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel {

// Must be called once before any other helper here (initialises libsodium).
void crypto_init();

// URL-safe Base64 without padding of `n` random bytes.
std::string random_token(size_t n);
// Uniform choice of `len` characters from `alphabet`.
std::string random_from(std::string_view alphabet, size_t len);
// Hex SHA-256 of a text: the only form in which tokens and codes are stored.
std::string sha256_hex(std::string_view s);
// Slow salted password hash (libsodium crypto_pwhash_str) and its check.
std::string hash_password(std::string_view pw);
bool verify_password(const std::string& stored, std::string_view pw);
// Constant-time text comparison.
bool same_text(std::string_view a, std::string_view b);

int64_t now_ms();
// Calendar date YYYYMMDD (as a number) of a UTC instant, and its month YYYYMM.
int64_t utc_day(int64_t ms);
// Parses exactly eight digits forming a real calendar date; nothing otherwise.
std::optional<int64_t> parse_ymd(std::string_view s);
// Days since 1970-01-01 of a YYYYMMDD number, and back.
int64_t ymd_to_days(int64_t ymd);
int64_t days_to_ymd(int64_t days);
// 0 = Monday ... 6 = Sunday.
int weekday_of_days(int64_t days);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view s);
// Valid UTF-8 without control characters: what a name or a single-line field may hold.
bool plain_text(std::string_view s);

std::string html_escape(std::string_view s);
std::string trim(std::string_view s);
std::vector<std::string> split_csv_line(std::string_view line);
// Shortest text that reads back as the same double.
void append_double(std::string& out, double v);
double round2(double v);

// A finite double as the decimal it prints as: digits × 10^exp, from its shortest round-trip
// text, so 2.405 is exactly 2405 × 10^-3 rather than the binary value just below it.
struct Decimal {
    int64_t digits = 0;
    int exp = 0;
    double value = 0;
};
Decimal decimal_of(double v);
// Appends price × num / den in cents, rounded half away from zero, computed exactly on the
// decimals with 128-bit integers. Should that overflow (magnitudes far from any price or
// factor, some 30 digits apart), it is computed in long double instead and only ties that the
// binary value hides may round the other way.
void append_cents(std::string& out, const Decimal& price, const Decimal& num, const Decimal& den);

}  // namespace tarsel
