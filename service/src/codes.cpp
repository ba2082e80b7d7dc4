/*
 * Builds the reply code table once from the shared contract, leaving out entries whose HTTP status
 * is 0, and answers lookups of text, status and sign-out from it and the contract.
 */
#include "codes.hpp"

#include <vector>

#include "contract.hpp"

namespace tarsel {
namespace {

// The codes of the shared contract that this service sends, in the contract's order.
const std::vector<CodeInfo>& sent() {
    static const std::vector<CodeInfo> table = [] {
        std::vector<CodeInfo> t;
        for (const auto& c : contract::kCodes)
            if (c.http != 0) t.push_back({static_cast<int>(c.code), c.http, c.text});
        return t;
    }();
    return table;
}

// Falls back to 50001, then to the last entry, so the table must not be empty.
const CodeInfo& info(int code) {
    for (auto& c : sent())
        if (c.code == code) return c;
    for (auto& c : sent())
        if (c.code == 50001) return c;
    return sent().back();
}

}  // namespace

std::span<const CodeInfo> code_table() {
    return sent();
}
const char* code_text(int code) {
    return info(code).text;
}
int http_status_for(int code) {
    return info(code).status;
}
bool signs_out(int code) {
    return contract::has(code, contract::kSignOut);
}

}  // namespace tarsel
