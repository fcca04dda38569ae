// The temporary guest gateway between scripted guests and a scripted Screen
// Sharing server, each the far end of a loopback TCP connection, over a real
// share authority with real signatures; deadlines on the virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestGateway.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/LocalNetwork/RecordedGuestEvents.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;
using testing::failureOf;
using Event = TemporaryGuestEvent;

/// One guest's connection: the gateway's end and the guest's.
struct GuestLink {
    // The pair has to be declared first: both streams below are built from its ends by their
    // default initialisers, so a link is made from an open pair alone.
    testing::LoopbackTCPPair pair;
    GatewayByteStream host = testing::gatewayStreamOver(pair.near);
    GatewayByteStream guest = testing::gatewayStreamOver(pair.far);
};

class TemporaryGuestGatewayTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    // The wall clock starts at a whole number of seconds. Time here moves by explicit calls to
    // this object, so a deadline cannot pass just because a test runs slowly.
    VirtualHostAccessClock clocks{1'700'000'000.0};
    /// Makes the gateway's readings (not the authority's) come 10 s late.
    std::atomic<bool> gatewayLate{false};
    testing::TestDevice host = testing::TestDevice::make("Sharing Mac");
    testing::TestDevice guestDevice = testing::TestDevice::make("Guest Phone", PairingDevice::Kind::iPhone);
    const Bytes binding = Bytes(32, 0xB2);
    // The authority gets the plain clock, while the gateway below gets gatewayClock(). That split
    // lets a test make the two disagree about the time.
    std::shared_ptr<TemporaryShareAuthority> authority =
        loop.run(TemporaryShareAuthority::make(loop.executor(), UUID::random(), host.signer(), clocks.clock()));
    // Taken while the share is unclaimed, since the authority hands out no link after a claim.
    // Guests answer from this copy for the rest of the test.
    TemporarySharingLink link = loop.run(authority->activeLink());
    testing::LoopbackTCPPair nativeLink = loop.run(testing::LoopbackTCPPair::open());
    /// The scripted Screen Sharing server's end.
    GatewayByteStream server = testing::gatewayStreamOver(nativeLink.far);
    // Prepares count the gateway's requests for a server connection, starts count runs of the
    // start action handed out with it. A refused guest should leave the first at zero.
    std::atomic<int> nativePrepares{0};
    std::atomic<int> nativeStarts{0};
    testing::RecordedGuestEvents recorded;
    // The connector and the clock capture the fixture, so the gateway must be built after the
    // members they use and be let go before those are destroyed.
    std::shared_ptr<TemporaryGuestGateway> gateway = std::make_shared<TemporaryGuestGateway>(
        authority, NativeScreenSharingConnector{[this] { return prepareNative(); }}, gatewayClock(),
        [] { return false; }, recorded.handler());
    std::vector<GuestLink> links;

    void TearDown() override {
        // The sockets close first, so that a session still relaying meets an end of stream, and
        // the wait for a claim's end comes before the objects are released. The gateway goes
        // before the authority it was built on.
        for (auto& link : links) link.pair.close();
        nativeLink.close();
        recorded.waitForTheEndOfAClaim();
        gateway.reset();
        authority.reset();
    }

    HostAccessClock gatewayClock() {
        HostAccessClock clock = clocks.clock();
        // The original reader is copied before it is replaced, because the new one calls it. Only
        // the monotonic instant moves: a reading of start becomes start + 10 s, the time the
        // handshake is allowed, while the wall clock value stays as it was.
        auto read = clock.read;
        clock.read = [this, read] {
            HostAccessTime now = read();
            if (gatewayLate) now.instant += 10s;
            return now;
        };
        return clock;
    }
    PreparedNativeScreenSharing prepareNative() {
        // Every call wraps the same near end of nativeLink, so one test can play one server
        // session. Counting here, apart from the start action, shows whether the gateway got as
        // far as asking for a server.
        ++nativePrepares;
        return {testing::gatewayStreamOver(nativeLink.near), [this] { ++nativeStarts; }};
    }

    TemporaryGatewayPeerIdentity identity() const {
        // All guests of this fixture present the same device and channel binding, and the proof in
        // answer() is made over that same pair. A mismatch would get the proof refused.
        return {authority->invitation().payload.id, host.device.id, guestDevice.device, binding};
    }
    /// A new guest connection handed to the gateway; the guest's stream and the accept's task.
    std::pair<GatewayByteStream, runtime::Task<void>> connect() {
        // The link is stored before its streams are used, and the reference is taken after the
        // push, since growing the vector may move earlier elements. The accept is spawned, not
        // awaited: it cannot finish before the test has played the guest's part.
        links.push_back(GuestLink{loop.run(testing::LoopbackTCPPair::open())});
        const GuestLink& link = links.back();
        return {link.guest, runtime::spawn(loop.executor(), gateway->accept(link.host, identity()))};
    }
    TemporaryGuestOffer receiveOffer(const GatewayByteStream& guest) {
        return loop.run(receiveFramedJSON<TemporaryGuestOffer>(guest));
    }
    TemporaryGuestProof answer(const TemporaryGuestOffer& offer) {
        // The proof is returned unsigned and carries the wall clock's current second. Tests can
        // alter it before sendProof() signs it, so the signature stays valid over the altered
        // content.
        return link.proof(offer, guestDevice.device, binding, clocks.now().wholeSeconds());
    }
    void sendProof(const GatewayByteStream& guest, const TemporaryGuestProof& proof) {
        loop.run(sendFramedJSON(guestDevice.sign(proof), guest));
    }
    /// Connects a guest and proves it; the challenge it answered and the accept's task.
    std::tuple<GatewayByteStream, UUID, runtime::Task<void>> claimedGuest() {
        auto [guest, task] = connect();
        // The order is fixed by the protocol: the offer brings the challenge that the proof
        // answers. Waiting for the first event means the claim has been reported before the caller
        // goes on, and the returned challenge ID is the one the connected event must name.
        TemporaryGuestOffer offer = receiveOffer(guest);
        sendProof(guest, answer(offer));
        recorded.waitFor(1, "the claim");
        return {guest, offer.challenge.payload.id, task};
    }

    void send(const GatewayByteStream& stream, const Bytes& bytes) {
        loop.run(stream.sendChunk(bytes, GatewayWritePermit::unrestricted()));
    }
    Bytes read(const GatewayByteStream& stream, std::size_t count) { return loop.run(stream.receiveExactly(count)); }
    // An empty result is the end of the stream. A byte still waiting counts as not ended, so
    // whatever was relayed must be read before this is asked.
    bool endsNow(const GatewayByteStream& stream) { return !loop.run(stream.receiveChunk(1)).has_value(); }
    // Waiting rethrows the task's error, which becomes its name, or "none" if the task succeeded.
    // Some tests call this just to let an accept finish and drop the result.
    std::string failure(const runtime::Task<void>& task) {
        return failureOf([&] { loop.wait(task); });
    }

    /// The server's and the guest's opening, through the local user's
    /// consent, up to the ServerInit the guest receives.
    void playOpening(const GatewayByteStream& guest) {
        // Each message is read at the far side before the next is sent, because the gateway
        // follows the opening step by step. The version line is 12 bytes: "RFB", a space, seven
        // characters of version and a newline.
        send(server, bytesOf("RFB 003.008\n"));
        EXPECT_EQ(textOf(read(guest, 12)), "RFB 003.008\n");
        send(guest, bytesOf("RFB 003.008\n"));
        // The guest's version line is drained without comparing it. Left unread, its first byte
        // would be taken for the security type expected below.
        read(server, 12);
        send(server, Bytes{0x01, 0x20});
        EXPECT_EQ(read(guest, 2), (Bytes{0x01, 0x20}));
        send(guest, Bytes{0x20});
        EXPECT_EQ(read(server, 1), Bytes{0x20});
        // Four header bytes and 128 more make 132 for the guest, and the guest's answer is 64 +
        // 128 = 192 bytes. The filler values are arbitrary, as the test checks lengths here, not
        // content.
        Bytes keyExchange{0, 2, 0, 64};
        keyExchange.insert(keyExchange.end(), 128, 0x5A);
        send(server, keyExchange);
        read(guest, keyExchange.size());
        send(guest, Bytes(64 + 128, 0xA5));
        read(server, 64 + 128);
        // The consent event must come once the guest's 192 bytes have passed and before the server
        // gives its result. Sending the four zero bytes, RFB's success result, stands for the
        // local user agreeing.
        recorded.waitFor(2, "the consent wait");
        send(server, Bytes{0, 0, 0, 0});
        EXPECT_EQ(read(guest, 4), Bytes(4, 0));
        send(guest, Bytes{0x01});
        EXPECT_EQ(read(server, 1), Bytes{0x01});
        // An RFB ServerInit of 24 bytes: width 5 × 256 + 0 = 1280, height 3 × 256 + 32 = 800, 16
        // bytes of pixel format and a name length of zero, so no name follows.
        Bytes serverInit{5, 0, 3, 32, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0};
        send(server, serverInit);
        EXPECT_EQ(read(guest, 24), serverInit);
    }
};

