// Fuzz target: datagrams from a PCP or NAT-PMP router. Decoding fails only
// with its own error, refuses exactly the empty and the oversized datagram
// before looking further, and gives answers whose parts fit the datagram. A
// decoded answer then reaches router sessions ready on PCP version 2, on
// version 1 and on NAT-PMP, each holding a mapping the answer may match:
// whatever it says, every request a session returns encodes within the
// largest message and every mapping it lists has a status.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include "FuzzDriver.hpp"
#include "PCPCore/CodecErrors.hpp"
#include "PCPCore/PCPLimits.hpp"
#include "PCPCore/RouterSession.hpp"

#include "tests/PCPCore/PCPTesting.hpp"

namespace vantely {
namespace {

using fuzz::require;
using namespace std::chrono_literals;

void checkDecoded(const RouterResponse& response, ByteView datagram) {
    require(!datagram.empty() && datagram.size() <= PCPLimits::maximumMessageLength, "only bounded datagrams decode");
    if (auto pcp = std::get_if<PCPResponse>(&response.value)) {
        require(datagram.size() % 4 == 0 && datagram.size() >= PCPLimits::headerLength, "a PCP answer is whole words");
        require(rawValue(pcp->version) == datagram[0], "the version is the first byte");
        require(pcp->opcode != PCPOpcode::peer, "PEER is never decoded");
        require(!pcp->map || pcp->opcode == PCPOpcode::map, "only MAP answers carry MAP data");
        require(pcp->options.size() <= (datagram.size() - PCPLimits::headerLength) / 4, "every option takes a word");
        require(!pcp->map || pcp->version == PCPVersion::v2 || pcp->map->nonce == PCPNonce::none,
                "version 1 has no nonce");
    } else if (auto natPMP = std::get_if<NATPMPResponse>(&response.value)) {
        require(datagram[0] == 0 && datagram.size() >= 8, "a NAT-PMP answer has its header");
        if (auto address = std::get_if<NATPMPResponse::ExternalAddress>(&natPMP->value))
            require(address->address.has_value() == (address->result == NATPMPResultCode::success),
                    "an address exactly on success");
    } else {
        require(datagram[3] == PCPResultCode::unsupportedVersion.rawValue, "a refusal says UNSUPP_VERSION");
    }
}

void checkOutput(const RouterSession& session, const SessionOutput& output) {
    for (const auto& outgoing : output.outgoing)
        require(outgoing.message.encoded().size() <= PCPLimits::maximumMessageLength, "requests fit a message");
    for (auto id : session.mappingIDs()) require(session.status(id).has_value(), "a listed mapping has a status");
    session.nextDeadline();
}

/// A session ready in `wire` with mapping 1 on UDP 5000 (nonce 1:1) granted
/// and mapping 2 on TCP 5000 being created, given one answer.
void converse(const RouterResponse& response, WireProtocol wire) {
    testing::SeededRandom random;
    RouterSession session(testing::routerOn(testing::clientIPv4), std::nullopt, testing::configuration());
    session.start(testing::at(0s), random);
    if (wire == testing::natPMP)
        session.receive(testing::natPMPAddressAnswer(0, std::nullopt, NATPMPResultCode::unsupportedVersion),
                        testing::at(0s), random);
    if (wire == testing::pcpV1) session.receive({RouterResponse::PCPVersionRefusal{1}}, testing::at(0s), random);
    if (auto version = wire.pcpVersion())
        session.receive(testing::announceAnswer(*version, 100), testing::at(1s), random);
    else
        session.receive(testing::natPMPAddressAnswer(100, testing::externalIPv4), testing::at(1s), random);
    session.add(DesiredMapping(MappingID(1), TransportProtocol::udp, 5000, 0, 7200, {1, 1}, false), testing::at(2s),
                random);
    session.add(DesiredMapping(MappingID(2), TransportProtocol::tcp, 5000, 0, 7200, {2, 2}, false), testing::at(2s),
                random);
    session.receive(testing::natPMPMapAnswer(TransportProtocol::udp, {}, 101, 5000, 40000, 3600), testing::at(3s),
                    random);
    session.receive(testing::mapAnswer(PCPVersion::v2, {}, 3600, 101,
                                       PCPMapResponseData{{1, 1}, 17, 5000, 40000, testing::externalIPv4}),
                    testing::at(3s), random);
    checkOutput(session, session.receive(response, testing::at(4s), random));
    checkOutput(session, session.tick(testing::at(4s) + 2h, random));
}

void fuzzOne(ByteView datagram) {
    std::optional<RouterResponse> response;
    try {
        response = RouterResponse::decode(datagram);
    } catch (const RouterResponseFailure& failure) {
        auto kind = failure.error().kind;
        require((kind == RouterResponseErrorCase::empty) == datagram.empty(), "empty exactly for no bytes");
        if (datagram.size() > PCPLimits::maximumMessageLength)
            require(kind == RouterResponseErrorCase::invalidLength, "an oversized datagram is refused first");
        return;
    }
    checkDecoded(*response, datagram);
    for (auto wire : {testing::pcpV2, testing::pcpV1, testing::natPMP}) converse(*response, wire);
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 1200, "decoded and conversed without a crash");
}

#endif
