/*
 * Pins the JSON form of the diagnostic and metric records: which keys may be absent, which must be
 * present, and which values are refused. Records are encoded and decoded again, and chosen ones
 * are also compared with literal text or key counts, so a changed field shows up here. A last test
 * checks the form of the client's version strings and its exporter label.
 */
#include <gtest/gtest.h>
#include <regex>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessClient/Records/DirectRouteDiscoveryDiagnostics.hpp"
#include "VantelyAccessClient/Records/GatewayTransportMetrics.hpp"
#include "VantelyAccessClient/Records/RelayTransportMetrics.hpp"
#include "VantelyAccessClient/Records/RouteAttemptDiagnostics.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Records/TraversalMetrics.hpp"

namespace vantely {
namespace {

using coding::JSON;

// Equality after a round trip shows that no field is lost, but a key misspelt alike in both
// directions would still pass. The literal JSON comparisons in the tests cover that.
template <class T>
T roundTrip(const T& value) {
    return coding::decodeJSON<T>(coding::canonicalJSON(value), 1 << 16);
}

TEST(RouteAttemptDiagnostics, DecodesFromTheTransportAlone) {
    auto decoded = coding::decode<RouteAttemptDiagnostics>(JSON{{"transport", "adaptive"}});
    EXPECT_EQ(decoded, (RouteAttemptDiagnostics{RouteAttemptDiagnostics::Transport::adaptive, std::nullopt, std::nullopt}));
    // An unknown name is an error and does not fall back to some default transport; a missing
    // transport is refused the same way.
    EXPECT_THROW(coding::decode<RouteAttemptDiagnostics>(JSON{{"transport", "carrierPigeon"}}), coding::DecodingError);
    EXPECT_THROW(coding::decode<RouteAttemptDiagnostics>(JSON{{"candidateIndex", 1}}), coding::DecodingError);
    RouteAttemptDiagnostics full{RouteAttemptDiagnostics::Transport::mappedTCP, 3, RouteAttemptDiagnostics::End::timedOut};
    // Canonical text has its keys in alphabetical order, whatever the order of the fields in the
    // struct.
    EXPECT_EQ(coding::canonicalJSON(full), R"({"candidateIndex":3,"end":"timedOut","transport":"mappedTCP"})");
    EXPECT_EQ(roundTrip(full), full);
}

TEST(DirectRouteDiscoveryDiagnostics, WithoutCountersIsOnlyItsReason) {
    DirectRouteDiscoveryDiagnostics diagnostics;
    diagnostics.reason = DirectRouteDiscoveryDiagnostics::Reason::noOffer;
    EXPECT_EQ(coding::canonicalJSON(diagnostics), R"({"reason":"noOffer"})");
    EXPECT_EQ(roundTrip(diagnostics), diagnostics);
    // A negative age and a zero count both have to survive: zero is a value of its own and must
    // not be taken for absent.
    diagnostics.heartbeatAgeSeconds = -86400;
    diagnostics.expiredSourceObservations = 0;
    EXPECT_EQ(roundTrip(diagnostics), diagnostics);
    // Adding or removing a reason changes this count, and the number here has to follow.
    EXPECT_EQ(caseCount<DirectRouteDiscoveryDiagnostics::Reason>(), 17u);
}

TEST(TraversalMetrics, AnAbsentCounterDiffersFromZero) {
    TraversalMetrics absent;
    TraversalMetrics zero;
    zero.predictedChecks = 0;
    EXPECT_NE(absent, zero);
    // An absent counter is left out of the JSON entirely, while a zero is written as 0, so a
    // reader can tell the two apart.
    EXPECT_FALSE(coding::encode(absent).contains("predictedChecks"));
    EXPECT_EQ(coding::encode(zero)["predictedChecks"], 0);
    EXPECT_EQ(std::tuple_size_v<decltype(TraversalMetrics::codingFields())>, 34u);

    TraversalMetrics full = zero;
    full.direct = true;
    full.carrier = "tcp";
    // The largest 64-bit unsigned value, 2^64 - 1: passing it through a signed integer or a double
    // would change it.
    full.tcpGeneration = 18446744073709551615ull;
    full.directRoute = PeerRouteKind::vpn;
    full.remoteMappingVariesByDestination = false;
    full.roundTripMicroseconds = 1234;
    EXPECT_EQ(roundTrip(full), full);
    EXPECT_EQ(coding::encode(full)["directRoute"], "vpn");
}

TEST(TraversalMetrics, RequiresItsCounters) {
    auto json = coding::encode(TraversalMetrics{});
    // Removing a single required key is enough to refuse the whole record, although optional ones
    // may be missing.
    json.erase("pathChanges");
    EXPECT_THROW(coding::decode<TraversalMetrics>(json), coding::DecodingError);
}

TEST(RelayTransportMetrics, LeavesOutAbsentRatesAndRequiresTheRest) {
    RelayTransportMetrics metrics;
    metrics.protocolVersion = 3;
    metrics.windowChunks = 16;
    auto json = coding::encode(metrics);
    // Counted before the two rates are set, so 17 is the number of keys that are written in any
    // case.
    EXPECT_EQ(json.size(), 17u);
    metrics.sendBytesPerSecond = 7000000;
    metrics.sendMessagesPerSecond = 250;
    EXPECT_EQ(roundTrip(metrics), metrics);
    json.erase("creditWaits");
    EXPECT_THROW(coding::decode<RelayTransportMetrics>(json), coding::DecodingError);
    auto text = coding::encode(metrics);
    // A key that is present with the wrong type is refused just like one that is missing.
    text["sentBytes"] = "many";
    EXPECT_THROW(coding::decode<RelayTransportMetrics>(text), coding::DecodingError);
}

TEST(GatewayTransportMetrics, LeavesOutAbsentOptionalsOnly) {
    GatewayTransportMetrics metrics;
    auto json = coding::encode(metrics);
    // The key counts are those of a record with its optional fields unset; setting one, as below,
    // adds its key.
    EXPECT_EQ(json["nativeToPeer"].size(), 12u);
    EXPECT_EQ(json["peerTransport"].size(), 3u);
    metrics.peerToNative.currentWriteWaitMicroseconds = 5;
    metrics.nativeTransport.latest = GatewayTransportBufferSnapshot{10, 20};
    EXPECT_EQ(coding::encode(metrics)["nativeTransport"]["latest"],
              (JSON{{"receiveBytes", 10}, {"sendBytesAwaitingAcknowledgement", 20}}));
    EXPECT_EQ(roundTrip(metrics), metrics);
}

TEST(TransportTestPolicy, EncodesBothSwitches) {
    EXPECT_EQ(coding::canonicalJSON(TransportTestPolicy::defaultPolicy()), R"({"directTCP":true,"directUDP":true})");
    EXPECT_THROW(coding::decode<TransportTestPolicy>(JSON{{"directTCP", false}}), coding::DecodingError);
    // An unknown key is ignored, but leaving out either switch is an error, so a policy never
    // relies on an assumed value.
    EXPECT_EQ(coding::decode<TransportTestPolicy>(JSON{{"directTCP", false}, {"directUDP", true}, {"extra", 1}}),
              (TransportTestPolicy{false, true}));
}

TEST(AccessClientDefaults, TheVersionIsTheProjectsAndTheBuildANumber) {
    const auto version = defaults::applicationShortVersion();
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
    // A build outside a source checkout has no number.
    if (const auto build = defaults::applicationBuildVersion()) {
        EXPECT_TRUE(std::regex_match(*build, std::regex(R"(\d+)"))) << *build;
    }
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with "Linux ".
    EXPECT_EQ(defaults::operatingSystemVersion().rfind("Linux ", 0), 0u);
    // Two ends of a TLS connection export the same keying material only under the same label, so
    // the client's must equal the host's.
    EXPECT_EQ(defaults::pairedExporterLabel, HostTLSChannelBinding::exporterLabel);
    EXPECT_EQ(defaults::temporaryExporterLabel, "JWLEUZLZ-ybmcwti-psxy-mpbrhcsxu-q2");
}

}  // namespace
}  // namespace vantely
