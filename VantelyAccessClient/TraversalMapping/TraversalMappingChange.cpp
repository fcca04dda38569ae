/*
 * Translates a coordinator's observation of a router mapping into what traversal can announce for
 * it. The observation's kind decides whether there is a change; for an installed one, intent and
 * lease together decide which endpoint and TCP port it carries. Nothing is kept between calls, so
 * the result depends on the arguments alone.
 */
#include "VantelyAccessClient/TraversalMapping/TraversalMappingChange.hpp"

#include <type_traits>
#include <variant>

#include "Platform/Net/AddressRules.hpp"

namespace vantely {

TraversalMappingUpdate traversalMappingUpdate(const MappingIntent& intent, const MappingLease& lease) {
    TraversalMappingUpdate update;
    if (lease.externalAddress && lease.externalPort != 0) {
        auto text = lease.externalAddress->description();
        const auto bytes = numericAddressBytes(text);
        if (bytes && isUsableCandidateAddress(*bytes, false))
            update.endpoints.push_back(TraversalEndpoint{std::move(text), lease.externalPort});
    }
    // Judged apart from the endpoint above. An IPv4 TCP lease at port 50000 without an address
    // gives no endpoint but still the port 50000; one at port 40000 with a usable address gives
    // the endpoint only.
    if (intent.transport == TransportProtocol::tcp && intent.family == AddressFamily::ipv4 &&
        lease.externalPort >= lowestMappedTCPPort)
        update.mappedTCPPorts.push_back(lease.externalPort);
    return update;
}

std::optional<TraversalMappingChange> TraversalMappingChange::of(const MappingObservation& observation) {
    return std::visit(
        [](const auto& value) -> std::optional<TraversalMappingChange> {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, MappingObservation::Installed>) {
                return TraversalMappingChange{MappingKey::of(value.intent),
                                              traversalMappingUpdate(value.intent, value.lease)};
            } else if constexpr (std::is_same_v<Value, MappingObservation::Requested> ||
                                 std::is_same_v<Value, MappingObservation::Lost> ||
                                 std::is_same_v<Value, MappingObservation::Unavailable>) {
                // The empty update inside a change means the mapping is gone; the empty result
                // further down means no change at all. Callers must keep the two apart.
                return TraversalMappingChange{MappingKey::of(value.intent), std::nullopt};
            } else {
                return std::nullopt;
            }
        },
        observation.value);
}

}  // namespace vantely
