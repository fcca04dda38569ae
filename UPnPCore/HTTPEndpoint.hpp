#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "PortMappingCore/InternetAddress.hpp"

// The only kind of URL the UPnP client contacts: plain http to a literal,
// specified address, a port other than 0 and a visible-ASCII origin-form
// target. Host names, other schemes, user information and zones never become
// an endpoint, so a router cannot make the client resolve a name.

namespace vantely {

class HTTPEndpoint {
public:
    static constexpr std::size_t maximumTargetBytes = 1024;

    /// Nothing unless the port is not 0, the address is specified and the
    /// target begins with "/", has at most 1024 bytes, all 0x21-0x7E but "#".
    static std::optional<HTTPEndpoint> make(InternetAddress address, std::uint16_t port, std::string target);
    /// An absolute http URL with a literal host (IPv6 in brackets, IPv4 not).
    static std::optional<HTTPEndpoint> absolute(std::string_view url);
    /// A URL reference resolved against `base` (RFC 3986 section 5.2): a
    /// reference with a scheme is an absolute URL; a network-path reference is
    /// refused; a relative path is merged with the base's directory and its dot
    /// segments removed.
    static std::optional<HTTPEndpoint> resolved(std::string_view reference, const HTTPEndpoint& base);

    const InternetAddress& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    const std::string& target() const { return target_; }

    /// The address (IPv6 in brackets), then ":" and the port unless it is 80.
    std::string hostHeader() const;
    /// "http://", the address as in the Host header, ":", the port, the target.
    std::string description() const;

    bool operator==(const HTTPEndpoint&) const = default;

private:
    HTTPEndpoint(InternetAddress address, std::uint16_t port, std::string target)
        : address_(address), port_(port), target_(std::move(target)) {}

    InternetAddress address_;
    std::uint16_t port_ = 0;
    std::string target_;
};

inline std::ostream& operator<<(std::ostream& out, const HTTPEndpoint& endpoint) {
    return out << endpoint.description();
}

}  // namespace vantely

template <>
struct std::hash<vantely::HTTPEndpoint> {
    std::size_t operator()(const vantely::HTTPEndpoint& endpoint) const noexcept {
        return vantely::hashValues(endpoint.address(), endpoint.port(), endpoint.target());
    }
};
