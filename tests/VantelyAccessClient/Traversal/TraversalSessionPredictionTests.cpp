// NAT port prediction on one hand-built session: starting an attempt on an
// auxiliary socket, turning its STUN answer into the sealed message for the
// relay, and judging the peer's message by validity, sequence, profile,
// state and role.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using Phase = TraversalPredictionMessage::Phase;

// An IPv4 literal on purpose: startPrediction passes over host names and IPv6 entries, so this is
// the server it picks from the lists below.
const TraversalEndpoint predictionSTUNServer{"198.20.9.1", 3478};
/// This side's NAT: stride 2; the peer's: stride 4, on 198.20.1.2.
const TraversalNATProfile strideLocalNAT{{{"198.20.0.2", 20000}, {"198.20.0.2", 20002}}};
const TraversalNATProfile strideRemoteNAT{{{"198.20.1.2", 30000}, {"198.20.1.2", 30004}}};
// The two samples lie 11234 ports apart, and the tests use this profile on either side as one that
// yields no stride to predict from.
const TraversalNATProfile randomNAT{{{"198.20.1.2", 30000}, {"198.20.1.2", 41234}}};
// Shares the address of strideRemoteNAT's samples, which an offer needs to be acted on, and lies
// on its stride: 30004 + 2 × 4 = 30012.
const TraversalEndpoint peerPrediction{"198.20.1.2", 30012};

/// A keyed session of one role whose auxiliary sockets are all one
/// in-memory socket, set up as a session that learnt both NATs' strides.
struct PredictionSession {
    // The configuration captures copies of both sockets, while the tests read traffic from the
    // members, so a copy has to share its record with the socket it was copied from.
    explicit PredictionSession(RelayRole role)
        : built({.role = role,
                 .permitsDatagrams = true,
                 .configure = [primary = primary, auxiliary = auxiliary](TraversalConfiguration& configuration) {
                     // Whatever index the session opens, an auxiliary socket gets the same
                     // in-memory one. Its sent() therefore holds the STUN requests and the peer
                     // checks of an attempt together.
                     configuration.makeDatagram = [primary, auxiliary](bool isAuxiliary) {
                         return isAuxiliary ? auxiliary.io() : primary.io();
                     };
                 }}) {
        // Both profiles and the server are in place before a test calls an operation. A case that
        // needs a missing stride or another server list overwrites the field afterwards.
        built.onStrand([](TraversalSession& s) {
            auto& state = stateOf(s);
            state.localNAT = strideLocalNAT;
            state.remoteNAT = strideRemoteNAT;
            state.stunServers = {predictionSTUNServer};
        });
    }

    /// The message the session left for the relay writer, opened with the peer's keys.
    std::optional<TraversalPredictionMessage> queuedMessage() {
        // The message is copied, not taken, so the session still holds it afterwards.
        auto sealed = built.onStrand([](TraversalSession& s) { return stateOf(s).predictionMessage; });
        // An empty result is an expected outcome here: the tests of refused ports rely on it. A
        // message that is queued but cannot be opened fails the test below.
        if (!sealed) return std::nullopt;
        auto packet = built.peerKeys.open(*sealed, TraversalSession::maximumControlPacketLength);
        EXPECT_TRUE(packet);
        if (!packet) return std::nullopt;
        EXPECT_EQ(packet->type, TraversalSession::PacketType::predictionMessage);
        return coding::decodeJSON<TraversalPredictionMessage>(textOf(packet->payload),
                                                               TraversalSession::maximumControlPacketLength);
    }

    /// The connectivity checks the auxiliary sockets sent to `destination`.
    std::size_t checksTo(const TraversalEndpoint& destination) const {
        // A check is told from other datagrams by its destination and by its length, which must be
        // exactly largestDirectDatagram. A STUN request goes to the server and so is not counted.
        std::size_t count = 0;
        for (const auto& datagram : auxiliary.sent())
            if (datagram.destination == destination && datagram.bytes.size() == TraversalSession::largestDirectDatagram)
                ++count;
        return count;
    }

    // Both sockets must stay declared before `built`, because its initializer copies them and
    // members are initialized in declaration order.
    MemoryDatagramSocket primary;
    MemoryDatagramSocket auxiliary;
    HandBuiltSession built;
};

