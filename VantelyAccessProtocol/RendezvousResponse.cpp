/*
 * Matches a reply to its request by digest before looking at the result, so another request's
 * failure surfaces as `invalidProof`.
 */
#include "VantelyAccessProtocol/RendezvousResponse.hpp"

#include <ostream>

#include "Platform/Coding/Codec.hpp"

namespace vantely {

const RendezvousResponse::Result& RendezvousResponse::answering(const RendezvousRequest& sent) const {
    require(requestDigest == PairingCrypto::digest(sent), PairingError::invalidProof);
    if (const auto* failure = std::get_if<Failure>(&result)) fail(failure->value);
    // The reference points into this response, which must outlive it.
    return result;
}

std::ostream& operator<<(std::ostream& out, const RendezvousResponse&) {
    return out << "RendezvousResponse(<redacted>)";
}

}  // namespace vantely
