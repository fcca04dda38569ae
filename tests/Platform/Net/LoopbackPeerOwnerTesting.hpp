#pragma once

// A process of another user on this machine, for the checks that tell this
// user's loopback clients from everyone else's: a tiny Python client that
// runs as nobody, connects to 127.0.0.1 at a port, sends a greeting and holds
// the connection until its input closes, noting when the other side ends it.
// Switching users needs root: the tests skip without it.

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

inline constexpr uid_t strangerUID = 65534;

inline bool canRunAsStranger() { return ::geteuid() == 0; }

class StrangerClient {
public:
    /// Returns once the stranger's connect has completed and its greeting is sent.
    StrangerClient(std::uint16_t port, const std::string& greeting)
        : process_(std::make_unique<BackgroundProcess>(
              std::vector<std::string>{"setpriv", "--reuid", std::to_string(strangerUID), "--regid",
                                       std::to_string(strangerUID), "--clear-groups", "/usr/bin/python3", "-c",
                                       script(port, greeting)},
              directory_.file("output"))) {
        runtime::testing::waitUntil([&] { return directory_.read("output").find("connected") != std::string::npos; },
                                    "the stranger to connect");
    }
    ~StrangerClient() { process_->finish(); }
    StrangerClient(const StrangerClient&) = delete;
    StrangerClient& operator=(const StrangerClient&) = delete;

    /// Waits until the stranger's connection reads its end (end-of-stream or a reset).
    void awaitConnectionEnd() const {
        runtime::testing::waitUntil([&] { return directory_.read("output").find("ended") != std::string::npos; },
                                    "the stranger's connection to end");
    }

private:
    static std::string script(std::uint16_t port, const std::string& greeting) {
        return "import socket, sys, threading\n"
               "s = socket.create_connection(('127.0.0.1', " +
               std::to_string(port) +
               "))\n"
               "s.sendall(b'" +
               greeting +
               "')\n"
               "print('connected', flush=True)\n"
               "def watch():\n"
               "    try:\n"
               "        while s.recv(4096):\n"
               "            pass\n"
               "    except ConnectionError:\n"
               "        pass\n"
               "    print('ended', flush=True)\n"
               "threading.Thread(target=watch, daemon=True).start()\n"
               "sys.stdin.read()\n";
    }

    TemporaryDirectory directory_;
    std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace vantely::testing