/// An attempt of the host in progress on auxiliary socket 1, its own endpoint known.
void giveHostAnAttempt(TraversalSession& s, const UUID& round) {
    // A failed ASSERT leaves this helper only, not the test that called it, so the attempt would
    // then be missing and the case's later expectations would fail.
    ASSERT_TRUE(s.openAuxiliarySocket(1));
    // Index 1 was opened by hand, so the counter is moved past it as startPrediction would have
    // done.
    stateOf(s).nextSocket = 2;
    auto now = s.now();
    // Mirrors what startPrediction leaves behind, with the endpoint already filled in: 20002 + 4 ×
    // 2 = 20010 on the local stride. The peer stays empty, since that is what the answer under
    // test must supply.
    stateOf(s).prediction = TraversalSession::Prediction{.round = round,
                                                         .socket = 1,
                                                         .started = now,
                                                         .token = Bytes(12, 7),
                                                         .server = predictionSTUNServer,
                                                         .endpoint = TraversalEndpoint{"198.20.0.2", 20010},
                                                         .peer = std::nullopt,
                                                         .checked = now - TraversalTimings::predictionCheckBacklog,
                                                         .retries = 0};
}

// The outcomes fix the order of the checks. An unusable endpoint throws before the sequence is
// stored; a stale sequence is dropped quietly; a newer one is stored even if the message is then
// ignored for its address, a missing stride or a selected path. The phase is held against the role
// last, so a wrong phase throws with the sequence already stored, but not when a path is selected.
TEST(TraversalSessionPrediction, ThePeersMessageIsJudgedInOrder) {
    const UUID hostRound = UUID::random();
    // `none` means that the prediction neither appears nor vanishes and that its peer stays as it
    // was, not that the session is untouched: the sequence may still advance.
    enum class Effect { none, controllerStarts, hostLearnsPeer };
    struct Case {
        std::string what;
        RelayRole role;
        TraversalPredictionMessage message;
        std::function<void(TraversalSession&)> arrange;
        bool throws;
        // The expected remotePredictionSequence once the message was handled. It starts at 0
        // unless `arrange` sets it, so 0 after an offer of sequence 1 shows that the message was
        // refused before being recorded.
        std::uint64_t sequenceAfter;
        Effect effect;
    };
    // Each offer gets a fresh round, which a controller must adopt for its own attempt.
    auto offer = [](std::uint64_t sequence, TraversalEndpoint endpoint = peerPrediction) {
        return TraversalPredictionMessage{sequence, UUID::random(), Phase::offer, std::move(endpoint)};
    };
    // The round is a parameter because a host accepts an answer only for the round of the attempt
    // it has in progress.
    auto answer = [&](std::uint64_t sequence, UUID round) {
        return TraversalPredictionMessage{sequence, round, Phase::answer, peerPrediction};
    };
    auto nothing = [](TraversalSession&) {};
    auto selectPath = [](TraversalSession& s) { stateOf(s).paths.selected = TraversalPath{{"198.20.1.2", 30000}, 0}; };
    // With 7 remembered, sequence 5 is stale and leaves 7 in place, while 8 is newer and gets
    // stored.
    auto afterSeven = [](TraversalSession& s) { stateOf(s).remotePredictionSequence = 7; };
    auto attempt = [&](TraversalSession& s) { giveHostAnAttempt(s, hostRound); };
    const auto controller = RelayRole::controller;
    const auto host = RelayRole::host;
    const std::vector<Case> cases{
        {"a port below 1024", controller, offer(1, {"198.20.1.2", 1023}), nothing, true, 0, Effect::none},
        {"an IPv4 loopback address", controller, offer(1, {"127.0.0.1", 30012}), nothing, true, 0, Effect::none},
        {"the IPv6 loopback address", controller, offer(1, {"::1", 30012}), nothing, true, 0, Effect::none},
        {"a link-local address", controller, offer(1, {"169.254.3.4", 30012}), nothing, true, 0, Effect::none},
        {"a host name", controller, offer(1, {"peer.example", 30012}), nothing, true, 0, Effect::none},
        {"a sound offer", controller, offer(3), nothing, false, 3, Effect::controllerStarts},
        {"a stale sequence", controller, offer(5), afterSeven, false, 7, Effect::none},
        {"sequence 8 from an address no sample shows", controller, offer(8, {"198.20.5.5", 30012}), afterSeven, false,
         8, Effect::none},
        {"direct carriage given up", controller, offer(1),
         [](TraversalSession& s) { stateOf(s).directAvailable = false; }, false, 1, Effect::none},
        {"a path already selected", controller, offer(1), selectPath, false, 1, Effect::none},
        {"no local stride", controller, offer(1), [](TraversalSession& s) { stateOf(s).localNAT = randomNAT; }, false,
         1, Effect::none},
        {"no remote stride", controller, offer(1), [](TraversalSession& s) { stateOf(s).remoteNAT = randomNAT; }, false,
         1, Effect::none},
        {"an answer to a controller", controller, answer(1, hostRound), nothing, true, 1, Effect::none},
        {"an offer to a host", host, offer(1), attempt, true, 1, Effect::none},
        {"an offer to a host with a path selected", host, offer(1), selectPath, false, 1, Effect::none},
        {"an answer to a controller with a path selected", controller, answer(1, hostRound), selectPath, false, 1,
         Effect::none},
        {"the answer to the host's attempt", host, answer(2, hostRound), attempt, false, 2, Effect::hostLearnsPeer},
        {"an answer of another round", host, answer(2, UUID::random()), attempt, false, 2, Effect::none},
        {"an answer before the host knows its own endpoint", host, answer(2, hostRound),
         [&](TraversalSession& s) {
             // The round matches here, so the missing own endpoint is the sole reason why the
             // answer has no effect.
             giveHostAnAttempt(s, hostRound);
             stateOf(s).prediction->endpoint.reset();
         },
         false, 2, Effect::none},
    };
    // A new session for each case keeps sequences, sockets and sent datagrams from carrying over
    // into the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PredictionSession end(c.role);
        end.built.onStrand([&](TraversalSession& s) { c.arrange(s); });
        // Taken after `arrange`, so that the message is compared with the prepared attempt and not
        // with an empty session.
        auto before = end.built.onStrand([](TraversalSession& s) { return stateOf(s).prediction; });
        // The failure is turned into a flag on the strand itself. An exception of another type is
        // not caught here and so cannot pass for a refusal.
        bool threw = end.built.onStrand([&](TraversalSession& s) {
            try {
                s.receivePrediction(c.message);
                return false;
            } catch (const PairingFailure& failure) {
                EXPECT_EQ(failure.code(), PairingError::invalidProof);
                return true;
            }
        });
        EXPECT_EQ(threw, c.throws);
        // Both values are copied in one strand call, so they describe the same moment.
        auto [sequence, after] = end.built.onStrand([](TraversalSession& s) {
            return std::pair{stateOf(s).remotePredictionSequence, stateOf(s).prediction};
        });
        EXPECT_EQ(sequence, c.sequenceAfter);
        // Only the host that learns the peer's endpoint checks it at once;
        // the controller first needs its own.
        EXPECT_EQ(end.checksTo(peerPrediction), c.effect == Effect::hostLearnsPeer ? 1u : 0u);
        switch (c.effect) {
        case Effect::none:
            EXPECT_EQ(after.has_value(), before.has_value());
            if (after) {
                EXPECT_EQ(after->peer, before->peer);
            }
            break;
        case Effect::controllerStarts:
            ASSERT_TRUE(after);
            // The controller takes over the offer's round, so that its later answer can be matched
            // by the host, and keeps the offered endpoint as the peer to check.
            EXPECT_EQ(after->round, c.message.round);
            EXPECT_EQ(after->peer, c.message.endpoint);
            break;
        case Effect::hostLearnsPeer:
            ASSERT_TRUE(after);
            EXPECT_EQ(after->peer, c.message.endpoint);
            break;
        }
    }
}

