/*
 * Tests the URL, registration, ports and local address of an observation in turn and stops at the
 * first broken rule. A request that passes comes back as the parsed URL, the loopback flag and the
 * lease ID. The loopback flag is worked out first because it decides both whether the service host
 * rule applies and whether a loopback local address may pass.
 */
#include "VantelyAccessClient/Routes/SourceObservationChecks.hpp"

#include <algorithm>
#include <set>

#include "Platform/Net/AddressRules.hpp"
#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

bool isServiceURL(const URL& url, std::string_view serviceHostName) {
    return url.scheme() == "wss" && net::http::isServiceHostOnStandardPort(url, serviceHostName);
}

bool isLoopbackURL(const URL& url) { return url.scheme() == "ws" && net::http::isLoopbackHostName(url.host()); }

bool hasOnlyControlPath(const URL& url, const AccessRoute& route) {
    // The comparison is exact: for shard 7 only "/v3/control/7" passes, not "/v3/control/07" or a
    // trailing slash.
    return url.path() == "/v3/control/" + std::to_string(route.shardIndex()) &&
           net::http::hasNoCredentialsQueryOrFragment(url);
}

bool areObservablePorts(const std::vector<std::uint16_t>& ports) {
    // all_of is true for an empty list, so the return below tests for emptiness separately.
    bool eligible = std::all_of(ports.begin(), ports.end(),
                                [](std::uint16_t port) { return port >= DirectRouteCandidate::smallestEligiblePort; });
    // The set drops repeats: {50000, 50000} leaves one entry against two ports and is refused.
    return !ports.empty() && ports.size() <= DirectSourceObservation::maximumPorts && eligible &&
           std::set<std::uint16_t>(ports.begin(), ports.end()).size() == ports.size();
}

}  // namespace

SourceObservationTarget checkSourceObservation(std::string_view url, std::string_view localAddress,
                                               const std::vector<std::uint16_t>& ports,
                                               const RendezvousRequest& registration,
                                               std::string_view serviceHostName) {
    auto parsed = URL::parse(url);
    require(parsed.has_value(), PairingError::invalidProof);
    bool loopback = isLoopbackURL(*parsed);
    require(loopback || isServiceURL(*parsed, serviceHostName), PairingError::invalidProof);
    require(hasOnlyControlPath(*parsed, registration.route), PairingError::invalidProof);

    // get_if gives null for any other operation, so the check must come before leaseID is read.
    const auto* open = std::get_if<RendezvousRequest::Open>(&registration.operation);
    require(open != nullptr, PairingError::invalidProof);
    require(areObservablePorts(ports), PairingError::invalidProof);

    auto address = numericAddressBytes(localAddress);
    require(address && isUsableCandidateAddress(*address, loopback), PairingError::invalidProof);
    return SourceObservationTarget{std::move(*parsed), loopback, open->leaseID};
}

}  // namespace vantely
