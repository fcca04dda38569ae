/*
 * Drives a TraversalSession by hand through STUN answers and candidate publication and inspects
 * its state afterwards. pendingBinding() enters a request as if it had been sent,
 * handleBindingResponse() is fed a made-up answer, and publishedUpdate() opens the resulting
 * packet with the peer's keys. The session is touched inside onStrand(), where its state may be
 * read and changed directly. Expiry is tested by advancing a virtual clock, so no test sleeps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdateAcceptance.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionDiscoveryTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

// The server that pendingBinding() records as asked, and the mapping a good answer reports. Both
// addresses come from ranges reserved for documentation.
const TraversalEndpoint askedServer{"198.51.100.20", 3478};
const TraversalEndpoint publicMapping{"203.0.113.7", 40001};

/// Records a pending round binding of the current round, sent now, and returns its transaction.
Bytes pendingBinding(TraversalSession& session, std::int64_t order = 0, std::int64_t socket = 0,
                     std::optional<UUID> prediction = std::nullopt) {
    Bytes transactionID = makeTransactionID();
    // Writes the entry straight into the state, so no socket or server is involved. The
    // transaction ID is the key by which an answer finds its request. The round is copied now, so
    // a later change of bindingRound turns this into a request of the previous round.
    stateOf(session).bindings[transactionID] =
        TraversalSession::Binding{askedServer, session.now(), order, stateOf(session).bindingRound, socket, prediction};
    return transactionID;
}

/// The update the peer reads from the session's pending candidate update.
TraversalCandidateUpdate publishedUpdate(const HandBuiltSession& built, const TraversalSession& session) {
    // Opening the packet with the peer's keys also checks that it was sealed for the peer. value()
    // throws if no update is pending, which ends the test instead of letting it pass.
    auto opened =
        built.peerKeys.open(stateOf(session).candidateUpdate.value(), TraversalSession::maximumControlPacketLength);
    EXPECT_TRUE(opened.has_value());
    EXPECT_EQ(opened->type, TraversalSession::PacketType::candidateUpdate);
    // Made anew for each call, so an update is judged without regard to those read earlier.
    TraversalCandidateUpdateAcceptance peer;
    return peer.accept(opened->payload, /*allowLoopback=*/false).value();
}

