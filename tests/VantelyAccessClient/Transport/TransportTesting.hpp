#pragma once

// Real loopback sockets for the datagram tests, with private route and
// translation caches so no test touches the process-wide ones.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

using runtime::testing::TestLoop;
using runtime::testing::waitUntil;

inline TraversalDatagramSocket::Dependencies privateDependencies(runtime::asio::any_io_executor executor,
                                                                 TraversalAddressTranslation::Resolve resolve = {}) {
    if (!resolve) resolve = [](std::string) -> runtime::asio::awaitable<std::optional<std::string>> { co_return std::nullopt; };
    auto routes = TraversalRoutes::create(
        {[](std::string) -> runtime::asio::awaitable<std::optional<PeerRouteKind>> { co_return PeerRouteKind::physical; },
         false, executor, runtime::Clock::continuous()});
    auto translation = TraversalAddressTranslation::create({resolve, false, executor, runtime::Clock::continuous()});
    return {routes, translation, executor, runtime::Clock::continuous()};
}

/// The next datagram, or nothing once the stream has ended.
inline std::optional<TraversalDatagramSocket::Datagram> nextDatagram(TestLoop& loop,
                                                                     const TraversalDatagramSocket& socket) {
    auto incoming = socket.incoming();
    return loop.run([incoming]() { return incoming.next(); });
}

/// A plain dual-stack UDP socket on loopback, as a foreign peer.
class PlainPeer {
public:
    PlainPeer() {
        fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int dualStack = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = in6addr_loopback;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin6_port);
    }
    ~PlainPeer() { ::close(fd_); }
    PlainPeer(const PlainPeer&) = delete;
    PlainPeer& operator=(const PlainPeer&) = delete;

    std::uint16_t port() const { return port_; }
    void sendTo(ByteView bytes, std::uint16_t port) const {
        sockaddr_in6 destination{};
        destination.sin6_family = AF_INET6;
        destination.sin6_addr = in6addr_loopback;
        destination.sin6_port = htons(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

/// Bytes waiting in the kernel's receive queue of the UDP socket on `port`
/// (from /proc/net/udp6); 0 when there is no such socket.
inline std::size_t kernelQueuedBytes(std::uint16_t port) {
    std::ifstream table("/proc/net/udp6");
    std::string line;
    std::getline(table, line);  // header
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() < 5 || local.substr(local.size() - 5) != suffix) continue;
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return 0;
}

}  // namespace vantely::testing
