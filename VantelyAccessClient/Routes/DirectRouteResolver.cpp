/*
 * Obtains a direct route offer, by a signed request to the service or from a relay allocation, and
 * reduces it to the candidates worth dialling. Both ways end in validate(offer), which runs one
 * OfferValidation. Its checks go in a fixed order: the first that fails reports its reason and
 * throws, and only an offer that passes them all reaches the matching step. The counters gathered
 * on the way travel with each of its reports.
 */
#include "VantelyAccessClient/Routes/DirectRouteResolver.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Routes/DirectRoutePublication.hpp"

namespace vantely {

namespace {

using Reason = DirectRouteDiscoveryDiagnostics::Reason;

constexpr std::int64_t largestPresenceLeadSeconds = 90;
constexpr std::int64_t largestHeartbeatAgeSeconds = 90;
constexpr std::int64_t largestHeartbeatLeadSeconds = 30;
constexpr std::size_t largestHeartbeatCandidateCount = 8;
constexpr std::size_t largestSourceObservationCount = 4;
constexpr std::size_t dialledCandidateCount = 4;
constexpr std::size_t dialledCandidatesPerAddress = 2;

/// `value <= base + slack` without overflow (a sum beyond the range is never exceeded).
bool atMostAfter(std::int64_t value, std::int64_t base, std::int64_t slack) {
    std::int64_t bound = 0;
    // The slacks used here are positive, so an overflow can only go past the top of the range: a
    // base at the int64 maximum plus 90 admits any value.
    return __builtin_add_overflow(base, slack, &bound) || value <= bound;
}

DirectRouteDiscoveryDiagnostics reasonOnly(Reason reason) {
    DirectRouteDiscoveryDiagnostics diagnostics;
    diagnostics.reason = reason;
    return diagnostics;
}

/// Whether two presences are the same record, byte for byte once coded; one
/// that cannot be coded is never the same.
bool samePresence(const HostPresence& left, const HostPresence& right) {
    // Only an encoding error counts as "not the same"; any other exception passes on to the
    // caller.
    try {
        return PairingCrypto::canonicalJSON(left) == PairingCrypto::canonicalJSON(right);
    } catch (const coding::EncodingError&) {
        return false;
    }
}

/// The checks of one offer against the resolver's expectations, with the
/// presence's timing counters every diagnostics value carries.
class OfferValidation {
public:
    OfferValidation(const DirectRouteResolver& resolver, const DirectRouteOffer& offer)
        : resolver_(resolver),
          offer_(offer),
          presence_(offer.presence),
          request_(offer.presence.request.payload),
          now_(resolver.now()) {}

    DirectRouteResolution run() {
        // The signature comes first because the route, device and heartbeat checks below read the
        // payload it covers.
        checkSignature();
        refuseUnless(request_.route == resolver_.route, Reason::wrongRoute);
        refuseUnless(request_.device.id == resolver_.host.id && request_.device.publicKey == resolver_.host.publicKey,
                     Reason::wrongIdentity);
        // With now at 1000, expiresAt has to lie in 1001 to 1090 and issuedAt in 910 to 1030. A
        // presence that expires exactly now is already refused.
        refuseUnless(now_ < presence_.expiresAt, Reason::expiredPresence);
        refuseUnless(atMostAfter(presence_.expiresAt, now_, largestPresenceLeadSeconds), Reason::excessiveLifetime);
        refuseUnless(atMostAfter(now_, request_.issuedAt, largestHeartbeatAgeSeconds), Reason::staleHeartbeat);
        refuseUnless(atMostAfter(request_.issuedAt, now_, largestHeartbeatLeadSeconds), Reason::futureHeartbeat);
        // get_if yields null for any other operation. The null test leads the condition, and a
        // refusal throws, so the later uses of the pointer are reached only with a heartbeat.
        // Sequence 0 is refused.
        const auto* heartbeat = std::get_if<RendezvousRequest::Heartbeat>(&request_.operation);
        refuseUnless(heartbeat && heartbeat->leaseID == presence_.leaseID && heartbeat->sequence != 0,
                     Reason::invalidHeartbeat);
        refuseUnless(publishable(heartbeat->candidates), Reason::invalidCandidates);
        const auto& observations = offer_.sourceObservations;
        // Absent observations are fine; then only the observed address can confirm a candidate.
        // The count is checked before any single observation is.
        refuseUnless(!observations || observations->size() <= largestSourceObservationCount,
                     Reason::invalidSourceObservation);
        if (observations) gatherSourceCandidates(*observations);
        return matched(*heartbeat);
    }

private:
    // Also used for the successful outcome, as it only builds the value. The source counters show
    // what was gathered so far, so they are zero for refusals before that step.
    DirectRouteDiscoveryDiagnostics refusal(Reason reason) const {
        auto diagnostics = reasonOnly(reason);
        diagnostics.presenceRemainingSeconds = DirectRouteResolver::clampedSeconds(presence_.expiresAt, now_);
        diagnostics.heartbeatAgeSeconds = DirectRouteResolver::clampedSeconds(now_, request_.issuedAt);
        diagnostics.additionalSourceCandidates = static_cast<std::int64_t>(sourceCandidates_.size());
        diagnostics.expiredSourceObservations = expiredObservations_;
        return diagnostics;
    }

