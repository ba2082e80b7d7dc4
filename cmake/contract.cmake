# Makes contract.hpp, the C++ view of contract/online.json (what the page, the host and the data
# service agree on), at configure time; a change to the file configures again.
# tarsel_contract_header(<output file>)
set(TARSEL_CONTRACT_JSON ${CMAKE_CURRENT_LIST_DIR}/../contract/online.json)

# The release all three parts belong to, for project(VERSION) before anything else is known.
file(READ ${TARSEL_CONTRACT_JSON} _tarsel_contract)
string(JSON TARSEL_VERSION GET "${_tarsel_contract}" version)
unset(_tarsel_contract)

function(tarsel_contract_header out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARSEL_CONTRACT_JSON})
  file(READ ${TARSEL_CONTRACT_JSON} doc)
  string(JSON version GET "${doc}" version)
  string(JSON client_id GET "${doc}" client_id)
  string(JSON min_bars GET "${doc}" bars min)
  string(JSON max_bars GET "${doc}" bars max)
  string(JSON max_days GET "${doc}" bars max_days)
  string(JSON unreachable GET "${doc}" unreachable)
  string(JSON code_digits GET "${doc}" stock_code digits)
  string(JSON exchange_count LENGTH "${doc}" stock_code exchanges)
  math(EXPR exchange_last "${exchange_count} - 1")
  set(exchanges "")
  foreach(i RANGE ${exchange_last})
    string(JSON exchange GET "${doc}" stock_code exchanges ${i})
    list(APPEND exchanges "\"${exchange}\"")
  endforeach()
  list(JOIN exchanges ", " exchanges)
  string(JSON count LENGTH "${doc}" codes)
  math(EXPR last "${count} - 1")
  set(rows "")
  foreach(i RANGE ${last})
    string(JSON code GET "${doc}" codes ${i} code)
    string(JSON text GET "${doc}" codes ${i} text)
    string(JSON http ERROR_VARIABLE no_http GET "${doc}" codes ${i} http)
    if(no_http)
      set(http 0)
    endif()
    set(flags "")
    string(JSON page ERROR_VARIABLE no_page GET "${doc}" codes ${i} page)
    if(NOT no_page AND page)
      list(APPEND flags kPage)
    endif()
    string(JSON actions ERROR_VARIABLE no_actions LENGTH "${doc}" codes ${i} client)
    if(NOT no_actions AND actions GREATER 0)
      math(EXPR alast "${actions} - 1")
      foreach(k RANGE ${alast})
        string(JSON action GET "${doc}" codes ${i} client ${k})
        if(action STREQUAL "sign_out")
          list(APPEND flags kSignOut)
        elseif(action STREQUAL "refresh")
          list(APPEND flags kRefresh)
        elseif(action STREQUAL "discard")
          list(APPEND flags kDiscard)
        else()
          message(FATAL_ERROR "contract/online.json: code ${code} has an unknown client action \"${action}\"")
        endif()
      endforeach()
    endif()
    list(JOIN flags " | " flag_text)
    if(flag_text STREQUAL "")
      set(flag_text 0)
    endif()
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(APPEND rows "    {${code}, ${http}, \"${text}\", ${flag_text}},\n")
  endforeach()
  set(body "// Made from contract/online.json by cmake/contract.cmake: edit that file, not this one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarsel::contract {

inline constexpr std::string_view kVersion = \"${version}\";
inline constexpr std::string_view kClientId = \"${client_id}\";
// A bar request answers between these many bars (fewer: 40006 on a fetch; more: 40007), over a
// range of at most this many days.
inline constexpr int kMinBars = ${min_bars};
inline constexpr int kMaxBars = ${max_bars};
inline constexpr int kMaxRangeDays = ${max_days};
// A stock code: this many digits, then optionally a dot and one of the exchanges (any letter case).
inline constexpr std::size_t kCodeDigits = ${code_digits};
inline constexpr std::string_view kExchanges[] = {${exchanges}};
// The host's own code for an exchange that failed or a reply that could not be read.
inline constexpr std::int64_t kUnreachable = ${unreachable};

// What a client does with a code.
inline constexpr unsigned kPage = 1;      // the page has a text of its own for it
inline constexpr unsigned kSignOut = 2;   // the page signs out
inline constexpr unsigned kRefresh = 4;   // the host refreshes once and sends the request again
inline constexpr unsigned kDiscard = 8;   // /auth/refresh answering it ends the stored sign-in

struct Code {
    std::int64_t code;
    int http;  // 0: this service never sends it
    const char* text;
    unsigned flags;
};

inline constexpr Code kCodes[] = {
${rows}};

constexpr bool has(std::int64_t code, unsigned flag) {
    for (const Code& c : kCodes)
        if (c.code == code) return (c.flags & flag) != 0;
    return false;
}

}  // namespace tarsel::contract
")
  file(CONFIGURE OUTPUT ${out} CONTENT "${body}" @ONLY)
endfunction()
