// The scripted loopback server (tests/host/server/scripted_server.js), one per test. On POSIX the
// test starts it as a child over stdin/stdout; under wine the test cannot start node, so the test
// script starts one with --control and each test connects to its control port (given in
// TARSEL_SCRIPTED_CONTROL) for a server of its own.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarsel::test {

#ifdef _WIN32
inline void ensure_winsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
}
using Socket = SOCKET;
inline void close_socket(Socket s) {
    ::closesocket(s);
}
#else
inline void ensure_winsock() {}
using Socket = int;
inline void close_socket(Socket s) {
    ::close(s);
}
#endif

// A loopback port that was free a moment ago: bound, never listened on, closed. Connections to it
// are refused.
inline int refused_port() {
    ensure_winsock();
    Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zero initialization, so bind picks a free one and getsockname
    // reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close_socket(fd);
    return ntohs(addr.sin_port);
}

inline std::string refused_base() {
    return "http://127.0.0.1:" + std::to_string(refused_port()) + "/api/v1";
}

// One scripted route; each request takes the next reply, the last one repeats.
inline nlohmann::json route(const char* method, const char* path, std::initializer_list<nlohmann::json> replies) {
    // Appending to an explicit array keeps `replies` an array however many replies there are; a
    // braced list could be taken for an object.
    nlohmann::json list = nlohmann::json::array();
    for (const nlohmann::json& reply : replies)
        list.push_back(reply);
    return {{"method", method}, {"path", path}, {"replies", std::move(list)}};
}

// Drives one server over a line protocol: the server first sends a hello line with its ports, then
// each command is one line of JSON answered by one line. Calls block until the answer arrives.
class ScriptedServer {
public:
    using Json = nlohmann::json;

    // With a certificate and key it also listens for https (under wine: when the control server
    // was started with them).
    explicit ScriptedServer(const std::string& cert = {}, const std::string& key = {}) {
#ifdef _WIN32
        if (!cert.empty() || !key.empty())
            throw std::runtime_error("under wine the control server holds the certificate");
        const char* control = std::getenv("TARSEL_SCRIPTED_CONTROL");
        if (!control) throw std::runtime_error("TARSEL_SCRIPTED_CONTROL is not set (tests/windows.sh sets it)");
        ensure_winsock();
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<u_short>(std::atoi(control)));
        if (socket_ == INVALID_SOCKET || ::connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot reach the scripted server's control port");
#else
        int to_child[2], from_child[2];
        // O_CLOEXEC keeps the raw pipe descriptors out of node. Were to_child[1] inherited, node
        // would hold the write end of its own stdin and never see it end when the destructor
        // closes in_.
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The dup2 copies on 0 and 1 do not carry close-on-exec, so of the pipe ends just these
        // two survive into node, as its stdin and stdout.
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::vector<std::string> args{"node", TARSEL_SCRIPTED_SERVER};
        if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--key", key});
        std::vector<char*> argv;
        // argv holds pointers into the strings of args, so args must be complete by now: a later
        // insert could move them and leave argv dangling.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start node");
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = ::fdopen(to_child[1], "w");
        // The parent's copy of the child's write end is closed by now, so a read here ends with
        // EOF if node exits instead of blocking for good.
        out_ = ::fdopen(from_child[0], "r");
#endif
        Json hello = read_line();
        // `port` is required and its absence throws; `tls_port` may be left out and is then 0.
        port_ = hello.at("port").get<int>();
        tls_port_ = hello.value("tls_port", 0);
    }
    ~ScriptedServer() {
#ifdef _WIN32
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
#else
        // Closing stdin tells node that no more commands will come. waitpid with WNOHANG gives 0
        // while node still runs, so the loop below allows it about 50 x 20 ms = 1 s to exit.
        if (in_) std::fclose(in_);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                ::usleep(20000);
            // If the loop reaped node, its pid is gone and signal 0 fails, so nothing is killed;
            // otherwise SIGKILL and a blocking waitpid make sure no zombie stays.
            if (::kill(pid_, 0) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (out_) std::fclose(out_);
#endif
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const {
        return port_;
    }
    int tls_port() const {
        return tls_port_;
    }
    std::string base() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1";
    }

    // routes: [{"method","path","replies":[...]}]; the path is the full one, "/api/v1/..." included.
    void script(std::initializer_list<Json> routes) {
        Json list = Json::array();
        for (const Json& r : routes)
            list.push_back(r);
        command({{"op", "script"}, {"routes", std::move(list)}});
    }
    Json requests() {
        return command({{"op", "log"}}).at("requests");
    }
    void clear() {
        command({{"op", "clear"}});
    }

private:
    Json command(const Json& c) {
        // dump() escapes line breaks inside strings, so the command stays one line. The answer is
        // read even where the caller ignores it, or the next command would get this one's reply.
        write_line(c.dump() + "\n");
        return read_line();
    }
#ifdef _WIN32
    void write_line(const std::string& line) {
        for (std::size_t sent = 0; sent < line.size();) {
            // send may take just part of the line, so the loop goes on from `sent`.
            int n = ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
            if (n <= 0) throw std::runtime_error("scripted server control connection lost");
            sent += static_cast<std::size_t>(n);
        }
    }
    int next_char() {
        char c;
        // Without the unsigned cast a byte 0xFF would, with signed char, equal EOF (-1) and end
        // the line early.
        return ::recv(socket_, &c, 1, 0) == 1 ? static_cast<unsigned char>(c) : EOF;
    }
#else
    void write_line(const std::string& line) {
        std::fputs(line.c_str(), in_);
        // stdio buffers writes to a pipe; unflushed, the command would stay here while read_line
        // waits for its answer.
        std::fflush(in_);
    }
    int next_char() {
        return std::fgetc(out_);
    }
#endif
    Json read_line() {
        std::string line;
        int ch;
        while ((ch = next_char()) != EOF && ch != '\n')
            line += static_cast<char>(ch);
        // A closed connection and a blank line both end here; text cut off before its newline
        // still goes to parse, which throws if the JSON is incomplete.
        if (line.empty()) throw std::runtime_error("scripted server gave no answer");
        return Json::parse(line);
    }

#ifdef _WIN32
    SOCKET socket_ = INVALID_SOCKET;
#else
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
#endif
    int port_ = 0;
    int tls_port_ = 0;
};

}  // namespace tarsel::test
