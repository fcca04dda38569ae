#pragma once

#include <functional>

#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANNetworking.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"

// The paired controller's dial to a host on the local network: a peer TLS
// client to the host's DNS-SD instance that accepts only the host's key. Its
// start connects, holds a high-performance session to a local IPv4 path,
// checks the host's key again, sends this device's hello and returns the
// host with the channel binding (SHA-256 of the exported keying material).
// Any failure once connecting began shuts the client down.

namespace vantely {

struct PairedLANDial {
    using EndpointProvider = std::function<runtime::asio::awaitable<net::TransportEndpoint>(PairedLANPeerRequest)>;

    struct Dependencies {
        /// Where a request dials; standardEndpoint in the product.
        EndpointProvider endpoint;
        /// This device's TLS identity.
        PairedLANPeerRequest::IdentityProvider identity;
        std::function<void()> onClose;
        PeerTLSConnection::PathFilter acceptsPath;
    };

    /// The host's paired instance, named by its id.
    static runtime::asio::awaitable<net::TransportEndpoint> standardEndpoint(PairedLANPeerRequest request);

    /// The local-network form of the paired networking.
    static PairedLANNetworking networking(bool isQualified, Dependencies dependencies);
    /// The dial of one request; opens nothing.
    static PreparedPairedLANConnection prepare(const PairedLANPeerRequest& request, const Dependencies& dependencies);
    /// The same dial with TLS parameters from `parameters` (made with the
    /// request's makeParameters, possibly shared by several dials) instead
    /// of its own from `dependencies.identity`.
    static PreparedPairedLANConnection prepare(const PairedLANPeerRequest& request, const Dependencies& dependencies,
                                               PeerTLSClient::ParametersProvider parameters);
};

}  // namespace vantely
