// Host errors as values: a code and the facts the message needs. The words the user reads are
// made in one place, `describe`, so that every backend reports the same failure the same way.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tarsel::app {

enum class ErrorCode {
    // The bridge refuses a message before any command runs.
    ForeignPage,          // the view's top document is not the app's page
    UntrustedCaller,      // the message lacks this run's key
    MalformedMessage,     // not the bridge's wire form
    UnregisteredCommand,  // command: the name as sent
    // Argument decoding.
    MissingArgument,   // command, key
    MistypedArgument,  // command, key, expected, got
    // Command bodies.
    BadBase64,
    NoHomeFolder,
    LinkRefused,
    System,  // os: what the operating system reported
    // Start-up.
    NoDisplay,         // detail: the display setting, empty when unset
    NoRandomKey,       // os
    NoWebViewLoader,   // WebView2Loader.dll missing beside the program
    NoWebViewRuntime,  // the WebView2 runtime is not installed
    NoWebView,         // detail: the web view's error code
    // key: the variable, detail: its value as set.
    ApiBaseWithoutScheme,
    ApiBaseWithoutHost,
    ApiBaseBadPort,
};

// An operating-system failure, classified by the backend that met it. The number is kept as
// the system gave it (errno here, a Windows error code there).
enum class OsFailure {
    NameTooLong,
    NoSpace,
    PermissionDenied,
    ReadOnlyFileSystem,
    ArgumentsTooLong,
    NotFound,
    NotADirectory,
    IsADirectory,
    Other,  // described by the system's own text
};

struct OsError {
    OsFailure kind = OsFailure::Other;
    int number = 0;
    std::string system_text;  // the system's message, used for Other
};

// JSON types as an argument error names them.
enum class JsonKind { Null, Boolean, Number, String, StringOrNull, Array, Object };

struct Error {
    ErrorCode code = ErrorCode::System;
    std::string command;
    std::string key;
    JsonKind expected = JsonKind::Null;
    JsonKind got = JsonKind::Null;
    std::string detail;
    std::optional<OsError> os;

    static Error of(ErrorCode code, std::string command = {}) {
        Error e;
        e.code = code;
        e.command = std::move(command);
        return e;
    }
    static Error system(OsError os) {
        Error e;
        e.os = std::move(os);
        return e;
    }
};

// The user's Chinese text for an error.
std::string describe(const Error& error);

// "<words> (os error <n>)": Chinese words for the common failures, the system's text otherwise.
std::string describe(const OsError& error);

}  // namespace tarsel::app
