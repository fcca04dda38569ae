/*
 * Checks how a session turns its carrier, paths, sockets and NAT samples into the metrics it
 * records and the benchmark snapshot it returns. Tests set state fields on the strand, call
 * recordMetrics and compare the copy in state.metrics or the recorded event. Fake sockets supply
 * the address translation, the route and the datagram counts. The table tests reuse one session
 * for their rows, so each row must overwrite what the row before it left behind. Later tests cover
 * totals that outlive retired sockets and a closed session whose metrics stay frozen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionPathsTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::FakeDatagramSocket;
using testing::RecordedEvents;
using testing::stateOf;
using testing::UnstartedSession;
using Carrier = TraversalSession::Carrier;

/// The events `session` recorded.
std::vector<AccessDiagnosticEvent> eventsOf(const RecordedEvents& recorded, UnstartedSession& session) {
    // The diagnostic ID is session state, so it is read on the strand. Filtering by it leaves out
    // events recorded under another attempt, which keeps the counts in these tests exact.
    auto attempt = session.onStrand([](TraversalSession& s) { return stateOf(s).diagnosticID; });
    std::vector<AccessDiagnosticEvent> events;
    for (auto& event : recorded.events())
        if (event.attempt == attempt) events.push_back(event);
    return events;
}

// Recomputes before copying, because setting a state field or a fake socket's counts does not by
// itself change the stored metrics. Each call on an open session also records an event.
TraversalMetrics refreshed(UnstartedSession& session) {
    return session.onStrand([](TraversalSession& s) {
        s.recordMetrics();
        return stateOf(s).metrics;
    });
}

const TraversalPath primaryPath{{"192.0.2.10", 5000}, 0};

TEST(TraversalSessionMetrics, ARelaySessionRecordsItsCountersWithoutDirectFields) {
    RecordedEvents recorded;
    UnstartedSession session;
    session.onStrand([](TraversalSession& s) {
        auto& state = stateOf(s);
        // A validated path does not make the relay carrier direct.
        testing::validatePath(s, primaryPath, 10ms, 10ms);
        // The path is both validated and selected, yet the carrier is still the relay. The direct
        // fields must follow the carrier, not the presence of a usable path.
        state.paths.selected = primaryPath;
        state.relayEpoch = 2;
        state.localCandidates = {{"::1", 47000}};
        // Counters such as this one are kept in the metrics themselves and must survive
        // recordMetrics, while fields such as localCandidates are worked out again from state.
        stateOf(s).metrics.checksSent = 7;
        s.recordMetrics();
    });
    auto events = eventsOf(recorded, session);
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events[0];
    EXPECT_EQ(event.stage, AccessDiagnosticEvent::Stage::traversal);
    EXPECT_EQ(event.outcome, AccessDiagnosticEvent::Outcome::changed);
    EXPECT_FALSE(event.failure || event.elapsedMilliseconds || event.networkRoute || event.traversalBuffers);
    ASSERT_TRUE(event.traversalMetrics);
    const auto& metrics = *event.traversalMetrics;
    EXPECT_FALSE(metrics.direct);
    EXPECT_EQ(metrics.carrier, "relay");
    // These are optionals, so the check is that they are absent, not that they hold false or zero.
    EXPECT_FALSE(metrics.directRoute || metrics.directUsesNAT64 || metrics.directNetworkFamily ||
                 metrics.roundTripMicroseconds);
    EXPECT_EQ(metrics.relayGeneration, 2u);
    EXPECT_EQ(metrics.quicGeneration, 0u);
    EXPECT_EQ(metrics.localCandidates, 1);
    EXPECT_EQ(metrics.checksSent, 7);
    EXPECT_EQ(metrics.auxiliarySockets, 0);
    EXPECT_EQ(event.tunnelInterfacePresent, metrics.tunnelInterfacePresent);
}

TEST(TraversalSessionMetrics, DirectUDPFieldsDescribeThePathAsItsSocketAddressesIt) {
    struct Case {
        const char* label;
        TraversalPath selected;
        std::optional<TraversalEndpoint> translation;
        PeerRouteKind socketRoute;
        bool usesNAT64;
        std::int64_t family;
        PeerRouteKind route;
    };
    const Case cases[] = {
        {"IPv4 peer", primaryPath, std::nullopt, PeerRouteKind::physical, false, 4, PeerRouteKind::physical},
        {"IPv4 peer through NAT64", primaryPath, TraversalEndpoint{"64:ff9b::c000:20a", 5000}, PeerRouteKind::other,
         true, 6, PeerRouteKind::other},
        {"NAT64 keeping the address but not the port", primaryPath, TraversalEndpoint{"192.0.2.10", 5001},
         PeerRouteKind::vpn, true, 4, PeerRouteKind::vpn},
        {"IPv6 peer", {{"2001:db8::5", 6000}, 0}, std::nullopt, PeerRouteKind::vpn, false, 6, PeerRouteKind::vpn},
        {"auxiliary socket already retired", {{"192.0.2.10", 5000}, 3}, std::nullopt, PeerRouteKind::physical, false,
         4, PeerRouteKind::unknown},
    };
    UnstartedSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        session.primary.with([&](FakeDatagramSocket::State& s) {
            s.translation = c.translation;
            s.route = c.socketRoute;
        });
        auto metrics = session.onStrand([&](TraversalSession& s) {
            auto& state = stateOf(s);
            // Drops the path validated by the previous row, so the round trip can only come from
            // this one.
            state.paths.validated.clear();
            // The two times differ so that the expected 12000 microseconds can only be the second,
            // smoothed one.
            testing::validatePath(s, c.selected, 10ms, 12ms);
            state.paths.selected = c.selected;
            state.selectedCarrier = Carrier::udp;
            s.recordMetrics();
            return state.metrics;
        });
        EXPECT_TRUE(metrics.direct);
        EXPECT_EQ(metrics.carrier, "udp");
        EXPECT_EQ(metrics.directUsesNAT64, c.usesNAT64);
        EXPECT_EQ(metrics.directNetworkFamily, c.family);
        EXPECT_EQ(metrics.directRoute, c.route);
        EXPECT_EQ(metrics.roundTripMicroseconds, 12000) << "the smoothed round trip";
    }
}

// While the auxiliary socket is open, endpoint and route come from it. Once it is retired, the
// endpoint falls back to the one in the path and the route to unknown, so callers still get an
// answer for a path whose socket has gone.
TEST(TraversalSessionMetrics, ARetiredAuxiliarySocketLeavesThePathAsSelected) {
    UnstartedSession session;
    const TraversalPath onAuxiliary{{"192.0.2.10", 5000}, 2};
    auto auxiliary = session.openAuxiliary(2);
    auxiliary->with([](FakeDatagramSocket::State& s) {
        s.translation = TraversalEndpoint{"64:ff9b::c000:20a", 5000};
        s.route = PeerRouteKind::vpn;
    });
    auto seen = [&] {
        return session.onStrand([&](TraversalSession& s) {
            // Selected again on every call, so the second reading does not depend on what retiring
            // the socket does to the selection.
            stateOf(s).paths.selected = onAuxiliary;
            return std::pair{s.selectedNetworkEndpoint(), s.selectedRouteKind()};
        });
    };
    EXPECT_EQ(seen(), std::pair(std::optional(TraversalEndpoint{"64:ff9b::c000:20a", 5000}),
                                std::optional(PeerRouteKind::vpn)));
    session.onStrand([](TraversalSession& s) { s.retireAuxiliarySockets(std::nullopt); });
    EXPECT_EQ(seen(), std::pair(std::optional(onAuxiliary.endpoint), std::optional(PeerRouteKind::unknown)));
    // With no path selected both results are empty, which differs from the unknown route of a
    // selected path.
    auto nothingSelected = session.onStrand([](TraversalSession& s) {
        stateOf(s).paths.selected.reset();
        return !s.selectedNetworkEndpoint() && !s.selectedRouteKind();
    });
    EXPECT_TRUE(nothingSelected);
}

TEST(TraversalSessionMetrics, RoundTripsAreWholeMicrosecondsOfTheSelectedCarrier) {
    // 12.3456789 ms is 12345.6789 microseconds. The expected 12345 shows that the fraction is cut
    // off; rounding would give 12346.
    const auto measured = std::chrono::duration_cast<TraversalSession::Duration>(
        std::chrono::duration<double, std::milli>(12.3456789));
    struct Case {
        const char* label;
        Carrier carrier;
        bool validated;
        std::optional<TraversalSession::Duration> tcpRTT;
        std::optional<std::int64_t> microseconds;
    };
    // Each row offers a round trip the carrier must not use. The udp rows hold a TCP time of 1s,
    // which would show up as 1000000, and the unmeasured tcp row has a validated path whose time
    // must not stand in. The relay row has both times and reports neither.
    const Case cases[] = {
        {"udp, smoothed round trip of the selected path", Carrier::udp, true, 1s, 12345},
        {"udp, selected path not validated", Carrier::udp, false, 1s, std::nullopt},
        {"tcp, its own round trip", Carrier::tcp, true, measured, 12345},
        {"tcp, unmeasured", Carrier::tcp, true, std::nullopt, std::nullopt},
        {"relay", Carrier::relay, true, measured, std::nullopt},
    };
    UnstartedSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto metrics = session.onStrand([&](TraversalSession& s) {
            auto& state = stateOf(s);
            state.paths.validated.clear();
            // Without this entry the path below is selected but not validated, and a udp carrier
            // then has no round trip to report.
            if (c.validated) testing::validatePath(s, primaryPath, 1ms, measured);
            state.paths.selected = primaryPath;
            state.selectedCarrier = c.carrier;
            state.tcpRTT = c.tcpRTT;
            s.recordMetrics();
            return state.metrics;
        });
        EXPECT_EQ(metrics.roundTripMicroseconds, c.microseconds);
    }
}

TEST(TraversalSessionMetrics, ATCPCarrierReportsItsConnectionsRoute) {
    UnstartedSession session;
    // Supplies the 20 ms that come back as 20000 microseconds. The returned transport is held for
    // the length of the test.
    auto transport = session.attachTCPCarrier(20ms, 3);
    auto metrics = session.onStrand([](TraversalSession& s) {
        auto& state = stateOf(s);
        state.selectedCarrier = Carrier::tcp;
        // The reported generation is this 4, not the 3 passed when the carrier was attached.
        state.tcpEpoch = 4;
        s.recordMetrics();
        return state.metrics;
    });
    EXPECT_EQ(metrics.carrier, "tcp");
    EXPECT_TRUE(metrics.direct);
    EXPECT_EQ(metrics.directRoute, PeerRouteKind::physical);
    EXPECT_EQ(metrics.tcpGeneration, 4u);
    EXPECT_EQ(metrics.roundTripMicroseconds, 20000);
    EXPECT_FALSE(metrics.directUsesNAT64 || metrics.directNetworkFamily) << "UDP fields only";
}

// An endpoint is address and port together, so a change in either counts as varying. Fewer than
// two samples give no value at all, which differs from false, the result for two equal samples.
// The last row has its change in the third sample, so comparing only the first two would miss it.
TEST(TraversalSessionMetrics, NATMappingVariesOnlyWithTwoSamplesOfDifferentEndpoints) {
    struct Case {
        const char* label;
        std::vector<TraversalEndpoint> samples;
        std::optional<bool> varies;
    };
    const Case cases[] = {
        {"no sample", {}, std::nullopt},
        {"one sample", {{"198.51.100.4", 5000}}, std::nullopt},
        {"two ports of one address", {{"198.51.100.4", 5000}, {"198.51.100.4", 5002}}, true},
        {"two addresses, one port", {{"198.51.100.4", 5000}, {"198.51.100.5", 5000}}, true},
        {"two equal samples", {{"198.51.100.4", 5000}, {"198.51.100.4", 5000}}, false},
        {"a change after two equal samples",
         {{"198.51.100.4", 5000}, {"198.51.100.4", 5000}, {"198.51.100.4", 5001}},
         true},
    };
    UnstartedSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto metrics = session.onStrand([&](TraversalSession& s) {
            auto& state = stateOf(s);
            state.localNAT.samples = c.samples;
            // One side is emptied while the other holds the samples, and then the roles are
            // swapped. Mixing up local and remote would put a value where none is expected.
            state.remoteNAT.samples.clear();
            s.recordMetrics();
            auto localOnly = state.metrics;
            state.localNAT.samples.clear();
            state.remoteNAT.samples = c.samples;
            s.recordMetrics();
            return std::pair{localOnly, state.metrics};
        });
        EXPECT_EQ(metrics.first.localMappingVariesByDestination, c.varies);
        EXPECT_FALSE(metrics.first.remoteMappingVariesByDestination);
        EXPECT_FALSE(metrics.second.localMappingVariesByDestination);
        EXPECT_EQ(metrics.second.remoteMappingVariesByDestination, c.varies);
    }
}

// Each field gets a different multiple of the unit, so a total that read the wrong field would not
// match.
TraversalDatagramStatistics statisticsOf(std::int64_t unit) {
    return {unit, 2 * unit, 3 * unit, 4 * unit, 5 * unit, 6 * unit};
}

// The primary has unit 1 and the auxiliary sockets 10, 20 and 30, which makes 61. The six totals
// are multiples of that: 61, 122, 183, 244, 305 and 366. Retiring a socket moves its counts into
// retiredDatagrams, so the totals must neither drop nor count it twice.
TEST(TraversalSessionMetrics, RetiringSocketsKeepsTheirCountsInTheTotals) {
    UnstartedSession session;
    session.primary.with([](FakeDatagramSocket::State& s) { s.statistics = statisticsOf(1); });
    std::map<std::int64_t, std::shared_ptr<FakeDatagramSocket>> auxiliary;
    for (std::int64_t index : {1, 2, 3}) {
        auxiliary[index] = session.openAuxiliary(index);
        auxiliary[index]->with([&](FakeDatagramSocket::State& s) { s.statistics = statisticsOf(10 * index); });
    }
    auto before = refreshed(session);
    EXPECT_EQ(before.auxiliarySockets, 3);
    EXPECT_EQ(before.datagramSendFailures, 61);
    EXPECT_EQ(before.datagramSendWouldBlock, 122);
    EXPECT_EQ(before.datagramNetworkUnavailable, 183);
    EXPECT_EQ(before.datagramRouteProofDrops, 244);
    EXPECT_EQ(before.datagramReceiveQueueDrops, 305);
    EXPECT_EQ(before.nat64Packets, 366);

    auto kept = session.onStrand([](TraversalSession& s) {
        // The argument names the one socket to keep. Sockets 1 and 3 are closed and leave 10 + 30
        // = 40 units in retiredDatagrams.
        s.retireAuxiliarySockets(2);
        std::vector<std::int64_t> indices;
        for (const auto& [index, io] : stateOf(s).auxiliaryIO) indices.push_back(index);
        return std::pair{indices, stateOf(s).retiredDatagrams};
    });
    EXPECT_EQ(kept.first, std::vector<std::int64_t>{2});
    EXPECT_EQ(kept.second, statisticsOf(40));
    EXPECT_EQ(auxiliary[1]->state().closes, 1);
    EXPECT_EQ(auxiliary[2]->state().closes, 0);
    EXPECT_EQ(auxiliary[3]->state().closes, 1);

    // With no index to keep, socket 2 goes as well. Its close count becomes 1, while the totals
    // have to stay as they were before the first retirement.
    session.onStrand([](TraversalSession& s) { s.retireAuxiliarySockets(std::nullopt); });
    auto after = refreshed(session);
    EXPECT_EQ(after.auxiliarySockets, 0);
    EXPECT_EQ(auxiliary[2]->state().closes, 1);
    for (auto field : {&TraversalMetrics::datagramSendFailures, &TraversalMetrics::datagramSendWouldBlock,
                       &TraversalMetrics::datagramNetworkUnavailable, &TraversalMetrics::datagramRouteProofDrops,
                       &TraversalMetrics::datagramReceiveQueueDrops, &TraversalMetrics::nat64Packets})
        EXPECT_EQ(after.*field, before.*field);
}

TEST(TraversalSessionMetrics, AClosedSessionRecordsNothingAndItsSnapshotKeepsTheLastMetrics) {
    RecordedEvents recorded;
    UnstartedSession session;
    // Leaves one recorded event and a known set of metrics to compare with after the close.
    auto last = refreshed(session);
    session.session->lifetime->close();
    auto afterClose = session.onStrand([](TraversalSession& s) {
        auto& state = stateOf(s);
        // Two candidates and a udp carrier would change the metrics if recordMetrics still worked
        // them out, so equality below proves that it did nothing.
        state.localCandidates = {{"::1", 47000}, {"::1", 47001}};
        state.selectedCarrier = Carrier::udp;
        s.recordMetrics();
        auto recordedMetrics = state.metrics;
        return std::pair{recordedMetrics, s.benchmarkSnapshot()};
    });
    EXPECT_EQ(afterClose.first, last);
    EXPECT_EQ(afterClose.second.traversal, last);
    // The single event is the one from before the close; neither the later recordMetrics nor the
    // snapshot added another.
    EXPECT_EQ(eventsOf(recorded, session).size(), 1u);
}

TEST(TraversalSessionMetrics, TheSnapshotDescribesTheSelectedPathAndTheByteStream) {
    UnstartedSession session;
    // A session without byte stream or selected path still gives a snapshot: system and traversal
    // metrics are filled, the byte counts are 0 and the optional parts stay empty.
    auto bare = session.onStrand([](TraversalSession& s) { return s.benchmarkSnapshot(); });
    EXPECT_FALSE(bare.system.empty());
    EXPECT_FALSE(bare.buffers || bare.udpFamily || bare.route || bare.tcpMapping || bare.testPolicy);
    EXPECT_EQ(bare.relayBytes, 0u);
    EXPECT_EQ(bare.directBytes, 0u);
    ASSERT_TRUE(bare.traversal);
    EXPECT_EQ(bare.traversal->carrier, "relay");

    auto keys = TraversalAuthentication::derive(Bytes(32, 0x22), session.ends.sessionID, RelayRole::controller);
    auto direct = session.onStrand([&](TraversalSession& s) {
        auto& state = stateOf(s);
        // Buffers are reported only once there is a byte stream, so one is created here by hand on
        // a session that was never started.
        state.byteStream = TraversalByteStream::create(keys, {});
        testing::validatePath(s, primaryPath, 5ms, 5ms);
        state.paths.selected = primaryPath;
        state.selectedCarrier = Carrier::udp;
        // No recordMetrics call comes first, yet the traversal part already shows the direct
        // route, so the snapshot brings the metrics up to date while the session is open.
        auto snapshot = s.benchmarkSnapshot();
        // The test made this stream, so it closes it here on the strand, after the snapshot has
        // been taken.
        state.byteStream->close();
        return snapshot;
    });
    EXPECT_TRUE(direct.buffers);
    EXPECT_EQ(direct.udpFamily, 4);
    EXPECT_EQ(direct.route, PeerRouteKind::physical);
    ASSERT_TRUE(direct.traversal);
    // Route and tunnel flag appear both at the top of the snapshot and in its metrics, and the two
    // places must agree.
    EXPECT_EQ(direct.route, direct.traversal->directRoute);
    EXPECT_EQ(direct.tunnelInterfacePresent, direct.traversal->tunnelInterfacePresent);
    EXPECT_FALSE(direct.tcpMapping || direct.testPolicy);
}

}  // namespace
}  // namespace vantely
