#pragma once

// TigerVNC's Xvnc on a loopback port, the real Screen Sharing server of the
// integration tests: it takes a free display itself (-displayfd), so test
// processes started side by side never race for one; stopped by pid.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/support/Subprocess.hpp"

extern char** environ;

namespace vantely::testing {

using runtime::asio::ip::tcp;


/// Connections established to `port` on loopback, as the kernel lists them.
inline std::string establishedTo(std::uint16_t port) {
    return runProcess({"ss", "-Htn", "state", "established", "dst", "127.0.0.1:" + std::to_string(port)}).output;
}

/// TigerVNC's X server with an RFB listener on a loopback port; stopped by pid.
class VNCServer {
public:
    VNCServer(std::uint16_t port, const std::string& logPath) : port_(port) {
        // -displayfd writes the display it took to stdout, which nobody reads.
        std::vector<std::string> argv{"Xvnc", "-localhost", "-SecurityTypes", "None", "-displayfd", "1",
                                      "-rfbport", std::to_string(port)};
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&pid_, "Xvnc", &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~VNCServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    VNCServer(const VNCServer&) = delete;
    VNCServer& operator=(const VNCServer&) = delete;

    /// Waits until the RFB port accepts a connection; false when the server
    /// could not start or exited.
    bool waitUntilListening() {
        if (pid_ <= 0) return false;
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return false;
            }
            runtime::asio::io_context context;
            tcp::socket probe(context);
            boost::system::error_code error;
            probe.connect(tcp::endpoint(runtime::asio::ip::address_v4::loopback(), port_), error);
            if (!error) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    pid_t pid_ = 0;
    std::uint16_t port_;
};

/// Starts Xvnc into `server`, logging into `directory`; why the test must be
/// skipped when it cannot.
inline std::optional<std::string> startXvnc(std::optional<VNCServer>& server, std::uint16_t port,
                                            const TemporaryDirectory& directory) {
    server.emplace(port, directory.file("Xvnc.log"));
    if (server->waitUntilListening()) return std::nullopt;
    return "Xvnc (package tigervnc-standalone-server) could not start: " + directory.read("Xvnc.log");
}

}  // namespace vantely::testing
