// The controller's phases after the hello against a scripted host over
// loopback TCP, with every wait on the virtual clock: the host's refusals and
// skips, the wait for a direct UDP path, the whole exchange's progress, and
// the check that the measured path did not change.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientPhases.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientScriptedHost.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Message = BenchmarkMessage;

/// A snapshot of one end with traversal metrics.
NetworkBenchmarkSnapshot benchmarkClientPhasesSnapshot(bool direct, std::optional<std::int64_t> udpFamily,
                                                       std::uint64_t relayBytes, std::uint64_t directBytes) {
    NetworkBenchmarkSnapshot snapshot;
    // The metrics have to exist before `direct` is set through them. Their packet counters keep
    // their defaults, and a test that needs one changes it afterwards.
    snapshot.traversal = TraversalMetrics{};
    snapshot.traversal->direct = direct;
    snapshot.udpFamily = udpFamily;
    snapshot.relayBytes = relayBytes;
    snapshot.directBytes = directBytes;
    return snapshot;
}

// Plays the host by hand: a test starts the client's phases as a task, then reads each message the
// client sends and answers it in the order of the protocol. Route snapshots come from a list that
// the test fills before it starts the task.
class BenchmarkClientPhasesTest : public testing::BenchmarkClientScriptedHostFixture {
protected:
    testing::BenchmarkStageLog stages;
    /// What the route's session reports, in turn; the last one repeats.
    std::vector<std::optional<NetworkBenchmarkSnapshot>> tunnel{std::nullopt};
    // Counts the reads of the route's snapshot and so selects the entry of `tunnel` to return.
    std::size_t tunnelReads = 0;

    BenchmarkClientTest test(NetworkBenchmarkPath path, bool withRoute = true) {
        BenchmarkClientTest made{
            .path = path,
            .options = {.bytesPerDirection = 65536, .pingCount = 3},
            .start = virtualClock.now(),
            .clock = virtualClock.clock(),
            .progress = stages.sink(),
            .result = NetworkBenchmarkResult(path, NetworkBenchmarkDate::now()),
            .reader = clientReader,
            .writer = clientWriter,
            .channelSnapshot = [] { return NetworkBenchmarkSnapshot{}; },
            .closeChannel = closeChannel(),
            .routeSnapshot = {},
            .tcpDiagnostics = std::make_shared<runtime::LockedState<NetworkBenchmarkTCPDiagnostics>>()};
        // The phases start after the hello, so the result is put in the stage a client has reached
        // by then. Failures that come before the next stage are expected to keep this name.
        made.result.stage = "path-validation";
        if (withRoute)
            made.routeSnapshot = [this]() -> runtime::asio::awaitable<std::optional<NetworkBenchmarkSnapshot>> {
                // The index stops at the last entry, so later reads repeat it. `tunnel` must never
                // be empty, because its size less one would then wrap round and the index would no
                // longer be held inside the list.
                co_return tunnel[std::min(tunnelReads++, tunnel.size() - 1)];
            };
        return made;
    }
    runtime::Task<NetworkBenchmarkClient::Outcome> phases(BenchmarkClientTest made, Message reply) {
        return runtime::spawn(loop.executor(), runBenchmarkClientPhases(std::move(made), std::move(reply)));
    }
    /// Answers the idle pings, waiting out each 40-ms pause.
    void hostAnswersIdlePings(std::uint64_t count) {
        for (std::uint64_t sequence = 1; sequence <= count; ++sequence) {
            // Sequence numbers start at 1 and the client sends the next ping only after the pause,
            // so the pings must be answered one by one.
            EXPECT_EQ(hostReadsMessage(), Message{Message::Ping{sequence}});
            hostSends({Message::Pong{sequence}});
            // The clock may move only once the client is asleep; otherwise the pause would start
            // after the step and the client would wait for another one.
            runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "the pause");
            virtualClock.advance(benchmarkClientIdlePause);
        }
    }
};

struct BenchmarkClientRefusalCase {
    NetworkBenchmarkPath path;
    std::string status;
};