// Each case spoils one aspect of an otherwise matching answer and expects no trace of it: no
// count, candidate, sample or published update. The request stays pending, except in the case
// where its lifetime is over and it is removed.
TEST(TraversalSessionBindings, AnswersThatDoNotMatchTheirRequestChangeNothing) {
    struct Case {
        const char* name;
        TraversalEndpoint source = askedServer;
        std::int64_t socket = 0;
        std::optional<TraversalEndpoint> mapping = publicMapping;
        /// How long before the answer the request was made.
        TraversalSession::Duration age = 0s;
        bool unknownTransaction = false;
        /// Whether the request is still pending afterwards.
        bool stillPending = true;
    } cases[] = {
        {.name = "the right server, another socket", .socket = 3},
        {.name = "another server address", .source = {"198.51.100.21", 3478}},
        {.name = "another server port", .source = {"198.51.100.20", 3479}},
        {.name = "no mapped address", .mapping = std::nullopt},
        {.name = "a mapping with port 0", .mapping = TraversalEndpoint{"203.0.113.7", 0}},
        {.name = "a multicast mapping", .mapping = TraversalEndpoint{"224.0.0.9", 40001}},
        {.name = "a link-local mapping", .mapping = TraversalEndpoint{"169.254.1.1", 40001}},
        {.name = "an unknown transaction", .unknownTransaction = true},
        {.name = "when the request's lifetime is over",
         .age = TraversalTimings::bindingLifetime,
         .stillPending = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandBuiltSession built({.configure = [](TraversalConfiguration& configuration) {
            configuration.allowLoopback = false;
        }});
        built.onStrand([&](TraversalSession& session) {
            auto& state = stateOf(session);
            Bytes transactionID = pendingBinding(session);
            // An age of exactly bindingLifetime already counts as over.
            // AnAnswerThatFailsLeavesTheRequestForTheRealOne covers the other side of the limit, 1
            // ms earlier. The other cases advance by zero.
            built.virtualClock.advance(c.age);
            // For the unknown transaction a second ID is answered while the recorded request stays
            // as it was, so the check below looks at a request that received no answer.
            Bytes answered = c.unknownTransaction ? makeTransactionID() : transactionID;
            session.handleBindingResponse({stunSuccess(answered, c.mapping), c.source}, c.socket);
            EXPECT_EQ(state.bindings.contains(transactionID), c.stillPending);
            EXPECT_EQ(state.metrics.bindingResponses, 0);
            EXPECT_TRUE(state.reflexive.empty());
            EXPECT_TRUE(state.localNAT.samples.empty());
            EXPECT_FALSE(state.candidateUpdate.has_value());
        });
    }
}

// An accepted answer uses up its request, is counted, becomes a reflexive candidate and is
// published at once as sequence 1. NAT samples are chosen more narrowly: an IPv6 mapping or one
// requested in an earlier round still reaches the peer as a candidate but stays out of the
// samples.
TEST(TraversalSessionBindings, AnAcceptedAnswerIsAReflexiveCandidateAndOnlyThisRoundsIPv4MappingsAreSamples) {
    struct Case {
        const char* name;
        TraversalEndpoint mapping;
        bool previousRound = false;
        bool sample = true;
    } cases[] = {
        {"an IPv4 mapping of this round", publicMapping},
        {"an IPv6 mapping", {"2001:db8::7", 40001}, false, false},
        {"a mapping of the previous round", publicMapping, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandBuiltSession built({});
        built.onStrand([&](TraversalSession& session) {
            auto& state = stateOf(session);
            Bytes transactionID = pendingBinding(session);
            // Changing the round after the request was recorded leaves the request with the old
            // round.
            if (c.previousRound) state.bindingRound = UUID::random();
            session.handleBindingResponse({stunSuccess(transactionID, c.mapping), askedServer}, 0);
            EXPECT_FALSE(state.bindings.contains(transactionID));
            EXPECT_EQ(state.metrics.bindingResponses, 1);
            EXPECT_TRUE(state.reflexive.contains(c.mapping));
            EXPECT_EQ(state.localNAT.samples, c.sample ? std::vector{c.mapping} : std::vector<TraversalEndpoint>{});
            EXPECT_EQ(state.publishSequence, 1u);
            auto update = publishedUpdate(built, session);
            EXPECT_EQ(update.candidates, std::vector{c.mapping});
            // The peer must read the same NAT profile that the session holds, also when it has no
            // samples.
            EXPECT_EQ(update.nat, state.localNAT);
        });
    }
}

// Requests 0, 1 and 2 are answered in the order 2, 0, 1. The samples must still read 40000, 40002,
// 40004 and not 40004, 40000, 40002, because the steady step of 2 between the ports shows only in
// the order of the requests.
TEST(TraversalSessionBindings, SamplesFollowTheOrderOfTheRequestsNotOfTheAnswers) {
    HandBuiltSession built({});
    built.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        std::vector<TraversalEndpoint> mappings{{"203.0.113.10", 40000}, {"203.0.113.10", 40002},
                                                {"203.0.113.10", 40004}};
        std::vector<Bytes> transactions;
        for (std::int64_t order = 0; order < 3; ++order) transactions.push_back(pendingBinding(session, order));
        for (std::size_t order : {2u, 0u, 1u})
            session.handleBindingResponse({stunSuccess(transactions[order], mappings[order]), askedServer}, 0);
        EXPECT_EQ(state.localNAT.samples, mappings);
        EXPECT_EQ(state.localNATObserved, session.now());
        EXPECT_EQ(state.metrics.bindingResponses, 3);
    });
}

// The first answer removes the request, so a repeat with the same transaction ID finds no entry.
// The second mapping differs on purpose: had it been accepted, reflexive would hold two entries
// and the sequence would be 2.
TEST(TraversalSessionBindings, ASecondAnswerToOneRequestFindsNothing) {
    HandBuiltSession built({});
    built.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        Bytes transactionID = pendingBinding(session);
        session.handleBindingResponse({stunSuccess(transactionID, publicMapping), askedServer}, 0);
        session.handleBindingResponse({stunSuccess(transactionID, TraversalEndpoint{"203.0.113.8", 1234}), askedServer},
                                      0);
        EXPECT_EQ(state.metrics.bindingResponses, 1);
        EXPECT_EQ(state.publishSequence, 1u);
        EXPECT_EQ(state.reflexive.size(), 1u);
    });
}

