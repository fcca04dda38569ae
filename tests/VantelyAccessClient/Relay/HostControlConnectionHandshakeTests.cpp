// The registration handshake against a scripted service end
// (tests/support/control_peer.py) that answers as told.

#include <gtest/gtest.h>

#include "Platform/Core/Base64.hpp"
#include "VantelyAccessClient/Relay/HostControlTimings.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::ControlPeer;
using testing::failureOf;
using testing::HostControlHarness;

// Turns JSON into a single step of the peer's script, sent as a binary message. Base64 keeps the
// JSON's own colons out of a step whose parts are separated by colons.
std::string binaryStep(std::string_view json) { return "send-base64:" + base64Encode(viewOf(json)); }

class HostControlHandshake : public ::testing::Test {
protected:
    testing::TemporaryDirectory directory_;
    HostControlHarness host_;
};

TEST_F(HostControlHandshake, AnythingButAChallengeAndReadyForTheLeaseWithinADayFailsAndCloses) {
    struct Case {
        const char* label;
        std::vector<std::string> steps;
        std::string failure;
        /// What the service sees: the closing handshake, or only the socket closing.
        std::string closing = "closed 1001";
    };
    // The script up to the point where the service holds the registration. Cases built on it fail
    // at the ready message, the others already at the challenge.
    const std::vector<std::string> registered{"challenge", "registration"};
    // Works on a copy, so each case starts from the same two steps.
    auto afterRegistration = [&](std::string step) {
        auto steps = registered;
        steps.push_back(std::move(step));
        return steps;
    };
    // Sizes and times sit one past a limit. 4097 bytes can still be read, so the message is
    // refused and the connection closes properly with 1001. 32769 bytes exceed the read limit, and
    // the service sees 1006, which means no close frame came. The lease must end after now and at
    // most 86400 s ahead: 0 and 86401 both fail. Twenty bytes pass the size check and fail only as
    // JSON.
    const Case cases[] = {
        {"a challenge of version 2", {"challenge:2"}, "PairingError.invalidProof"},
        {"a challenge of version 3", {"challenge:3"}, "PairingError.invalidProof"},
        {"a challenge with a 31-byte nonce", {"challenge:1:31"}, "PairingError.invalidProof"},
        {"a challenge in a text message", {"text-challenge"}, "PairingError.invalidProof"},
        {"a challenge of 4097 bytes", {"send-bytes:4097"}, "PairingError.invalidProof"},
        {"a challenge over the read limit", {"send-bytes:32769"}, "PairingError.invalidProof", "closed 1006"},
        {"a challenge that is no JSON", {"send-bytes:20"}, "decoding"},
        {"ready for another lease", afterRegistration("ready:60:other-lease"), "PeerTLSError.closed"},
        {"ready expiring now", afterRegistration("ready:0"), "PeerTLSError.closed"},
        {"ready expiring a day and a second from now", afterRegistration("ready:86401"), "PeerTLSError.closed"},
        {"refresh instead of ready", afterRegistration(binaryStep(R"({"refresh":{}})")), "PairingError.invalidProof"},
        {"ready of 4097 bytes", afterRegistration("send-bytes:4097"), "PairingError.invalidProof"},
        {"ready in a text message", afterRegistration("send-text:ready"), "PairingError.invalidProof"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto steps = c.steps;
        // Every script ends by waiting for the close, which gives the "closed" line compared
        // below.
        steps.push_back("wait-close");
        ControlPeer peer(directory_, steps);
        auto connection = host_.connect(peer);
        EXPECT_EQ(failureOf([&] { host_.start(connection); }), c.failure);
        EXPECT_EQ(peer.awaitLine("closed"), c.closing);
        // Closed for good: a second handshake is refused.
        EXPECT_EQ(failureOf([&] { host_.start(connection); }), "PeerTLSError.closed");
    }
}

TEST_F(HostControlHandshake, ReadyUpToADayAheadRegistersAndOnlyAPublicObservedAddressIsKept) {
    struct Case {
        const char* ready;
        std::optional<std::string> observation;
    };
    const Case cases[] = {
        {"ready:86400", std::nullopt},
        {"ready:1:observed=10.0.0.1:carrier=2", std::nullopt},
        {"ready:60:observed=198.20.0.10", "198.20.0.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ready);
        ControlPeer peer(directory_, {"challenge", "registration", c.ready, "wait-close"});
        auto connection = host_.connect(peer);
        EXPECT_EQ(failureOf([&] { host_.start(connection); }), "nothing");
        EXPECT_EQ(connection->observation(), c.observation);
        EXPECT_EQ(connection->hasObservedAddress(), c.observation.has_value());
        connection->close();
        EXPECT_EQ(peer.awaitLine("closed"), "closed 1001");
    }
}

TEST_F(HostControlHandshake, AServiceThatNeverAnswersTheRegistrationIsLeftAfterFifteenSeconds) {
    ControlPeer peer(directory_, {"challenge", "registration", "wait-close"});
    auto connection = host_.connect(peer);
    // Spawned rather than run through host_.start(), which would block this thread, and this
    // thread has to move the clock.
    auto starting = runtime::spawn(host_.thread.executor(), connection->start());
    peer.awaitLine("registered");
    // The clock may move only once the handshake sleeps on its limit. A sleeper that came after
    // the advance would count its fifteen seconds from the later time and not wake here.
    host_.awaitOnlySleeper(HostControlTimings::handshakeLimit);
    // One millisecond short of the limit, at 14.999 s, the handshake must still be pending. The
    // last millisecond ends it.
    host_.clock.advance(HostControlTimings::handshakeLimit - 1ms);
    EXPECT_FALSE(starting.isFinished());
    host_.clock.advance(1ms);
    EXPECT_NE(failureOf([&] { host_.awaitEnd(starting); }), "nothing");
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1001");
}

TEST_F(HostControlHandshake, CancellingTheHandshakeClosesTheConnection) {
    ControlPeer peer(directory_, {"challenge", "registration", "wait-close"});
    auto connection = host_.connect(peer);
    auto starting = runtime::spawn(host_.thread.executor(), connection->start());
    peer.awaitLine("registered");
    // The peer has already reported the registration, so the cancellation meets a handshake that
    // is waiting for ready.
    starting.cancel();
    EXPECT_NE(failureOf([&] { host_.awaitEnd(starting); }), "nothing");
    // Only the start of the line is compared: the connection must close, but a cancelled handshake
    // is not held to a particular close code.
    EXPECT_EQ(peer.awaitLine("closed").rfind("closed ", 0), 0u);
    EXPECT_EQ(failureOf([&] { host_.start(connection); }), "PeerTLSError.closed");
}

}  // namespace
}  // namespace vantely