TEST_F(BenchmarkClientPhasesTest, AHostWithoutDirectUDPSkipsTheUDPPathsAndFailsTheOthers) {
    // Only the two UDP paths depend on the setting that the host has switched off, so they are
    // skipped. Relay and adaptive tests get the same refusal but count as failed.
    const BenchmarkClientRefusalCase cases[] = {{NetworkBenchmarkPath::udp4, "skipped"},
                                                {NetworkBenchmarkPath::udp6, "skipped"},
                                                {NetworkBenchmarkPath::relay, "failed"},
                                                {NetworkBenchmarkPath::adaptive, "failed"}};
    NetworkBenchmarkSnapshot host;
    // This policy, sent along with the refusal, is what lets the client tell a disabled path from
    // one that is broken.
    host.testPolicy = TransportTestPolicy{.directTCP = true, .directUDP = false};
    for (const auto& row : cases) {
        // The host's answer to the hello is passed in directly, so the scripted host sends nothing
        // in this test.
        auto outcome = loop.wait(phases(test(row.path), {Message::Failure{NetworkBenchmarkError::unavailable, host}}));
        EXPECT_EQ(outcome.result.status, row.status) << caseName(row.path);
        EXPECT_TRUE(outcome.reachedValidation);
        // The snapshot that came with the refusal is kept for both outcomes, so the result still
        // shows the host's state.
        EXPECT_EQ(outcome.result.remoteBefore, host);
        if (row.status == "skipped") {
            EXPECT_EQ(outcome.result.stage, "disabled-by-host-test-settings");
            EXPECT_EQ(outcome.result.error, std::nullopt);
            // A skipped test measured nothing and therefore carries neither an error nor an
            // elapsed time.
            EXPECT_EQ(outcome.result.elapsedMilliseconds, std::nullopt);
        } else {
            EXPECT_EQ(outcome.result.error, NetworkBenchmarkError::unavailable);
            EXPECT_EQ(outcome.result.stage, "path-validation");
        }
    }
    // Covers all four rows: a refusal reports no stage as progress, and the name of a skipped
    // stage appears in the result alone.
    EXPECT_TRUE(stages.seen().empty());
}

TEST_F(BenchmarkClientPhasesTest, ARefusalWithoutAPolicyFailsWithTheHostsError) {
    // A UDP path is used on purpose: without a policy in the snapshot it must not be skipped, and
    // the host's own error is passed on.
    auto outcome = loop.wait(phases(test(NetworkBenchmarkPath::udp4),
                                    {Message::Failure{NetworkBenchmarkError::busy, NetworkBenchmarkSnapshot{}}}));
    EXPECT_EQ(outcome.result.status, NetworkBenchmarkResult::failed);
    EXPECT_EQ(outcome.result.error, NetworkBenchmarkError::busy);
}

TEST_F(BenchmarkClientPhasesTest, AUDP4TestWhoseSessionOnlyReachesIPv6TimesOutAfterFortyFiveSeconds) {
    // The session is direct, but over family 6, which does not satisfy a udp4 test. The single
    // entry is returned at every re-check, so the wait can end only by running out.
    tunnel = {benchmarkClientPhasesSnapshot(true, 6, 0, 0)};
    auto task = phases(test(NetworkBenchmarkPath::udp4), {Message::Ready{NetworkBenchmarkSnapshot{}}});
    // Takes the clock through the whole wait one poll at a time. Each step needs the client asleep
    // again, since it reads the route anew between two sleeps.
    for (auto waited = 0ms; waited < benchmarkClientUDPWait; waited += benchmarkClientUDPPoll) {
        runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "the next re-check");
        virtualClock.advance(benchmarkClientUDPPoll);
    }
    auto outcome = loop.wait(task);
    EXPECT_EQ(outcome.result.error, NetworkBenchmarkError::timedOut);
    EXPECT_EQ(outcome.result.stage, "path-validation");
    EXPECT_EQ(outcome.result.status, NetworkBenchmarkResult::failed);
    // The full wait of 45 s counts as set-up time, because the path was never validated.
    EXPECT_EQ(outcome.result.setupMilliseconds, 45000.0);
    EXPECT_EQ(outcome.result.localAfter, tunnel.back()) << "the route's snapshot at the end";
}

