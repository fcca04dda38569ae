/*
 * Lets a peer's candidate update through only when its contents pass and its sequence exceeds the
 * last one taken.
 */
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdateAcceptance.hpp"

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

std::optional<TraversalCandidateUpdate> TraversalCandidateUpdateAcceptance::accept(ByteView payload,
                                                                                 bool allowLoopback) {
    auto update = coding::decodeJSON<TraversalCandidateUpdate>(textOf(payload), maximumPayloadLength);
    require(isAcceptableCandidateList(update.candidates, allowLoopback), PairingError::invalidProof);
    // The candidates have been checked by now, the NAT profile has not: after sequence 7, another
    // 7 or a 6 ends here, whatever its profile.
    if (update.sequence <= lastSequence_) return std::nullopt;
    require(!update.nat || update.nat->isValid(), PairingError::invalidProof);
    lastSequence_ = update.sequence;
    return update;
}

}  // namespace vantely
