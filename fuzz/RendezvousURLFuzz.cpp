// Fuzz target: the rendezvous transport's URLs. The input's first byte
// says whether local HTTP is allowed; the rest is a base URL's text. An
// accepted base must give "/v3/relay" and "/v3/control" bases on its own host
// with "wss" or "ws" as it is secure or local, and each relay shard and route
// shard a URL one path component longer. The same text taken as a relay base
// must give a control base or PairingError::invalidLink, and no allocation a
// relay URL unless that base's path is "/v3/relay". Relay URLs derived from
// a service base are ones the relay socket accepts, and the socket accepts
// the text itself only on a relay shard's path.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <array>
#include <string>

#include "FuzzDriver.hpp"
#include <boost/asio/io_context.hpp>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocketURL.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

using fuzz::require;

/// One paired route of each service shard, found once.
const std::array<AccessRoute, AccessRoute::shardCount>& routesByShard() {
    static const auto routes = [] {
        std::array<AccessRoute, AccessRoute::shardCount> found;
        std::array<bool, AccessRoute::shardCount> seen{};
        for (int left = AccessRoute::shardCount; left > 0;) {
            AccessRoute route{AccessRoute::Paired{UUID::random(), UUID::random()}};
            int shard = route.shardIndex();
            if (seen[shard]) continue;
            seen[shard] = true;
            found[shard] = route;
            --left;
        }
        return found;
    }();
    return routes;
}

/// Every allocation's relay URL, or a refusal for every one. A transport of
/// a service base must give URLs its relay sockets accept.
void checkRelayURLs(const RendezvousTransport& transport, bool ofServiceBase) {
    bool serves = transport.relayURL.path() == "/v3/relay";
    RelayAllocation allocation;
    for (std::int64_t shard = -1; shard <= RelayAllocation::relayShardCount; ++shard) {
        allocation.relayShard = shard;
        allocation.request.payload.route = routesByShard()[static_cast<std::size_t>(shard < 0 ? 0 : shard / 4 % 4)];
        bool fits = serves && shard >= 0 && shard < RelayAllocation::relayShardCount;
        try {
            URL url = transport.relayURLFor(allocation);
            require(fits, "a relay URL only for a fitting allocation");
            require(url.path() == "/v3/relay/" + std::to_string(shard), "the shard appended to the relay base");
            require(url.host() == transport.relayURL.host(), "the relay base's host");
            bool local = url.scheme() == "ws";
            require(!ofServiceBase || isRelayWebSocketURL(url, local, settings::processServiceSettings().serviceHost),
                    "a relay URL the relay socket accepts");
        } catch (const PairingFailure& failure) {
            require(!fits && failure.code() == PairingError::invalidProof, "a refusal only for an unfitting one");
        }
    }
}

void checkAccepted(const URL& base, const RendezvousTransport& transport) {
    bool secure = base.scheme() == "https";
    require(transport.relayURL.scheme() == (secure ? "wss" : "ws"), "wss for https, ws for http");
    require(transport.hostControlURL.scheme() == transport.relayURL.scheme(), "one scheme for both bases");
    require(transport.relayURL.host() == base.host() && transport.hostControlURL.host() == base.host(),
            "the base's host");
    require(transport.hostControlURL.path() == "/v3/control", "the control base");
    require(!transport.traversalConfiguration.stunServers.empty() == secure, "STUN only for the service itself");
    checkRelayURLs(transport, true);
    for (const auto& route : routesByShard())
        require(transport.hostControlURLFor(route).path() == "/v3/control/" + std::to_string(route.shardIndex()),
                "the route's shard appended to the control base");
}

void fuzzOne(ByteView input) {
    if (input.empty()) return;
    bool allowLocalHTTP = input[0] & 1;
    auto base = URL::parse(textOf(input.subspan(1)));
    if (!base) return;
    // The same text as a relay socket's URL: only a relay shard's, and "ws" only when local ones are allowed.
    if (isRelayWebSocketURL(*base, allowLocalHTTP, settings::processServiceSettings().serviceHost))
        require(base->path().starts_with("/v3/relay/") && (allowLocalHTTP || base->scheme() == "wss"),
                "a relay socket's URL names a relay shard");
    // Never run: the transports send nothing.
    static runtime::asio::io_context context;
    RendezvousTransportOptions options;
    options.executor = context.get_executor();
    try {
        auto transport = RendezvousTransport::fromBaseURL(*base, allowLocalHTTP, options);
        checkAccepted(*base, transport);
    } catch (const PairingFailure& failure) {
        require(failure.code() == PairingError::invalidLink, "a refused base is an invalid link");
    }
    try {
        checkRelayURLs(RendezvousTransport(*base, std::nullopt, nullptr), false);
    } catch (const PairingFailure& failure) {
        require(failure.code() == PairingError::invalidLink, "no control base only for a URL too long");
    }
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 4096, "checked without a crash");
}

#endif
