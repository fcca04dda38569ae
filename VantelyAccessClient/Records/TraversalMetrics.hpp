/*
 * Defines a snapshot of one traversal session as a plain value: facts about the selected carrier,
 * then candidate, check, datagram and packet counts. Nothing here computes or checks a value, so
 * members that depend on each other, such as direct, carrier and directRoute, agree only if the
 * code that fills them sets them together. Copies are independent of the session, equality
 * compares whole snapshots, and codingFields() exposes every member under a text key to code that
 * works on field lists.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"

namespace vantely {

/// The traversal session's counters, copied into its diagnostic events.
/// Absent optionals differ from present zeros.
struct TraversalMetrics {
    /// The selected carrier is UDP or TCP rather than the relay.
    bool direct = false;
    /// "relay", "udp" or "tcp".
    std::optional<std::string> carrier;
    // The generations are unsigned while the counts below are signed. Comparing one with a signed
    // value converts the signed side, so -1 would become the largest 64-bit number.
    std::optional<std::uint64_t> relayGeneration;
    std::optional<std::uint64_t> quicGeneration;
    std::optional<std::uint64_t> tcpGeneration;
    std::optional<std::int64_t> nat64Packets;
    // This has three states: absent, false and true. Used directly as a condition it tests only
    // for presence, so a present false would count as true; compare it with true or unwrap it
    // first.
    std::optional<bool> directUsesNAT64;
    std::optional<std::int64_t> directNetworkFamily;
    /// Route kind of the selected direct carrier; absent on the relay.
    std::optional<PeerRouteKind> directRoute;
    std::optional<bool> tunnelInterfacePresent;
    // These three start at 0 and are present in every snapshot, while the counts after them may be
    // absent. Reading those with a fallback of 0 is handy for sums but loses the difference
    // between none and unmeasured.
    std::int64_t localCandidates = 0;
    std::int64_t reflexiveCandidates = 0;
    std::int64_t remoteCandidates = 0;
    std::optional<std::int64_t> mappedCandidates;
    std::optional<std::int64_t> predictedChecks;
    std::optional<std::int64_t> randomChecks;
    std::optional<std::int64_t> auxiliarySockets;
    std::optional<std::int64_t> datagramSendFailures;
    std::optional<std::int64_t> datagramSendWouldBlock;
    std::optional<std::int64_t> datagramNetworkUnavailable;
    std::optional<std::int64_t> datagramRouteProofDrops;
    std::optional<std::int64_t> datagramReceiveQueueDrops;
    // As with the other optional flags, absent means that no answer is recorded, which is not the
    // same as false.
    std::optional<bool> localMappingVariesByDestination;
    std::optional<bool> remoteMappingVariesByDestination;
    // Signed counts let the difference of two snapshots go below 0 instead of wrapping: 3 minus 5
    // gives -2.
    std::int64_t bindingRequests = 0;
    std::int64_t bindingResponses = 0;
    std::int64_t checksSent = 0;
    std::int64_t checksAnswered = 0;
    std::int64_t directPacketsSent = 0;
    std::int64_t directPacketsReceived = 0;
    std::int64_t relayPacketsSent = 0;
    std::int64_t packetQueueDrops = 0;
    std::int64_t pathChanges = 0;
    /// Of the selected direct carrier; absent on the relay or unmeasured.
    std::optional<std::int64_t> roundTripMicroseconds;

    // Optionals compare by presence first and then by value, so a count going from absent to 0
    // already makes two snapshots unequal.
    friend bool operator==(const TraversalMetrics&, const TraversalMetrics&) = default;
    // Lists the members in declaration order. Equality picks up a new member by itself, but this
    // list does not, so each new member needs an entry here as well.
    static constexpr auto codingFields() {
        using M = TraversalMetrics;
        using coding::field;
        // Each key is written out and tied to its member only by this pairing; a pointer to a
        // wrong member of the same type would still compile.
        return std::tuple{field("direct", &M::direct),
                          field("carrier", &M::carrier),
                          field("relayGeneration", &M::relayGeneration),
                          field("quicGeneration", &M::quicGeneration),
                          field("tcpGeneration", &M::tcpGeneration),
                          field("nat64Packets", &M::nat64Packets),
                          field("directUsesNAT64", &M::directUsesNAT64),
                          field("directNetworkFamily", &M::directNetworkFamily),
                          field("directRoute", &M::directRoute),
                          field("tunnelInterfacePresent", &M::tunnelInterfacePresent),
                          field("localCandidates", &M::localCandidates),
                          field("reflexiveCandidates", &M::reflexiveCandidates),
                          field("remoteCandidates", &M::remoteCandidates),
                          field("mappedCandidates", &M::mappedCandidates),
                          field("predictedChecks", &M::predictedChecks),
                          field("randomChecks", &M::randomChecks),
                          field("auxiliarySockets", &M::auxiliarySockets),
                          field("datagramSendFailures", &M::datagramSendFailures),
                          field("datagramSendWouldBlock", &M::datagramSendWouldBlock),
                          field("datagramNetworkUnavailable", &M::datagramNetworkUnavailable),
                          field("datagramRouteProofDrops", &M::datagramRouteProofDrops),
                          field("datagramReceiveQueueDrops", &M::datagramReceiveQueueDrops),
                          field("localMappingVariesByDestination", &M::localMappingVariesByDestination),
                          field("remoteMappingVariesByDestination", &M::remoteMappingVariesByDestination),
                          field("bindingRequests", &M::bindingRequests),
                          field("bindingResponses", &M::bindingResponses),
                          field("checksSent", &M::checksSent),
                          field("checksAnswered", &M::checksAnswered),
                          field("directPacketsSent", &M::directPacketsSent),
                          field("directPacketsReceived", &M::directPacketsReceived),
                          field("relayPacketsSent", &M::relayPacketsSent),
                          field("packetQueueDrops", &M::packetQueueDrops),
                          field("pathChanges", &M::pathChanges),
                          field("roundTripMicroseconds", &M::roundTripMicroseconds)};
    }
};

}  // namespace vantely