TEST_F(TemporaryGuestGatewayTest, AFullSessionReportsClaimedConsentConnectedAndEndedThenTheShareIsOver) {
    auto [guest, challenge, task] = claimedGuest();
    playOpening(guest);
    recorded.waitFor(3, "the connected event");

    // In RFB terms the guest asks for a one by one pixel update, and the server answers with an
    // update of zero rectangles. Both must arrive unchanged now that the opening is over.
    send(guest, Bytes{3, 0, 0, 0, 0, 0, 0, 1, 0, 1});
    EXPECT_EQ(read(server, 10), (Bytes{3, 0, 0, 0, 0, 0, 0, 1, 0, 1})) << "relayed to the server";
    send(server, Bytes{0, 0, 0, 0});
    EXPECT_EQ(read(guest, 4), Bytes(4, 0)) << "relayed to the guest";
    nativeLink.far->close();
    // The wait rethrows errors, so this also demands that a server closing its connection ends the
    // session normally.
    loop.wait(task);
    EXPECT_TRUE(endsNow(guest));

    const std::vector<Event> expected{{Event::Claimed{}},
                                      {Event::WaitingForNativeConsent{}},
                                      {Event::Connected{challenge, 7200s}},
                                      {Event::Ended{}}};
    EXPECT_EQ(recorded.all(), expected);
    auto [late, refused] = connect();
    // After the session a guest is told the share is closed, unlike a guest who comes during one
    // and is told it is already claimed.
    EXPECT_EQ(failure(refused), "GatewayError.closed");
    EXPECT_TRUE(endsNow(late));
}

