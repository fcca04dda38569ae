// One temporary share on the virtual clock: its invitation, offers, claims,
// the connected window, the expiry and the stream registry, with a real host
// signer and a real guest proof.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryShareAuthority.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;
using testing::failureOf;

// A whole second, so the signed times can be compared exactly: created at this value, expiring at
// this value plus 600.
constexpr double shareStartWallTime = 1'700'000'000.0;

class TemporaryShareAuthorityTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    VirtualHostAccessClock clocks{shareStartWallTime};
    // Read before the share is made. The virtual clock does not move in between, so this is also
    // the instant the share's deadlines count from.
    const runtime::ContinuousInstant start = clocks.now().instant;
    testing::TestDevice host = testing::TestDevice::make("Sharing Mac");
    testing::TestDevice guest = testing::TestDevice::make("Guest Phone", PairingDevice::Kind::iPhone);
    const UUID invitationID = UUID::random();
    const Bytes binding = Bytes(32, 0xB2);
    // Built last, because make() uses the loop, the clocks, the host and the invitation ID
    // declared above.
    std::shared_ptr<TemporaryShareAuthority> authority = make();

    void TearDown() override { authority.reset(); }

    std::shared_ptr<TemporaryShareAuthority> make() {
        // The invitation ID is the same on every call, so peer() still fits after a test has
        // replaced its share with a new one.
        return loop.run(TemporaryShareAuthority::make(loop.executor(), invitationID, host.signer(), clocks.clock()));
    }
    TemporaryGatewayPeerIdentity peer(const Bytes& channel) const {
        return {invitationID, host.device.id, guest.device, channel};
    }
    TemporaryGatewayPeerIdentity peer() const { return peer(binding); }
    TemporaryGuestOffer offer(const TemporaryGatewayPeerIdentity& identity) {
        return loop.run(authority->offer(identity));
    }
    TemporaryGuestOffer offer() { return offer(peer()); }
    /// The guest's signed answer, made when the offer arrives.
    SignedPairing<TemporaryGuestProof> proofOf(const TemporaryGuestOffer& offered) {
        // The link must be fetched while the share is unclaimed; after a claim this line would
        // throw. The proof takes the wall clock's second at this moment, so a test that advances
        // the clock afterwards makes the answer older.
        auto link = loop.run(authority->activeLink());
        return guest.sign(link.proof(offered, guest.device, binding, clocks.now().wholeSeconds()));
    }
    TemporaryGuestLease claim(const SignedPairing<TemporaryGuestProof>& proof) {
        // The claim comes from the default peer, the one that proofOf() answers for. Tests of a
        // wrong channel or device call the authority directly.
        return loop.run(authority->claim(proof, peer()));
    }
    TemporaryGuestLease claimFresh() { return claim(proofOf(offer())); }
    std::string failure(const std::function<void()>& action) { return failureOf(action); }

    /// A registered stream whose close action counts.
    std::shared_ptr<std::atomic<int>> registeredStream() {
        // The close action shares ownership of the counter, so it can still be read after the
        // authority has been released. Registration is expected to succeed, so this belongs before
        // the share closes.
        auto closes = std::make_shared<std::atomic<int>>(0);
        EXPECT_TRUE(authority->scopes()->registerStream(UUID::random(), [closes] { ++*closes; }));
        return closes;
    }
    void advanceAfterTheExpiryTimer(runtime::Clock::duration by) {
        // The timer starts on the loop, possibly after make() has returned. Waiting until it
        // sleeps keeps the advance from running ahead of it.
        waitUntil([&] { return clocks.continuous().sleeperCount() == 1; }, "the expiry timer");
        clocks.advance(by);
    }
};

