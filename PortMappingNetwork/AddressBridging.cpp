/*
 * Converts between InternetAddress and the system's socket address structs, going through a local
 * typed struct in both directions. The port is written on the way out but not returned on the way
 * back.
 */
#include "PortMappingNetwork/AddressBridging.hpp"

#include <netinet/in.h>

#include <cstring>

namespace vantely {

std::optional<InternetAddress> internetAddress(const sockaddr* address, socklen_t length) {
    // The family field must lie within the given length before it is read; the checks below then
    // demand the full struct of that family.
    if (!address || length < static_cast<socklen_t>(sizeof(sa_family_t))) return std::nullopt;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in ipv4;
        // Copied instead of cast, because the caller's buffer need not be aligned for sockaddr_in.
        std::memcpy(&ipv4, address, sizeof ipv4);
        return InternetAddress::fromIPv4Bytes(
            ByteView(reinterpret_cast<const std::uint8_t*>(&ipv4.sin_addr), sizeof ipv4.sin_addr));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 ipv6;
        std::memcpy(&ipv6, address, sizeof ipv6);
        return InternetAddress::fromIPv6Bytes(ByteView(ipv6.sin6_addr.s6_addr, sizeof ipv6.sin6_addr.s6_addr));
    }
    return std::nullopt;
}

SocketAddress socketAddress(const InternetAddress& address, std::uint16_t port,
                            const std::optional<NWInterface>& interface) {
    SocketAddress result;
    if (auto ipv4 = address.ipv4Bytes()) {
        sockaddr_in socket{};
        socket.sin_family = AF_INET;
        // Network byte order: port 5351 (0x14E7) is stored as the bytes 14 E7.
        socket.sin_port = htons(port);
        std::memcpy(&socket.sin_addr, ipv4->data(), ipv4->size());
        std::memcpy(&result.storage, &socket, sizeof socket);
        result.length = sizeof socket;
        return result;
    }
    sockaddr_in6 socket{};
    socket.sin6_family = AF_INET6;
    socket.sin6_port = htons(port);
    auto bytes = address.ipv6Bytes();
    std::memcpy(socket.sin6_addr.s6_addr, bytes.data(), bytes.size());
    // A link-local address such as fe80::1 can exist on several links, so the index tells the
    // kernel which one is meant.
    socket.sin6_scope_id = interface ? interface->index : 0;
    std::memcpy(&result.storage, &socket, sizeof socket);
    result.length = sizeof socket;
    return result;
}

}  // namespace vantely
