// Starts tests/host/server/scripted_server.js on loopback and talks to it over its stdin/stdout.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace tarsel::test {

class ScriptedServer {
public:
    using Json = nlohmann::json;

    // With a certificate and key it also listens for https.
    explicit ScriptedServer(const std::string& cert = {}, const std::string& key = {}) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::vector<std::string> args{"node", TARSEL_SCRIPTED_SERVER};
        if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--key", key});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start node");
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = ::fdopen(to_child[1], "w");
        out_ = ::fdopen(from_child[0], "r");
        Json hello = read_line();
        port_ = hello.at("port").get<int>();
        tls_port_ = hello.value("tls_port", 0);
    }
    ~ScriptedServer() {
        if (in_) std::fclose(in_);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                ::usleep(20000);
            if (::kill(pid_, 0) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (out_) std::fclose(out_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

    // routes: [{"method","path","replies":[...]}]; the path is the full one, "/api/v1/..." included.
    void script(std::initializer_list<Json> routes) {
        Json list = Json::array();
        for (const Json& r : routes)
            list.push_back(r);
        command({{"op", "script"}, {"routes", std::move(list)}});
    }
    Json requests() { return command({{"op", "log"}}).at("requests"); }
    void clear() { command({{"op", "clear"}}); }

private:
    Json command(const Json& c) {
        std::string line = c.dump() + "\n";
        std::fputs(line.c_str(), in_);
        std::fflush(in_);
        return read_line();
    }
    Json read_line() {
        std::string line;
        int ch;
        while ((ch = std::fgetc(out_)) != EOF && ch != '\n')
            line += static_cast<char>(ch);
        if (line.empty()) throw std::runtime_error("scripted server gave no answer");
        return Json::parse(line);
    }

    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    int port_ = 0;
    int tls_port_ = 0;
};

}  // namespace tarsel::test