TEST_F(TemporaryShareAuthorityTest, AShareSignsAnInvitationOfSixHundredSecondsAndOpensItsGateForThem) {
    const TemporaryInvitation& invitation = authority->invitation().payload;
    EXPECT_EQ(invitation.id, invitationID);
    EXPECT_EQ(invitation.host, host.device);
    EXPECT_EQ(invitation.nativePolicy, "rfb-003008-guest32-shared");
    EXPECT_EQ(invitation.createdAt, 1'700'000'000);
    // The signed expiry is wall clock time, 1'700'000'000 + 600, while the gate's deadline below
    // is the same 600 s on the monotonic clock. Both limits count, as later tests show.
    EXPECT_EQ(invitation.expiresAt, 1'700'000'600);
    EXPECT_NO_THROW(authority->invitation().verify(host.device.publicKey, host.device.id));
    EXPECT_EQ(authority->admissionDeadline(), start + 600s);
    EXPECT_EQ(loop.run(authority->activeLink()).invitation().payload, invitation);
}

TEST_F(TemporaryShareAuthorityTest, AWallClockUnfitForSignedTimesMakesNoShare) {
    // The three readings are -1, before the epoch; not a number; and about 1e19, beyond the 9.2e18
    // that a signed 64-bit integer can hold. The fixture's own share was made earlier, with a
    // usable clock.
    for (double shift : {-shareStartWallTime - 1, std::numeric_limits<double>::quiet_NaN(), 1e19}) {
        clocks.setWallClockShift(shift);
        EXPECT_EQ(failure([&] { make(); }), "PairingError.unavailable") << shift;
    }
}

TEST_F(TemporaryShareAuthorityTest, ANinthPendingOfferIsRefusedUntilThirtySecondsPruneTheOldest) {
    // All eight are issued at the same instant, so all reach 30 s together: at 29 s there is still
    // no room, one second later there is.
    for (int index = 0; index < 8; ++index) offer();
    EXPECT_EQ(failure([&] { offer(); }), "PairingError.capacity");
    clocks.advance(29s);
    EXPECT_EQ(failure([&] { offer(); }), "PairingError.capacity");
    clocks.advance(1s);
    EXPECT_NO_THROW(offer());
}

TEST_F(TemporaryShareAuthorityTest, AnOfferNamesItsGuestAndChannelAndIsSignedByTheHost) {
    TemporaryGuestOffer offered = offer();
    const TemporaryGuestChallenge& challenge = offered.challenge.payload;
    EXPECT_EQ(challenge.invitationID, invitationID);
    // The digest ties the challenge to this very invitation and not just to its ID, and the guest
    // and channel fields tie it to one connection.
    EXPECT_EQ(challenge.invitationDigest, PairingCrypto::digest(authority->invitation().payload));
    EXPECT_EQ(challenge.guest, guest.device);
    EXPECT_EQ(challenge.channelBinding, binding);
    EXPECT_EQ(challenge.nonce.size(), 32u);
    EXPECT_EQ(challenge.issuedAt, 1'700'000'000);
    EXPECT_EQ(challenge.lifetimeSeconds, 30);
    EXPECT_NO_THROW(offered.challenge.verify(host.device.publicKey, host.device.id));
}

TEST_F(TemporaryShareAuthorityTest, OffersForAnotherShareHostOrChannelAreRefused) {
    struct Case {
        const char* label;
        TemporaryGatewayPeerIdentity identity;
        std::string failure;
    };
    // The right share, host and channel, but a device without a name. It is refused with a
    // different error from the mismatches, which tells the two checks apart.
    auto nameless = peer();
    nameless.device.name = "";
    Case cases[] = {
        {"another invitation", {UUID::random(), host.device.id, guest.device, binding}, "PairingError.unauthorized"},
        {"another host", {invitationID, UUID::random(), guest.device, binding}, "PairingError.unauthorized"},
        {"a short binding", peer(Bytes(31, 1)), "PairingError.unauthorized"},
        {"a long binding", peer(Bytes(33, 1)), "PairingError.unauthorized"},
        {"an invalid device", nameless, "PairingError.invalidProof"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure([&] { offer(c.identity); }), c.failure) << c.label;
}

TEST_F(TemporaryShareAuthorityTest, AProofIsAcceptedWithinTwentyNineSecondsAndExpiredAtThirty) {
    // Another offer stays pending, so the claim has to find its own challenge among several.
    offer();
    auto inTime = proofOf(offer());
    clocks.advance(29s);
    TemporaryGuestLease lease = claim(inTime);
    EXPECT_EQ(lease.id, inTime.payload.challenge.id);
    EXPECT_EQ(lease.invitationID, invitationID);
    EXPECT_EQ(lease.guest, guest.device);
    EXPECT_EQ(lease.admission, authority->gate());

    // The first share is claimed and makes no more offers, so the second half needs a new one. It
    // starts at second 29; its proof is claimed at 59, exactly 30 s old, and the limit itself
    // already counts as expired.
    authority = make();
    auto atThirty = proofOf(offer());
    clocks.advance(30s);
    EXPECT_EQ(failure([&] { claim(atThirty); }), "PairingError.expired");
}

TEST_F(TemporaryShareAuthorityTest, AProofIssuedLaterThanTheWallClockNowReadsIsExpired) {
    auto proof = proofOf(offer());
    // The proof was issued at 1'700'000'000 and the wall clock now reads 1'699'999'998. An answer
    // from two seconds ahead is refused, although hardly any of its 30 s has been used.
    clocks.shiftWallClock(-2.0);
    EXPECT_EQ(failure([&] { claim(proof); }), "PairingError.expired");
}

TEST_F(TemporaryShareAuthorityTest, AClaimOnlyForThePendingChallengeOnItsOwnChannel) {
    auto proof = proofOf(offer());
    // The proof is sound, but it arrives over a channel other than the one its challenge was
    // issued for. This keeps a proof from being carried to another connection.
    EXPECT_EQ(failure([&] { loop.run(authority->claim(proof, peer(Bytes(32, 0xC3)))); }), "PairingError.invalidProof");
    auto other = testing::TestDevice::make("Other Phone", PairingDevice::Kind::iPhone);
    EXPECT_EQ(failure([&] {
                  loop.run(authority->claim(proof, {invitationID, host.device.id, other.device, binding}));
              }),
              "PairingError.invalidProof");
    auto forged = proof;
    // The nonce is changed after signing, so the signature no longer fits either. The error is
    // still invalidProof, which shows the challenge being compared with the pending one before the
    // signature is checked.
    forged.payload.challenge.nonce[0] ^= 1;
    EXPECT_EQ(failure([&] { claim(forged); }), "PairingError.invalidProof") << "not the pending challenge";

    // Discarding removes the pending challenge, so a proof that is still within its time has
    // nothing left to match.
    loop.run(authority->discardChallenge(proof.payload.challenge.id));
    EXPECT_EQ(failure([&] { claim(proof); }), "PairingError.invalidProof") << "discarded";
}

TEST_F(TemporaryShareAuthorityTest, AProofSignedByAnotherKeyOrWithoutTheLinkSecretIsRefused) {
    TemporaryGuestOffer offered = offer();
    auto link = loop.run(authority->activeLink());
    TemporaryGuestProof answer = link.proof(offered, guest.device, binding, clocks.now().wholeSeconds());
    // The stranger has the guest's name but its own key. The answer inside still names the real
    // guest, whose key the signature has to fit.
    auto stranger = testing::TestDevice::make("Guest Phone", PairingDevice::Kind::iPhone);
    EXPECT_EQ(failure([&] { claim(stranger.sign(answer)); }), "PairingError.invalidSignature");
    // This time the right guest signs the altered answer, so the signature is good and the
    // authenticator is what gives it away.
    answer.authenticator[0] ^= 1;
    EXPECT_EQ(failure([&] { claim(guest.sign(answer)); }), "PairingError.invalidProof");
}

TEST_F(TemporaryShareAuthorityTest, AClaimedShareIsOfferedToNobodyElse) {
    auto proof = proofOf(offer());
    // A second valid answer, obtained before the claim. It shows that offers already made lose
    // their worth too, not just new ones.
    auto pendingElsewhere = proofOf(offer());
    claim(proof);
    EXPECT_EQ(failure([&] { claim(proof); }), "PairingError.alreadyClaimed");
    EXPECT_EQ(failure([&] { claim(pendingElsewhere); }), "PairingError.alreadyClaimed");
    EXPECT_EQ(failure([&] { offer(); }), "PairingError.alreadyClaimed");
    // The link counts as expired from the claim on, so the invitation cannot be passed on once a
    // guest is in.
    EXPECT_EQ(failure([&] { loop.run(authority->activeLink()); }), "PairingError.expired");
}

TEST_F(TemporaryShareAuthorityTest, TheShareIsLeasedToTheChallengeWhoseProofWonIt) {
    // This challenge stays pending and never wins, so the last check shows the lease belongs to
    // one challenge and not to any the share has issued.
    auto losing = offer().challenge.payload.id;
    auto proof = proofOf(offer());
    EXPECT_FALSE(loop.run(authority->isLeasedTo(proof.payload.challenge.id))) << "not before the claim";
    claim(proof);
    EXPECT_TRUE(loop.run(authority->isLeasedTo(proof.payload.challenge.id)));
    EXPECT_FALSE(loop.run(authority->isLeasedTo(losing)));
}

TEST_F(TemporaryShareAuthorityTest, MarkingConnectedOnceMovesTheWindowToTwoHoursFromThen) {
    TemporaryGuestLease lease = claimFresh();
    // An unknown ID is refused without using up the one marking, as the lease's own call below
    // still succeeds.
    EXPECT_EQ(failure([&] { loop.run(authority->markConnected(UUID::random())); }), "GatewayError.closed");
    clocks.advance(100s);
    loop.run(authority->markConnected(lease.id));
    // The window counts from the marking, not from the share's start: 100 + 7200 = 7300 s. The
    // lease reports the moved deadline although it was issued before the move.
    EXPECT_EQ(authority->admissionDeadline(), start + 100s + 7200s);
    EXPECT_EQ(lease.deadline(), start + 7300s);
    EXPECT_EQ(failure([&] { loop.run(authority->markConnected(lease.id)); }), "GatewayError.closed");
}

TEST_F(TemporaryShareAuthorityTest, MarkingConnectedPastTheInvitationClosesTheGate) {
    TemporaryGuestLease lease = claimFresh();
    auto closes = registeredStream();
    // The monotonic clock stands at 597 s, so the 600 s timer has not fired. The wall clock reads
    // 597 + 4 = 601 s, past the signed expiry, and marking must refuse on that ground and close
    // the share itself.
    clocks.advance(597s);
    clocks.shiftWallClock(4.0);
    EXPECT_EQ(failure([&] { loop.run(authority->markConnected(lease.id)); }), "PairingError.expired");
    EXPECT_EQ(*closes, 1);
    EXPECT_FALSE(lease.withAdmission([] {}));
}

TEST_F(TemporaryShareAuthorityTest, AnUnclaimedShareEndsAtSixHundredSecondsClosingItsStreamsOnce) {
    auto first = registeredStream();
    auto second = registeredStream();
    // One second short of the deadline both streams must still be open; the next second reaches
    // exactly 600. The closing runs on the loop, so it is waited for.
    advanceAfterTheExpiryTimer(599s);
    EXPECT_EQ(*first, 0);
    clocks.advance(1s);
    waitUntil([&] { return *first == 1 && *second == 1; }, "the expiry closing the streams");
    EXPECT_FALSE(authority->scopes()->registerStream(UUID::random(), [] {}));
    // A share that ended unclaimed refuses offers with the same error as a claimed one, so callers
    // cannot tell the two apart by it.
    EXPECT_EQ(failure([&] { offer(); }), "PairingError.alreadyClaimed");
}

TEST_F(TemporaryShareAuthorityTest, AClaimedButUnconnectedShareStillEndsAtItsFirstDeadline) {
    // A claim alone does not extend the share. Without markConnected() the first 600 s still
    // apply, so a guest who never gets through the opening cannot hold it open.
    claimFresh();
    auto closes = registeredStream();
    advanceAfterTheExpiryTimer(600s);
    waitUntil([&] { return *closes == 1; }, "the expiry closing the stream");
}

TEST_F(TemporaryShareAuthorityTest, AConnectedShareOutlivesTheFirstDeadlineAndEndsAtItsOwn) {
    TemporaryGuestLease lease = claimFresh();
    auto closes = registeredStream();
    clocks.advance(100s);
    loop.run(authority->markConnected(lease.id));
    // The replaced timer may still be leaving: wait for the new one by its instant.
    waitUntil(
        [&] {
            // The count alone could be satisfied by the old timer, whose deadline is start + 600
            // s. The new deadline, 100 + 7200 = 7300 s, identifies the replacement.
            return clocks.continuous().sleeperCount() == 1 && clocks.continuous().nextDeadline() == start + 7300s;
        },
        "the connected window's timer");
    // 100 + 500 = 600 s, the old deadline, which must now pass without effect. The later 6700 s
    // bring the total to 7300, the end of the connected window.
    clocks.advance(500s);
    EXPECT_TRUE(lease.withAdmission([] {})) << "the first deadline has passed, the window goes on";
    EXPECT_EQ(*closes, 0);
    clocks.advance(6700s);
    waitUntil([&] { return *closes == 1; }, "the connected window's expiry");
}

TEST_F(TemporaryShareAuthorityTest, EndingAndClosingRepeatedlyCloseTheStreamsOnce) {
    auto closes = registeredStream();
    // Closing can come directly or through end() on the loop, in any mix and number; the
    // registered action must run the first time and not again.
    authority->closeAdmission();
    authority->closeAdmission();
    loop.run(authority->end());
    loop.run(authority->end());
    EXPECT_EQ(*closes, 1);
    EXPECT_EQ(failure([&] { loop.run(authority->activeLink()); }), "PairingError.expired");
    authority.reset();
    EXPECT_EQ(*closes, 1) << "releasing a closed share closes nothing again";
}

TEST_F(TemporaryShareAuthorityTest, ReleasingTheShareClosesItsStreams) {
    auto closes = registeredStream();
    authority.reset();
    // Checked without waiting: the streams close as the last reference is dropped, not in some
    // later step on the loop.
    EXPECT_EQ(*closes, 1);
}

TEST_F(TemporaryShareAuthorityTest, TheRegistryHoldsEightStreamsAndNoneOnceClosed) {
    TemporaryStreamRegistry registry;
    auto closes = std::make_shared<std::atomic<int>>(0);
    const UUID first = UUID::random();
    EXPECT_TRUE(registry.registerStream(first, [closes] { ++*closes; }));
    for (int index = 1; index < 8; ++index) EXPECT_TRUE(registry.registerStream(UUID::random(), [closes] { ++*closes; }));
    EXPECT_FALSE(registry.registerStream(UUID::random(), [closes] { ++*closes; })) << "a ninth";
    // Unregistering frees a place and drops the close action without running it. Ten actions are
    // offered in this test; the first is withdrawn and the ninth refused, so closing runs the
    // remaining eight.
    registry.unregisterStream(first);
    EXPECT_TRUE(registry.registerStream(UUID::random(), [closes] { ++*closes; })) << "room again";
    registry.close();
    EXPECT_EQ(*closes, 8) << "the unregistered stream is not closed";
    registry.close();
    EXPECT_EQ(*closes, 8);
    EXPECT_FALSE(registry.registerStream(UUID::random(), [] {}));
}

}  // namespace
}  // namespace vantely