    void observe(const DirectRouteDiscoveryDiagnostics& diagnostics) const {
        if (resolver_.observe) resolver_.observe(diagnostics);
    }

    void refuseUnless(bool holds, Reason reason) const {
        if (holds) return;
        observe(refusal(reason));
        throw PairingFailure(PairingError::invalidProof);
    }

    // Reports the refusal but lets the verification's own exception through, which is why this
    // does not use refuseUnless().
    void checkSignature() const {
        try {
            presence_.request.verify(resolver_.host.publicKey, resolver_.host.id);
        } catch (...) {
            observe(refusal(Reason::invalidSignature));
            throw;
        }
    }

    // One bad entry refuses the whole offer. Duplicates are compared by text here, so two
    // spellings of one address pass and are merged later by limit().
    static bool publishable(const std::vector<DirectRouteCandidate>& candidates) {
        std::set<std::pair<std::string, std::uint16_t>> distinct;
        for (const auto& candidate : candidates)
            if (!candidate.isPublic() || !distinct.emplace(candidate.address, candidate.port).second) return false;
        return candidates.size() <= largestHeartbeatCandidateCount;
    }

    // An expired observation, including one that ends exactly now, is skipped and counted, while
    // one whose candidates() throws refuses the whole offer.
    void gatherSourceCandidates(const std::vector<DirectSourceObservation>& observations) {
        for (const auto& observation : observations) {
            // Expired observations are not worth the signature check.
            if (observation.expiresAt <= now_) {
                ++expiredObservations_;
                continue;
            }
            std::vector<DirectRouteCandidate> proven;
            try {
                proven = observation.candidates(resolver_.route, resolver_.host, presence_.leaseID, now_);
            } catch (...) {
                // This call throws, replacing the caught error with invalidProof, so the insert
                // below runs only with a proven list.
                refuseUnless(false, Reason::invalidSourceObservation);
            }
            sourceCandidates_.insert(sourceCandidates_.end(), proven.begin(), proven.end());
        }
    }

    // Address and port must both match here, whereas the service's observed address confirms a
    // candidate on any port.
    bool provenBySource(const DirectRouteCandidate& candidate) const {
        return std::any_of(sourceCandidates_.begin(), sourceCandidates_.end(), [&](const DirectRouteCandidate& source) {
            return source.port == candidate.port && source.sameAddress(candidate.address);
        });
    }

