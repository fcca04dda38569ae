#pragma once

// Runs tests/netlab/dns64_stub.py on a loopback port for the length of a
// test: the stub answers ipv4only.arpa with addresses under a NAT64 prefix.
// Port 0 lets the kernel choose; inside a lab namespace the stub may take
// port 53 of the namespace's loopback, the nameserver its resolv.conf names.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Subprocess.hpp"

extern char** environ;

namespace vantely::testing {

class DNS64Stub {
public:
    explicit DNS64Stub(const std::string& prefix = "64:ff9b::/96", const std::string& listen = "127.0.0.1",
                       std::uint16_t port = 0) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::string script = sourceDirectory() + "/tests/netlab/dns64_stub.py";
        std::vector<std::string> argv{"/usr/bin/python3", script, "--listen", listen, "--port", std::to_string(port),
                                      "--prefix", prefix};
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = toChild[1];
        if (spawned != 0) {
            ::close(fromChild[0]);
            throw std::runtime_error("cannot start the DNS64 stub");
        }
        std::string line;
        char c;
        while (line.size() < 16 && ::read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fromChild[0]);
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) {
            stop();
            throw std::runtime_error("the DNS64 stub did not start");
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line));
    }
    ~DNS64Stub() { stop(); }
    DNS64Stub(const DNS64Stub&) = delete;
    DNS64Stub& operator=(const DNS64Stub&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void stop() {
        ::close(input_);  // the stub ends when its input closes
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    pid_t pid_ = 0;
    int input_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace vantely::testing
