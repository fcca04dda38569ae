/*
 * Steps the session's hunt loop through single passes on a virtual clock and checks what each pass
 * sends, counts, opens and closes. A test first plants NAT samples, a prediction or pending probes
 * in the session's state, then starts the loop, runs out the grace period and goes on by a chosen
 * number of passes. The fixture records every auxiliary socket the session's factory makes and
 * finds hunt probes by opening the sent datagrams with the peer's keys. Timings are turned into
 * pass counts, so checks sit on the last pass before a deadline and on the deadline itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Transport/TraversalAuxiliarySockets.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionPathsTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

// The peer's endpoints share an address and differ by 4 in port, the session's own by 2. Two
// different ones as samples look like a NAT that changes its port, while one alone or repeated
// looks steady.
const TraversalEndpoint huntPeerA{"198.51.100.20", 40000};
const TraversalEndpoint huntPeerB{"198.51.100.20", 40004};
const TraversalEndpoint huntPeerC{"198.51.100.20", 40008};
const TraversalEndpoint huntOwnA{"203.0.113.5", 50000};
const TraversalEndpoint huntOwnB{"203.0.113.5", 50002};
const TraversalEndpoint huntSTUNServer{"198.51.100.9", 3478};

/// A hand-built session whose hunt loop the test runs pass by pass on the
/// virtual clock; each auxiliary socket it opens keeps what it sends.
class HuntingSession {
    // Before `built`, whose factory records into it.
    struct AuxiliarySockets {
        // Guards the list, because the factory adds to it from the session's side while the test
        // thread copies it out.
        std::mutex mutex;
        // A deque leaves the sockets already in it where they are when another is added at the
        // end.
        std::deque<MemoryDatagramSocket> opened;
    };
    std::shared_ptr<AuxiliarySockets> auxiliarySockets_ = std::make_shared<AuxiliarySockets>();
    runtime::Task<void> loop_;

public:
    explicit HuntingSession(RelayRole role = RelayRole::controller)
        : built({.role = role, .permitsDatagrams = true, .configure = [sockets = auxiliarySockets_](
                                                                          TraversalConfiguration& configuration) {
                     // Fixes where the port sweep begins, so that a test can name the exact ports
                     // it expects.
                     configuration.sweepSeed = 0;
                     // The capture takes the original factory before the assignment replaces it.
                     // Primary sockets still come from there, and only auxiliary ones are recorded
                     // here.
                     configuration.makeDatagram = [primary = configuration.makeDatagram, sockets](bool auxiliary) {
                         if (!auxiliary) return primary(false);
                         std::lock_guard lock(sockets->mutex);
                         return sockets->opened.emplace_back().io();
                     };
                 }}) {}
    /// Starts the loop and lets it run its first pass.
    void start() {
        loop_ = built.spawnOnStrand([](TraversalSession& session) { return session.runHuntLoop(); });
        // Waits until the first pass is over and the loop sleeps. Without it, a test could wake a
        // sleeper that is not there yet.
        EXPECT_EQ(built.nextSleep(), TraversalTimings::huntTick);
    }
    /// The passes of the loop that `duration` spans.
    static int passesIn(TraversalSession::Duration duration) {
        // Whole ticks only: a remainder is cut off, so a duration shorter than one tick gives 0
        // passes.
        return static_cast<int>(duration / TraversalTimings::huntTick);
    }
    /// Lets the loop run `count` more passes, a hunt tick apart.
    void passes(int count) {
        // Each turn ends with the loop asleep again, so the results of the pass can be read
        // afterwards. A pass that ends the loop has no next sleep, and a test expecting that must
        // wake the sleeper itself.
        for (int pass = 0; pass < count; ++pass) {
            built.wakeSleeper();
            built.nextSleep();
        }
    }
    /// Runs the passes of the grace period, ending just before the first
    /// pass that may send.
    void throughGrace() { passes(passesIn(TraversalTimings::huntGrace) - 1); }

    template <class Body>
    auto onStrand(Body body) {
        return built.onStrand(std::move(body));
    }

    /// The hunt probes that went out through `socket`, in order, by destination.
    std::vector<TraversalEndpoint> huntProbes(const MemoryDatagramSocket& socket) const {
        std::vector<TraversalEndpoint> destinations;
        for (const auto& sent : socket.sent()) {
            // Datagrams that the keys do not open, such as plain STUN requests, are left out, as
            // are packets of another type or with a payload that is not one token long.
            auto packet = built.peerKeys.open(sent.bytes, TraversalSession::largestDirectDatagram);
            if (packet && packet->type == TraversalSession::PacketType::huntProbe &&
                packet->payload.size() == TraversalSession::huntTokenLength)
                destinations.push_back(sent.destination);
        }
        return destinations;
    }
    std::vector<TraversalEndpoint> primaryProbes() const { return huntProbes(built.primary); }
    /// The auxiliary sockets the factory made, in order.
    std::vector<MemoryDatagramSocket> auxiliarySockets() const {
        // Copies the sockets out under the lock, so the caller can go through them while the
        // session opens more.
        std::lock_guard lock(auxiliarySockets_->mutex);
        return {auxiliarySockets_->opened.begin(), auxiliarySockets_->opened.end()};
    }
    runtime::Task<void> loop() const { return loop_; }

    HandBuiltSession built;
};

/// A prediction on auxiliary socket `socket` that began now and waits for its STUN answer.
TraversalSession::Prediction huntPrediction(const TraversalSession& session, std::int64_t socket) {
    // The values are positional and must follow the order of the members. The start is the
    // session's present time, so repeats and lifetime count from this call, and no endpoint is
    // known yet, which keeps the request unanswered.
    return {UUID::random(),
            socket,
            session.now(),
            makeTransactionID(),
            huntSTUNServer,
            std::nullopt,
            std::nullopt,
            session.now() - TraversalTimings::predictionCheckBacklog,
            0};
}

std::size_t stunRequestsIn(const std::vector<MemoryDatagramSocket::Sent>& sent) {
    // A request here is a bare STUN header to the one server these tests use; the size and the
    // destination together keep hunt probes out of the count.
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const auto& datagram) {
        return datagram.bytes.size() == STUNBinding::headerSize && datagram.destination == huntSTUNServer;
    }));
}

// No samples of the session's own NAT are set, so the predicted ports are all that goes out. One
// round follows the grace period and the second comes a full interval after it: with an interval
// of 10 passes, say, 9 more send nothing and the tenth doubles the count.
TEST(TraversalSessionHunt, WaitsOutItsGraceThenRunsItsFirstRound) {
    HuntingSession hunting;
    auto predicted = hunting.onStrand([](TraversalSession& session) {
        stateOf(session).remoteNAT.samples = {huntPeerA, huntPeerB};
        return stateOf(session).remoteNAT.predictedPorts();
    });
    ASSERT_FALSE(predicted.empty());
    hunting.start();
    hunting.throughGrace();
    EXPECT_TRUE(hunting.built.primary.sent().empty());
    hunting.passes(1);
    EXPECT_EQ(hunting.primaryProbes(), predicted) << "every predicted port, in order, on the primary socket";
    EXPECT_EQ(hunting.onStrand([](TraversalSession& s) { return stateOf(s).metrics.predictedChecks; }),
              static_cast<std::int64_t>(predicted.size()));
    hunting.passes(HuntingSession::passesIn(TraversalTimings::huntRoundInterval) - 1);
    EXPECT_EQ(hunting.primaryProbes().size(), predicted.size()) << "the next round is a round interval away";
    hunting.passes(1);
    EXPECT_EQ(hunting.primaryProbes().size(), 2 * predicted.size());
}

// The grace period holds back repeats as well as probes. Although the repeat is overdue when it
// ends, the first pass after it sends a single request and does not make up for those missed.
TEST(TraversalSessionHunt, KeepsAPredictionUntouchedThroughTheGracePeriod) {
    HuntingSession hunting;
    hunting.onStrand([](TraversalSession& session) {
        // Socket indexes start at 1, as 0 is the primary socket, so the first one opened is the
        // one the prediction below names.
        session.openAuxiliarySocket(stateOf(session).nextSocket++);
        stateOf(session).prediction = huntPrediction(session, 1);
    });
    hunting.start();
    hunting.throughGrace();
    EXPECT_EQ(stunRequestsIn(hunting.auxiliarySockets().at(0).sent()), 0u);
    EXPECT_EQ(hunting.onStrand([](TraversalSession& s) { return stateOf(s).prediction->retries; }), 0);
    hunting.passes(1);
    EXPECT_EQ(stunRequestsIn(hunting.auxiliarySockets().at(0).sent()), 1u) << "the first repeat, long due";
}

// The prediction is planted after the grace period, so its age can be counted in passes from 0.
// With a repeat delay of 10 passes, say, requests go out at 10 and 20, and then no more up to the
// end of its lifetime.
TEST(TraversalSessionHunt, RepeatsAnUnansweredPredictionRequestTwiceAndEndsItAtItsLifetime) {
    HuntingSession hunting;
    hunting.start();
    hunting.throughGrace();
    hunting.passes(1);
    hunting.onStrand([](TraversalSession& session) {
        session.openAuxiliarySocket(stateOf(session).nextSocket++);
        stateOf(session).prediction = huntPrediction(session, 1);
    });
    struct Step {
        int passes;
        std::size_t requests;
        std::int64_t retries;
    };
    // Passes counted from the prediction's start, a hunt tick each.
    const int repeat = HuntingSession::passesIn(TraversalTimings::predictionRepeatDelay);
    const int lifetime = HuntingSession::passesIn(TraversalTimings::predictionLifetime);
    const Step steps[] = {
        {repeat - 1, 0, 0}, {repeat, 1, 1}, {2 * repeat - 1, 1, 1}, {2 * repeat, 2, 2}, {lifetime - 1, 2, 2}};
    int done = 0;
    for (const auto& step : steps) {
        // The table holds totals since the start, so only the difference to the previous row is
        // run: from 9 to 10 is one pass.
        hunting.passes(step.passes - done);
        done = step.passes;
        EXPECT_EQ(stunRequestsIn(hunting.auxiliarySockets().at(0).sent()), step.requests) << "after pass " << done;
        auto [retries, requests] = hunting.onStrand([](TraversalSession& s) {
            auto& state = stateOf(s);
            // The -1 stands for a prediction that is gone, which must not be mistaken for one that
            // has had no retries.
            return std::pair(state.prediction ? state.prediction->retries : -1, state.metrics.bindingRequests);
        });
        EXPECT_EQ(retries, step.retries) << "after pass " << done;
        // The counter matches the retries alone, because the prediction was planted by hand and no
        // first request was sent for it.
        EXPECT_EQ(requests, step.retries) << "after pass " << done;
    }
    hunting.passes(1);
    EXPECT_FALSE(hunting.onStrand([](TraversalSession& s) { return stateOf(s).prediction.has_value(); }))
        << "its lifetime over";
    // Ending the prediction must also close the socket that was opened for it, exactly once.
    EXPECT_EQ(hunting.auxiliarySockets().at(0).closes(), 1);
}

// One sample of its own and two different ones of the peer set off the port sweep. The test then
// selects a path in the middle of it, and later takes the path away to see what was kept and what
// was dropped.
TEST(TraversalSessionHunt, ASelectedPathPausesEverythingAndClearsTheSweep) {
    HuntingSession hunting;
    const auto selected = TraversalPath{huntPeerA, 0};
    hunting.onStrand([](TraversalSession& session) {
        stateOf(session).localNAT.samples = {huntOwnA};
        stateOf(session).remoteNAT.samples = {huntPeerA, huntPeerB};
    });
    hunting.start();
    hunting.throughGrace();
    hunting.passes(2);
    const auto sweeping = hunting.primaryProbes();
    // Also protects the call to back() below. The sweep tries 16 ports a pass, so two passes give
    // 32, from 1024 to 1055, besides the predicted ports.
    ASSERT_GE(sweeping.size(), 32u);
    EXPECT_EQ(sweeping.back(), (TraversalEndpoint{huntPeerB.address, 1024 + 31})) << "seed 0: ports from 1024 up";
    EXPECT_EQ(hunting.onStrand([](TraversalSession& s) { return stateOf(s).metrics.randomChecks; }), 32);

    hunting.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        session.openAuxiliarySocket(state.nextSocket++);
        state.prediction = huntPrediction(session, 1);
        state.paths.selected = selected;
    });
    // Long enough for the prediction to run out if the loop were tending it; that it is still
    // there shows that a selected path stops the expiry too.
    hunting.passes(HuntingSession::passesIn(TraversalTimings::predictionLifetime));
    EXPECT_EQ(hunting.primaryProbes().size(), sweeping.size());
    EXPECT_TRUE(hunting.auxiliarySockets().at(0).sent().empty()) << "no probing, no STUN repeat";
    EXPECT_EQ(hunting.onStrand(
                  [](TraversalSession& s) { return stateOf(s).prediction ? stateOf(s).prediction->retries : -1; }),
              0)
        << "present and untouched while the path is selected";

    // The prediction's age kept growing during the pause, so the loop ends it soon after the path
    // is gone instead of granting it a new lifetime.
    hunting.onStrand([](TraversalSession& session) { stateOf(session).paths.selected.reset(); });
    hunting.passes(3);
    EXPECT_FALSE(hunting.onStrand([](TraversalSession& s) { return stateOf(s).prediction.has_value(); }))
        << "past its lifetime now";
    EXPECT_EQ(hunting.primaryProbes().size(), sweeping.size()) << "the sweep was cleared, the next round is later";
}

TEST(TraversalSessionHunt, ProbesPredictedPortsOnlyForDistinctPeerSamples) {
    struct Case {
        const char* name;
        std::vector<TraversalEndpoint> remote;
        bool authenticated;
        bool probes;
    };
    const Case cases[] = {
        {"two equal samples", {huntPeerA, huntPeerA}, true, false},
        {"two distinct samples", {huntPeerA, huntPeerB}, true, true},
        {"two distinct samples, no packet keys yet", {huntPeerA, huntPeerB}, false, false},
    };
    // A new session for each case, since counters and pending probes would otherwise carry over.
    for (const auto& c : cases) {
        HuntingSession hunting;
        auto predicted = hunting.onStrand([&](TraversalSession& session) {
            auto& state = stateOf(session);
            state.remoteNAT.samples = c.remote;
            // Without authentication there are no keys to seal a probe with, so nothing can be
            // sent even though the ports are still worked out and counted.
            if (!c.authenticated) state.authentication.reset();
            return state.remoteNAT.predictedPorts();
        });
        hunting.start();
        hunting.throughGrace();
        hunting.passes(1);
        // Comparing the first and last sample is enough, as each case has exactly two.
        const bool distinct = c.remote.front() != c.remote.back();
        EXPECT_EQ(hunting.primaryProbes(), c.probes ? predicted : std::vector<TraversalEndpoint>{}) << c.name;
        // The counter is an optional, and with equal samples it must stay unset rather than become
        // 0.
        EXPECT_EQ(hunting.onStrand([](TraversalSession& s) { return stateOf(s).metrics.predictedChecks; }),
                  distinct ? std::optional<std::int64_t>(predicted.size()) : std::nullopt)
            << c.name << ": counted whether sent or not";
        // Only probes that were really sent may be pending; the case without keys counts its ports
        // but leaves this empty.
        EXPECT_EQ(hunting.onStrand([](TraversalSession& s) { return stateOf(s).huntPending.size(); }),
                  c.probes ? predicted.size() : 0u)
            << c.name;
    }
}

TEST(TraversalSessionHunt, SendsNothingWhileAThousandFreshProbesArePending) {
    HuntingSession hunting;
    hunting.onStrand([](TraversalSession& session) {
        stateOf(session).localNAT.samples = {huntOwnA};
        stateOf(session).remoteNAT.samples = {huntPeerA, huntPeerB};
    });
    hunting.start();
    hunting.throughGrace();
    hunting.passes(1);
    const auto before = hunting.primaryProbes().size();
    // Replaces whatever the first pass left with 1024 entries stamped now, so that they all run
    // out on the same pass.
    hunting.onStrand([](TraversalSession& session) {
        stateOf(session).huntPending.clear();
        for (int entry = 0; entry < 1024; ++entry)
            stateOf(session).huntPending.emplace(makeTransactionID(),
                                                 std::pair(TraversalPath{huntPeerA, 0}, session.now()));
    });
    const int lifetime = HuntingSession::passesIn(TraversalTimings::huntProbeLifetime);
    hunting.passes(lifetime - 1);
    EXPECT_EQ(hunting.primaryProbes().size(), before);
    EXPECT_EQ(hunting.onStrand([](TraversalSession& s) { return stateOf(s).huntPending.size(); }), 1024u);
    // The first pass counted 16 ports before the entries were planted, and the lifetime - 1 passes
    // since then 16 each, which makes 16 * lifetime in all.
    EXPECT_EQ(hunting.onStrand([](TraversalSession& s) { return stateOf(s).metrics.randomChecks; }), 16 * lifetime)
        << "sweep ports are counted even when their probe is not sent";
    hunting.passes(1);
    EXPECT_EQ(hunting.primaryProbes().size(), before + 16) << "a probe lifetime later the old entries are forgotten";
}

// The 120 sockets opened by hand take indexes 1 to 120. The pass then opens 121 and 122, is
// refused 123 and stops, which leaves 124 as the next index.
TEST(TraversalSessionHunt, TopsAuxiliarySocketsUpUntilThePoolRefuses) {
    HuntingSession hunting;
    auto budget = std::make_shared<TraversalAuxiliarySockets::Budget>();
    auto pool = hunting.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        // Gives the session a pool on a budget the test holds, so that the test can use up the
        // tickets. The 120 sockets must be opened before that, or they would be refused
        // themselves.
        state.auxiliary = std::make_shared<TraversalAuxiliarySockets>(session.executor(), budget);
        for (int socket = 0; socket < 120; ++socket) session.openAuxiliarySocket(state.nextSocket++);
        state.localNAT.samples = {huntOwnA, huntOwnB};
        stateOf(session).remoteNAT.samples = {huntPeerA};
        return stateOf(session).auxiliary;
    });
    // Room in the budget for two more sockets only.
    while (budget->ticketCount() < TraversalAuxiliarySockets::Budget::largestTicketCount - 2)
        budget->take(UUID::random());
    hunting.start();
    hunting.throughGrace();
    hunting.passes(1);
    auto [indexes, nextSocket] = hunting.onStrand([](TraversalSession& session) {
        std::vector<std::int64_t> open;
        for (const auto& [index, io] : stateOf(session).auxiliaryIO) open.push_back(index);
        return std::pair(open, stateOf(session).nextSocket);
    });
    const auto newest = hunting.auxiliarySockets().back();
    // The session's lifetime closes only the pool it was built with.
    pool->close();
    ASSERT_EQ(indexes.size(), 122u);
    EXPECT_EQ(indexes.front(), 1);
    EXPECT_EQ(indexes.back(), 122);
    EXPECT_EQ(nextSocket, 124) << "the refused index is used up, and no fourth is asked for";
    // The refused index adds no socket here, so the pool turned it down before the factory was
    // called.
    EXPECT_EQ(hunting.auxiliarySockets().size(), 122u);
    EXPECT_EQ(hunting.huntProbes(newest), (std::vector{huntPeerA})) << "new sockets probe the peer in the same pass";
}

// Ending a prediction closes all auxiliary sockets, not only its own. Their statistics must be
// added to the retired totals and the probes sent over them forgotten, while those on the primary
// socket stay.
TEST(TraversalSessionHunt, EndingAPredictionRetiresTheAuxiliarySocketsAndWhatRanOverThem) {
    HuntingSession hunting;
    hunting.start();
    hunting.throughGrace();
    hunting.passes(1);
    std::vector<std::shared_ptr<FakeDatagramSocket>> fakes;
    for (std::uint16_t port : {50001, 50002}) {
        auto fake = fakes.emplace_back(std::make_shared<FakeDatagramSocket>(port));
        fake->with([](FakeDatagramSocket::State& state) {
            // Six different values, so that a mix-up between fields would show. Both sockets carry
            // the same ones, and each total must be double: 2, 4, 6, 8, 10 and 12.
            state.statistics = {.sendFailures = 1, .sendWouldBlock = 2, .sendNetworkUnavailable = 3,
                                .routeProofDrops = 4, .receiveQueueDrops = 5, .nat64Packets = 6};
        });
    }
    const TraversalPath primaryPath{huntPeerA, 0};
    const TraversalPath auxiliaryPath{huntPeerA, 2};
    hunting.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        for (std::int64_t index : {1, 2}) {
            // Opens the fakes through the real pool, so that closing goes through it as well. The
            // receiving coroutine returns at once because nothing is to arrive, and index 1 takes
            // the first fake.
            auto io = state.auxiliary->open(
                index, [](TraversalDatagramIO) -> runtime::asio::awaitable<void> { co_return; },
                [&] { return fakes[index - 1]->io(); });
            state.auxiliaryIO.emplace(index, *io);
        }
        // Indexes 1 and 2 were given out by hand, so the counter has to move past them or a later
        // socket would reuse one.
        state.nextSocket = 3;
        state.prediction = huntPrediction(session, 1);
        state.prediction->endpoint = TraversalEndpoint{"203.0.113.5", 50010};
        for (const auto& path : {primaryPath, auxiliaryPath}) {
            // Each table gets one probe on the primary socket and one on socket 2, so exactly one
            // entry must be left in each.
            state.paths.pending.emplace(makeTransactionID(), TraversalPaths::Probe{path, session.now()});
            state.huntPending.emplace(makeTransactionID(), std::pair(path, session.now()));
        }
    });
    hunting.passes(HuntingSession::passesIn(TraversalTimings::predictionLifetime) - 1);
    EXPECT_TRUE(hunting.onStrand([](TraversalSession& s) { return stateOf(s).prediction.has_value(); }));
    hunting.passes(1);
    hunting.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        EXPECT_FALSE(state.prediction);
        EXPECT_TRUE(state.auxiliaryIO.empty());
        EXPECT_EQ(state.retiredDatagrams.sendFailures, 2);
        EXPECT_EQ(state.retiredDatagrams.sendWouldBlock, 4);
        EXPECT_EQ(state.retiredDatagrams.sendNetworkUnavailable, 6);
        EXPECT_EQ(state.retiredDatagrams.routeProofDrops, 8);
        EXPECT_EQ(state.retiredDatagrams.receiveQueueDrops, 10);
        EXPECT_EQ(state.retiredDatagrams.nat64Packets, 12);
        ASSERT_EQ(state.paths.pending.size(), 1u);
        EXPECT_EQ(state.paths.pending.begin()->second.path, primaryPath);
        ASSERT_EQ(state.huntPending.size(), 1u);
        EXPECT_EQ(state.huntPending.begin()->second.first, primaryPath);
    });
    for (const auto& fake : fakes) EXPECT_EQ(fake->state().closes, 1);
}

// Both roles get the same server and samples, which leaves the role as the only difference. The
// host opens one socket for its prediction and moves the next index from 1 to 2; the controller
// leaves it at 1.
TEST(TraversalSessionHunt, OnlyTheHostStartsPredictions) {
    for (auto role : {RelayRole::host, RelayRole::controller}) {
        HuntingSession hunting(role);
        hunting.onStrand([](TraversalSession& session) {
            auto& state = stateOf(session);
            state.stunServers = {huntSTUNServer};
            state.localNAT.samples = {huntOwnA, huntOwnB};
            state.remoteNAT.samples = {huntPeerA, huntPeerB};
        });
        hunting.start();
        hunting.throughGrace();
        hunting.passes(1);
        auto [predicting, nextSocket] = hunting.onStrand([](TraversalSession& session) {
            return std::pair(stateOf(session).prediction.has_value(), stateOf(session).nextSocket);
        });
        const bool host = role == RelayRole::host;
        EXPECT_EQ(predicting, host) << caseName(role);
        EXPECT_EQ(nextSocket, host ? 2 : 1) << caseName(role);
    }
}

// The samples A, A, B, C lead to probes of A and B only: the repeat is dropped and the third
// distinct endpoint is not reached. Socket 2 carries the prediction and must stay silent while 1
// and 3 probe.
TEST(TraversalSessionHunt, ProbesFromAuxiliarySocketsOnceASecondButNotFromThePredictionSocket) {
    HuntingSession hunting;
    hunting.onStrand([](TraversalSession& session) {
        auto& state = stateOf(session);
        for (int socket = 0; socket < 3; ++socket) session.openAuxiliarySocket(state.nextSocket++);
        state.remoteNAT.samples = {huntPeerA, huntPeerA, huntPeerB, huntPeerC};
        state.prediction = huntPrediction(session, 2);
        state.prediction->endpoint = TraversalEndpoint{"203.0.113.5", 50010};
    });
    hunting.start();
    hunting.throughGrace();
    const std::vector<TraversalEndpoint> once{huntPeerA, huntPeerB};
    const std::vector<TraversalEndpoint> twice{huntPeerA, huntPeerB, huntPeerA, huntPeerB};
    const std::vector<TraversalEndpoint> none;
    // These passes are added to those already run, unlike running totals: 1, then interval - 1,
    // then 1 more reaches the second probing exactly one interval after the first. The expected
    // list is held by reference, so it must be a named vector that outlives the loop.
    struct Step {
        int passes;
        const std::vector<TraversalEndpoint>& probed;
    };
    const int probing = HuntingSession::passesIn(TraversalTimings::auxiliaryProbingInterval);
    for (const auto& step : {Step{1, once}, Step{probing - 1, once}, Step{1, twice}}) {
        hunting.passes(step.passes);
        auto sockets = hunting.auxiliarySockets();
        ASSERT_EQ(sockets.size(), 3u);
        EXPECT_EQ(hunting.huntProbes(sockets[0]), step.probed);
        EXPECT_EQ(hunting.huntProbes(sockets[1]), none) << "the prediction's own socket";
        EXPECT_EQ(hunting.huntProbes(sockets[2]), step.probed);
    }
    EXPECT_TRUE(hunting.built.primary.sent().empty());
}

TEST(TraversalSessionHunt, EndsWhenDirectTrafficIsOffOrItIsCancelled) {
    HuntingSession off;
    off.start();
    off.onStrand([](TraversalSession& session) { stateOf(session).directAvailable = false; });
    // Only wakes the sleeper, since the loop ends on this pass and waiting for another sleep would
    // never return.
    off.built.wakeSleeper();
    runtime::testing::waitUntil([&] { return off.loop().isFinished(); }, "the loop ends");
    EXPECT_FALSE(off.loop().isCancelled());

    HuntingSession cancelled;
    cancelled.start();
    // The clock is not moved, so cancelling has to break the sleep itself for the loop to finish.
    cancelled.loop().cancel();
    runtime::testing::waitUntil([&] { return cancelled.loop().isFinished(); }, "the cancelled loop ends");
}

}  // namespace
}  // namespace vantely::testing
