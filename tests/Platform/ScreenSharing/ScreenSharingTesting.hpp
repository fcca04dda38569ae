#pragma once

// What the tests of the Screen Sharing platform layer share: the VNC port
// in a scratch network, a python3 server whose accept the test releases,
// and the wait for a server end to settle. Their sockets are the plain
// blocking ones of tests/Platform/Net (the layer works on descriptors, below
// any event loop).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <variant>

#include "Platform/ScreenSharing/ServerEnd.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/ScratchNetwork.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely::screensharing::testing {

using vantely::testing::TemporaryDirectory;

/// The VNC port, where XvncOptions start Xvnc unless told otherwise; every
/// test that serves on it does so in a scratch network of its own.
inline constexpr std::uint16_t vncPort = 5900;

inline constexpr const char* xtigervnc = "/usr/bin/Xtigervnc";

#define SKIP_WITHOUT_XVNC()                                                \
    SKIP_WITHOUT_SCRATCH_NETWORK();                                        \
    if (::access(::vantely::screensharing::testing::xtigervnc, X_OK) != 0) \
    GTEST_SKIP() << "Xtigervnc (package tigervnc-standalone-server) is not installed"

/// A datagram socket "connected" to 127.0.0.1:`port`: an address pair that
/// belongs to no TCP connection.
inline vantely::testing::TestSocket datagramSocketConnectedTo(std::uint16_t port) {
    vantely::testing::TestSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = vantely::testing::loopbackAddress(port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) socket.reset();
    return socket;
}

/// The server end of `connected` once it settles into a ServerEnd that
/// `settled` accepts (the server may not have accepted yet); the last
/// lookup otherwise.
template <class Settled>
ServerEndLookup serverEndOnce(int connected, Settled settled) {
    ServerEndLookup lookup = serverEndOf(connected);
    vantely::testing::eventually(
        [&] {
            lookup = serverEndOf(connected);
            const ServerEnd* end = std::get_if<ServerEnd>(&lookup);
            return end && settled(*end);
        },
        std::chrono::seconds(10));
    return lookup;
}

/// The server end with its holders, once the server has accepted.
inline ServerEndLookup acceptedServerEnd(int connected) {
    return serverEndOnce(connected, [](const ServerEnd& end) { return end.inode != 0 && !end.holders.empty(); });
}

/// A python3 server on 127.0.0.1:`port` that listens at once, writes its pid
/// to its output, and accepts one connection (held until its input closes)
/// when it reads a line on its input.
class HeldBackPythonServer {
public:
    explicit HeldBackPythonServer(std::uint16_t port)
        : process_({"python3", "-c", script(port)}, directory_.file("output")) {}
    ~HeldBackPythonServer() { process_.finish(); }

    /// Its pid, once it listens; 0 when it never said.
    pid_t listeningPid() {
        std::string said;
        bool listening = vantely::testing::eventually([&] {
            said = directory_.read("output");
            return said.find('\n') != std::string::npos;
        });
        return listening ? static_cast<pid_t>(std::stol(said)) : 0;
    }
    void releaseAccept() { process_.write("accept\n"); }

private:
    static std::string script(std::uint16_t port) {
        return "import os, socket, sys\n"
               "s = socket.socket()\n"
               "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
               "s.bind(('127.0.0.1', " +
               std::to_string(port) +
               "))\n"
               "s.listen(4)\n"
               "print(os.getpid(), flush=True)\n"
               "sys.stdin.readline()\n"
               "c, _ = s.accept()\n"
               "sys.stdin.read()\n";
    }

    TemporaryDirectory directory_;
    vantely::testing::BackgroundProcess process_;
};

}  // namespace vantely::screensharing::testing
