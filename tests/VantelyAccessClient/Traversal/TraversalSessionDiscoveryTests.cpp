/*
 * Runs the session's discovery and mapping-lease loops alone on a hand-built session and checks
 * the state, counters and datagrams they leave behind. A discovery test spawns the loop, raises a
 * signal, and then steps through the round by waiting for the loop to sleep on the virtual clock
 * and waking it again. Mapping tests feed a lease through a fake provider, whose stream the loop
 * reads. Session state belongs to the strand, so it is set and read through closures that run
 * there. Where no sleep marks the end of a step, the tests wait for a counter to change or the
 * loop to finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionDiscoveryTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;

std::vector<TraversalEndpoint> stunServers(int count) {
    std::vector<TraversalEndpoint> servers;
    for (int i = 0; i < count; ++i) servers.push_back({"198.51.100." + std::to_string(10 + i), 3478});
    return servers;
}

/// A session that may send datagrams and whose STUN servers are `servers`.
HandBuiltSession::Options suppliedServers(std::vector<TraversalEndpoint> servers, bool permitsDatagrams = true) {
    // The list is copied into the configuring closure and again into the resolver, so neither
    // refers to this function's parameter after it returns.
    return {.permitsDatagrams = permitsDatagrams, .configure = [servers](TraversalConfiguration& configuration) {
                configuration.resolveSTUN = [servers]() -> runtime::asio::awaitable<std::vector<TraversalEndpoint>> {
                    co_return servers;
                };
            }};
}

// Keeps send order and repeats, so that a comparison also shows in which order the servers were
// asked and how often.
std::vector<TraversalEndpoint> destinations(const std::vector<MemoryDatagramSocket::Sent>& sent) {
    std::vector<TraversalEndpoint> out;
    for (const auto& datagram : sent) out.push_back(datagram.destination);
    return out;
}

// Copies one member of the state while on the strand and hands the copy out, so the test thread
// can compare it while the loop goes on changing the original.
template <class Value>
Value fieldOf(HandBuiltSession& built, Value TraversalSession::State::*field) {
    return built.onStrand([field](TraversalSession& session) { return stateOf(session).*field; });
}

/// Signals discovery, as the ticker or a network change would.
void wakeDiscovery(HandBuiltSession& built) {
    built.onStrand([](TraversalSession& s) { stateOf(s).discoverySignals.signal(); });
}

// Reads the session's own count, which also rises for requests that the datagram permission holds
// back; compare it with the socket's record to tell the two apart.
std::int64_t bindingRequests(HandBuiltSession& built) {
    return built.onStrand([](TraversalSession& session) { return stateOf(session).metrics.bindingRequests; });
}

// Ten servers are supplied, and those at positions 0 to 7 must be asked, in the order supplied.
// The loop first sleeps after a whole transmission, so waiting for that sleep means all eight
// requests are recorded before anything is read.
TEST(TraversalSessionDiscovery, ARoundAsksOnlyTheFirstEightSuppliedServers) {
    auto ten = stunServers(10);
    HandBuiltSession built(suppliedServers(ten));
    built.spawnOnStrand([](TraversalSession& session) { return session.runDiscovery(); });
    wakeDiscovery(built);
    built.nextSleep();

    const std::vector<TraversalEndpoint> firstEight(ten.begin(), ten.begin() + 8);
    auto sent = built.primary.sent();
    EXPECT_EQ(destinations(sent), firstEight);
    built.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        EXPECT_EQ(state.stunServers, firstEight);
        EXPECT_EQ(state.metrics.bindingRequests, 8);
        ASSERT_EQ(state.bindings.size(), 8u);
        for (std::size_t order = 0; order < sent.size(); ++order) {
            SCOPED_TRACE(order);
            // Building a request again from the identifier found in the datagram must give the
            // same bytes. The same identifier is the key of the pending binding, which ties each
            // datagram to its server and its place in the order.
            EXPECT_EQ(sent[order].bytes, STUNBinding::request(stunTransactionID(sent[order].bytes)));
            const auto& binding = state.bindings.at(stunTransactionID(sent[order].bytes));
            EXPECT_EQ(binding.server, firstEight[order]);
            EXPECT_EQ(binding.order, static_cast<std::int64_t>(order));
            EXPECT_EQ(binding.round, state.bindingRound);
            EXPECT_EQ(binding.socket, 0);
            EXPECT_FALSE(binding.prediction.has_value());
        }
    });
}

// Two servers are asked at first and one answers, so only the other is asked twice more: 2 + 1 + 1
// = 4 requests.
TEST(TraversalSessionDiscovery, AnAnsweredServerIsAskedOnceAndASilentOneThreeTimes) {
    auto servers = stunServers(2);
    HandBuiltSession built(suppliedServers(servers));
    built.spawnOnStrand([](TraversalSession& session) { return session.runDiscovery(); });
    wakeDiscovery(built);
    const auto& waits = TraversalTimings::bindingTransmissionWaits;
    EXPECT_EQ(built.nextSleep(), waits[0]);
    auto first = built.primary.sent();
    ASSERT_EQ(first.size(), 2u);
    // The answer goes straight to the handler while the loop sleeps out its first wait, so it is
    // settled before the loop decides whom to ask again. It names the asked server as its source
    // and 0, the primary socket, as the place it arrived.
    built.onStrand([&](TraversalSession& session) {
        Bytes answered = stunTransactionID(first[0].bytes);
        session.handleBindingResponse({stunSuccess(answered, TraversalEndpoint{"203.0.113.7", 40001}), servers[0]},
                                      0);
    });

    // The silent server's request goes again, under its own transaction,
    // after each of the first two waits; the round ends after the third.
    for (const auto wait : waits) EXPECT_EQ(built.wakeSleeper(), wait);
    // Waking the last sleeper only releases the loop. The candidate count shows that the round has
    // really closed, which the check for no remaining sleepers depends on.
    waitUntil([&] { return fieldOf(built, &TraversalSession::State::metrics).reflexiveCandidates == 1; },
              "the round ends");
    auto sent = built.primary.sent();
    EXPECT_EQ(destinations(sent), (std::vector{servers[0], servers[1], servers[1], servers[1]}));
    // Equal bytes mean an equal transaction identifier, so a late answer to an earlier copy still
    // finds its binding.
    for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i].bytes, first[1].bytes);
    EXPECT_EQ(bindingRequests(built), 4);
    EXPECT_EQ(built.virtualClock.sleeperCount(), 0u);
}

// Three servers and three transmissions make 9 requests a round: the count reads 3, 6, 9 in the
// first round and 12, 15, 18 in the second. The socket stays empty throughout, because no datagram
// may be sent.
TEST(TraversalSessionDiscovery, RefusedRequestsStillCountThreeTimesPerServerAndRound) {
    HandBuiltSession built(suppliedServers(stunServers(3), /*permitsDatagrams=*/false));
    built.spawnOnStrand([](TraversalSession& session) { return session.runDiscovery(); });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        wakeDiscovery(built);
        for (int transmission = 1; transmission <= 3; ++transmission) {
            // Returns once the loop is asleep again, so the transmission has been counted and the
            // number cannot move before it is read.
            built.nextSleep();
            EXPECT_EQ(bindingRequests(built), 9 * round + 3 * transmission);
            built.wakeSleeper();
        }
    }
    EXPECT_TRUE(built.primary.sent().empty());
}

