// The access token of the running program: one optional text shared by the online commands.
// Its lock is taken only to read, copy, replace or empty the value, never across an exchange.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tarsel::app {

class TokenCell {
public:
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return token_;
    }
    void set(std::string token) {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        token_.reset();
    }
    // Empties the cell only while it still holds `token`, so that a request rejected with an old
    // token does not throw away a newer one that another command has just obtained.
    void clear_if(const std::string& token) {
        std::lock_guard lock(mutex_);
        if (token_ == token) token_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
};

}  // namespace tarsel::app
