#pragma once

// TigerVNC's Xvnc on a loopback port, the real VNC server of the tests: it
// takes a free display itself (-displayfd), so test processes started side
// by side never race for one; stopped by pid. Options cover what the tests
// of the server checks and the consent front need: VNC password security,
// another user, another executable file, a screen size.

#include <fcntl.h>
#include <poll.h>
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
#include "tests/support/Subprocess.hpp"

extern char** environ;

namespace vantely::testing {

/// Connections established to `port` on loopback, as the kernel lists them.
inline std::string establishedTo(std::uint16_t port) {
    return runProcess({"ss", "-Htn", "state", "established", "dst", "127.0.0.1:" + std::to_string(port)}).output;
}

struct XvncOptions {
    std::uint16_t port = 5900;
    /// Where Xvnc's standard error goes.
    std::string logPath = "/dev/null";
    /// A file written by `tigervncpasswd -f`: VncAuth instead of None.
    std::optional<std::string> passwordFile;
    /// Other security types, e.g. "VeNCrypt,TLSNone" (overrides the above).
    std::optional<std::string> securityTypes;
    /// Run as this uid and gid (through setpriv), not as the test.
    std::optional<unsigned> runAsUID;
    /// The server's executable; Xvnc from PATH by default.
    std::string executable = "Xvnc";
    std::string geometry = "1024x768";
};

/// TigerVNC's X server with an RFB listener on a loopback port; stopped by pid.
class XvncServer {
public:
    explicit XvncServer(XvncOptions options) : options_(std::move(options)) {
        std::vector<std::string> argv;
        if (options_.runAsUID) {
            const std::string id = std::to_string(*options_.runAsUID);
            argv = {"setpriv", "--reuid", id, "--regid", id, "--clear-groups", "--"};
        }
        std::string security = options_.securityTypes.value_or(options_.passwordFile ? "VncAuth" : "None");
        // As the setup guide has users start it: the program's checks connect
        // without logging in, which the blacklist would hold against loopback.
        argv.insert(argv.end(), {options_.executable, "-localhost", "-UseBlacklist=0", "-SecurityTypes", security,
                                 "-displayfd", "3", "-geometry", options_.geometry, "-rfbport",
                                 std::to_string(options_.port)});
        if (options_.passwordFile) argv.insert(argv.end(), {"-rfbauth", *options_.passwordFile});
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        int displayPipe[2];
        if (pipe2(displayPipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options_.logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, displayPipe[1], 3);
        if (posix_spawnp(&pid_, argv.front().c_str(), &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(displayPipe[1]);
        displayReader_ = displayPipe[0];
    }
    ~XvncServer() {
        if (displayReader_ >= 0) ::close(displayReader_);
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XvncServer(const XvncServer&) = delete;
    XvncServer& operator=(const XvncServer&) = delete;

    /// The server process (setpriv execs into it, keeping the pid).
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return options_.port; }

    /// Waits until Xvnc announces its display (it then listens on its RFB
    /// port too) and the port accepts; false when the server could not
    /// start or exited.
    bool waitUntilListening() {
        if (pid_ <= 0) return false;
        pollfd announcement{displayReader_, POLLIN, 0};
        if (poll(&announcement, 1, 30000) <= 0) return false;
        char display[16];
        const auto length = ::read(displayReader_, display, sizeof display);
        if (length <= 0) return false;
        display_ = ":" + std::string(display, static_cast<std::size_t>(length));
        display_.erase(display_.find_last_not_of('\n') + 1);
        runtime::asio::io_context context;
        runtime::asio::ip::tcp::socket probe(context);
        boost::system::error_code error;
        probe.connect({runtime::asio::ip::address_v4::loopback(), options_.port}, error);
        return !error;
    }

    /// ":N", the X display the server picked; known once it listens.
    const std::string& display() const { return display_; }

private:
    XvncOptions options_;
    pid_t pid_ = 0;
    int displayReader_ = -1;
    std::string display_;
};

/// Starts Xvnc into `server` with `options`, logging into `directory`; why
/// the test must be skipped when it cannot.
inline std::optional<std::string> startXvnc(std::optional<XvncServer>& server, XvncOptions options,
                                            const TemporaryDirectory& directory) {
    options.logPath = directory.file("Xvnc.log");
    server.emplace(std::move(options));
    if (server->waitUntilListening()) return std::nullopt;
    return "Xvnc (package tigervnc-standalone-server) could not start: " + directory.read("Xvnc.log");
}

/// An Xvnc a test starts when it is ready, with a folder of its own for the
/// log (and for what else the test writes next to the server).
struct TestXvnc {
    TemporaryDirectory directory;
    std::optional<XvncServer> server;

    /// Why the test must be skipped when it cannot start.
    std::optional<std::string> start(XvncOptions options) { return startXvnc(server, std::move(options), directory); }
};

/// Starts Xvnc with security None on loopback `port`.
inline std::optional<std::string> startXvnc(std::optional<XvncServer>& server, std::uint16_t port,
                                            const TemporaryDirectory& directory) {
    XvncOptions options;
    options.port = port;
    return startXvnc(server, std::move(options), directory);
}

/// A VNC password file for `password`, made by TigerVNC's own tool.
inline bool writeVNCPasswordFile(const std::string& path, const std::string& password) {
    return runProcess({"sh", "-c", "printf '%s\\n' \"$1\" | tigervncpasswd -f > \"$2\" && chmod 600 \"$2\"", "sh",
                       password, path})
               .exitCode == 0;
}

}  // namespace vantely::testing