TEST(TraversalSessionDiscovery, WithoutSTUNServersEverySignalStillRefreshesPublishesAndRecords) {
    // Each gathering finds one interface more, so every signal shows.
    auto gathered = std::make_shared<std::atomic<int>>(0);
    auto gather = [gathered](std::uint16_t port) {
        std::vector<TraversalEndpoint> local;
        for (int i = ++*gathered; i > 0; --i) local.push_back({"192.168.1." + std::to_string(i), port});
        return local;
    };
    HandBuiltSession built({.permitsDatagrams = true, .configure = [gather](TraversalConfiguration& configuration) {
                                configuration.localCandidateProvider = gather;
                            }});
    built.spawnOnStrand([](TraversalSession& session) { return session.runDiscovery(); });
    for (int signal = 1; signal <= 3; ++signal) {
        SCOPED_TRACE(signal);
        wakeDiscovery(built);
        // Waits for exactly this signal's number. A signal that gathered twice, or not at all,
        // would leave the candidate count out of step with the signals.
        waitUntil([&] { return fieldOf(built, &TraversalSession::State::metrics).localCandidates == signal; },
                  "recorded");
        EXPECT_EQ(fieldOf(built, &TraversalSession::State::publishSequence), static_cast<std::uint64_t>(signal));
        EXPECT_EQ(fieldOf(built, &TraversalSession::State::localCandidates).size(), static_cast<std::size_t>(signal));
    }
    EXPECT_TRUE(built.primary.sent().empty());
    EXPECT_EQ(bindingRequests(built), 0);
    EXPECT_EQ(built.virtualClock.sleeperCount(), 0u);
}

// The signal finds direct traversal off, and the loop must return rather than wait for the next
// one. Turning traversal on again afterwards must not bring it back.
TEST(TraversalSessionDiscovery, ASignalWhileDirectTraversalIsOffEndsTheLoopForGood) {
    HandBuiltSession built(suppliedServers(stunServers(1)));
    built.onStrand([](TraversalSession& session) { stateOf(session).directAvailable = false; });
    auto loop = built.spawnOnStrand([](TraversalSession& session) { return session.runDiscovery(); });
    wakeDiscovery(built);
    waitUntil([&] { return loop.isFinished(); }, "the loop ends");

    // Only done after the loop is known to have finished; set any earlier, the loop could still
    // see traversal available and run a round.
    built.onStrand([](TraversalSession& session) { stateOf(session).directAvailable = true; });
    wakeDiscovery(built);
    EXPECT_EQ(fieldOf(built, &TraversalSession::State::publishSequence), 0u);
    EXPECT_TRUE(built.primary.sent().empty());
}