// A host begins without knowing a peer. The attempt, its STUN binding and the datagram sent must
// agree on the token, the server, the socket and the round, since the answer is traced back
// through them.
TEST(TraversalSessionPrediction, AnAttemptAsksTheFirstIPv4ServerFromAFreshAuxiliarySocket) {
    PredictionSession end(RelayRole::host);
    const UUID round = UUID::random();
    auto [prediction, binding, nextSocket, requests, bindingRound] = end.built.onStrand([&](TraversalSession& s) {
        auto& state = stateOf(s);
        // The first two entries must be skipped, and the fourth, also IPv4, shows that the choice
        // stops at the first match.
        state.stunServers = {{"stun.example", 3478}, {"2001:db8::9", 3478}, predictionSTUNServer, {"198.20.9.2", 3478}};
        s.startPrediction(round, std::nullopt);
        std::optional<TraversalSession::Binding> binding;
        // Looked up with contains() first, so that a missing binding reaches the ASSERT below as
        // an empty optional instead of throwing from at().
        if (state.prediction && state.bindings.contains(state.prediction->token))
            binding = state.bindings.at(state.prediction->token);
        return std::tuple{state.prediction, binding, state.nextSocket, state.metrics.bindingRequests,
                          state.bindingRound};
    });
    ASSERT_TRUE(prediction);
    EXPECT_EQ(prediction->round, round);
    EXPECT_EQ(prediction->socket, 1);
    EXPECT_EQ(prediction->server, predictionSTUNServer);
    // The token serves both as the STUN transaction ID and as the key in `bindings`, which is how
    // an answer finds its attempt.
    EXPECT_EQ(prediction->token.size(), STUNBinding::transactionIDSize);
    EXPECT_FALSE(prediction->endpoint);
    EXPECT_FALSE(prediction->peer);
    // The last check is dated back by a whole backlog, although none has been sent yet.
    EXPECT_EQ(prediction->checked, prediction->started - TraversalTimings::predictionCheckBacklog);
    EXPECT_EQ(prediction->retries, 0);
    EXPECT_EQ(nextSocket, 2);
    EXPECT_EQ(requests, 1);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->server, predictionSTUNServer);
    EXPECT_EQ(binding->order, 0);
    EXPECT_EQ(binding->round, bindingRound);
    EXPECT_EQ(binding->socket, 1);
    // The round marks the binding as belonging to a prediction; publishPrediction compares it with
    // the attempt in progress.
    EXPECT_EQ(binding->prediction, round);
    auto sent = end.auxiliary.sent();
    ASSERT_EQ(sent.size(), 1u);
    // The request has to leave from the auxiliary socket itself, because a NAT maps each local
    // port separately and the answer describes the port that asked.
    EXPECT_EQ(sent[0].bytes, STUNBinding::request(prediction->token));
    EXPECT_EQ(sent[0].destination, predictionSTUNServer);

    // One attempt at a time.
    end.built.onStrand([](TraversalSession& s) { s.startPrediction(UUID::random(), std::nullopt); });
    // The second call uses up neither a socket index nor a request, so the attempt in progress
    // goes on undisturbed.
    EXPECT_EQ(end.built.onStrand([](TraversalSession& s) { return stateOf(s).nextSocket; }), 2);
    EXPECT_EQ(end.auxiliary.sent().size(), 1u);
}

