/*
 * Checks how a session chooses between UDP, TCP and the relay, and when it reports the outcome to
 * its owner. The tests set round trips, sample counts and the time of the last choice on the
 * strand, then call chooseCarrier or reportPath and read the result back. Calling reportPath alone
 * is enough for a ready direct path to be reported. It adds a report only when something visible
 * differs from the last one, and it also retires auxiliary sockets that lost to the winning path.
 * A closed session does neither.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionPathsTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::FakeDatagramSocket;
using testing::stateOf;
using testing::UnstartedSession;
using Carrier = TraversalSession::Carrier;
using Duration = TraversalSession::Duration;
constexpr auto hold = TraversalTimings::selectionHold;

// Index 0 is the primary socket and the other indices are auxiliary ones, so selecting this path
// leaves the primary in use.
const TraversalPath choicePath{{"192.0.2.20", 6000}, 0};

TEST(TraversalSessionCarrierChoice, SwitchesBetweenDirectCarriersOnlyOnAClearHeldAdvantage) {
    struct Case {
        const char* label;
        Carrier current;
        // How long the current carrier has been in place. The test turns it into a selection time
        // by subtracting it from the clock.
        Duration heldFor;
        // Smoothed round trip of the selected path. Without a value the path gets no validation
        // record, and UDP does not count as usable.
        std::optional<Duration> udp;
        std::optional<Duration> tcp;
        std::int64_t tcpSamples;
        Carrier chosen;
    };
    // A switch between direct carriers needs a lead of a quarter and an absolute margin as well.
    // TCP at 34 ms against 40 ms is only 15 percent faster and fails the first; 6 ms against 10 ms
    // is 40 percent faster but just 4 ms ahead and fails the second. The hold ends at exactly its
    // own length, and fewer than three TCP samples block a switch in either direction. When only
    // one direct carrier is usable, neither the hold nor the sample count delays the choice.
    const Case cases[] = {
        {"TCP 34 ms is not a quarter faster than UDP 40 ms", Carrier::udp, hold + 1s, 40ms, 34ms, 3, Carrier::udp},
        {"TCP 20 ms against UDP 40 ms, within the hold", Carrier::udp, hold - 1ms, 40ms, 20ms, 3, Carrier::udp},
        {"the same once the hold is over", Carrier::udp, hold, 40ms, 20ms, 3, Carrier::tcp},
        {"two TCP samples never take UDP's place", Carrier::udp, 60s, 40ms, 20ms, 2, Carrier::udp},
        {"two TCP samples never give way to UDP", Carrier::tcp, 60s, 20ms, 40ms, 2, Carrier::tcp},
        {"UDP twice as fast as TCP", Carrier::tcp, hold + 1s, 20ms, 40ms, 3, Carrier::udp},
        {"4 ms ahead is within the margin", Carrier::udp, hold + 1s, 10ms, 6ms, 3, Carrier::udp},
        {"the relay gives way to UDP at once", Carrier::relay, 0s, 40ms, 20ms, 0, Carrier::udp},
        {"UDP alone", Carrier::tcp, 0s, 40ms, std::nullopt, 0, Carrier::udp},
        {"TCP alone", Carrier::udp, 0s, std::nullopt, 40ms, 0, Carrier::tcp},
        {"neither", Carrier::tcp, 60s, std::nullopt, std::nullopt, 0, Carrier::relay},
    };
    UnstartedSession session;
    // Moves the clock away from its start, leaving room to subtract the held times below.
    session.virtualClock.advance(1h);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto [chosen, stamp, selectedAt, now] = session.onStrand([&](TraversalSession& s) {
            auto& state = stateOf(s);
            // The rows share one session. Without clearing, the round trip of an earlier row would
            // still make UDP usable in the rows that have none.
            state.paths.validated.clear();
            // The latest round trip is 1 ms wherever UDP has one. A choice based on it instead of
            // the smoothed value would keep UDP in the third row, where TCP at 20 ms has to win
            // against 40 ms.
            if (c.udp) testing::validatePath(s, choicePath, 1ms, *c.udp);
            state.paths.selected = choicePath;
            state.quicReady = true;
            state.tcpRTT = c.tcp;
            state.tcpSamples = c.tcpSamples;
            state.selectedCarrier = c.current;
            const auto selectedAt = s.now() - c.heldFor;
            state.carrierSelectedAt = selectedAt;
            s.chooseCarrier();
            return std::tuple{s.snapshot().carrier, state.carrierSelectedAt, selectedAt, s.now()};
        });
        EXPECT_EQ(chosen, c.chosen);
        // A check that confirms the current carrier must leave the old time in place. Otherwise
        // regular checks would keep restarting the hold, and no switch would come due.
        EXPECT_EQ(stamp, chosen == c.current ? selectedAt : now) << "stamped exactly when the carrier changed";
    }
}

TEST(TraversalSessionCarrierChoice, UDPCountsOnlyWithQUICReadyAndAPathSelected) {
    UnstartedSession session;
    auto chosen = [&](bool quicReady, bool selected) {
        return session.onStrand([&](TraversalSession& s) {
            auto& state = stateOf(s);
            testing::validatePath(s, choicePath, 5ms, 5ms);
            state.paths.selected = selected ? std::optional(choicePath) : std::nullopt;
            state.quicReady = quicReady;
            // Puts the relay back before each choice, because the calls share one session and the
            // first one ends on UDP.
            state.selectedCarrier = Carrier::relay;
            s.chooseCarrier();
            return s.snapshot().carrier;
        });
    };
    EXPECT_EQ(chosen(true, true), Carrier::udp);
    EXPECT_EQ(chosen(false, true), Carrier::relay);
    EXPECT_EQ(chosen(true, false), Carrier::relay);
}

/// A session whose selected UDP path on the primary socket is validated and
/// whose QUIC carrier is ready.
void selectValidatedPath(TraversalSession& s, const TraversalPath& path, Duration rtt, Duration smoothed) {
    testing::validatePath(s, path, rtt, smoothed);
    stateOf(s).paths.selected = path;
    stateOf(s).quicReady = true;
}

TEST(TraversalSessionReportPath, ReportsOnlyWhatTheOwnerCanSeeChange) {
    // Has to exist before the first report, since the events that report records serve as the
    // baseline below.
    testing::RecordedEvents recorded;
    UnstartedSession session;
    session.primary.with([](FakeDatagramSocket::State& s) { s.route = PeerRouteKind::vpn; });
    auto pathChanges = session.onStrand([&](TraversalSession& s) {
        // The latest round trip is 7 ms and the smoothed one 9 ms, so the report shows which of
        // them it was built from.
        selectValidatedPath(s, choicePath, 7ms, 9ms);
        s.reportPath();
        return stateOf(s).metrics.pathChanges;
    });
    ASSERT_EQ(session.reports(), (std::vector<PeerCarriagePath>{
                                     {PeerCarriagePath::DirectUDP{"192.0.2.20", 6000, 7ms, PeerRouteKind::vpn}}}))
        << "the latest round trip, not the smoothed one";
    EXPECT_EQ(pathChanges, 1);
    auto recordedFirst = recorded.events().size();
    EXPECT_GE(recordedFirst, 1u);

    // The second call finds the same carrier, endpoint and route as the last report, so it adds
    // neither a report nor an event.
    session.onStrand([](TraversalSession& s) { s.reportPath(); });
    EXPECT_EQ(session.reports().size(), 1u) << "nothing changed";
    EXPECT_EQ(recorded.events().size(), recordedFirst) << "no metrics either";

    // The same path now leaves through a NAT64 translation: a new report, no path change.
    session.primary.with(
        [](FakeDatagramSocket::State& s) { s.translation = TraversalEndpoint{"64:ff9b::c000:214", 6000}; });
    pathChanges = session.onStrand([](TraversalSession& s) {
        s.reportPath();
        return stateOf(s).metrics.pathChanges;
    });
    ASSERT_EQ(session.reports().size(), 2u);
    EXPECT_EQ(session.reports().back(),
              (PeerCarriagePath{PeerCarriagePath::DirectUDP{"64:ff9b::c000:214", 6000, 7ms, PeerRouteKind::vpn}}));
    // The selected path is still the same one, so the count of path changes stays at 1 although a
    // second report went out.
    EXPECT_EQ(pathChanges, 1);
}

TEST(TraversalSessionReportPath, ASelectedPathWithoutAValidationIsReportedAsTheRelay) {
    UnstartedSession session;
    auto carrier = session.onStrand([](TraversalSession& s) {
        // No validation record exists for this path, so there is no round trip to choose UDP by,
        // even with QUIC ready.
        stateOf(s).paths.selected = choicePath;
        stateOf(s).quicReady = true;
        s.reportPath();
        return s.snapshot().carrier;
    });
    EXPECT_EQ(carrier, Carrier::relay);
    // The first outcome is reported even when it is the relay, because there is no earlier report
    // it could equal.
    EXPECT_EQ(session.reports(), std::vector<PeerCarriagePath>{{PeerCarriagePath::Relay{}}});
}

TEST(TraversalSessionReportPath, ATCPRouteChangeIsANewReport) {
    UnstartedSession session;
    auto transport = session.attachTCPCarrier(20ms, 3);
    session.onStrand([](TraversalSession& s) { s.reportPath(); });
    // A repeated report with nothing changed; the assertion below still expects a single entry.
    session.onStrand([](TraversalSession& s) { s.reportPath(); });
    ASSERT_EQ(session.reports(),
              std::vector<PeerCarriagePath>{{PeerCarriagePath::DirectTCP{PeerRouteKind::physical}}});

    auto tunnelled = testing::wiredPathTo("198.51.100.7");
    // A tunnel interface makes the route count as a VPN. The carrier stays TCP, so the route alone
    // causes the second report.
    tunnelled.path.interfaces = {{"wg0", net::InterfaceKind::tunnel}};
    transport->movePath(tunnelled);
    auto carrier = session.onStrand([](TraversalSession& s) {
        s.reportPath();
        return s.snapshot().carrier;
    });
    EXPECT_EQ(carrier, Carrier::tcp);
    EXPECT_EQ(session.reports(), (std::vector<PeerCarriagePath>{{PeerCarriagePath::DirectTCP{PeerRouteKind::physical}},
                                                                {PeerCarriagePath::DirectTCP{PeerRouteKind::vpn}}}));
}

TEST(TraversalSessionReportPath, WinningOnAnAuxiliarySocketRetiresTheOthersAndEndsThePrediction) {
    UnstartedSession session;
    std::map<std::int64_t, std::shared_ptr<FakeDatagramSocket>> auxiliary;
    for (std::int64_t index : {1, 3, 4}) auxiliary[index] = session.openAuxiliary(index);
    // Gives the winning socket a route of its own, so the report shows that the route was asked of
    // that socket and not of the primary.
    auxiliary[3]->with([](FakeDatagramSocket::State& s) { s.route = PeerRouteKind::other; });
    const TraversalPath winner{{"192.0.2.20", 6001}, 3};
    auto left = session.onStrand([&](TraversalSession& s) {
        auto& state = stateOf(s);
        const auto now = s.now();
        // Four sockets reach the same endpoint, each with a validated record and a pending probe.
        // Only the socket index can therefore decide which entries survive.
        for (std::int64_t socket : {0, 1, 3, 4}) {
            const TraversalPath path{{"192.0.2.20", 6001}, socket};
            testing::validatePath(s, path, 30ms, 30ms);
            state.paths.pending[Bytes(12, static_cast<std::uint8_t>(socket))] = TraversalPaths::Probe{path, now};
        }
        state.paths.validated[winner].smoothedRTT = 4ms;
        state.paths.validated[winner].rtt = 3ms;
        state.paths.selected = winner;
        state.quicReady = true;
        state.prediction.emplace();
        // The prediction belongs to a socket that is about to be retired, so it has to end along
        // with it.
        state.prediction->socket = 4;
        state.predictionMessage = Bytes{1, 2, 3};
        s.reportPath();
        std::vector<std::int64_t> open, validated, pending;
        for (const auto& [index, io] : state.auxiliaryIO) open.push_back(index);
        for (const auto& [path, record] : state.paths.validated) validated.push_back(path.socket);
        for (const auto& [token, probe] : state.paths.pending) pending.push_back(probe.path.socket);
        // Sorting keeps the comparisons below independent of the order in which the containers are
        // walked.
        std::sort(validated.begin(), validated.end());
        std::sort(pending.begin(), pending.end());
        return std::tuple{open, validated, pending, state.prediction || state.predictionMessage,
                          state.metrics.pathChanges};
    });
    EXPECT_EQ(std::get<0>(left), std::vector<std::int64_t>{3});
    // The primary socket's entries stay next to the winner's, since only auxiliary sockets are
    // retired. Index 0 is missing from the open list above because that list holds auxiliary
    // sockets alone.
    EXPECT_EQ(std::get<1>(left), (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(std::get<2>(left), (std::vector<std::int64_t>{0, 3}));
    EXPECT_FALSE(std::get<3>(left)) << "the prediction ended";
    EXPECT_EQ(std::get<4>(left), 1);
    EXPECT_EQ(auxiliary[1]->state().closes, 1);
    EXPECT_EQ(auxiliary[3]->state().closes, 0);
    EXPECT_EQ(auxiliary[4]->state().closes, 1);
    EXPECT_EQ(session.reports(), (std::vector<PeerCarriagePath>{
                                     {PeerCarriagePath::DirectUDP{"192.0.2.20", 6001, 3ms, PeerRouteKind::other}}}));
}

TEST(TraversalSessionReportPath, AClosedSessionReportsNothing) {
    UnstartedSession session;
    session.session->lifetime->close();
    auto [carrier, reported] = session.onStrand([](TraversalSession& s) {
        // The same state makes an open session report direct UDP in an earlier test, so the closed
        // lifetime is what holds the report back here.
        selectValidatedPath(s, choicePath, 7ms, 9ms);
        s.reportPath();
        return std::pair{s.snapshot().carrier, stateOf(s).reportedPath};
    });
    EXPECT_EQ(carrier, Carrier::relay);
    EXPECT_FALSE(reported);
    EXPECT_TRUE(session.reports().empty());
}

}  // namespace
}  // namespace vantely
