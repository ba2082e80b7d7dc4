// The result of one command: a text, no value, or an error text.
#pragma once

#include <string>
#include <utility>

#include "app/errors.hpp"

namespace tarsel::app {

struct Outcome {
    enum class Kind { Text, Empty, Error };

    Kind kind = Kind::Empty;
    std::string text;  // the value for Text, the message for Error

    static Outcome value(std::string text) { return {Kind::Text, std::move(text)}; }
    static Outcome empty() { return {Kind::Empty, {}}; }
    static Outcome error(std::string message) { return {Kind::Error, std::move(message)}; }
    static Outcome error(const Error& error) { return {Kind::Error, describe(error)}; }

    bool is_error() const { return kind == Kind::Error; }
    bool operator==(const Outcome&) const = default;
};

}  // namespace tarsel::app
