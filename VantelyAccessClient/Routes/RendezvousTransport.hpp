#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"
#include "VantelyAccessClient/Traversal/TraversalConfiguration.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"

// The handle through which the service clients reach the service: the
// signed rendezvous exchange, the WebSocket bases of the relay and of the
// host's control channel, and the test policy and traversal configuration
// under which its holder runs routes and sessions. A plain value, copied
// freely; every copy of a transport built from a base URL shares one HTTP
// client (at most 4 requests at once, 20 s without progress or in all).
//
// A base URL is accepted as "https" to the service's own host
// (configured in ProcessServiceSettings.hpp) with no port or port 443, or, when local
// testing is allowed, as plain "http" to 127.0.0.1, localhost or ::1 on any
// port; never with a user, password, query or fragment, and with no path but
// "/". Anything else is PairingError::invalidLink. A local base makes the
// whole transport a local-test one: "ws" WebSockets and the local-test
// traversal configuration.
//
// The exchange POSTs the canonical JSON of the signed request (at most 16384
// bytes, else PairingError::capacity before anything is sent) to
// "<base>/v3/rendezvous" and fails with:
// - PairingError::unavailable: a status other than 200, or a declared length
//   over 32768 bytes (the body is not read);
// - PairingError::capacity: a body over 32768 bytes;
// - the decoder's own error for a body that is no RendezvousResponse;
// - PairingError::invalidProof: a reply whose requestDigest is not the digest
//   of this request's payload, checked before its result;
// - the PairingError of a `failure` result;
// - the connection's, TLS's or the timeout's own error, or TaskCancelled, unchanged.
// Each exchange is one `rendezvousRequest` diagnostics span with the HTTP
// status known when it ended.

namespace vantely {

struct RendezvousTransportOptions {
    /// Where the exchanges run; the process's background executor when empty.
    runtime::asio::any_io_executor executor;
    /// Times the HTTP client's timeouts and the spans.
    runtime::Clock clock = runtime::Clock::continuous();
    /// The router mapping of the standard traversal configuration; absent
    /// until a mapping client is installed.
    std::optional<TraversalMappingProvider> mapping;
};

struct RendezvousTransport {
    using Send = std::function<runtime::asio::awaitable<RendezvousResponse::Result>(
        SignedPairing<RendezvousRequest> request)>;

    static constexpr std::size_t maximumRequestBytes = 16384;
    static constexpr std::size_t maximumReplyBytes = 32768;

    /// The rendezvous exchange; returns `direct`, `allocation` or `ok` and
    /// throws as told above. Safe to call from any task.
    Send send;
    /// The relay's WebSocket base, path "/v3/relay".
    URL relayURL;
    /// The control channel's WebSocket base, path "/v3/control".
    URL hostControlURL;
    /// The user's switches for direct roads.
    TransportTestPolicy testPolicy = TransportTestPolicy::defaultPolicy();
    /// What traversal sessions run for the holder use.
    TraversalConfiguration traversalConfiguration;
    /// Set by a benchmark host: a tunnel's configuration from its allocation,
    /// in place of `traversalConfiguration`. Empty when absent.
    std::function<TraversalConfiguration(const RelayAllocation&)> benchmarkConfiguration;

    /// A transport over another exchange. Without `hostControlURL` the
    /// control base is `relayURL` with its last two path components replaced
    /// by "v3/control". The traversal configuration is the local-test one
    /// when `relayURL`'s scheme is exactly "ws", else the standard one
    /// without a mapping. PairingError::invalidLink when the control base
    /// would be no URL (longer than URL::maximumLength).
    RendezvousTransport(URL relayURL, std::optional<URL> hostControlURL, Send send);

    /// The transport of the service at `baseURL`, checked as told above.
    static RendezvousTransport fromBaseURL(const URL& baseURL, bool allowLocalHTTP,
                                           RendezvousTransportOptions options = {});
    /// The transport of the service's own base URL, "https://<service host>".
    static RendezvousTransport live(RendezvousTransportOptions options = {});

    /// The relay URL of one session: `relayURL` with the allocation's relay
    /// shard appended ("/v3/relay/7"). PairingError::invalidProof unless the
    /// shard is 0 to 15, serves the shard of the allocation's own request's
    /// route, and `relayURL`'s path is exactly "/v3/relay".
    URL relayURLFor(const RelayAllocation& allocation) const;
    /// The control URL of `route`: `hostControlURL` with the route's shard
    /// index (0 to 3) appended ("/v3/control/3").
    URL hostControlURLFor(const AccessRoute& route) const;
};

}  // namespace vantely
