#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Settings/ServiceSettings.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingProvider.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayReplacement.hpp"

namespace vantely {

/// The settings of one traversal session, carried by the rendezvous transport
/// and copied into each session, which never changes its copy. Every
/// operation held here may be called from any thread; an empty function is
/// an absent one.
struct TraversalConfiguration {
    /// Announce carrier version 1 in the hello: survive a carrier's loss.
    bool recoveryEnabled = false;
    /// A fresh relay stream after the relay was lost.
    std::function<runtime::asio::awaitable<TraversalRelayReplacement>()> reconnectRelay;
    /// Bind to ::1 and accept loopback candidates and sources.
    bool allowLoopback = false;
    /// The STUN servers a binding round resolves and asks; none: no round.
    std::vector<settings::STUNServer> stunServers;
    /// Gather and publish the host's interface candidates at all.
    bool advertiseLocalCandidates = true;
    std::optional<TraversalMappingProvider> mapping;
    /// Makes the datagram sockets: false for the primary, true for each auxiliary one.
    std::function<TraversalDatagramIO(bool auxiliary)> makeDatagram;
    /// Replaces local candidate gathering, given the primary socket's port.
    std::function<std::vector<TraversalEndpoint>(std::uint16_t port)> localCandidateProvider;
    /// Supplies the STUN servers; then `stunServers` are not resolved.
    std::function<runtime::asio::awaitable<std::vector<TraversalEndpoint>>()> resolveSTUN;
    /// A fixed seed for the port sweep; absent: a fresh one per sweep.
    std::optional<std::uint64_t> sweepSeed;
    /// Called as each QUIC carrier becomes ready, with what closes its connection.
    std::function<void(std::function<void()> closeConnection)> quicReady;
    /// Asked before every datagram the session sends; false suppresses it.
    std::function<bool(ByteView datagram, const TraversalEndpoint& destination)> permitsDatagram;

    /// For the service itself: the configured STUN servers, the host's interface
    /// candidates, `mapping` (absent until a mapping client is installed)
    /// and every datagram permitted.
    static TraversalConfiguration standard(std::optional<TraversalMappingProvider> mapping);
    /// For a service on loopback: no STUN server, no mapping, no datagram sent.
    static TraversalConfiguration localTest();
};

}  // namespace vantely
