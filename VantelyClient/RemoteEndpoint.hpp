#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VantelyClient/RemotePairedHost.hpp"
#include "VantelyClient/RemoteTemporaryGuest.hpp"

namespace vantely {

/// The computer a viewer wants to reach: a host name or address with a port,
/// or a paired host, or a temporary guest invitation. The two identity forms
/// have an empty host and port 0.
class RemoteEndpoint {
public:
    /// A host-and-port endpoint. White space at both ends of `host` is
    /// trimmed; then it fails with `Failure<RemoteClientError>`
    /// `invalidEndpoint` when the host is empty, the port is 0, a character
    /// is (or starts with) white space or a line break, the host contains "/"
    /// (so no address with a prefix length) or a zero byte, or the text is
    /// not UTF-8. Nothing else is judged: colons, brackets, schemes, letters
    /// beyond ASCII and any length pass, for the host to resolve or refuse.
    static RemoteEndpoint create(std::string_view host, std::uint16_t port);

    explicit RemoteEndpoint(const RemotePairedHost& pairedHost) : pairedHost_(pairedHost) {}
    explicit RemoteEndpoint(const RemoteTemporaryGuest& temporaryGuest) : temporaryGuest_(temporaryGuest) {}

    /// The host name or address; empty for the identity forms.
    const std::string& host() const { return host_; }
    /// 0 for the identity forms.
    std::uint16_t port() const { return port_; }
    const std::optional<RemotePairedHost>& pairedHost() const { return pairedHost_; }
    const std::optional<RemoteTemporaryGuest>& temporaryGuest() const { return temporaryGuest_; }

    /// Whether the host is named by a pairing or an invitation rather than by
    /// host and port.
    bool isAccessRoute() const { return pairedHost_.has_value() || temporaryGuest_.has_value(); }

    /// The host, the port, then for each identity a presence flag followed
    /// by its UUIDs.
    std::size_t hashValue() const noexcept;

    friend bool operator==(const RemoteEndpoint&, const RemoteEndpoint&) = default;

private:
    RemoteEndpoint(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

    std::string host_;
    std::uint16_t port_ = 0;
    std::optional<RemotePairedHost> pairedHost_;
    std::optional<RemoteTemporaryGuest> temporaryGuest_;
};

}  // namespace vantely

template <>
struct std::hash<vantely::RemoteEndpoint> {
    std::size_t operator()(const vantely::RemoteEndpoint& endpoint) const noexcept { return endpoint.hashValue(); }
};
