/*
 * Feeds hand-made datagrams into a traversal session and checks what it sends back, counts and
 * remembers. A table of cases gives the datagram, the state to set up and the expected outcome.
 * One loop builds a new session for each case, seals the payload or takes raw bytes, and hands the
 * result to the intake on the chosen socket. Session state is touched on its strand, with the
 * case's setup run before the datagram and its own checks after. Two further tests cover the
 * echoed payload and a reader that stops once direct traversal has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalDatagramIntakeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using PacketType = TraversalSession::PacketType;
using Timings = TraversalTimings;

// One token serves as the start of a check and as a whole hunt payload. Pending entries are stored
// under it too, so an answer carrying it matches them without further setup.
const Bytes intakeToken(TraversalSession::huntTokenLength, 0x5a);
// A path is an endpoint plus a socket index, so the same peer heard over socket 1 is a different
// path from this one.
const TraversalPath intakePath{intakePeer, 0};

// The token sits at the front and zeros fill the rest. The min keeps the copy inside a payload
// shorter than the token; at 1199 bytes the token is still whole, so only the length can cause a
// refusal.
Bytes checkBytes(std::size_t length = TraversalSession::checkPayloadLength) {
    Bytes payload(length, 0);
    std::copy(intakeToken.begin(), intakeToken.begin() + std::min(length, intakeToken.size()), payload.begin());
    return payload;
}

// The defaults describe a well-formed check from the peer on the primary socket and an outcome of
// silence with zero counters. A row that changes only its input therefore asserts that the
// datagram is dropped. Rows use designated initializers, which must follow the order of
// declaration, so a new field's position matters.
struct IntakeCase {
    std::string name;
    /// What the peer sends: a type and payload sealed with its keys, or raw bytes.
    std::uint8_t type = PacketType::connectivityCheck;
    Bytes payload = checkBytes();
    // When set, these bytes go in as they are, and type, payload and reflected no longer affect
    // the input.
    std::optional<Bytes> raw = std::nullopt;
    /// Sealed with this end's own keys, as a reflection would be.
    bool reflected = false;
    TraversalEndpoint source = intakePeer;
    // Index 0 is the primary socket and 1 the auxiliary one that the test registers.
    std::int64_t socketIndex = 0;
    std::function<void(TraversalSession&)> prepare = [](TraversalSession&) {};
    /// Types sent back on the socket it came in on; nothing goes out of the other.
    std::vector<std::uint8_t> answers = {};
    // Counts connectivity checks only: a hunt probe answered and hunted back sends two packets and
    // still expects 0 here.
    std::int64_t checksSent = 0;
    std::int64_t checksAnswered = 0;
    std::int64_t directPacketsReceived = 0;
    std::function<void(TraversalSession&)> verify = [](TraversalSession&) {};
};

using AnsweredPaths = std::unordered_map<TraversalPath, TraversalSession::Instant> TraversalSession::State::*;

/// The path was last answered `age` ago.
auto answeredAgo(AnsweredPaths field, TraversalSession::Duration age) {
    // The member pointer picks the map, so one helper serves both the check limits (lastTriggered)
    // and the hunt limits (huntTriggered). Ages are taken back from the session's own clock, which
    // the limits are tested against.
    return [field, age](TraversalSession& s) { (stateOf(s).*field)[intakePath] = s.now() - age; };
}

/// `count` other paths were answered `age` ago.
auto othersAnsweredAgo(AnsweredPaths field, int count, TraversalSession::Duration age) {
    // The other paths differ from intakePath in address, so they use up the count of answered
    // paths without tripping the spacing limit of the path under test. A count of 32 fills ports
    // 6000 to 6031.
    return [field, count, age](TraversalSession& s) {
        for (int i = 0; i < count; ++i)
            (stateOf(s).*field)[TraversalPath{{"127.0.0.2", std::uint16_t(6000 + i)}, 0}] = s.now() - age;
    };
}

// Both time fields of the entry get the same age, so the freshness of the path is decided by that
// one number.
auto validatedAgo(TraversalSession::Duration age) {
    return [age](TraversalSession& s) {
        stateOf(s).paths.validated[intakePath] = {s.now() - age, 1ms, 1ms, s.now() - age};
    };
}

// The entry keeps the path and the sending time beside the token, which lets an answer be refused
// for the wrong port, the wrong socket or its age.
auto huntSent(TraversalPath path, TraversalSession::Duration age) {
    return [path, age](TraversalSession& s) { stateOf(s).huntPending[intakeToken] = {path, s.now() - age}; };
}

// An answer with a known token uses up its entry even when it is then ignored, so a second answer
// could not match it.
void expectNoPendingHunt(TraversalSession& s) { EXPECT_TRUE(stateOf(s).huntPending.empty()); }

// Limits are tested from both sides. A check repeated after answerSpacing - 1ms is silent and one
// after exactly answerSpacing is answered; 31 other paths inside the window leave room for this
// one, 32 do not, and entries exactly answerWindow old have stopped counting. A changed timing
// constant moves these rows with it, but the 32 is written out here.
std::vector<IntakeCase> intakeCases() {
    const Bytes hunt = intakeToken;
    return {
        {.name = "a check of exactly 1222 bytes is answered and checked back",
         .answers = {PacketType::checkAnswer, PacketType::connectivityCheck},
         .checksSent = 1},
        {.name = "a check on an auxiliary socket is answered there",
         .socketIndex = 1,
         .answers = {PacketType::checkAnswer, PacketType::connectivityCheck},
         .checksSent = 1},
        {.name = "1223 bytes", .payload = checkBytes(1201)},
        {.name = "a 19-byte STUN prefix is no packet",
         .raw =
             [] {
                 // A STUN header has 20 bytes, so 19 cannot hold one even though the first two
                 // bytes look like a message type.
                 Bytes bytes(19, 0);
                 bytes[0] = bytes[1] = 0x01;
                 return bytes;
             }()},
        {.name = "source port 0", .source = {"127.0.0.1", 0}},
        {.name = "unspecified source", .source = {"0.0.0.0", 5000}},
        {.name = "multicast source", .source = {"224.0.0.1", 5000}},
        {.name = "a host name as source", .source = {"localhost", 5000}},
        {.name = "no packet keys yet", .prepare = [](TraversalSession& s) { stateOf(s).authentication.reset(); }},
        {.name = "our own check reflected", .reflected = true},
        {.name = "a check of 1199 bytes", .payload = checkBytes(1199)},
        {.name = "a check answer of 1199 bytes", .type = PacketType::checkAnswer, .payload = checkBytes(1199)},
        {.name = "a QUIC datagram of 0 bytes", .type = PacketType::quicDatagram, .payload = {}},
        {.name = "a hunt probe of 11 bytes", .type = PacketType::huntProbe, .payload = Bytes(11, 1)},
        {.name = "a hunt probe of 13 bytes", .type = PacketType::huntProbe, .payload = Bytes(13, 1)},
        {.name = "a hunt answer of 11 bytes",
         .type = PacketType::huntAnswer,
         .payload = Bytes(hunt.begin(), hunt.end() - 1),
         .prepare = huntSent(intakePath, 0s)},
        {.name = "a candidate update on a direct path", .type = PacketType::candidateUpdate, .payload = Bytes(20, 1)},
        {.name = "a QUIC datagram of 1200 bytes",
         .type = PacketType::quicDatagram,
         .payload = Bytes(1200, 7),
         .prepare =
             [](TraversalSession& s) {
                 auto& state = stateOf(s);
                 // The state and the owner must share the same generation: the datagram is handed
                 // on through the carrier, and verify then finds it waiting in that carrier's
                 // link.
                 state.quicCarrier = std::make_shared<TraversalQUICGeneration>(0);
                 state.quicOwner->replace(state.quicCarrier);
             },
         .directPacketsReceived = 1,
         .verify = [](TraversalSession& s) { EXPECT_EQ(stateOf(s).quicCarrier->link->waitingForEngine(), 1u); }},
        {.name = "a second check within the answer spacing",
         .prepare = answeredAgo(&TraversalSession::State::lastTriggered, Timings::answerSpacing - 1ms)},
        {.name = "a check once the answer spacing is over",
         .prepare = answeredAgo(&TraversalSession::State::lastTriggered, Timings::answerSpacing),
         .answers = {PacketType::checkAnswer, PacketType::connectivityCheck},
         .checksSent = 1},
        {.name = "the 33rd path answered within the window",
         .prepare = othersAnsweredAgo(&TraversalSession::State::lastTriggered, 32, Timings::answerWindow - 1ms)},
        {.name = "the 32nd path answered within the window",
         .prepare = othersAnsweredAgo(&TraversalSession::State::lastTriggered, 31, Timings::answerWindow - 1ms),
         .answers = {PacketType::checkAnswer, PacketType::connectivityCheck},
         .checksSent = 1},
        {.name = "32 paths answered a window ago no longer count",
         .prepare = othersAnsweredAgo(&TraversalSession::State::lastTriggered, 32, Timings::answerWindow),
         .answers = {PacketType::checkAnswer, PacketType::connectivityCheck},
         .checksSent = 1},
        {.name = "a check from a freshly validated path triggers no check",
         .prepare = validatedAgo(Timings::triggeredCheckFreshness - 1ms),
         .answers = {PacketType::checkAnswer}},
        {.name = "a check from a path validated less recently triggers one",
         .prepare = validatedAgo(Timings::triggeredCheckFreshness),
         .answers = {PacketType::checkAnswer, PacketType::connectivityCheck},
         .checksSent = 1},
        {.name = "the answer to our check validates the path",
         .type = PacketType::checkAnswer,
         .prepare =
             [](TraversalSession& s) {
                 // The default payload starts with this token and arrives on this path, so the
                 // answer matches. No path was selected beforehand; the match alone makes this one
                 // the selected path.
                 stateOf(s).paths.pending[intakeToken] = {intakePath, s.now() - 20ms};
             },
         .checksAnswered = 1,
         .verify = [](TraversalSession& s) { EXPECT_EQ(stateOf(s).paths.selected, intakePath); }},
        {.name = "an answer to a check of another path",
         .type = PacketType::checkAnswer,
         .prepare =
             [](TraversalSession& s) {
                 // Same token and same endpoint, but the check went out on socket 1 while the
                 // answer arrives on socket 0. The paths differ, so nothing is counted as
                 // answered.
                 stateOf(s).paths.pending[intakeToken] = {{intakePeer, 1}, s.now()};
             }},
        {.name = "a hunt probe is answered and hunted back",
         .type = PacketType::huntProbe,
         .payload = hunt,
         .answers = {PacketType::huntAnswer, PacketType::huntProbe}},
        {.name = "a hunt probe on a validated path gets no hunt back",
         .type = PacketType::huntProbe,
         .payload = hunt,
         .prepare = validatedAgo(1s),
         .answers = {PacketType::huntAnswer}},
        {.name = "a hunt probe within the answer spacing",
         .type = PacketType::huntProbe,
         .payload = hunt,
         .prepare = answeredAgo(&TraversalSession::State::huntTriggered, Timings::answerSpacing - 1ms)},
        {.name = "the 33rd path hunting within the window",
         .type = PacketType::huntProbe,
         .payload = hunt,
         .prepare = othersAnsweredAgo(&TraversalSession::State::huntTriggered, 32, Timings::answerWindow - 1ms)},
        {.name = "the answer to our hunt probe sends a check",
         .type = PacketType::huntAnswer,
         .payload = hunt,
         .prepare = huntSent(intakePath, Timings::huntProbeLifetime - 1ms),
         .answers = {PacketType::connectivityCheck},
         .checksSent = 1,
         .verify = expectNoPendingHunt},
        {.name = "a hunt answer from another port is consumed and ignored",
         .type = PacketType::huntAnswer,
         .payload = hunt,
         .prepare = huntSent({{"127.0.0.1", 5001}, 0}, 0s),
         .verify = expectNoPendingHunt},
        {.name = "a hunt answer over another socket is consumed and ignored",
         .type = PacketType::huntAnswer,
         .payload = hunt,
         .socketIndex = 1,
         .prepare = huntSent(intakePath, 0s),
         .verify = expectNoPendingHunt},
        {.name = "a hunt answer a probe lifetime after its probe is consumed and ignored",
         .type = PacketType::huntAnswer,
         .payload = hunt,
         .prepare = huntSent(intakePath, Timings::huntProbeLifetime),
         .verify = expectNoPendingHunt},
        {.name = "a hunt answer with an unknown token", .type = PacketType::huntAnswer, .payload = Bytes(12, 1)},
    };
}

// Each case gets its own session, because limits, pending entries and counters would otherwise
// carry over into the next row.
TEST(TraversalSessionIntake, EachDatagramIsScreenedOpenedAndAnsweredByItsType) {
    for (const auto& testCase : intakeCases()) {
        SCOPED_TRACE(testCase.name);
        HandBuiltSession built({.permitsDatagrams = true});
        MemoryDatagramSocket auxiliary;
        // A reflected packet is sealed with the session's own keys, so it is well formed and
        // differs from a peer's packet only in who sealed it.
        const auto& sealer = testCase.reflected ? built.keys : built.peerKeys;
        Bytes bytes = testCase.raw.value_or(sealer.seal(testCase.type, testCase.payload));
        built.onStrand([&](TraversalSession& s) {
            // The auxiliary socket is registered in every case, including those on the primary, so
            // an answer leaving by the wrong socket would be seen.
            stateOf(s).auxiliaryIO.emplace(1, auxiliary.io());
            testCase.prepare(s);
        });
        feedIntake(built, {{bytes, testCase.source}}, testCase.socketIndex);

        const auto& answering = testCase.socketIndex == 0 ? built.primary : auxiliary;
        const auto& silent = testCase.socketIndex == 0 ? auxiliary : built.primary;
        // The comparison covers order as well as content: the answer must leave before the check
        // or hunt probe that goes back with it.
        EXPECT_EQ(sentTypes(built, answering), testCase.answers);
        EXPECT_TRUE(silent.sent().empty());
        // Replies go to the address the datagram came from.
        for (const auto& sent : answering.sent()) EXPECT_EQ(sent.destination, testCase.source);
        built.onStrand([&](TraversalSession& s) {
            auto& state = stateOf(s);
            EXPECT_EQ(state.metrics.checksSent, testCase.checksSent);
            EXPECT_EQ(state.metrics.checksAnswered, testCase.checksAnswered);
            EXPECT_EQ(state.metrics.directPacketsReceived, testCase.directPacketsReceived);
            testCase.verify(s);
        });
    }
}

TEST(TraversalSessionIntake, AnAnswerEchoesTheWholeCheck) {
    HandBuiltSession built({.permitsDatagrams = true});
    Bytes payload = checkBytes();
    // The last byte lies in the padding, far behind the token. An answer that copied only the
    // token, or rebuilt the padding with zeros, would fail the comparison below.
    payload.back() = 0x33;
    feedIntake(built, {{built.peerKeys.seal(PacketType::connectivityCheck, payload), intakePeer}});
    auto sent = built.primary.sent();
    ASSERT_FALSE(sent.empty());
    // The peer's keys open what the session sealed. The first packet sent is the answer; the
    // session's own check follows it.
    auto answer = built.peerKeys.open(sent[0].bytes, TraversalSession::largestDirectDatagram);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->type, PacketType::checkAnswer);
    EXPECT_EQ(answer->payload, payload);
}

TEST(TraversalSessionIntake, ADatagramAfterDirectTraversalWasSwitchedOffEndsTheReaderUnread) {
    // Closing the lifetime and clearing directAvailable are separate switches, and either one has
    // to stop the reader.
    for (bool closeLifetime : {false, true}) {
        SCOPED_TRACE(closeLifetime ? "lifetime closed" : "direct traversal off");
        HandBuiltSession built({.permitsDatagrams = true});
        built.onStrand([&](TraversalSession& s) {
            if (closeLifetime)
                s.lifetime->close();
            else
                stateOf(s).directAvailable = false;
        });
        Bytes check = built.peerKeys.seal(PacketType::connectivityCheck, checkBytes());
        // The two datagrams differ in their source port, so the one left over can be told apart.
        auto incoming = feedIntake(built, {{check, intakePeer}, {check, {"127.0.0.1", 5001}}}, 0, false);
        EXPECT_TRUE(built.primary.sent().empty());
        // The reader takes the first datagram, finds traversal ended and stops without answering.
        // The second is still queued, which shows that the reader did not go on draining the
        // socket.
        auto left = awaitOn(traversalExecutor(), incoming.next());
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(left->source.port, 5001);
    }
}

}  // namespace
}  // namespace vantely::testing