TEST_F(TemporaryGuestGatewayTest, ABadProofIsRefusedBeforeTheServerIsReachedAndTheShareStaysOpen) {
    auto [guest, task] = connect();
    TemporaryGuestProof forged = answer(receiveOffer(guest));
    // Changed before signing, so the signature holds and the authenticator is what gets refused.
    forged.authenticator[0] ^= 1;
    sendProof(guest, forged);
    EXPECT_EQ(failure(task), "PairingError.invalidProof");
    EXPECT_TRUE(endsNow(guest));
    EXPECT_EQ(nativePrepares, 0);
    EXPECT_TRUE(recorded.all().empty());

    auto [next, nextTask] = connect();
    EXPECT_NO_THROW(receiveOffer(next)) << "the next guest is offered the share";
    // The offered guest hangs up so that its accept can finish before teardown; which error that
    // gives is not the point here.
    links.back().pair.close();
    failure(nextTask);
}

TEST_F(TemporaryGuestGatewayTest, ASecondGuestDuringASessionIsRefusedAndTheSessionGoesOn) {
    auto [first, challenge, firstTask] = claimedGuest();
    auto [second, secondTask] = connect();
    EXPECT_EQ(failure(secondTask), "PairingError.alreadyClaimed");
    EXPECT_TRUE(endsNow(second));
    EXPECT_EQ(nativePrepares, 1) << "the second guest made no connection to the server";

    send(server, bytesOf("RFB 003.008\n"));
    EXPECT_EQ(textOf(read(first, 12)), "RFB 003.008\n") << "the first session is undisturbed";
    EXPECT_EQ(recorded.all(), std::vector<Event>{{Event::Claimed{}}});
    // The first guest leaves right after the version line, so its session ends without the consent
    // or connected events in between.
    links.front().pair.close();
    failure(firstTask);
    EXPECT_EQ(recorded.all(), (std::vector<Event>{{Event::Claimed{}}, {Event::Ended{}}}));
}

