/*
 * Sorts an arriving datagram by its first bytes, length and source, leaving the address parsing
 * until the cheaper tests have passed.
 */
#include "VantelyAccessClient/Traversal/TraversalDatagramScreening.hpp"

#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"

namespace vantely {

TraversalDatagramScreening screenTraversalDatagram(ByteView bytes, const TraversalEndpoint& source,
                                                   std::size_t largestPacket, bool allowLoopback) {
    // The Binding success type; the rest of the message is the binding handling's to judge.
    if (bytes.size() >= STUNBinding::headerSize && bytes[0] == 0x01 && bytes[1] == 0x01)
        return TraversalDatagramScreening::bindingResponse;
    // Binding responses have already returned, so neither this limit nor the source rules below
    // apply to them.
    if (bytes.size() > largestPacket) return TraversalDatagramScreening::oversized;
    if (source.port == 0) return TraversalDatagramScreening::sourcePortZero;
    auto address = numericAddressBytes(source.address);
    // Text that is not a numeric address gives no bytes and is refused before the candidate rule
    // reads them.
    if (!address || !isUsableCandidateAddress(*address, allowLoopback))
        return TraversalDatagramScreening::unusableSource;
    return TraversalDatagramScreening::peerPacket;
}

}  // namespace vantely
