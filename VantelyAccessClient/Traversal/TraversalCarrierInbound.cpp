/*
 * Sorts a received carrier packet by its type. Stream packets are only named as such, for the
 * caller to pass on, while probes and answers are opened here and give up their token.
 */
#include "VantelyAccessClient/Traversal/TraversalCarrierInbound.hpp"

#include "VantelyAccessClient/Transport/TraversalStreamSegment.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

TraversalCarrierInbound TraversalCarrierInbound::classify(const TraversalAuthentication& authentication,
                                                          ByteView packet) {
    // The byte stream opens its packets itself and refuses those that do not
    // open with the same error, so they are not opened twice.
    constexpr std::size_t typeOffset = TraversalAuthentication::headerLength - 1;
    // This byte is not yet authenticated, so it only picks the route. The size test keeps the read
    // inside a short packet, which then goes on to openView.
    if (packet.size() > typeOffset && (packet[typeOffset] == traversal_segment::dataType ||
                                       packet[typeOffset] == traversal_segment::acknowledgementType))
        return {Kind::streamPacket, {}};
    auto opened = authentication.openView(packet, maximumPacketLength);
    require(opened.has_value(), PairingError::invalidProof);
    switch (opened->type) {
    case traversal_segment::dataType:
    case traversal_segment::acknowledgementType:
        return {Kind::streamPacket, {}};
    case probeType:
    case answerType:
        require(opened->payload.size() == tokenLength, PairingError::invalidProof);
        // The token is copied, so the result does not depend on the opened view.
        return {opened->type == probeType ? Kind::probe : Kind::answer,
                Bytes(opened->payload.begin(), opened->payload.end())};
    default:
        fail(PairingError::invalidProof);
    }
}

}  // namespace vantely
