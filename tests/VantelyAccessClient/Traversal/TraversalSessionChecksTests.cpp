/*
 * Exercises connectivity checks, hunt probes and the loop that repeats the checks, on a hand-built
 * session whose state the tests edit on its strand. The first tests call sendCheck and sendHunt
 * directly, then open what the primary socket recorded with the peer's keys. The loop tests go
 * through runCheckPasses, which pairs each pass with the sleep it asks for and advances the
 * virtual clock by just that much, so pass numbers translate into exact times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

// The second field picks the socket: 0 is the primary one, whose sent list the tests read, and a
// non-zero number names an auxiliary socket.
const TraversalPath checkedPath{{"192.0.2.10", 4000}, 0};

// Counted means that a token joined the pending set and checksSent went up; sent means that a
// datagram reached the primary socket. A check can be counted without being sent, but no case here
// expects the reverse.
struct SendCheckCase {
    std::string name;
    bool permitsDatagrams = true;
    std::function<void(TraversalSession&)> prepare = [](TraversalSession&) {};
    TraversalPath path = checkedPath;
    bool sent = true;
    bool counted = true;
};

// Without a token a check stops before it is counted. A refused datagram or a missing socket stops
// it only afterwards, so the token stays pending and the count stands.
TEST(TraversalSessionChecks, ACheckIsSentAndCountedOnlyWhenThePathSetGivesItAToken) {
    const std::vector<SendCheckCase> cases{
        {.name = "an ordinary check"},
        {.name = "direct traversal off",
         .prepare = [](TraversalSession& s) { stateOf(s).directAvailable = false; },
         .sent = false,
         .counted = false},
        {.name = "no packet keys yet",
         .prepare = [](TraversalSession& s) { stateOf(s).authentication.reset(); },
         .sent = false,
         .counted = false},
        {.name = "the path set is full",
         .prepare =
             [](TraversalSession& s) {
                 // Fills the set exactly to its limit. The index in the first byte keeps the keys
                 // distinct, since emplace ignores a key already present and duplicates would
                 // leave room for the check.
                 for (std::size_t i = 0; i < TraversalPaths::maximumPending; ++i)
                     stateOf(s).paths.pending.emplace(
                         Bytes{static_cast<std::uint8_t>(i), 1},
                         TraversalPaths::Probe{{{"192.0.2.20", std::uint16_t(5000 + i)}, 0}, s.now()});
             },
         .sent = false,
         .counted = false},
        {.name = "datagrams not permitted", .permitsDatagrams = false, .sent = false},
        {.name = "a retired auxiliary socket", .path = {{"192.0.2.10", 4000}, 7}, .sent = false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        HandBuiltSession built({.configure = [&](TraversalConfiguration& configuration) {
            configuration.permitsDatagram = [permits = testCase.permitsDatagrams](ByteView, const TraversalEndpoint&) {
                return permits;
            };
        }});
        auto [counted, pending] = built.onStrand([&](TraversalSession& s) {
            auto& state = stateOf(s);
            testCase.prepare(s);
            // Taken after prepare, so that entries planted by a case do not count and only growth
            // caused by sendCheck does.
            auto before = state.paths.pending.size();
            s.sendCheck(testCase.path, s.now());
            return std::pair{state.metrics.checksSent, state.paths.pending.size() - before};
        });
        EXPECT_EQ(counted, testCase.counted ? 1 : 0);
        EXPECT_EQ(pending, testCase.counted ? 1u : 0u);
        auto sent = built.primary.sent();
        ASSERT_EQ(sent.size(), testCase.sent ? 1u : 0u);
        if (!testCase.sent) continue;
        EXPECT_EQ(sent[0].destination, checkedPath.endpoint);
        EXPECT_EQ(sent[0].bytes.size(), TraversalSession::largestDirectDatagram);
        auto packet = built.peerKeys.open(sent[0].bytes, TraversalSession::largestDirectDatagram);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->type, TraversalSession::PacketType::connectivityCheck);
        Bytes token(packet->payload.begin(), packet->payload.begin() + 12);
        // The payload is 1200 bytes: a 12-byte token, then 1188 zeros that bring the sealed check
        // up to largestDirectDatagram.
        EXPECT_EQ(Bytes(packet->payload.begin() + 12, packet->payload.end()), Bytes(1188, 0));
        built.onStrand([&](TraversalSession& s) {
            ASSERT_TRUE(stateOf(s).paths.pending.contains(token));
            EXPECT_EQ(stateOf(s).paths.pending.at(token).path, checkedPath);
        });
    }
}

// Hunt tokens live in huntPending, apart from those of checks. A token is stored whether or not
// the datagram may leave, so both runs expect one entry while the socket sees one datagram or
// none.
TEST(TraversalSessionChecks, AHuntProbeCarriesAFreshTokenRememberedWithItsPathEvenWhenNotPermitted) {
    for (bool permitted : {true, false}) {
        SCOPED_TRACE(permitted ? "permitted" : "not permitted");
        HandBuiltSession built({.configure = [permitted](TraversalConfiguration& configuration) {
            configuration.permitsDatagram = [permitted](ByteView, const TraversalEndpoint&) { return permitted; };
        }});
        auto pending = built.onStrand([&](TraversalSession& s) {
            s.sendHunt(checkedPath, s.now());
            return stateOf(s).huntPending;
        });
        ASSERT_EQ(pending.size(), 1u);
        const auto& [token, entry] = *pending.begin();
        EXPECT_EQ(token.size(), TraversalSession::huntTokenLength);
        EXPECT_EQ(entry.first, checkedPath);
        auto sent = built.primary.sent();
        ASSERT_EQ(sent.size(), permitted ? 1u : 0u);
        if (!permitted) continue;
        EXPECT_EQ(sent[0].destination, checkedPath.endpoint);
        auto packet = built.peerKeys.open(sent[0].bytes, 64);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->type, TraversalSession::PacketType::huntProbe);
        EXPECT_EQ(packet->payload, token);
    }
}

// Of 1100 probes sent at the start, 1024 are stored and 76 turned away, since none has expired to
// make room. One millisecond before the lifetime ends the set is still full; at the exact end the
// old entries go and the new probe is the only one left.
TEST(TraversalSessionChecks, PendingHuntsExpireAfterTheirLifetimeAndAreCappedAtOneThousandTwentyFour) {
    HandBuiltSession built({.permitsDatagrams = true});
    built.onStrand([&](TraversalSession& s) {
        auto& state = stateOf(s);
        const auto start = s.now();
        for (int i = 0; i < 1100; ++i) s.sendHunt(checkedPath, start);
        EXPECT_EQ(state.huntPending.size(), 1024u);
        const auto expiry = start + TraversalTimings::huntProbeLifetime;
        s.sendHunt(checkedPath, expiry - 1ms);
        EXPECT_EQ(state.huntPending.size(), 1024u);
        s.sendHunt(checkedPath, expiry);
        EXPECT_EQ(state.huntPending.size(), 1u);
        state.authentication.reset();
        s.sendHunt(checkedPath, expiry);
        EXPECT_EQ(state.huntPending.size(), 1u);
    });
    // 1024 from the first batch and one at the expiry: probes beyond the cap, and the one without
    // keys, send nothing.
    EXPECT_EQ(built.primary.sent().size(), 1025u);
}

/// The checks each pass of the check loop made and how long it slept after
/// it, over `passes` passes; before each pass `between` runs on the strand.
struct CheckPass {
    std::int64_t checks;
    runtime::Clock::duration sleep;
};

// nextSleep hands over the length of a sleep once the loop has reached it, so the metrics read
// afterwards belong to the pass just made. checksSent is a running total, hence the difference.
// The clock moves only after the state was refreshed, so the next pass finds paths stamped one
// sleep earlier.
std::vector<CheckPass> runCheckPasses(HandBuiltSession& built, int passes,
                                      const std::function<void(TraversalSession&)>& between) {
    built.onStrand(between);
    built.spawnOnStrand([](TraversalSession& s) { return s.runChecks(); });
    std::vector<CheckPass> result;
    std::int64_t counted = 0;
    for (int pass = 0; pass < passes; ++pass) {
        auto sleep = built.nextSleep();
        auto total = built.onStrand([&](TraversalSession& s) {
            between(s);
            return stateOf(s).metrics.checksSent;
        });
        result.push_back({total - counted, sleep});
        counted = total;
        // The last pass stays asleep, so what it sent is all there is.
        if (pass + 1 < passes) built.virtualClock.advance(sleep);
    }
    return result;
}

// Must stay above answeringSelectedPath, which copies the first element while the constants are
// initialized in order of definition.
const std::vector<TraversalEndpoint> loopCandidates{{"192.0.2.1", 4000}, {"192.0.2.2", 4000}, {"192.0.2.3", 4000}};
const TraversalPath answeringSelectedPath{loopCandidates[0], 0};
/// Validated on an auxiliary socket that is gone: checked, counted, never sent.
const TraversalPath auxiliaryPath{{"192.0.2.9", 4100}, 3};

/// Keeps the candidates, the selected path and the auxiliary one answering;
/// with `challenging`, a much faster path as well, which becomes a challenger
/// that never gathers the samples to take over.
std::function<void(TraversalSession&)> keepPathsAnswering(bool challenging) {
    return [challenging](TraversalSession& s) {
        auto& state = stateOf(s);
        state.paths.candidates = loopCandidates;
        auto now = s.now();
        // No answer to a newer check ever arrives, so the challenger gathers no samples.
        const TraversalSession::Instant neverNewer{};
        state.paths.validated[answeringSelectedPath] = {now, 50ms, 50ms, neverNewer};
        state.paths.validated[auxiliaryPath] = {now, 80ms, 80ms, neverNewer};
        if (challenging) state.paths.validated[TraversalPath{loopCandidates[1], 0}] = {now, 1ms, 1ms, neverNewer};
        // Set once only: a later switch made by the loop is left alone, so the tests can see it,
        // and selectedAt keeps the time of the first selection.
        if (!state.paths.selected) {
            state.paths.selected = answeringSelectedPath;
            state.paths.selectedAt = now;
        }
    };
}

// From pass 40 on, pass n runs at 10 + (n - 40) seconds. Pass 55 at 25 s is the first that lies at
// least 15 s after 9.75 s, and pass 70 follows 15 s later. Pass 71 shows the loop back at checking
// the selected path alone.
TEST(TraversalSessionChecks, TheLoopSweepsFourTimesASecondForTenSecondsThenChecksTheSelectionAndSweepsEveryFifteen) {
    HandBuiltSession built({.permitsDatagrams = true});
    auto passes = runCheckPasses(built, 72, keepPathsAnswering(false));
    // Three candidates and the auxiliary path; the selection is a candidate.
    constexpr std::int64_t sweep = 4;
    for (std::size_t pass = 0; pass < passes.size(); ++pass) {
        SCOPED_TRACE(::testing::Message() << "pass " << pass);
        // Passes 0-39 at 0 s to 9.75 s; then one a second from 10 s, the
        // sweeps 15 s after the last one (9.75 s): at 25 s and 40 s.
        constexpr auto warmUpPasses = TraversalTimings::checkWarmUp / TraversalTimings::warmUpCheckInterval;
        const bool warmingUp = pass < std::size_t(warmUpPasses);
        const bool sweeping = warmingUp || pass == 55 || pass == 70;
        EXPECT_EQ(passes[pass].checks, sweeping ? sweep : 1);
        EXPECT_EQ(passes[pass].sleep, warmingUp ? runtime::Clock::duration(TraversalTimings::warmUpCheckInterval)
                                                : runtime::Clock::duration(TraversalTimings::settledCheckInterval));
    }
}


// Sixty passes reach beyond the forty of the warm-up, so the later sweeps are owed to the
// challenger.
TEST(TraversalSessionChecks, EveryPassIsAFullSweepWhileAChallengerIsMeasured) {
    HandBuiltSession built({.permitsDatagrams = true});
    auto passes = runCheckPasses(built, 60, keepPathsAnswering(true));
    for (std::size_t pass = 0; pass < passes.size(); ++pass)
        EXPECT_EQ(passes[pass].checks, 4) << "pass " << pass;
    built.onStrand([](TraversalSession& s) {
        EXPECT_EQ(stateOf(s).paths.selected, answeringSelectedPath);
        ASSERT_TRUE(stateOf(s).paths.challenger.has_value());
    });
    // Of the four checks of a sweep, the one on the missing socket never left.
    EXPECT_EQ(built.primary.sent().size(), 60u * 3u);
}

TEST(TraversalSessionChecks, TheLoopRecordsItsMetricsEveryTwoSecondsWhileTheRecorderIsActive) {
    HandBuiltSession built({.permitsDatagrams = true});
    RecordedEvents recorded;
    // Passes at 0 s, 0.25 s, ... 4 s: the first reports the path it finds
    // selected (one record), then the loop records at 2 s and 4 s only.
    runCheckPasses(built, 17, keepPathsAnswering(false));
    auto events = recorded.events();
    auto traversalEvents = std::count_if(events.begin(), events.end(), [](const AccessDiagnosticEvent& event) {
        return event.stage == AccessDiagnosticEvent::Stage::traversal;
    });
    EXPECT_EQ(traversalEvents, 3);
}

// The loop sees the flag when it next runs, so the sleeper is woken by hand. Awaiting the task
// proves that it returned, and three datagrams, one for each candidate, that it sent nothing after
// the first pass.
TEST(TraversalSessionChecks, TheLoopEndsAtItsNextPassOnceDirectTraversalIsOff) {
    HandBuiltSession built({.permitsDatagrams = true});
    built.onStrand([](TraversalSession& s) { stateOf(s).paths.candidates = loopCandidates; });
    auto loop = built.spawnOnStrand([](TraversalSession& s) { return s.runChecks(); });
    built.nextSleep();
    built.onStrand([](TraversalSession& s) { stateOf(s).directAvailable = false; });
    built.wakeSleeper();
    awaitOn(traversalExecutor(), loop.value());
    EXPECT_EQ(built.primary.sent().size(), 3u);
}

}  // namespace
}  // namespace vantely::testing