// An answer without a mapping and one from the wrong address come first. If either used up the
// request, a stray datagram could keep the real answer from being accepted.
TEST(TraversalSessionBindings, AnAnswerThatFailsLeavesTheRequestForTheRealOne) {
    HandBuiltSession built({});
    built.onStrand([&](TraversalSession& session) {
        Bytes transactionID = pendingBinding(session);
        session.handleBindingResponse({stunSuccess(transactionID, std::nullopt), askedServer}, 0);
        session.handleBindingResponse({stunSuccess(transactionID, publicMapping), {"198.51.100.99", 3478}}, 0);
        // Just below the limit, so the request is still valid when the right answer arrives.
        built.virtualClock.advance(TraversalTimings::bindingLifetime - 1ms);
        session.handleBindingResponse({stunSuccess(transactionID, publicMapping), askedServer}, 0);
        EXPECT_EQ(stateOf(session).metrics.bindingResponses, 1);
        EXPECT_TRUE(stateOf(session).reflexive.contains(publicMapping));
    });
}

// A binding with a prediction ID is used up and counted like any other, but its mapping enters
// neither the candidates nor the samples, and nothing is published. The random ID belongs to no
// prediction set up here, so the answer also has to be handled without one.
TEST(TraversalSessionBindings, APredictionAnswerGoesToThePredictionNotToTheCandidates) {
    HandBuiltSession built({});
    built.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        Bytes transactionID = pendingBinding(session, 0, 0, UUID::random());
        session.handleBindingResponse({stunSuccess(transactionID, publicMapping), askedServer}, 0);
        EXPECT_FALSE(state.bindings.contains(transactionID));
        EXPECT_EQ(state.metrics.bindingResponses, 1);
        EXPECT_TRUE(state.reflexive.empty());
        EXPECT_TRUE(state.localNAT.samples.empty());
        EXPECT_FALSE(state.candidateUpdate.has_value());
    });
}

TEST(TraversalSessionBindings, ALoopbackMappingIsACandidateButNeverASample) {
    // A STUN server on this machine: the peer would refuse a profile naming loopback.
    HandBuiltSession built({});
    built.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        Bytes transactionID = pendingBinding(session);
        const TraversalEndpoint loopback{"127.0.0.1", 40001};
        session.handleBindingResponse({stunSuccess(transactionID, loopback), askedServer}, 0);
        EXPECT_TRUE(state.reflexive.contains(loopback));
        EXPECT_TRUE(state.localNAT.samples.empty());
        // A profile without samples still counts as valid, so leaving the loopback address out
        // does not spoil it.
        EXPECT_TRUE(state.localNAT.isValid());
    });
}

// Offers more than fits: ten mapped endpoints, nine reflexive ones of which one repeats a mapped
// endpoint, and five local ones. The sixteen places go to the ten mapped and the first six
// reflexive endpoints.
TEST(TraversalSessionPublication, MappedEndpointsLeadThenReflexiveOnesAndTheListStopsAtSixteen) {
    HandBuiltSession built({});
    built.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        // Filled from .19 down to .10 while the expected list ascends, so the order must come from
        // publishing and not from insertion. The last bytes all have two digits, which makes text
        // order and numeric order agree.
        for (int i = 9; i >= 0; --i) state.mapped.push_back({"198.51.100." + std::to_string(10 + i), 5000});
        for (int i = 7; i >= 0; --i) state.reflexive[{"203.0.113." + std::to_string(10 + i), 6000}] = session.now();
        // Also mapped: listed once, among the mapped.
        state.reflexive[{"198.51.100.15", 5000}] = session.now();
        // These come last in rank, so with sixteen places already taken none of them may appear.
        for (int i = 0; i < 5; ++i) state.localCandidates.push_back({"192.168.1." + std::to_string(10 + i), 7000});
        session.publishCandidates();

        std::vector<TraversalEndpoint> expected;
        for (int i = 0; i < 10; ++i) expected.push_back({"198.51.100." + std::to_string(10 + i), 5000});
        // Of the eight reflexive endpoints that are not also mapped, .10 to .15 fit and .16 and
        // .17 are cut off.
        for (int i = 0; i < 6; ++i) expected.push_back({"203.0.113." + std::to_string(10 + i), 6000});
        EXPECT_EQ(publishedUpdate(built, session).candidates, expected);
    });
}

