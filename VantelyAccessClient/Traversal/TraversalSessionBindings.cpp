#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <utility>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidatePublication.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdate.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

// STUN binding answers (reflexive candidates and the local NAT's samples)
// and the candidate update that tells the peer where to reach this side.

namespace vantely {

namespace {

/// The STUN header before the transaction identifier: type, length, magic cookie.
constexpr std::size_t transactionIDOffset = 8;

void pruneBindings(TraversalSession& session, TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    std::erase_if(s.bindings,
                  [&](const auto& entry) { return now - entry.second.sent >= TraversalTimings::bindingLifetime; });
}

/// The mapping a response reports, when it may be announced to the peer.
std::optional<TraversalEndpoint> announceableMapping(const TraversalSession& session, ByteView response,
                                                     ByteView transactionID) {
    auto& s = TraversalSession::State::of(session);
    auto mapping = STUNBinding::mappedEndpoint(response, transactionID);
    if (!mapping || !isAcceptableCandidate(*mapping, s.configuration.allowLoopback)) return std::nullopt;
    return mapping;
}

/// Only the current round's IPv4 mappings describe the NAT as it is now;
/// the profile keeps them in the order the servers were asked. A loopback
/// mapping (a server on this machine) says nothing about a NAT, and the
/// peer would refuse a profile that carries one.
void recordSample(TraversalSession& session, const TraversalSession::Binding& binding,
                  const TraversalEndpoint& mapping, TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    if (binding.round != s.bindingRound || !TraversalNATProfile::isUsableSample(mapping)) return;
    s.bindingSamples[binding.order] = mapping;
    s.localNAT.samples.clear();
    for (const auto& [order, sample] : s.bindingSamples) s.localNAT.samples.push_back(sample);
    s.localNATObserved = now;
}

std::vector<TraversalEndpoint> reflexiveEndpoints(const TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    std::vector<TraversalEndpoint> endpoints;
    endpoints.reserve(s.reflexive.size());
    for (const auto& [endpoint, reported] : s.reflexive) endpoints.push_back(endpoint);
    return endpoints;
}

}  // namespace

void TraversalSession::handleBindingResponse(const TraversalDatagramSocket::Datagram& response,
                                             std::int64_t index) {
    auto& s = state();
    if (response.bytes.size() < STUNBinding::headerSize) return;
    const ByteView datagram(response.bytes);
    const Bytes transactionID(datagram.begin() + transactionIDOffset,
                              datagram.begin() + transactionIDOffset + STUNBinding::transactionIDSize);
    const Instant current = now();
    pruneBindings(*this, current);
    auto found = s.bindings.find(transactionID);
    if (found == s.bindings.end()) return;
    // A failed check leaves the request pending: the real answer may still come.
    if (found->second.server != response.source || found->second.socket != index) return;
    auto mapping = announceableMapping(*this, datagram, transactionID);
    if (!mapping) return;
    const Binding binding = std::move(found->second);
    s.bindings.erase(found);
    ++s.metrics.bindingResponses;

    if (binding.prediction) {
        publishPrediction(*mapping, binding);
        return;
    }
    s.reflexive[*mapping] = current;
    recordSample(*this, binding, *mapping, current);
    publishCandidates();
}

void TraversalSession::publishCandidates() {
    auto& s = state();
    const Instant current = now();
    std::erase_if(s.reflexive,
                  [&](const auto& entry) { return current - entry.second >= TraversalTimings::reflexiveLifetime; });
    pruneBindings(*this, current);
    if (current - s.localNATObserved >= TraversalTimings::natSampleLifetime) s.localNAT.samples.clear();
    if (!s.authentication || !s.relayAvailable || !s.directAvailable) return;

    ++s.publishSequence;
    TraversalCandidateUpdate update{
        s.publishSequence, publishedCandidates(s.mapped, reflexiveEndpoints(*this), s.localCandidates), s.localNAT};
    // Superseding an update not yet sent: the peer only needs the newest.
    s.candidateUpdate = s.authentication->seal(PacketType::candidateUpdate, bytesOf(coding::canonicalJSON(update)));
    s.signals.signal();
}

}  // namespace vantely