TEST(TraversalSessionPrediction, WithoutAnIPv4ServerNoAttemptStartsAndNoSocketIndexIsUsed) {
    PredictionSession end(RelayRole::host);
    auto [started, nextSocket, requests] = end.built.onStrand([](TraversalSession& s) {
        auto& state = stateOf(s);
        state.stunServers = {{"stun.example", 3478}, {"2001:db8::9", 3478}};
        s.startPrediction(UUID::random(), std::nullopt);
        return std::tuple{state.prediction.has_value(), state.nextSocket, state.metrics.bindingRequests};
    });
    EXPECT_FALSE(started);
    // The index stays at 1, so the server must be chosen before an index is taken.
    EXPECT_EQ(nextSocket, 1);
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(end.auxiliary.sent().empty());
}

// The announced port is the mapped port plus the signed stride and must lie from 1024 to 65535:
// 65533 + 2 = 65535 passes and 65534 + 2 = 65536 does not. Outside that range, without a stride,
// or for an IPv6 mapping, nothing is announced.
TEST(TraversalSessionPrediction, TheMappedPortPlusTheStrideIsAnnouncedOnlyWithinTheUsablePorts) {
    struct Case {
        std::string what;
        TraversalNATProfile local;
        TraversalEndpoint mapped;
        std::optional<std::uint16_t> predicted;
    };
    // The second sample is 4 below the first, so the stride is −4: 1028 becomes 1024, which is
    // allowed, and 1027 becomes 1023, which is not.
    const TraversalNATProfile downwards{{{"198.20.0.2", 20004}, {"198.20.0.2", 20000}}};
    const std::vector<Case> cases{
        {"an ordinary port", strideLocalNAT, {"198.20.0.2", 30000}, 30002},
        {"the highest port", strideLocalNAT, {"198.20.0.2", 65533}, 65535},
        {"past the highest port", strideLocalNAT, {"198.20.0.2", 65534}, std::nullopt},
        {"down to 1024", downwards, {"198.20.0.2", 1028}, 1024},
        {"below 1024", downwards, {"198.20.0.2", 1027}, std::nullopt},
        {"no stride", randomNAT, {"198.20.0.2", 30000}, std::nullopt},
        {"an IPv6 mapping", strideLocalNAT, {"2001:db8::2", 30000}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PredictionSession end(RelayRole::host);
        const UUID round = UUID::random();
        auto [endpoint, sequence] = end.built.onStrand([&](TraversalSession& s) {
            auto& state = stateOf(s);
            state.localNAT = c.local;
            s.startPrediction(round, std::nullopt);
            // Built by hand to match the attempt just started, with the same round and socket 1,
            // so that the mapped port or the profile alone decides the outcome.
            TraversalSession::Binding binding{predictionSTUNServer, s.now(), 0, state.bindingRound, 1, round};
            s.publishPrediction(c.mapped, binding);
            return std::pair{state.prediction->endpoint, state.predictionSequence};
        });
        auto message = end.queuedMessage();
        // A refused port must leave no trace: no endpoint, no message, and a sequence still at 0,
        // so numbers are spent on published messages only.
        if (!c.predicted) {
            EXPECT_FALSE(endpoint);
            EXPECT_EQ(sequence, 0u);
            EXPECT_FALSE(message);
            continue;
        }
        // The address is kept as the STUN server saw it; the stride moves only the port.
        const TraversalEndpoint expected{c.mapped.address, *c.predicted};
        EXPECT_EQ(endpoint, expected);
        EXPECT_EQ(sequence, 1u);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->sequence, 1u);
        EXPECT_EQ(message->round, round);
        // The host opens the exchange, so its prediction goes out as an offer; the controller's
        // goes out as an answer.
        EXPECT_EQ(message->phase, Phase::offer);
        EXPECT_EQ(message->endpoint, expected);
    }
}