// The first transmission asks both servers. Traversal is switched off during the sleep that
// follows, so the loop has to look again after waking, and both counts stay at 2.
TEST(TraversalSessionDiscovery, DirectTraversalEndingDuringARoundStopsItsTransmissions) {
    HandBuiltSession built(suppliedServers(stunServers(2)));
    auto loop = built.spawnOnStrand([](TraversalSession& session) { return session.runDiscovery(); });
    wakeDiscovery(built);
    built.nextSleep();
    built.onStrand([](TraversalSession& session) { stateOf(session).directAvailable = false; });
    built.wakeSleeper();
    waitUntil([&] { return loop.isFinished(); }, "the loop ends");
    EXPECT_EQ(built.primary.sent().size(), 2u);
    EXPECT_EQ(bindingRequests(built), 2);
}

// Captures the provider's function by value. It shares its record with the fake, so the test still
// sees opens and closes made through the session's copy.
HandBuiltSession::Options withMapping(const FakeMappingProvider& provider) {
    return {.configure = [mapping = provider.provider()](TraversalConfiguration& configuration) {
        configuration.mapping = mapping;
    }};
}

// Port 0 and the host name are skipped without using up a place. Ports 5001 to 5004 then fill the
// four places, IPv6 included, and 5005 and 5006 are left out.
TEST(TraversalSessionMappingLease, AnUpdateMapsTheFirstFourUsableEndpointsAndPublishesThem) {
    FakeMappingProvider router;
    HandBuiltSession built(withMapping(router));
    built.spawnOnStrand([](TraversalSession& session) { return session.runMappingLease(); });
    waitUntil([&] { return router.opens() == 1; }, "the lease opens");
    router.offer({{"198.51.100.1", 0}, {"router.example", 5000}, {"198.51.100.1", 5001}, {"2001:db8::2", 5002},
                  {"198.51.100.3", 5003}, {"198.51.100.4", 5004}, {"198.51.100.5", 5005}, {"198.51.100.6", 5006}});
    waitUntil([&] { return fieldOf(built, &TraversalSession::State::metrics).mappedCandidates == 4; }, "recorded");

    EXPECT_EQ(router.openedPort(), built.primary.io().port);
    built.onStrand([](TraversalSession& session) {
        auto& state = stateOf(session);
        EXPECT_EQ(state.mapped,
                  (std::vector<TraversalEndpoint>{
                      {"198.51.100.1", 5001}, {"2001:db8::2", 5002}, {"198.51.100.3", 5003}, {"198.51.100.4", 5004}}));
        EXPECT_EQ(state.publishSequence, 1u);
        EXPECT_NE(state.mappingLease, nullptr);
    });
    EXPECT_EQ(router.closes(), 0);
}

TEST(TraversalSessionMappingLease, TheLeaseIsGivenBackWhenTheSessionEnds) {
    FakeMappingProvider router;
    HandBuiltSession built(withMapping(router));
    auto loop = built.spawnOnStrand([](TraversalSession& session) { return session.runMappingLease(); });
    // Offered without waiting for the lease to open: the fake's stream exists from the start and
    // keeps its newest update until the loop reads it.
    router.offer({{"198.51.100.1", 5001}});
    waitUntil([&] { return fieldOf(built, &TraversalSession::State::mapped).size() == 1; }, "mapped");
    built.session->lifetime->close();
    // Checked without waiting, so closing the lifetime must start the lease's close before it
    // returns. That close also finishes the update stream, which lets the loop end.
    EXPECT_EQ(router.closes(), 1);
    waitUntil([&] { return loop.isFinished(); }, "the loop ends");
}

// The provider is still asked once, and the lease it returns must be closed by the loop itself,
// since it never becomes part of the session's state.
TEST(TraversalSessionMappingLease, ALeaseOpenedOnAnEndedSessionIsGivenBackAtOnce) {
    FakeMappingProvider router;
    HandBuiltSession built(withMapping(router));
    built.onStrand([](TraversalSession& session) { stateOf(session).directAvailable = false; });
    auto loop = built.spawnOnStrand([](TraversalSession& session) { return session.runMappingLease(); });
    waitUntil([&] { return loop.isFinished(); }, "the loop ends");
    EXPECT_EQ(router.opens(), 1);
    EXPECT_EQ(router.closes(), 1);
    EXPECT_EQ(fieldOf(built, &TraversalSession::State::mappingLease), nullptr);
}

// The provider throws instead of returning a lease. One open and a finished loop show that the
// failure is not tried again.
TEST(TraversalSessionMappingLease, AFailedOpenEndsTheLoopWithoutMappings) {
    FakeMappingProvider router(/*fails=*/true);
    HandBuiltSession built(withMapping(router));
    auto loop = built.spawnOnStrand([](TraversalSession& session) { return session.runMappingLease(); });
    waitUntil([&] { return loop.isFinished(); }, "the loop ends");
    EXPECT_EQ(router.opens(), 1);
    EXPECT_TRUE(fieldOf(built, &TraversalSession::State::mapped).empty());
    EXPECT_EQ(fieldOf(built, &TraversalSession::State::mappingLease), nullptr);
}

}  // namespace
}  // namespace vantely::testing
