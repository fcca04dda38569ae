#include "PortMappingNetwork/RouteQuery.hpp"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Net/FileDescriptor.hpp"
#include "Platform/Net/RouteLookup.hpp"
#include "PortMappingNetwork/SystemInterfaces.hpp"

namespace vantely {
namespace {

/// The destination's scope, the interface index of a scoped IPv6 address.
unsigned scopeOf(const SocketAddress& destination) {
    if (destination.storage.ss_family != AF_INET6) return 0;
    sockaddr_in6 ipv6;
    std::memcpy(&ipv6, &destination.storage, sizeof ipv6);
    return ipv6.sin6_scope_id;
}

}  // namespace

RouteAnswer askRoute(const SocketAddress& destination) {
    auto target = internetAddress(destination.get(), destination.length);
    if (!target) return {RouteAnswer::Unknown{}};
    net::FileDescriptor socket(::socket(destination.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // A family the system does not support at all (IPv6 disabled at boot)
    // has no route, rather than making every network's egress unknown.
    if (socket.get() < 0) {
        if (errno == EAFNOSUPPORT) return {RouteAnswer::NoRoute{}};
        return {RouteAnswer::Unknown{}};
    }
    if (::connect(socket.get(), destination.get(), destination.length) != 0) {
        if (errno == ENETUNREACH || errno == EHOSTUNREACH) return {RouteAnswer::NoRoute{}};
        return {RouteAnswer::Unknown{}};
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        return {RouteAnswer::Unknown{}};
    auto localAddress = internetAddress(reinterpret_cast<const sockaddr*>(&local), localLength);
    if (!localAddress) return {RouteAnswer::Unknown{}};

    // The target in the socket's own family: an IPv4 one as its 4 bytes.
    auto bytes = target->ipv6Bytes();
    ByteView targetBytes(bytes.data(), bytes.size());
    if (target->family() == AddressFamily::ipv4) targetBytes = targetBytes.subspan(12);
    auto link = net::outgoingLink(targetBytes, scopeOf(destination));
    if (!link) return {RouteAnswer::Unknown{}};
    auto interface = networkInterface(*link);
    if (!interface) return {RouteAnswer::Unknown{}};
    return {RouteAnswer::Route{*interface, *localAddress}};
}

}  // namespace vantely