TEST_F(TemporaryGuestGatewayTest, ANinthConnectionGetsCapacityWithoutASpan) {
    testing::RecordedEvents diagnostics;
    std::vector<std::pair<GatewayByteStream, runtime::Task<void>>> connections;
    for (int index = 0; index < 8; ++index) {
        connections.push_back(connect());
        // Receiving the offer proves the connection has its place before the next one arrives. The
        // authority also stops at eight pending offers, but with a PairingError, so the
        // GatewayError below shows the gateway refusing the ninth itself.
        receiveOffer(connections.back().first);
    }
    auto [ninth, refused] = connect();
    EXPECT_EQ(failure(refused), "GatewayError.capacity");
    EXPECT_TRUE(endsNow(ninth));
    // Counted while the eight are still open: one session event for each admitted connection and
    // none for the ninth.
    auto sessions = std::ranges::count_if(diagnostics.events(), [](const AccessDiagnosticEvent& event) {
        return event.stage == AccessDiagnosticEvent::Stage::temporarySession;
    });
    EXPECT_EQ(sessions, 8) << diagnostics.summary();

    gateway->closeAdmission();
    for (const auto& [guest, task] : connections) {
        EXPECT_NE(failure(task), "none");
        EXPECT_TRUE(endsNow(guest)) << "the share's gate closed every connection";
    }
    EXPECT_EQ(nativePrepares, 0);
}

TEST_F(TemporaryGuestGatewayTest, AGuestSilentAfterTheOfferTimesOutAndTheNextGuestIsOffered) {
    auto [guest, task] = connect();
    receiveOffer(guest);
    // One sleeper is the share's expiry timer, the other the handshake's. Waiting for both makes
    // sure the advance meets a handshake timer already asleep; 10 s is far from the share's 600.
    waitUntil([&] { return clocks.continuous().sleeperCount() == 2; }, "the handshake timer");
    clocks.advance(10s);
    EXPECT_EQ(failure(task), "GatewayError.handshakeTimedOut");
    EXPECT_TRUE(endsNow(guest));
    EXPECT_TRUE(recorded.all().empty());

    auto [next, nextTask] = connect();
    EXPECT_NO_THROW(receiveOffer(next));
    links.back().pair.close();
    failure(nextTask);
}

TEST_F(TemporaryGuestGatewayTest, AClaimThatWentThroughAsTheHandshakeTimedOutEndsTheShare) {
    auto [guest, task] = connect();
    TemporaryGuestOffer offer = receiveOffer(guest);
    // Set after the offer, so the handshake began on time and its end is read 10 s late. The
    // virtual clock itself stands still: the authority accepts the claim while the gateway finds
    // its deadline passed.
    gatewayLate = true;
    sendProof(guest, answer(offer));
    EXPECT_EQ(failure(task), "GatewayError.handshakeTimedOut");
    EXPECT_EQ(nativePrepares, 0);
    // No claimed event was reported, yet the claim has used up the share, so the end must still be
    // announced.
    EXPECT_EQ(recorded.all(), std::vector<Event>{{Event::Ended{}}}) << "the runtime learns that the share is over";
    EXPECT_FALSE(authority->gate()->isAdmitted());
    auto [late, refused] = connect();
    EXPECT_EQ(failure(refused), "GatewayError.closed");
}

TEST_F(TemporaryGuestGatewayTest, CancellingTheSessionClosesBothStreamsAndEndsTheShare) {
    auto [guest, challenge, task] = claimedGuest();
    // Cancelling waits until the server's connection has been started, so there are two streams to
    // close and not just the guest's.
    waitUntil([&] { return nativeStarts == 1; }, "the server's connection");
    task.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, task));
    EXPECT_TRUE(endsNow(guest));
    EXPECT_TRUE(endsNow(server));
    // The end event is waited for separately, as it may be recorded after the task is seen to have
    // ended.
    recorded.waitFor(2, "the share's end");
    EXPECT_EQ(recorded.all(), (std::vector<Event>{{Event::Claimed{}}, {Event::Ended{}}}));
    EXPECT_FALSE(authority->gate()->isAdmitted());
}

}  // namespace
}  // namespace vantely
