#pragma once

// The far ends of loopback sockets in tests and benchmarks: plain blocking
// sockets on 127.0.0.1 that the caller drives from its own thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"

namespace vantely::testing {

/// Makes the executor's reactor open its own descriptors (it does so with
/// its first socket), so descriptor counts taken afterwards see only sockets.
inline void openReactorOf(const runtime::asio::any_io_executor& executor) {
    runtime::asio::ip::tcp::socket socket(executor);
    socket.open(runtime::asio::ip::tcp::v4());
}

/// A blocking socket the test owns; closed when it goes.
class TestSocket {
public:
    explicit TestSocket(int fd = -1) : fd_(fd) {}
    TestSocket(TestSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TestSocket& operator=(TestSocket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~TestSocket() { reset(); }

    int fd() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    std::uint16_t localPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("getsockname");
        return ntohs(address.sin_port);
    }

    void sendAll(ByteView bytes) const {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) throw std::runtime_error("send");
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        }
    }
    /// Exactly `count` bytes; fails when the stream ends first.
    Bytes receiveExactly(std::size_t count) const {
        Bytes bytes(count);
        for (std::size_t received = 0; received < count;) {
            ssize_t got = ::recv(fd_, bytes.data() + received, count - received, 0);
            if (got <= 0) throw std::runtime_error("the stream ended early");
            received += static_cast<std::size_t>(got);
        }
        return bytes;
    }
    /// Makes its blocking reads fail after `limit` of silence: a peer that
    /// never answers fails the test rather than hanging it.
    void giveUpReadsAfter(std::chrono::seconds limit) const {
        timeval wait{static_cast<time_t>(limit.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    /// Whether the next read finds the end of the stream (false: bytes or a failure).
    bool readsEnd() const {
        std::uint8_t byte = 0;
        return ::recv(fd_, &byte, 1, 0) == 0;
    }

private:
    int fd_;
};

inline sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

/// A blocking listener on 127.0.0.1 at `port`.
inline TestSocket listenOnLoopbackAt(std::uint16_t port, int backlog = 8) {
    TestSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopbackAddress(port);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.fd(), backlog) != 0)
        throw std::runtime_error("listen");
    return socket;
}

/// A blocking listener on 127.0.0.1 at a port the system assigns.
inline TestSocket listenOnLoopback(int backlog = 8) { return listenOnLoopbackAt(0, backlog); }

inline TestSocket acceptOn(const TestSocket& listener) {
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) throw std::runtime_error("accept");
    return TestSocket(fd);
}

/// A blocking client connected to 127.0.0.1 at `port`; an empty socket when refused.
inline TestSocket connectToLoopback(std::uint16_t port) {
    TestSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopbackAddress(port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) socket.reset();
    return socket;
}

/// A port on 127.0.0.1 where nothing listens (it was free a moment ago),
/// below the range the system hands out for port 0: a process started on it
/// later is not beaten to it by a socket another test binds to port 0.
inline std::uint16_t unusedLoopbackPort() {
    unsigned ephemeralStart = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeralStart;
    constexpr unsigned lowest = 10000;
    if (ephemeralStart <= lowest + 1000) ephemeralStart = 65536;
    std::random_device seed;
    std::uniform_int_distribution<unsigned> pick(lowest, ephemeralStart - 1);
    for (;;) {
        const auto port = static_cast<std::uint16_t>(pick(seed));
        TestSocket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopbackAddress(port);
        if (::bind(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return port;
    }
}

/// A listener whose accept queue is full: the system drops further SYNs, so
/// a connect to it stays in progress until its owner gives up.
struct SaturatedListener {
    TestSocket listener = listenOnLoopback(0);
    TestSocket occupant = connectToLoopback(listener.localPort());
};

/// Whether some socket of this machine has a connect in progress (SYN sent) to 127.0.0.1 at `port`.
inline bool connectInProgressTo(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::ostringstream remote;
    remote << "0100007F:" << std::uppercase << std::hex;
    remote.width(4);
    remote.fill('0');
    remote << port;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer == remote.str() && state == "02") return true;
    }
    return false;
}

}  // namespace vantely::testing