    DirectRouteResolution matched(const RendezvousRequest::Heartbeat& heartbeat) const {
        std::vector<DirectRouteCandidate> kept;
        std::int64_t ipv4 = 0, ipv6 = 0;
        for (const auto& candidate : heartbeat.candidates) {
            auto family = candidate.addressFamily();
            ipv4 += family == 4;
            ipv6 += family == 6;
            if (candidate.sameAddress(offer_.observedAddress) || provenBySource(candidate)) kept.push_back(candidate);
        }
        // At most two ports per address survive: if one address was kept with ports 50000, 50001
        // and 50002, the last is left out even when fewer than four candidates result.
        auto eligible = DirectRoutePublication::limit(kept, dialledCandidateCount, dialledCandidatesPerAddress);

        auto diagnostics = refusal(heartbeat.candidates.empty() ? Reason::noCandidates
                                   : eligible.empty()           ? Reason::sourceMismatch
                                                                : Reason::resolved);
        auto advertised = static_cast<std::int64_t>(heartbeat.candidates.size());
        diagnostics.advertisedCandidates = advertised;
        diagnostics.eligibleCandidates = static_cast<std::int64_t>(eligible.size());
        diagnostics.advertisedIPv4Candidates = ipv4;
        diagnostics.advertisedIPv6Candidates = ipv6;
        // Counted against the kept candidates, not the eligible ones, so the dialling limit does
        // not look like a mismatch: 8 advertised, 6 kept and 4 eligible give 2.
        diagnostics.sourceMismatchCandidates = advertised - static_cast<std::int64_t>(kept.size());
        observe(diagnostics);
        return DirectRouteResolution{presence_, heartbeat.sequence, std::move(eligible)};
    }

    const DirectRouteResolver& resolver_;
    const DirectRouteOffer& offer_;
    const HostPresence& presence_;
    const RendezvousRequest& request_;
    // Read once at construction, so all checks and counters of a validation refer to the same
    // instant. The references above point into the caller's resolver and offer, which must outlive
    // this object.
    const std::int64_t now_;
    std::vector<DirectRouteCandidate> sourceCandidates_;
    std::int64_t expiredObservations_ = 0;
};

}  // namespace

runtime::asio::awaitable<DirectRouteResolution> DirectRouteResolver::resolve() const {
    // Taken before the signer is awaited, so time spent on identity and signing counts towards the
    // request's age.
    const std::int64_t issuedAt = now();
    PairingDevice device = co_await signer.identity();
    RendezvousRequest request{route, std::move(device), RendezvousRequest::Resolve{}, issuedAt, UUID::random(),
                              std::nullopt, activeSessionID};
    SignedPairing<RendezvousRequest> signedRequest = co_await signer.sign(std::move(request));

    std::optional<RendezvousResponse::Result> result;
    std::exception_ptr failure;
    // Whatever the send throws is kept and reported after the handler, then rethrown unchanged.
    try {
        auto sending = transport.send(std::move(signedRequest));
        result = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (observe) observe(reasonOnly(Reason::rendezvousFailure));
        std::rethrow_exception(failure);
    }
    // The result holds a value here, since a failed send has already been rethrown.
    if (const auto* direct = std::get_if<RendezvousResponse::Direct>(&*result)) co_return validate(direct->value);
    if (observe) observe(reasonOnly(Reason::unexpectedResponse));
    throw PairingFailure(PairingError::invalidProof);
}

DirectRouteResolution DirectRouteResolver::validate(const DirectRouteOffer& offer) const {
    return OfferValidation(*this, offer).run();
}

DirectRouteResolution DirectRouteResolver::validate(const RelayAllocation& allocation) const {
    if (!allocation.directOffer) {
        if (observe) observe(reasonOnly(Reason::noOffer));
        throw PeerTLSFailure(PeerTLSError::unavailable);
    }
    // Once this holds, the presence checked by the offer validation is also the allocation's own.
    if (!samePresence(allocation.presence, allocation.directOffer->presence)) {
        if (observe) observe(reasonOnly(Reason::allocationMismatch));
        throw PairingFailure(PairingError::invalidProof);
    }
    return validate(*allocation.directOffer);
}

std::int64_t DirectRouteResolver::clampedSeconds(std::int64_t later, std::int64_t earlier) {
    constexpr double bound = 86400;
    // Subtracting as double avoids signed overflow for far apart inputs: the int64 maximum minus
    // -1 comes out as 86400.
    double difference = static_cast<double>(later) - static_cast<double>(earlier);
    if (difference >= bound) return static_cast<std::int64_t>(bound);
    if (difference <= -bound) return -static_cast<std::int64_t>(bound);
    return static_cast<std::int64_t>(std::trunc(difference));
}

}  // namespace vantely
