// Fakes and a temporary folder shared by the unit tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/environment.hpp"

namespace tarsel::test {

class FakeEnvironment final : public app::Environment {
public:
    std::map<std::string, std::string, std::less<>> values;
    std::optional<std::string> get(std::string_view name) const override {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

class RecordingOpener final : public app::LinkOpener {
public:
    std::vector<std::string> opened;
    std::optional<app::Error> failure;
    std::optional<app::Error> open(const std::string& url) override {
        if (failure) return failure;
        opened.push_back(url);
        return std::nullopt;
    }
};

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarsel-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tarsel::test
