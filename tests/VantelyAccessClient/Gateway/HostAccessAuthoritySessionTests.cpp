// The authority's challenges and sessions: what a challenge is bound to, how
// a proof spends it, and how a lease lives, renews and ends.

#include "tests/VantelyAccessClient/Gateway/HostAccessAuthorityTesting.hpp"

namespace vantely {
namespace {

using runtime::ContinuousInstant;
using testing::HostAccessAuthorityTest;
using testing::TestDevice;
using namespace std::chrono_literals;

using HostAccessAuthoritySessions = HostAccessAuthorityTest;

TEST_F(HostAccessAuthoritySessions, AChallengeIsBoundToThePolicyTheHostAndTheChannel) {
    auto freshUntil = loadAndRefresh();
    auto issued = offer();
    const auto& challenge = issued.challenge.payload;
    // The expected id, revision and digest come from verifying the bundle itself, independently of
    // what the authority reports.
    auto verified = group.bundle.verify();
    EXPECT_EQ(challenge.groupID, verified.id);
    EXPECT_EQ(challenge.hostID, group.hostID);
    EXPECT_EQ(challenge.deviceID, controller.device.id);
    EXPECT_EQ(challenge.revision, verified.revision);
    EXPECT_EQ(challenge.policyDigest, verified.digest);
    EXPECT_EQ(challenge.channelBinding, channel);
    EXPECT_EQ(challenge.nonce.size(), 32u);
    EXPECT_EQ(challenge.issuedAt, 1'700'000'000);
    EXPECT_EQ(challenge.lifetimeSeconds, 30);
    // The host signs as the group's administrator, so the challenge verifies against that device's
    // key and id.
    EXPECT_NO_THROW(issued.challenge.verify(group.administrator.device.publicKey, group.administrator.device.id));

    auto session = admit(proofOf(issued), channel);
    // The session takes over the id of its challenge. Its deadline is the end of the policy's
    // freshness, not the challenge's 30 s.
    EXPECT_EQ(session.lease.id, challenge.id);
    EXPECT_EQ(session.lease.deviceID, controller.device.id);
    EXPECT_EQ(session.lease.hostID, group.hostID);
    EXPECT_EQ(session.lease.realm, HostAccessRealm::user);
    EXPECT_EQ(session.lease.deadline, freshUntil);
    EXPECT_TRUE(isValid(session.lease, channel));
}

TEST_F(HostAccessAuthoritySessions, ChallengesAreRefusedToWhatTheHostCannotAdmit) {
    loadAndRefresh();
    auto stranger = TestDevice::make("Stranger", Kind::iPad);
    struct Case {
        const char* label;
        UUID deviceID;
        HostAccessRealm realm;
        Bytes binding;
    };
    // A case is wrong in one respect and right in the others. A channel binding has to be 32 bytes
    // long, so one byte less and one byte more are tried.
    const Case cases[] = {
        {"machine realm", controller.device.id, HostAccessRealm::machine, channel},
        {"binding of 31 bytes", controller.device.id, HostAccessRealm::user, Bytes(31, 1)},
        {"binding of 33 bytes", controller.device.id, HostAccessRealm::user, Bytes(33, 1)},
        {"not a member", stranger.device.id, HostAccessRealm::user, channel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(authority->issueChallenge(c.deviceID, c.realm, c.binding)), PairingError::unauthorized)
            << c.label;

    // The nonce needs 32 bytes. A random source that returns 31 makes the request fail even though
    // the device, realm and channel are in order.
    randomBytes = [] { return Bytes(31, 1); };
    EXPECT_EQ(failureOf(authority->issueChallenge(controller.device.id, HostAccessRealm::user, channel)),
              PairingError::invalidProof);
}

TEST_F(HostAccessAuthoritySessions, RefusedProofsSpendTheirChallenge) {
    loadAndRefresh();
    auto other = TestDevice::make("Other");
    struct Case {
        const char* label;
        // Makes the proof from an offer issued for this case, because a challenge can be tried
        // once.
        std::function<SignedPairing<HostAccessProof>(const HostAccessOffer&)> proof;
        Bytes binding;
        PairingError error;
    };
    const Case cases[] = {
        {"proof carried over another channel", [&](const auto& issued) { return proofOf(issued); }, Bytes(32, 0xB2),
         PairingError::unauthorized},
        {"challenge changed by the controller",
         [&](const auto& issued) {
             // A copy with one nonce bit flipped, properly signed by the controller. The signature
             // holds, so the refusal comes from the challenge differing from the one that was
             // issued.
             auto changed = issued.challenge.payload;
             changed.nonce[0] ^= 1;
             return controller.sign(HostAccessProof{changed});
         },
         channel, PairingError::unauthorized},
        {"signed by another device", [&](const auto& issued) { return proofOf(issued, other); }, channel,
         PairingError::invalidSignature},
    };
    for (const auto& c : cases) {
        auto issued = offer();
        EXPECT_EQ(proofFailure(c.proof(issued), c.binding), c.error) << c.label;
        // This proof is correct and comes over the right channel, but the first attempt has
        // already used up the challenge, although it failed.
        EXPECT_EQ(proofFailure(proofOf(issued), channel), PairingError::unauthorized) << c.label << ", then retried";
    }
    // Success spends a challenge as well: the same proof does not open a second session.
    auto issued = offer();
    admit(proofOf(issued), channel);
    EXPECT_EQ(proofFailure(proofOf(issued), channel), PairingError::unauthorized) << "presented twice";
}

TEST_F(HostAccessAuthoritySessions, AProofAtTheChallengeDeadlineIsRefused) {
    loadAndRefresh();
    // Both challenges are issued at the same instant and share a deadline. One proof arrives 1 ns
    // before it and is admitted; the other arrives exactly on it and is refused.
    auto late = offer();
    auto inTime = offer();
    constexpr std::chrono::seconds challengeLifetime{host_access::challengeLifetimeSeconds};
    clocks.advance(challengeLifetime - 1ns);
    admit(proofOf(inTime), channel);
    clocks.advance(1ns);
    EXPECT_EQ(proofFailure(proofOf(late), channel), PairingError::unauthorized);
}

TEST_F(HostAccessAuthoritySessions, AChallengeIsPendingOnlyUntilTheFreshnessEnds) {
    auto freshUntil = loadAndRefresh();
    // 10 of the 300 s of freshness are left, yet the signed lifetime still says 30 s. The
    // authority stops accepting the challenge at the earlier of the two ends.
    clocks.advance(290s);
    auto issued = offer();
    EXPECT_EQ(issued.challenge.payload.lifetimeSeconds, 30);
    clocks.advance(10s);
    ASSERT_EQ(clocks.now().instant, freshUntil);
    // With the policy fresh again, the refusal below cannot be due to a stale one: the challenge
    // is gone after 10 of its 30 s.
    run(authority->refreshPolicy());
    EXPECT_EQ(proofFailure(proofOf(issued), channel), PairingError::unauthorized);
}

TEST_F(HostAccessAuthoritySessions, AtMost64PendingChallengesAnd8Sessions) {
    loadAndRefresh();
    std::vector<HostAccessOffer> pending;
    // None of these offers is answered, so all 64 stay pending and fill the limit.
    for (int index = 0; index < 64; ++index) pending.push_back(offer());
    EXPECT_EQ(failureOf(authority->issueChallenge(controller.device.id, HostAccessRealm::user, channel)),
              PairingError::capacity);
    // Discarding one makes room at once, without waiting for it to expire.
    run(authority->discardChallenge(pending.back().challenge.payload.id));
    pending.pop_back();
    offer();

    std::vector<Admitted> sessions;
    // Eight proofs turn pending challenges into sessions, leaving 64 - 8 = 56 pending. The refusal
    // that follows is therefore due to the sessions and not to the limit of 64.
    for (int index = 0; index < 8; ++index) sessions.push_back(admit(proofOf(pending[index]), channel));
    // 8 sessions now: no further challenge, and no further proof.
    EXPECT_EQ(failureOf(authority->issueChallenge(controller.device.id, HostAccessRealm::user, channel)),
              PairingError::capacity);
    // This challenge is unspent and in time, but a ninth session has no place. The proof is
    // refused as unauthorized, whereas a new challenge is refused for capacity.
    EXPECT_EQ(proofFailure(proofOf(pending[8]), channel), PairingError::unauthorized);

    // With 7 sessions left, challenges are issued again.
    run(authority->closeSession(sessions.front().lease.id));
    EXPECT_EQ(*sessions.front().closeActions, 1);
    offer();
}

TEST_F(HostAccessAuthoritySessions, AChangeWhileSigningExpiresTheChallenge) {
    loadAndRefresh();
    auto phone = TestDevice::make("Phone", Kind::iPhone);
    group.append(group.administrator, group.admission(phone.device));
    bool changed = false;
    whileSigning = [this, &changed]() -> runtime::asio::awaitable<void> {
        // The exchange returns the old value, so the policy is applied during the first signing
        // and the hook does nothing for the offers signed later.
        if (std::exchange(changed, true)) co_return;
        co_await authority->apply(group.bundle);
    };
    // The policy changed between the start of the request and its signature, so the challenge
    // would name an outdated revision and digest.
    EXPECT_EQ(failureOf(authority->issueChallenge(controller.device.id, HostAccessRealm::user, channel)),
              PairingError::expired);
    // A changed policy admits nobody until it is refreshed, so the offers below depend on this
    // call.
    run(authority->refreshPolicy());
    // Nothing was left pending: 64 new challenges still fit.
    for (int index = 0; index < 64; ++index) offer();
}

TEST_F(HostAccessAuthoritySessions, AnIdentifierAlreadyInUseExpiresTheChallenge) {
    loadAndRefresh();
    const UUID reused = UUID::random();
    // The first offer stays pending under this identifier, so the second challenge collides with
    // it.
    uuid = [reused] { return reused; };
    offer();
    EXPECT_EQ(failureOf(authority->issueChallenge(controller.device.id, HostAccessRealm::user, channel)),
              PairingError::expired);
}

TEST_F(HostAccessAuthoritySessions, ValidationNeedsTheLiveTicketAndChannel) {
    loadAndRefresh();
    auto session = admitController();
    // Same session id, different ticket: knowing the id is not enough to pass.
    auto stale = session.lease;
    stale.ticket = UUID::random();
    EXPECT_FALSE(isValid(stale, channel));
    EXPECT_FALSE(isValid(session.lease, Bytes(32, 0xB2)));
    EXPECT_TRUE(isValid(session.lease, channel));
    // A failed check just answers false. It must not end the session, which still belongs to the
    // holder of the right lease.
    EXPECT_EQ(*session.closeActions, 0);
}

TEST_F(HostAccessAuthoritySessions, RenewalMovesBothDeadlinesAndKeepsTicketAndAdmission) {
    auto firstDeadline = loadAndRefresh();
    auto session = admitController();
    // The first deadline is at 300 s; refreshing at 200 s moves the freshness to 500 s, and
    // renewing carries that over to the session.
    clocks.advance(200s);
    auto secondDeadline = run(authority->refreshPolicy());
    ASSERT_EQ(secondDeadline, firstDeadline + 200s);
    auto renewed = run(authority->renew(session.lease, channel));
    EXPECT_EQ(renewed.id, session.lease.id);
    EXPECT_EQ(renewed.deadline, secondDeadline);
    EXPECT_EQ(renewed.ticket, session.lease.ticket);
    // Both leases refer to the same admission, so a copy handed out before the renewal goes on
    // working.
    EXPECT_EQ(renewed.admission, session.lease.admission);

    // 200 + 150 = 350 s, past the first deadline at 300 s and before the second at 500 s. The old
    // lease still writes, because withAdmission goes by the shared admission that the renewal
    // moved.
    clocks.advance(150s);
    int writes = 0;
    EXPECT_TRUE(session.lease.withAdmission([&] { ++writes; })) << "past the first deadline";
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(isValid(renewed, channel));
    EXPECT_EQ(failureOf(authority->renew(session.lease, Bytes(32, 0xB2))), PairingError::unauthorized);

    // Closing through any copy of any lease of the session ends it.
    session.lease.admission->close();
    // Closing the admission runs the close action, and the authority then refuses to renew even
    // the newer lease.
    EXPECT_EQ(*session.closeActions, 1);
    EXPECT_EQ(failureOf(authority->renew(renewed, channel)), PairingError::unauthorized);
}

TEST_F(HostAccessAuthoritySessions, ALeaseEndsAtItsDeadlineInstant) {
    auto freshUntil = loadAndRefresh();
    auto session = admitController();
    // Stops 1 ns short of the deadline, the last instant at which the lease is valid.
    clocks.advance(freshUntil - clocks.now().instant - 1ns);
    EXPECT_TRUE(isValid(session.lease, channel));
    clocks.advance(1ns);
    // The expiry timer closes the session on its own, so the test waits for it. This comes before
    // isValid so that the check cannot be what closed it.
    runtime::testing::waitUntil([&] { return *session.closeActions == 1; });
    EXPECT_FALSE(isValid(session.lease, channel));
    // An ended session cannot be brought back by renewing it, even by the holder of the right
    // lease and channel.
    EXPECT_EQ(failureOf(authority->renew(session.lease, channel)), PairingError::unauthorized);
}

}  // namespace
}  // namespace vantely