// Nothing takes the pending update away between the passes, so each publish has to overwrite the
// one before. Opening it after each pass gives sequences 1, 2, 3 with ports 7001, 7002, 7003.
TEST(TraversalSessionPublication, EachUpdateTakesTheNextSequenceAndReplacesTheUnsentOne) {
    HandBuiltSession built({});
    built.onStrand([&](TraversalSession& session) {
        for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
            stateOf(session).localCandidates = {{"192.168.1.10", static_cast<std::uint16_t>(7000 + sequence)}};
            session.publishCandidates();
            auto update = publishedUpdate(built, session);
            EXPECT_EQ(update.sequence, sequence);
            EXPECT_EQ(update.candidates, stateOf(session).localCandidates);
            // The profile is part of the update even without samples. ASSERT stops here if it is
            // missing, as the next line dereferences it.
            ASSERT_TRUE(update.nat.has_value());
            EXPECT_TRUE(update.nat->samples.empty());
        }
    });
}

// Takes away one precondition at a time and leaves the others in place, so each is shown to block
// publishing by itself. The sequence must stay at 0: a publish that does not happen uses up no
// number.
TEST(TraversalSessionPublication, NothingIsPublishedWithoutKeysRelayOrDirectTraversal) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each one breaks
        // a single condition in the session's state.
        void (*unset)(TraversalSession&);
    } cases[] = {
        {"before authentication", [](TraversalSession& s) { stateOf(s).authentication.reset(); }},
        {"while the relay is unavailable", [](TraversalSession& s) { stateOf(s).relayAvailable = false; }},
        {"while direct traversal is unavailable", [](TraversalSession& s) { stateOf(s).directAvailable = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandBuiltSession built({});
        built.onStrand([&](TraversalSession& session) {
            auto& state = stateOf(session);
            c.unset(session);
            state.localCandidates = {{"192.168.1.10", 7000}};
            session.publishCandidates();
            EXPECT_EQ(state.publishSequence, 0u);
            EXPECT_FALSE(state.candidateUpdate.has_value());
        });
    }
}

// Publishes twice, 1 µs before and exactly at the end of the reflexive lifetime, to show that old
// entries go before the update is built and not after it.
TEST(TraversalSessionPublication, StaleReflexiveCandidatesSamplesAndRequestsAreDroppedFirst) {
    HandBuiltSession built({});
    built.onStrand([&](TraversalSession& session) {
        auto& state = stateOf(session);
        const TraversalEndpoint fresh{"203.0.113.20", 6000};
        const std::vector<TraversalEndpoint> samples{{"203.0.113.10", 6000}, {"203.0.113.10", 6002}};
        state.reflexive[samples[0]] = session.now();
        state.localNAT.samples = samples;
        state.localNATObserved = session.now();
        // Recorded at the start and therefore past its own lifetime by the first publish. It is
        // gone then, although the candidate and the samples of the same age still remain.
        Bytes old = pendingBinding(session);
        // One step of the clock tests both expiries, which works only while the two lifetimes are
        // equal. If one of them changes, the build stops here.
        static_assert(TraversalTimings::reflexiveLifetime == TraversalTimings::natSampleLifetime);
        built.virtualClock.advance(TraversalTimings::reflexiveLifetime - 1us);
        // Added late, so it is only 1 µs old when the older candidate reaches its limit, and it is
        // the one left in the second update.
        state.reflexive[fresh] = session.now();
        session.publishCandidates();
        EXPECT_EQ(publishedUpdate(built, session).nat->samples, samples);
        EXPECT_EQ(state.reflexive.size(), 2u);
        EXPECT_FALSE(state.bindings.contains(old));

        // The older entries are now exactly reflexiveLifetime old, which already counts as
        // expired: samples[0] leaves the candidates and both NAT samples are dropped.
        built.virtualClock.advance(1us);
        session.publishCandidates();
        auto update = publishedUpdate(built, session);
        EXPECT_EQ(update.candidates, std::vector{fresh});
        EXPECT_TRUE(update.nat->samples.empty());
    });
}

}  // namespace
}  // namespace vantely::testing
