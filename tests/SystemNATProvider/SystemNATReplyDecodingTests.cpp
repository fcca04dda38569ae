/*
 * Checks how a raw NAT port mapping reply becomes a SystemNATEvent, which events end a request,
 * how failure codes turn into text and which requests are refused on construction. The decoding
 * tests build replies with natReply, or field by field where the local port matters, pass them to
 * SystemNATEvent::decoding and compare the result with a complete expected event. Each test walks
 * a table of rows, and the label or code streamed into the expectation tells which row failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SystemNATProvider/SystemNATEvent.hpp"
#include "tests/SystemNATProvider/ScriptedNATService.hpp"

namespace vantely::testing {
namespace {

const InternetAddress decodingPublicAddress(198, 51, 100, 7);
// Stands for a missing external address: the rows that use it expect std::nullopt in the event,
// not the address 0.0.0.0.
const InternetAddress decodingNoAddress = InternetAddress::anyIPv4;

// The local port is fixed at 40000 and has to agree with the one natReply puts into its replies,
// or the rows that expect a mapping would fail on the comparison.
SystemNATMapping decodingMapping(std::uint16_t externalPort, std::uint32_t lifetime,
                                 TransportProtocol transport = TransportProtocol::tcp) {
    return SystemNATMapping{decodingPublicAddress, externalPort, transport, 40000, lifetime};
}

SystemNATEvent decodingFailed(SystemNATFailure::Value failure) {
    return {SystemNATEvent::Failed{SystemNATFailure{failure}}};
}

struct DecodingCase {
    std::string label;
    NATPortMappingReply reply;
    SystemNATEvent expected;
};

// The error code decides first. A code such as -65563 gives Failed even when the reply carries a
// complete mapping with port 51000 and lifetime 3600. Code -65558 is the exception among the
// nonzero codes here: it still looks at the mapping and gives MappedBehindNAT with a lifetime, or
// NotMapped with its flag set to true without one.
TEST(SystemNATReplyDecoding, JudgesTheErrorCodeThenTheMapping) {
    // With code 0, a mapping needs an address, an external port, a lifetime and exactly one
    // transport bit; both bits (0x30) or none give NotMapped. A lifetime of 0 with equal ports,
    // 51000 and 51000, means DirectlyReachable, while 51000 and 51001 give NotMapped. The
    // transport is taken from the reply, so a udp answer yields a udp mapping.
    const std::vector<DecodingCase> cases{
        {"no error, no address, no port, no lifetime",
         natReply(decodingNoAddress, 0, 0),
         {SystemNATEvent::NotMapped{std::nullopt, false}}},
        {"no address but a port and lifetime",
         natReply(decodingNoAddress, 51000, 3600),
         {SystemNATEvent::NotMapped{std::nullopt, false}}},
        {"an address without a port",
         natReply(decodingPublicAddress, 0, 3600),
         {SystemNATEvent::NotMapped{decodingPublicAddress, false}}},
        {"mapped",
         natReply(decodingPublicAddress, 51000, 3600),
         {SystemNATEvent::Mapped{decodingMapping(51000, 3600)}}},
        {"double NAT with a lifetime",
         natReply(decodingPublicAddress, 51000, 3600, -65558),
         {SystemNATEvent::MappedBehindNAT{decodingMapping(51000, 3600)}}},
        {"double NAT without a lifetime, ports equal",
         natReply(decodingPublicAddress, 40000, 0, -65558),
         {SystemNATEvent::NotMapped{decodingPublicAddress, true}}},
        {"double NAT without a lifetime, ports differ",
         natReply(decodingPublicAddress, 51000, 0, -65558),
         {SystemNATEvent::NotMapped{decodingPublicAddress, true}}},
        {"double NAT without an address",
         natReply(decodingNoAddress, 0, 0, -65558),
         {SystemNATEvent::NotMapped{std::nullopt, true}}},
        {"no lifetime, external port equal to the local one",
         {0, decodingPublicAddress, NATPortMappingReply::tcpBit, 51000, 51000, 0},
         {SystemNATEvent::DirectlyReachable{decodingPublicAddress}}},
        {"no lifetime, external port one higher",
         {0, decodingPublicAddress, NATPortMappingReply::tcpBit, 51000, 51001, 0},
         {SystemNATEvent::NotMapped{decodingPublicAddress, false}}},
        {"both transport bits",
         natReply(decodingPublicAddress, 51000, 3600, 0, 0x30),
         {SystemNATEvent::NotMapped{decodingPublicAddress, false}}},
        {"no transport bit",
         natReply(decodingPublicAddress, 51000, 3600, 0, 0),
         {SystemNATEvent::NotMapped{decodingPublicAddress, false}}},
        {"a tcp request answered for udp",
         natReply(decodingPublicAddress, 51000, 3600, 0, NATPortMappingReply::udpBit),
         {SystemNATEvent::Mapped{decodingMapping(51000, 3600, TransportProtocol::udp)}}},
        {"service not running", natReply(decodingPublicAddress, 51000, 3600, -65563),
         decodingFailed(SystemNATFailure::ServiceNotRunning{})},
        {"unsupported", natReply(decodingNoAddress, 0, 0, -65564), decodingFailed(SystemNATFailure::Unsupported{})},
        {"disabled", natReply(decodingNoAddress, 0, 0, -65565), decodingFailed(SystemNATFailure::Disabled{})},
        {"defunct connection", natReply(decodingNoAddress, 0, 0, -65569),
         decodingFailed(SystemNATFailure::ConnectionDefunct{})},
        {"bad parameter", natReply(decodingNoAddress, 0, 0, -65540),
         decodingFailed(SystemNATFailure::InvalidRequest{})},
        {"unknown error", natReply(decodingPublicAddress, 51000, 3600, -65537),
         decodingFailed(SystemNATFailure::Other{-65537})},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(SystemNATEvent::decoding(testCase.reply), testCase.expected) << testCase.label;
}

// The reply always holds the same complete mapping, so the code alone makes the rows differ.
// Failures such as -65564 leave the request open, as does the successful code 0.
TEST(SystemNATReplyDecoding, OnlyAStoppedDaemonOrABrokenConnectionEndsTheRequest) {
    const std::vector<std::pair<std::int32_t, bool>> cases{
        {-65563, true}, {-65569, true}, {-65564, false}, {-65565, false}, {-65540, false}, {-65537, false}, {0, false}};
    for (const auto& [code, ends] : cases)
        EXPECT_EQ(SystemNATEvent::decoding(natReply(decodingPublicAddress, 51000, 3600, code)).endsRequest(), ends)
            << code;
}

TEST(SystemNATFailureText, NamesTheCaseAndTheCodeOfOther) {
    // Codes without a case of their own keep their number in the text, so -65570 becomes
    // "other(-65570)". Even 0 is turned into a failure here, because ofCode does not treat it as
    // success.
    const std::vector<std::pair<std::int32_t, std::string>> cases{
        {-65564, "unsupported"},       {-65565, "disabled"},
        {-65563, "serviceNotRunning"}, {-65569, "connectionDefunct"},
        {-65540, "invalidRequest"},    {-65537, "other(-65537)"},
        {-65570, "other(-65570)"},     {0, "other(0)"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(SystemNATFailure::ofCode(code).description(), text) << code;
}

// The constructor enforces the rule by throwing SystemNATError, so a request object that exists
// has a nonzero local port and lifetime.
TEST(SystemNATRequestCheck, RefusesAZeroLocalPortOrLifetimeOnly) {
    struct RequestCase {
        std::string label;
        std::uint16_t internalPort;
        std::uint32_t lifetime;
        bool valid;
    };
    const std::vector<RequestCase> cases{{"local port 0", 0, 3600, false},
                                         {"lifetime 0", 40000, 0, false},
                                         {"both 0", 0, 0, false},
                                         {"any external port on any interface", 40000, 3600, true}};
    for (const auto& testCase : cases) {
        try {
            // The two literal zeros are the suggested external port and the interface index. They
            // are accepted and read back unchanged, unlike a zero in the local port or the
            // lifetime.
            const SystemNATRequest request(TransportProtocol::udp, testCase.internalPort, 0, testCase.lifetime, 0);
            // Reached when the constructor did not throw. Together with the check in the handler,
            // this makes a row fail both when a bad request is accepted and when a good one is
            // refused.
            EXPECT_TRUE(testCase.valid) << testCase.label;
            EXPECT_EQ(request.suggestedExternalPort(), 0) << testCase.label;
            EXPECT_EQ(request.interfaceIndex(), 0u) << testCase.label;
        } catch (const SystemNATError& error) {
            EXPECT_FALSE(testCase.valid) << testCase.label;
            EXPECT_EQ(error.error(), SystemNATFailure{SystemNATFailure::InvalidRequest{}}) << testCase.label;
        }
    }
}

}  // namespace
}  // namespace vantely::testing
