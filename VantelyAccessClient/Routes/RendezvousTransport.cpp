/*
 * Derives the service's WebSocket addresses and bundles them with the exchange that carries signed
 * requests. fromBaseURL checks the base first, then builds the relay base, the control base and
 * the exchange from it; live feeds it the configured address. Later, relayURLFor and
 * hostControlURLFor append a shard number to the stored bases for one session or route. The relay
 * base's scheme decides the traversal configuration.
 */
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/Routes/RendezvousExchange.hpp"
#include "VantelyAccessClient/Routes/ServiceURLs.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

constexpr std::string_view relayBasePath = "/v3/relay";

/// The control base beside a relay base: "/v3/relay" gives "/v3/control".
URL controlBaseBeside(const URL& relayURL) {
    // Only the path changes; scheme, authority and any query stay. Removing two components from
    // "/v3/relay" leaves "/", and the append does not double that slash.
    return appendingPathComponent(deletingLastPathComponents(relayURL, 2), "v3/control");
}

TraversalConfiguration defaultConfiguration(const URL& relayURL, std::optional<TraversalMappingProvider> mapping) {
    // Exactly "ws": the lower-cased scheme would also let a "WS" base through.
    bool local = relayURL.absoluteString().starts_with("ws:");
    return local ? TraversalConfiguration::localTest() : TraversalConfiguration::standard(std::move(mapping));
}

}  // namespace

// The relayURL read here is the member, not a parameter, so it must stay declared before the two
// members initialised from it.
RendezvousTransport::RendezvousTransport(URL relay, std::optional<URL> hostControl, Send exchange)
    : send(std::move(exchange)),
      relayURL(std::move(relay)),
      hostControlURL(hostControl ? std::move(*hostControl) : controlBaseBeside(relayURL)),
      traversalConfiguration(defaultConfiguration(relayURL, std::nullopt)) {}

RendezvousTransport RendezvousTransport::fromBaseURL(const URL& baseURL, bool allowLocalHTTP,
                                                     RendezvousTransportOptions options) {
    std::string_view webSocketScheme =
        acceptServiceBaseURL(baseURL, allowLocalHTTP) == ServiceBaseKind::secure ? "wss" : "ws";
    if (!options.executor) options.executor = traversalExecutor();
    RendezvousTransport transport(appendingPathComponent(baseURL, "v3/relay", webSocketScheme),
                                  appendingPathComponent(baseURL, "v3/control", webSocketScheme),
                                  rendezvousExchange(baseURL, std::move(options.executor), std::move(options.clock)));
    // The constructor chose a configuration without a mapping, so it is replaced here; for a "ws"
    // base the mapping is dropped.
    transport.traversalConfiguration = defaultConfiguration(transport.relayURL, std::move(options.mapping));
    return transport;
}

RendezvousTransport RendezvousTransport::live(RendezvousTransportOptions options) {
    return fromBaseURL(settings::processServiceSettings().secureServiceURL(), false, std::move(options));
}

URL RendezvousTransport::relayURLFor(const RelayAllocation& allocation) const {
    require(allocation.servesShardOf(allocation.request.payload.route) && relayURL.path() == relayBasePath,
            PairingError::invalidProof);
    try {
        return appendingPathComponent(relayURL, std::to_string(allocation.relayShard));
    } catch (const PairingFailure&) {
        // A URL grown too long counts as a bad allocation here, not as the invalidLink the append
        // throws.
        fail(PairingError::invalidProof);
    }
}

URL RendezvousTransport::hostControlURLFor(const AccessRoute& route) const {
    return appendingPathComponent(hostControlURL, std::to_string(route.shardIndex()));
}

}  // namespace vantely
