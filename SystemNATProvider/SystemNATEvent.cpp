/*
 * Judges one raw reply of the system's NAT service and gives the event it stands for. The error
 * code picks the path: 0 and the double-NAT code lead on to the reply's fields, while another code
 * becomes a failure without those fields being read.
 */
#include "SystemNATProvider/SystemNATEvent.hpp"

namespace vantely {

namespace {

/// kDNSServiceErr_DoubleNAT: a mapping was made, but behind a second NAT.
constexpr std::int32_t systemNATDoubleNATCode = -65558;

// The bits must equal one flag exactly, so a reply that sets both or neither has no transport and
// ends as NotMapped.
std::optional<TransportProtocol> systemNATTransportOfBits(std::uint32_t bits) {
    if (bits == NATPortMappingReply::tcpBit) return TransportProtocol::tcp;
    if (bits == NATPortMappingReply::udpBit) return TransportProtocol::udp;
    return std::nullopt;
}

SystemNATEvent systemNATMappingEvent(const NATPortMappingReply& reply, bool secondNAT) {
    const InternetAddress address = reply.externalAddress;
    if (address.isUnspecified() || reply.externalPort == 0)
        return {SystemNATEvent::NotMapped{address.isUnspecified() ? std::nullopt : std::optional(address), secondNAT}};
    const auto transport = systemNATTransportOfBits(reply.transportBits);
    if (!transport) return {SystemNATEvent::NotMapped{address, secondNAT}};
    if (reply.lifetime != 0) {
        const SystemNATMapping mapping{address, reply.externalPort, *transport, reply.internalPort, reply.lifetime};
        if (secondNAT) return {SystemNATEvent::MappedBehindNAT{mapping}};
        return {SystemNATEvent::Mapped{mapping}};
    }
    // The lifetime is 0 from here on. Behind a second NAT equal ports don't show that the host is
    // reachable, so this case goes before the comparison: ports 5000 and 5000 give
    // DirectlyReachable only without it, and 6000 for 5000 gives NotMapped.
    if (secondNAT) return {SystemNATEvent::NotMapped{address, true}};
    if (reply.externalPort == reply.internalPort) return {SystemNATEvent::DirectlyReachable{address}};
    return {SystemNATEvent::NotMapped{address, false}};
}

}  // namespace

SystemNATEvent SystemNATEvent::decoding(const NATPortMappingReply& reply) {
    if (reply.errorCode == 0) return systemNATMappingEvent(reply, false);
    if (reply.errorCode == systemNATDoubleNATCode) return systemNATMappingEvent(reply, true);
    return {Failed{SystemNATFailure::ofCode(reply.errorCode)}};
}

bool SystemNATEvent::endsRequest() const {
    const auto* failed = std::get_if<Failed>(&value);
    return failed && failed->failure.endsRequest();
}

}  // namespace vantely