TEST_F(BenchmarkClientPhasesTest, ARelayTestPassesThroughEveryStageInOrder) {
    // The relay's bytes grow between the two local snapshots.
    tunnel = {benchmarkClientPhasesSnapshot(false, std::nullopt, 10, 0),
              benchmarkClientPhasesSnapshot(false, std::nullopt, 200000, 0)};
    auto task = phases(test(NetworkBenchmarkPath::relay), {Message::Ready{NetworkBenchmarkSnapshot{}}});
    hostAnswersIdlePings(3);
    // The host's state before the transfers, asked for after the idle pings; a second request
    // follows the download, so that the host's counters can be compared as well.
    EXPECT_EQ(hostReadsMessage(), Message{Message::Status{}});
    hostSends({Message::Snapshot{benchmarkClientPhasesSnapshot(false, std::nullopt, 5, 0)}});
    EXPECT_EQ(hostReadsMessage(), Message{Message::Upload{}});
    // 65536 bytes travel as frames of 60000 and 5536. The client sends a ping between the two to
    // measure latency under load, and its sequence starts again at 1.
    EXPECT_EQ(std::get<Bytes>(hostReads().value).size(), 60000u);
    EXPECT_EQ(hostReadsMessage(), Message{Message::Ping{1}});
    hostSends({Message::Pong{1}});
    EXPECT_EQ(std::get<Bytes>(hostReads().value).size(), 5536u);
    EXPECT_EQ(hostReadsMessage(), Message{Message::Finish{}});
    // The host confirms the count and the digest of the known pattern, which the client compares
    // with what it sent.
    hostSends({Message::Received{65536, patternDigest(65536)}});
    EXPECT_EQ(hostReadsMessage(), Message{Message::Download{}});
    hostSendsPayload(0, 60000);
    // The ping is read between the two payload frames and answered after the second, so the client
    // must accept a pong that arrives behind data.
    EXPECT_EQ(hostReadsMessage(), Message{Message::Ping{1}});
    hostSendsPayload(60000, 5536);
    hostSends({Message::Pong{1}});
    // Now the host states what it sent; the client answers with completion only after its own
    // count and digest agree.
    hostSends({Message::Received{65536, patternDigest(65536)}});
    EXPECT_EQ(hostReadsMessage(), Message{Message::DownloadComplete{}});
    EXPECT_EQ(hostReadsMessage(), Message{Message::Status{}});
    hostSends({Message::Snapshot{benchmarkClientPhasesSnapshot(false, std::nullopt, 150000, 0)}});
    // The closing message goes both ways: the client sends it first and the host returns it.
    EXPECT_EQ(hostReadsMessage(), Message{Message::Finish{}});
    hostSends({Message::Finish{}});
    auto outcome = loop.wait(task);
    EXPECT_EQ(outcome.result.status, NetworkBenchmarkResult::passed)
        << outcome.result.error.value_or(NetworkBenchmarkError::cancelled);
    EXPECT_EQ(outcome.result.stage, "complete");
    EXPECT_EQ(stages.seen(), (std::vector<std::string>{"idle-latency", "upload", "download", "complete"}));
    EXPECT_EQ(outcome.result.idleRTTMilliseconds.size(), 3u);
    EXPECT_TRUE(outcome.result.upload && outcome.result.download);
    // A relay test does not wait for a direct path, so no virtual time passes before the idle
    // pings.
    EXPECT_EQ(outcome.result.setupMilliseconds, 0.0);
    // Each of the three pings is followed by a 40-ms pause, the last one too. The transfers add
    // nothing, because only the test moves this clock.
    EXPECT_EQ(outcome.result.elapsedMilliseconds, 120.0) << "three idle pauses on the virtual clock";
}

struct BenchmarkClientPathChangeCase {
    std::string name;
    NetworkBenchmarkPath path;
    NetworkBenchmarkSnapshot before, after;
    bool changed;
};

