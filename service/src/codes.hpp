// The service's reply codes: each with its HTTP status and the text the user reads, taken from the
// contract shared with the page and the host. One table serves the API, the verification page,
// `tarsel-service codes` and the README's check.
#pragma once
#include <span>

namespace tarsel {

struct CodeInfo {
    int code;
    int status;
    const char* text;
};

std::span<const CodeInfo> code_table();
// The text and the HTTP status of a code; an unknown code reads as the internal failure.
const char* code_text(int code);
int http_status_for(int code);
// A code after which the client has to sign in again (the reply carries "reauth": true).
bool signs_out(int code);

}  // namespace tarsel