// The mapped port would be fine, since 30000 + 2 = 30002. Each binding differs from the attempt in
// one respect, so that alone must stop it: another round, then socket 2 instead of 1, then no
// round at all.
TEST(TraversalSessionPrediction, AnAnswerOfAnotherAttemptOrSocketIsNotPublished) {
    PredictionSession end(RelayRole::host);
    const UUID round = UUID::random();
    auto published = end.built.onStrand([&](TraversalSession& s) {
        auto& state = stateOf(s);
        s.startPrediction(round, std::nullopt);
        const TraversalEndpoint mapped{"198.20.0.2", 30000};
        s.publishPrediction(mapped, {predictionSTUNServer, s.now(), 0, state.bindingRound, 1, UUID::random()});
        s.publishPrediction(mapped, {predictionSTUNServer, s.now(), 0, state.bindingRound, 2, round});
        s.publishPrediction(mapped, {predictionSTUNServer, s.now(), 0, state.bindingRound, 1, std::nullopt});
        // One read after all three calls is enough, because a single wrongly accepted binding
        // would leave an endpoint or a message behind.
        return state.predictionMessage.has_value() || state.prediction->endpoint.has_value();
    });
    EXPECT_FALSE(published);
}

// Runs the controller's whole part: the offer starts an attempt with the peer already known, and
// the STUN result then completes it, which both queues the answer and sends the first check.
TEST(TraversalSessionPrediction, TheControllerAnswersAnOfferWithItsOwnPrediction) {
    PredictionSession end(RelayRole::controller);
    const TraversalPredictionMessage offer{4, UUID::random(), Phase::offer, peerPrediction};
    auto prediction = end.built.onStrand([&](TraversalSession& s) {
        auto& state = stateOf(s);
        s.receivePrediction(offer);
        // Uses the binding the session registered itself, found by the attempt's token, so the
        // round and socket are those receivePrediction really set up.
        s.publishPrediction({"198.20.0.2", 30000}, state.bindings.at(state.prediction->token));
        return state.prediction;
    });
    ASSERT_TRUE(prediction);
    EXPECT_EQ(prediction->peer, peerPrediction);
    auto message = end.queuedMessage();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->phase, Phase::answer);
    // Returning the offer's round is what lets the host tie this answer to its own attempt.
    EXPECT_EQ(message->round, offer.round);
    EXPECT_EQ(message->endpoint, (TraversalEndpoint{"198.20.0.2", 30002}));
    EXPECT_EQ(end.checksTo(peerPrediction), 1u) << "the offer's endpoint is checked at once";
}

}  // namespace
}  // namespace vantely::testing