// Runs the path check on pairs of snapshots. A direct test needs the right family, growing direct
// bytes and no new relay traffic; a relay test must stay off the direct path; an adaptive test may
// move between them.
TEST(BenchmarkClientPathChangeTest, AMeasurementMustStayOnTheTestedRoadAtBothEnds) {
    const auto udp = [](std::int64_t family, std::uint64_t relay, std::uint64_t direct) {
        return benchmarkClientPhasesSnapshot(true, family, relay, direct);
    };
    const auto relayed = [](std::uint64_t relay, std::uint64_t direct) {
        return benchmarkClientPhasesSnapshot(false, std::nullopt, relay, direct);
    };
    // Its relay bytes stay at 0, so this row is caught by the packet counter alone.
    NetworkBenchmarkSnapshot packetOverRelay = udp(4, 0, 900);
    packetOverRelay.traversal->relayPacketsSent = 1;
    NetworkBenchmarkSnapshot noMetrics = udp(4, 0, 900);
    noMetrics.traversal.reset();
    // Counters are compared between the snapshots, not with zero: udp6 passes with 5 relay bytes
    // before and after, while udp4 fails when they go from 0 to 1. Direct bytes that stay at 100
    // fail too, since nothing then shows that the payload took that path.
    const BenchmarkClientPathChangeCase cases[] = {
        {"udp4 direct", NetworkBenchmarkPath::udp4, udp(4, 0, 100), udp(4, 0, 900), false},
        {"udp4 over IPv6", NetworkBenchmarkPath::udp4, udp(6, 0, 100), udp(6, 0, 900), true},
        {"udp6 direct", NetworkBenchmarkPath::udp6, udp(6, 5, 100), udp(6, 5, 900), false},
        {"udp4 relay bytes grew", NetworkBenchmarkPath::udp4, udp(4, 0, 100), udp(4, 1, 900), true},
        {"udp4 relay packet sent", NetworkBenchmarkPath::udp4, udp(4, 0, 100), packetOverRelay, true},
        {"udp4 no direct bytes", NetworkBenchmarkPath::udp4, udp(4, 0, 100), udp(4, 0, 100), true},
        {"udp4 without metrics", NetworkBenchmarkPath::udp4, udp(4, 0, 100), noMetrics, true},
        {"relay", NetworkBenchmarkPath::relay, relayed(10, 0), relayed(900, 0), false},
        {"relay went direct", NetworkBenchmarkPath::relay, relayed(10, 0), udp(4, 900, 0), true},
        {"relay direct bytes", NetworkBenchmarkPath::relay, relayed(10, 0), relayed(900, 1), true},
        {"adaptive is not checked", NetworkBenchmarkPath::adaptive, relayed(10, 0), udp(4, 0, 0), false},
    };
    // A pair that keeps to the tested road, for the end that did not change.
    const auto keptPair = [&](NetworkBenchmarkPath path) {
        // The smallest pairs that pass: the counter of the tested path grows from 1 to 2 and the
        // other stays at 0.
        if (path == NetworkBenchmarkPath::relay) return std::pair{relayed(1, 0), relayed(2, 0)};
        const std::int64_t family = path == NetworkBenchmarkPath::udp6 ? 6 : 4;
        return std::pair{udp(family, 0, 1), udp(family, 0, 2)};
    };
    for (const auto& row : cases) {
        // The second pass gives the local end a good pair, so a check that looked only at the
        // local snapshots would miss the change and fail here.
        for (bool onlyAtTheHost : {false, true}) {
            NetworkBenchmarkResult result(row.path, NetworkBenchmarkDate::now());
            result.remoteBefore = row.before;
            result.remoteAfter = row.after;
            if (onlyAtTheHost) {
                std::tie(result.localBefore, result.localAfter) = keptPair(row.path);
            } else {
                result.localBefore = row.before;
                result.localAfter = row.after;
            }
            bool threw = false;
            try {
                result.checkPathUnchanged();
            } catch (const NetworkBenchmarkFailure& failure) {
                // Only the path-changed code counts. A failure with another code leaves this
                // false, so a row that expects a change does not pass for the wrong reason.
                threw = failure.code() == NetworkBenchmarkError::pathChanged;
            }
            EXPECT_EQ(threw, row.changed) << row.name << (onlyAtTheHost ? ", only at the host" : ", at both ends");
        }
    }
}

}  // namespace
}  // namespace vantely
