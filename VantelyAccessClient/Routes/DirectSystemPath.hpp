#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"

namespace vantely {

/// The system policy's lease: makes NAT64-aware dial targets for public
/// candidates until it is closed, after which it refuses dials and every
/// `acceptsPath` it made answers false.
class DirectSystemPath : public std::enable_shared_from_this<DirectSystemPath> {
public:
    /// The NAT64 lookup: the IPv6 address the current network synthesises for
    /// an IPv4 address text, or nothing.
    using ResolveIPv4 = std::function<runtime::asio::awaitable<std::optional<std::string>>(std::string ipv4)>;

    /// `resolveIPv4` defaults to the system's NAT64 equivalent for TCP.
    static std::shared_ptr<DirectSystemPath> create(ResolveIPv4 resolveIPv4 = nullptr);

    /// The dial target of a candidate. A closed path, a candidate that is not
    /// public or an address neither IPv4 nor IPv6: PairingError::unauthorized.
    /// An IPv4 candidate is dialled through the lookup's answer only when it is
    /// a usable IPv6 address that embeds no IPv4 view (usesNAT64), else over
    /// IPv4; a failed lookup is no error. Closed during the lookup:
    /// PeerTLSError::closed. A cancelled task: its cancellation.
    runtime::asio::awaitable<DirectDial> dial(DirectRouteCandidate candidate);

    bool isCurrent() const;
    /// Idempotent, any thread.
    void close();

    /// The path as a lease.
    DirectPathLease lease();

private:
    explicit DirectSystemPath(ResolveIPv4 resolveIPv4);

    runtime::LockedState<bool> closed_{false};
    ResolveIPv4 resolveIPv4_;
};

}  // namespace vantely
