#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidatePublication.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdate.hpp"

// STUN binding answers (reflexive candidates and the local NAT's samples)
// and the candidate update that tells the peer where to reach this side.

namespace vantely {

namespace {

/// A request unanswered this long is given up: three transmissions span 1.5 s.
constexpr TraversalSession::Duration bindingLifetime = std::chrono::seconds(5);
/// What STUN saw goes stale with the NAT's mapping timeouts, so it is not
/// announced long after the last answer that confirmed it.
constexpr TraversalSession::Duration reflexiveLifetime = std::chrono::seconds(45);
constexpr TraversalSession::Duration natSampleLifetime = std::chrono::seconds(45);

/// The STUN header before the transaction identifier: type, length, magic cookie.
constexpr std::size_t transactionIDOffset = 8;

void pruneBindings(TraversalSession& session, TraversalSession::Instant now) {
    std::erase_if(session.bindings, [&](const auto& entry) { return now - entry.second.sent >= bindingLifetime; });
}

/// The mapping a response reports, when it may be announced to the peer.
std::optional<TraversalEndpoint> announceableMapping(const TraversalSession& session, ByteView response,
                                                     ByteView transactionID) {
    auto mapping = STUNBinding::mappedEndpoint(response, transactionID);
    if (!mapping || !isAcceptableCandidate(*mapping, session.configuration.allowLoopback)) return std::nullopt;
    return mapping;
}

/// Only the current round's IPv4 mappings describe the NAT as it is now;
/// the profile keeps them in the order the servers were asked. A loopback
/// mapping (a server on this machine) says nothing about a NAT, and the
/// peer would refuse a profile that carries one.
void recordSample(TraversalSession& session, const TraversalSession::Binding& binding,
                  const TraversalEndpoint& mapping, TraversalSession::Instant now) {
    if (binding.round != session.bindingRound || !TraversalNATProfile::isUsableSample(mapping)) return;
    session.bindingSamples[binding.order] = mapping;
    session.localNAT.samples.clear();
    for (const auto& [order, sample] : session.bindingSamples) session.localNAT.samples.push_back(sample);
    session.localNATObserved = now;
}

std::vector<TraversalEndpoint> reflexiveEndpoints(const TraversalSession& session) {
    std::vector<TraversalEndpoint> endpoints;
    endpoints.reserve(session.reflexive.size());
    for (const auto& [endpoint, reported] : session.reflexive) endpoints.push_back(endpoint);
    return endpoints;
}

}  // namespace

void TraversalSession::handleBindingResponse(const TraversalDatagramSocket::Datagram& response,
                                             std::int64_t index) {
    if (response.bytes.size() < STUNBinding::headerSize) return;
    const ByteView datagram(response.bytes);
    const Bytes transactionID(datagram.begin() + transactionIDOffset,
                              datagram.begin() + transactionIDOffset + STUNBinding::transactionIDSize);
    const Instant current = now();
    pruneBindings(*this, current);
    auto found = bindings.find(transactionID);
    if (found == bindings.end()) return;
    // A failed check leaves the request pending: the real answer may still come.
    if (found->second.server != response.source || found->second.socket != index) return;
    auto mapping = announceableMapping(*this, datagram, transactionID);
    if (!mapping) return;
    const Binding binding = std::move(found->second);
    bindings.erase(found);
    ++metrics.bindingResponses;

    if (binding.prediction) {
        publishPrediction(*mapping, binding);
        return;
    }
    reflexive[*mapping] = current;
    recordSample(*this, binding, *mapping, current);
    publishCandidates();
}

void TraversalSession::publishCandidates() {
    const Instant current = now();
    std::erase_if(reflexive, [&](const auto& entry) { return current - entry.second >= reflexiveLifetime; });
    pruneBindings(*this, current);
    if (current - localNATObserved >= natSampleLifetime) localNAT.samples.clear();
    if (!authentication || !relayAvailable || !directAvailable) return;

    ++publishSequence;
    TraversalCandidateUpdate update{publishSequence,
                                    publishedCandidates(mapped, reflexiveEndpoints(*this), localCandidates), localNAT};
    // Superseding an update not yet sent: the peer only needs the newest.
    candidateUpdate = authentication->seal(PacketType::candidateUpdate, bytesOf(coding::canonicalJSON(update)));
    signals.signal();
}

}  // namespace vantely
