/*
 * Supplies fixed snapshots for the mapping coding tests: one with nothing optional set, and one
 * that fills the optionals and visits the phases. Both share one instance id, and each call
 * returns a fresh value that a test may edit freely.
 */
#pragma once

#include <cstdint>
#include <limits>

#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"

// Values that exercise every field and case of the mapping messages.

namespace vantely::mapping_wire_testing {

// The parse result is dereferenced unchecked, so the text must stay a valid UUID.
inline const UUID sampleInstance = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Only the last byte varies, so different values of n give different ids and 0 gives the all-zero
// UUID.
inline UUID demandID(std::uint8_t n) {
    UUID::Storage bytes{};
    bytes[15] = n;
    return UUID(bytes);
}

inline MappingStateSnapshot emptySnapshot() {
    return {sampleInstance, 0, MappingStateSnapshot::Service::idle, std::nullopt, {}, 0, {}, MappingPolicy{false}};
}

/// Every case of every payload enumeration and every optional present somewhere.
inline MappingStateSnapshot fullSnapshot() {
    using Phase = ListenerMapping::Phase;
    // Shared by the first listener and both gaps.
    const Listener web{MappingTransport::tcp, 8080, MappingFamily::ipv4};
    const MappingEndpoint endpoint{MappingProviderKind::pcp, "192.0.1.2", 40000, 7200, UpstreamKind::carrierGradeNAT};
    // Tests reach into this by position: listener 0 must stay Installed, 1 Requested and 3
    // Unavailable, and gap 0 needs a failure. The revision and the unresolved domain count sit at
    // the extremes of their 64-bit types to expose any loss of precision.
    return {sampleInstance,
            std::numeric_limits<std::uint64_t>::max(),
            MappingStateSnapshot::Service::following,
            NetworkCondition{NetworkCondition::Ineligible{IneligibleReason::noRouter}},
            {ListenerMapping{web, Phase{Phase::Installed{endpoint}}},
             ListenerMapping{{MappingTransport::udp, 8080, MappingFamily::ipv4}, Phase{Phase::Requested{}}},
             ListenerMapping{{MappingTransport::tcp, 8080, MappingFamily::ipv6}, Phase{Phase::Lost{}}},
             ListenerMapping{{MappingTransport::tcp, 22, MappingFamily::ipv4},
                             Phase{Phase::Unavailable{UnavailableReason::conflict}}},
             ListenerMapping{{MappingTransport::udp, 65535, MappingFamily::ipv6}, Phase{Phase::Fenced{}}}},
            std::numeric_limits<std::int64_t>::min(),
            {GapSummary{web,
                        {{MappingProviderKind::upnp, UnavailableReason::permissionDenied},
                         {MappingProviderKind::natPMP, UnavailableReason::unsupported}},
                        UpstreamKind::privateWAN,
                        "Maker Model 1"},
             GapSummary{web, {}, std::nullopt, std::nullopt}},
            MappingPolicy{true}};
}

}  // namespace vantely::mapping_wire_testing
