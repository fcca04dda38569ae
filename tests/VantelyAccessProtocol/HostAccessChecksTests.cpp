// The host-access exchange on values: the host issues a challenge for a
// channel of a real TLS connection, the controller checks the offer and signs
// its proof, the host checks the proof.

#include <gtest/gtest.h>

#include <functional>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Net/TLSKeyingMaterial.hpp"
#include "VantelyAccessProtocol/HostAccessChecks.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "tests/Platform/Net/LoopbackTLS.hpp"
#include "tests/Platform/Runtime/InstantMixing.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {
namespace {

using runtime::ContinuousInstant;
using runtime::testing::KeptApartFromOtherClocks;
using std::chrono::seconds;
using testing::expectPairingError;
using testing::GroupBuilder;
using testing::LoopbackTLSPair;
using testing::TestDevice;
using Kind = PairingDevice::Kind;

// Wall-clock seconds for issuing and for checking offers. The fixed value makes ages exact and
// keeps the tests independent of the real time.
constexpr std::int64_t wallNow = 1'700'000'100;

// Differs on each call, so two calls of challenge() give challenges that do not match. Tests
// therefore keep one issued challenge and pass it through the whole exchange.
HostAccessRandomness freshRandomness() { return {UUID::random(), PairingCrypto::randomBytes(32)}; }

// Freshness and challenge deadlines run on the continuous clock, so they
// cannot be set from, or checked against, the wall clock or the steady clock.
static_assert(KeptApartFromOtherClocks<decltype(HostAdmissionState::freshUntil)>);
static_assert(KeptApartFromOtherClocks<decltype(PendingHostChallenge::deadline)>);
static_assert(KeptApartFromOtherClocks<decltype(RefreshedPolicy::freshUntil)>);

// Plays both sides of the exchange. The helpers rebuild host state, challenge and offer from group
// when called, so an append in the middle of a test changes what later calls return.
struct HostAccessTest : ::testing::Test {
    GroupBuilder group;
    TestDevice controller = TestDevice::make("Tablet", Kind::iPad);
    // An arbitrary fixed instant. Nothing waits: tests move time by passing values such as now +
    // seconds(29).
    ContinuousInstant now = ContinuousInstant{} + std::chrono::hours(10);
    LoopbackTLSPair channel;
    // The two bindings are derived separately from the two ends of one connection, so their
    // equality is a result and not a copied value.
    Bytes hostBinding;
    Bytes controllerBinding;

    void SetUp() override {
        // The controller has to be a member before a challenge is built for it, since a stranger
        // is refused with unauthorized.
        group.append(group.administrator, group.admission(controller.device));
        hostBinding = bindingOf(channel.server());
        controllerBinding = bindingOf(channel.client());
    }

    // Derives the binding through a callback that exports keying material from the given end. In
    // TLS both ends of a connection export the same bytes for the same label and context, and
    // another connection gives different ones.
    Bytes bindingOf(SSL* end) const {
        KeyingMaterialExporter exporter = [end](std::string_view label, ByteView context, std::size_t length) {
            return net::exportKeyingMaterial(end, label, context, length);
        };
        // Group, host, device and realm are inputs too. They stay the same for a second connection
        // in these tests, so a differing binding there is due to the connection alone.
        return HostTLSChannelBinding::derive(exporter, group.groupID(), group.hostID, controller.device.id,
                                             HostAccessRealm::user);
    }

    // A policy that stays fresh for another 300 seconds, with no pending challenges and no
    // admitted sessions. Tests change one field of the returned copy to reach a limit.
    HostAdmissionState hostState() const { return {group.bundle.verify(), group.hostID, now + seconds(300), 0, 0}; }

    HostAccessChallenge challenge() const {
        return buildHostAccessChallenge(hostState(), controller.device, HostAccessRealm::user, hostBinding, now,
                                        wallNow, freshRandomness());
    }

    // The administrator signs because its Mac is the device behind group.hostID. The bundle is the
    // one at the time of the call, so a test that appends must issue its challenge afterwards for
    // both to describe the same revision.
    HostAccessOffer offer(const HostAccessChallenge& challenge) const {
        return {group.administrator.sign(challenge), group.bundle};
    }

    // Who the controller believes it dialled. The id of the host and the id and key of the Mac
    // serving it are given separately.
    AuthenticatedOfferHost dialledHost() const {
        const auto& host = group.administrator.device;
        return {group.groupID(), group.hostID, host.id, host.publicKey};
    }

    // Uses the controller's own end of the connection and the wall clock. The host, in contrast,
    // judges the returning proof by the continuous clock.
    ControllerOfferContext controllerContext() const { return {controller.device, controllerBinding, wallNow}; }

    // Runs the controller's two checks in order: first that the offer comes from the dialled host,
    // then its contents. Both are needed, as checkHostAccessOffer alone accepts an offer from
    // another Mac of the group. The result is an unsigned proof that the caller signs.
    HostAccessProof checkOffer(const HostAccessOffer& offer) const {
        checkOfferedHost(offer, dialledHost());
        return checkHostAccessOffer(offer, controllerContext(), {group.bundle});
    }

    PendingHostChallenge pending(const HostAccessChallenge& challenge) const {
        // The deadline counts from now, not from the instant a test checks at, so checkProof can
        // move time past it. With 300 seconds of freshness left it is now + 30 seconds.
        return {challenge, pendingChallengeDeadline(now, hostState().freshUntil)};
    }

    // The proof is what arrived and issued is what the host remembers. They are separate so that a
    // test can make them disagree.
    PairingDevice checkProof(const SignedPairing<HostAccessProof>& proof, const HostAccessChallenge& issued,
                             ByteView binding, ContinuousInstant at) const {
        return checkHostAccessProof(proof, pending(issued), hostState(), binding, at);
    }
};

TEST_F(HostAccessTest, ExchangeRunsEndToEnd) {
    // Stops here if the two ends disagree. Otherwise the later steps would fail as unauthorized
    // and hide the cause.
    ASSERT_EQ(hostBinding, controllerBinding);
    auto issued = challenge();
    EXPECT_EQ(issued.deviceID, controller.device.id);
    EXPECT_EQ(issued.lifetimeSeconds, 30);
    EXPECT_EQ(issued.nonce.size(), 32u);

    auto answer = checkOffer(offer(issued));
    EXPECT_EQ(answer.challenge, issued);
    auto signedProof = controller.sign(answer);
    // 29 seconds is the last whole second inside the 30-second lifetime; ExpiredChallengeIsRefused
    // covers 30. Success yields the member device the proof belongs to.
    EXPECT_EQ(checkProof(signedProof, issued, hostBinding, now + seconds(29)), controller.device);
}

TEST_F(HostAccessTest, ProofReplayedOnAnotherChannelIsRefused) {
    auto issued = challenge();
    auto signedProof = controller.sign(checkOffer(offer(issued)));
    LoopbackTLSPair otherChannel;
    auto otherBinding = bindingOf(otherChannel.server());
    // If the two connections shared a binding, the next expectation would prove nothing.
    ASSERT_NE(otherBinding, hostBinding);
    // Signature, challenge and time are all good here; the binding of the connection is the one
    // thing that differs.
    expectPairingError(PairingError::unauthorized, [&] { checkProof(signedProof, issued, otherBinding, now); });

    // The controller refuses an offer bound to a channel other than its own.
    auto context = controllerContext();
    context.channelBinding = bindingOf(otherChannel.client());
    expectPairingError(PairingError::unauthorized,
                       [&] { checkHostAccessOffer(offer(issued), context, {group.bundle}); });
}

TEST_F(HostAccessTest, ExpiredChallengeIsRefused) {
    auto issued = challenge();
    auto signedProof = controller.sign(checkOffer(offer(issued)));
    // The deadline is exclusive: at exactly 30 seconds the challenge has run out.
    expectPairingError(PairingError::unauthorized,
                       [&] { checkProof(signedProof, issued, hostBinding, now + seconds(30)); });
    // A policy that went stale ends every pending challenge with it.
    PendingHostChallenge stillPending{issued, now + seconds(60)};
    auto stale = hostState();
    // The challenge's own deadline is set 60 seconds ahead so that it cannot be the cause.
    // Freshness is exclusive as well, so freshUntil equal to now is already stale.
    stale.freshUntil = now;
    expectPairingError(PairingError::unauthorized,
                       [&] { checkHostAccessProof(signedProof, stillPending, stale, hostBinding, now); });
}

TEST_F(HostAccessTest, AnsweredChallengeFindsNothingPending) {
    auto signedProof = controller.sign(checkOffer(offer(challenge())));
    // With std::nullopt the host has no challenge pending for this proof, so a valid signature
    // inside the time limit is not enough. This is what limits a challenge to one answer.
    expectPairingError(PairingError::unauthorized,
                       [&] { checkHostAccessProof(signedProof, std::nullopt, hostState(), hostBinding, now); });
}

TEST_F(HostAccessTest, WrongDeviceIsRefused) {
    auto other = TestDevice::make("Phone", Kind::iPhone);
    // The other device is a real member, so the refusals below cannot be put down to missing
    // membership. The challenge comes after this append, so it and the offer both describe
    // revision 3.
    group.append(group.administrator, group.admission(other.device));
    auto issued = challenge();
    auto answer = checkOffer(offer(issued));

    // Another member signing the controller's proof.
    expectPairingError(PairingError::invalidSignature,
                       [&] { checkProof(other.sign(answer), issued, hostBinding, now); });
    // A stranger cannot get a challenge at all.
    auto stranger = TestDevice::make("Stranger", Kind::iPad);
    expectPairingError(PairingError::unauthorized, [&] {
        buildHostAccessChallenge(hostState(), stranger.device, HostAccessRealm::user, hostBinding, now, wallNow,
                                 freshRandomness());
    });
    // A controller refuses a challenge issued for someone else.
    auto context = controllerContext();
    // Only the controller's identity changes. Its channel binding still matches, so the device
    // named in the challenge is what gets the offer refused.
    context.controller = other.device;
    expectPairingError(PairingError::unauthorized,
                       [&] { checkHostAccessOffer(offer(issued), context, {group.bundle}); });
}

TEST_F(HostAccessTest, TamperedSignatureIsRefused) {
    auto issued = challenge();
    auto signedProof = controller.sign(checkOffer(offer(issued)));
    // Flipping one bit keeps the signature's length, so it looks plausible but does not verify.
    signedProof.signature.back() ^= 0x01;
    expectPairingError(PairingError::invalidSignature, [&] { checkProof(signedProof, issued, hostBinding, now); });
    // Two bytes are too few for a signature. This must end in the same invalidSignature, not in a
    // different error from parsing it.
    signedProof.signature = Bytes{0x30, 0x01};
    expectPairingError(PairingError::invalidSignature, [&] { checkProof(signedProof, issued, hostBinding, now); });

    auto tamperedOffer = offer(issued);
    tamperedOffer.challenge.signature.back() ^= 0x01;
    expectPairingError(PairingError::invalidSignature, [&] { checkOffer(tamperedOffer); });
    tamperedOffer.challenge.signature = Bytes{0x30, 0x01};
    expectPairingError(PairingError::invalidSignature, [&] { checkOffer(tamperedOffer); });
}

TEST_F(HostAccessTest, ProofDifferingInAnyFieldIsRefused) {
    using Change = std::function<void(HostAccessChallenge&)>;
    // Each entry changes one field of the challenge. Nothing ties this table to the struct, so a
    // field added to HostAccessChallenge needs an entry here to be covered.
    const std::pair<const char*, Change> changes[] = {
        {"id", [](auto& c) { c.id = UUID::random(); }},
        {"groupID", [](auto& c) { c.groupID = UUID::random(); }},
        {"hostID", [](auto& c) { c.hostID = UUID::random(); }},
        {"deviceID", [](auto& c) { c.deviceID = UUID::random(); }},
        {"realm", [](auto& c) { c.realm = HostAccessRealm::machine; }},
        {"revision", [](auto& c) { c.revision += 1; }},
        {"policyDigest", [](auto& c) { c.policyDigest[0] ^= 1; }},
        {"nonce", [](auto& c) { c.nonce[31] ^= 1; }},
        {"channelBinding", [](auto& c) { c.channelBinding[0] ^= 1; }},
        {"issuedAt", [](auto& c) { c.issuedAt -= 1; }},
        {"lifetimeSeconds", [](auto& c) { c.lifetimeSeconds = 29; }},
    };
    auto issued = challenge();
    for (const auto& [name, change] : changes) {
        // Starts from the issued challenge each time, so changes do not pile up from one entry to
        // the next.
        HostAccessProof altered{issued};
        change(altered.challenge);
        SCOPED_TRACE(name);
        // The altered proof is signed with the controller's real key, so its signature is good.
        // The refusal comes from comparing it with the pending challenge, hence unauthorized and
        // not invalidSignature.
        expectPairingError(PairingError::unauthorized,
                           [&] { checkProof(controller.sign(altered), issued, hostBinding, now); });
    }
}

TEST_F(HostAccessTest, ControllerTimeWindow) {
    // The cases fix the window -30 <= age < lifetime, with a lifetime from 1 to 30 seconds. Age 29
    // of 30 passes and 30 fails; a challenge dated up to 30 seconds ahead is tolerated, which
    // allows for clocks that differ.
    struct Case {
        std::int64_t age;
        std::uint16_t lifetime;
        bool accepted;
    } cases[] = {
        {-30, 30, true}, {-31, 30, false}, {29, 30, true}, {30, 30, false},
        {0, 0, false},   {0, 31, false},   {0, 1, true},   {1, 1, false},
    };
    for (const auto& c : cases) {
        auto issued = challenge();
        // A positive age lies in the past: age 29 gives 1'700'000'071, and age -30 gives
        // 1'700'000'130. offer() signs after these edits, so the signature stays valid.
        issued.issuedAt = wallNow - c.age;
        issued.lifetimeSeconds = c.lifetime;
        SCOPED_TRACE(::testing::Message() << "age " << c.age << " lifetime " << c.lifetime);
        if (c.accepted)
            EXPECT_NO_THROW(checkOffer(offer(issued)));
        else
            expectPairingError(PairingError::unauthorized, [&] { checkOffer(offer(issued)); });
    }
    auto ancient = challenge();
    // wallNow minus this value does not fit in 64 bits, so an age taken by plain subtraction would
    // overflow. The offer has to be refused like any other that is too old.
    ancient.issuedAt = std::numeric_limits<std::int64_t>::min();
    expectPairingError(PairingError::unauthorized, [&] { checkOffer(offer(ancient)); });
}

TEST_F(HostAccessTest, MachineRealmIsRefusedOnBothSides) {
    expectPairingError(PairingError::unauthorized, [&] {
        buildHostAccessChallenge(hostState(), controller.device, HostAccessRealm::machine, hostBinding, now, wallNow,
                                 freshRandomness());
    });
    auto issued = challenge();
    // The builder refuses this realm, so the challenge is altered by hand to reach the two later
    // checks.
    issued.realm = HostAccessRealm::machine;
    expectPairingError(PairingError::unauthorized, [&] { checkOffer(offer(issued)); });
    // Proof and pending challenge agree on the machine realm here, so the host refuses the realm
    // itself and not a mismatch.
    expectPairingError(PairingError::unauthorized,
                       [&] { checkProof(controller.sign(HostAccessProof{issued}), issued, hostBinding, now); });
}

TEST_F(HostAccessTest, IssuingNeedsAFreshPolicyAndRoom) {
    // Fixes device, realm and times, so that state and binding are the only things the cases vary.
    auto issue = [&](const std::optional<HostAdmissionState>& state, ByteView binding) {
        buildHostAccessChallenge(state, controller.device, HostAccessRealm::user, binding, now, wallNow,
                                 freshRandomness());
    };
    auto state = hostState();
    expectPairingError(PairingError::unauthorized, [&] { issue(std::nullopt, hostBinding); });
    expectPairingError(PairingError::unauthorized, [&] { issue(state, Bytes(31, 1)); });
    auto stale = state;
    stale.freshUntil = now;
    expectPairingError(PairingError::unauthorized, [&] { issue(stale, hostBinding); });
    auto crowded = state;
    // A full host reports capacity, which sets it apart from the unauthorized cases above. The
    // limit is reached at 64 pending challenges.
    crowded.pendingChallenges = 64;
    expectPairingError(PairingError::capacity, [&] { issue(crowded, hostBinding); });
    auto busy = state;
    busy.admittedSessions = 8;
    expectPairingError(PairingError::capacity, [&] { issue(busy, hostBinding); });
    // Seven sessions leave room for one more, while eight are already too many.
    busy.admittedSessions = 7;
    EXPECT_NO_THROW(issue(busy, hostBinding));
}

TEST_F(HostAccessTest, OnlyA32ByteNonceIsCarried) {
    // 31 and 33 sit on either side of the required 32, and 0 covers missing randomness. Policy
    // refresh requests follow the same rule.
    for (std::size_t size : {0, 31, 33}) {
        HostAccessRandomness shortOrLong{UUID::random(), Bytes(size, 7)};
        expectPairingError(PairingError::invalidProof, [&] {
            buildHostAccessChallenge(hostState(), controller.device, HostAccessRealm::user, hostBinding, now, wallNow,
                                     shortOrLong);
        });
        expectPairingError(PairingError::invalidProof,
                           [&] { buildPolicyRefreshRequest(group.groupID(), group.hostID, wallNow, shortOrLong); });
    }
    HostAccessRandomness chosen{UUID::random(), Bytes(32, 7)};
    auto issued = buildHostAccessChallenge(hostState(), controller.device, HostAccessRealm::user, hostBinding, now,
                                           wallNow, chosen);
    // The randomness is supplied by the caller and carried over unchanged, so its quality is the
    // caller's responsibility.
    EXPECT_EQ(issued.id, chosen.id);
    EXPECT_EQ(issued.nonce, chosen.nonce);
}

TEST_F(HostAccessTest, FullSessionTableRefusesTheProof) {
    auto issued = challenge();
    auto signedProof = controller.sign(checkOffer(offer(issued)));
    auto full = hostState();
    // The table fills up after the challenge was issued. At this stage the error is unauthorized,
    // whereas issuing with eight sessions reports capacity.
    full.admittedSessions = 8;
    expectPairingError(PairingError::unauthorized,
                       [&] { checkHostAccessProof(signedProof, pending(issued), full, hostBinding, now); });
}

TEST_F(HostAccessTest, ChallengeSignedUnderChangedStateExpires) {
    // Compares the state a challenge was built under with the state once it has been signed. Any
    // difference that matters ends in expired, which tells the caller that this challenge is out
    // of date.
    auto issuedUnder = hostState();
    EXPECT_NO_THROW(ensureChallengeStillIssuable(issuedUnder, issuedUnder, now));
    expectPairingError(PairingError::expired, [&] { ensureChallengeStillIssuable(issuedUnder, std::nullopt, now); });
    auto refreshed = issuedUnder;
    // Even a longer freshness counts as a change: the policy has to be the same one, not merely
    // another that is still good.
    refreshed.freshUntil += seconds(1);
    expectPairingError(PairingError::expired, [&] { ensureChallengeStillIssuable(issuedUnder, refreshed, now); });
    auto changed = issuedUnder;
    changed.group.revision += 1;
    expectPairingError(PairingError::expired, [&] { ensureChallengeStillIssuable(issuedUnder, changed, now); });
    auto crowded = issuedUnder;
    // The host filled up in the meantime. The error is expired here, not the capacity that
    // building a new challenge would report.
    crowded.pendingChallenges = 64;
    expectPairingError(PairingError::expired, [&] { ensureChallengeStillIssuable(issuedUnder, crowded, now); });
    expectPairingError(PairingError::expired,
                       [&] { ensureChallengeStillIssuable(issuedUnder, issuedUnder, issuedUnder.freshUntil); });
    // The deadline is the earlier of 30 seconds from now and the end of freshness: 300 seconds
    // left gives 30, and 10 seconds left gives 10.
    EXPECT_EQ(pendingChallengeDeadline(now, now + seconds(300)), now + seconds(30));
    EXPECT_EQ(pendingChallengeDeadline(now, now + seconds(10)), now + seconds(10));
}

TEST_F(HostAccessTest, OfferMustComeFromTheExpectedHostAndExtendTheJoinedHistory) {
    auto issued = challenge();
    auto context = controllerContext();

    auto impostor = TestDevice::make("Impostor");
    auto wrongPeer = dialledHost();
    // Everything but the key still matches the dialled host, so the key has to be compared too.
    wrongPeer.hostPublicKey = impostor.device.publicKey;
    expectPairingError(PairingError::unauthorized, [&] { checkOfferedHost(offer(issued), wrongPeer); });
    auto wrongGroup = dialledHost();
    wrongGroup.groupID = UUID::random();
    expectPairingError(PairingError::unauthorized, [&] { checkOfferedHost(offer(issued), wrongGroup); });
    // Without a joined history there is nothing the offered bundle could extend, so the offer is
    // refused instead of being taken as a first one.
    expectPairingError(PairingError::unauthorized, [&] { checkHostAccessOffer(offer(issued), context, {}); });

    // The copy shares the genesis and the administrator's key but has a different first change.
    // Neither history extends the other, which is a conflict even though both are properly signed.
    GroupBuilder forked = group;
    forked.bundle.changes.clear();
    forked.append(forked.administrator, forked.admission(TestDevice::make("Fork", Kind::iPad).device));
    expectPairingError(PairingError::conflict, [&] { checkHostAccessOffer(offer(issued), context, {forked.bundle}); });

    // The challenge still names the group's host, so the impostor's signature does not fit the key
    // of the Mac behind it.
    HostAccessOffer signedByOther{impostor.sign(issued), group.bundle};
    expectPairingError(PairingError::invalidSignature, [&] { checkOffer(signedByOther); });

    // Another Mac of the group signs a challenge for itself: genuine, but not from the dialled host.
    auto otherMac = TestDevice::make("Studio Mac");
    group.append(group.administrator, group.admission(otherMac.device));
    auto forOtherMac = challenge();
    // A Mac admitted to the group is a host under its own device id, so this challenge is
    // consistent with its signer.
    forOtherMac.hostID = otherMac.device.id;
    HostAccessOffer relayed{otherMac.sign(forOtherMac), group.bundle};
    // The contents pass because the Studio Mac is a real member signing for itself. Only the
    // comparison with the dialled host stops the relayed offer.
    EXPECT_NO_THROW(checkHostAccessOffer(relayed, context, {group.bundle}));
    expectPairingError(PairingError::unauthorized, [&] { checkOfferedHost(relayed, dialledHost()); });
}

struct PolicyRefreshTest : HostAccessTest {
    // Initialised before SetUp() runs, which works because the request needs the group's ids and
    // not the controller's admission.
    PolicyRefreshRequest sent = buildPolicyRefreshRequest(group.groupID(), group.hostID, wallNow, freshRandomness());

    // The echoed request is a parameter so that a test can return one that differs from sent. The
    // bundle is the group's current one.
    PairingReply policyReply(PolicyRefreshRequest echoed, std::uint16_t lifetime) const {
        return {PairingReply::Policy{PolicyRefreshResponse{std::move(echoed), group.bundle, lifetime}}};
    }

    // The request counts as sent at now and the reply as received at the given instant, which lets
    // a test put a delay between them.
    RefreshedPolicy check(const PairingReply& reply, ContinuousInstant at) const {
        return checkPolicyRefreshReply(reply, sent, now, at, group.bundle, group.administrator.device);
    }
};

TEST_F(PolicyRefreshTest, FreshPolicyIsAdopted) {
    EXPECT_EQ(sent.challenge.size(), 32u);
    EXPECT_EQ(sent.realm, HostAccessRealm::user);
    auto refreshed = check(policyReply(sent, 300), now + seconds(1));
    // Freshness counts from sending, not from arrival: the reply comes after 1 second, yet the
    // policy ends at 300 and not 301. A slow reply cannot stretch its own lifetime.
    EXPECT_EQ(refreshed.freshUntil, now + seconds(300));
    EXPECT_EQ(refreshed.group, group.bundle.verify());
}

TEST_F(PolicyRefreshTest, RepliesThatDoNotAnswerTheRequestAreRefused) {
    auto changedEcho = sent;
    changedEcho.issuedAt += 1;
    expectPairingError(PairingError::invalidProof, [&] { check(policyReply(changedEcho, 60), now); });
    // Just outside the accepted range: FreshPolicyIsAdopted shows that 300 still passes.
    for (std::uint16_t lifetime : {0, 301})
        expectPairingError(PairingError::invalidProof, [&] { check(policyReply(sent, lifetime), now); });
    // A 60-second lifetime counted from sending is used up when the reply arrives at second 60.
    expectPairingError(PairingError::expired, [&] { check(policyReply(sent, 60), now + seconds(60)); });
    // A failure reply passes its own error code on to the caller, while a reply of the wrong type,
    // such as Ok, counts as invalidProof.
    expectPairingError(PairingError::denied,
                       [&] { check(PairingReply{PairingReply::Failure{PairingError::denied}}, now); });
    expectPairingError(PairingError::invalidProof, [&] { check(PairingReply{PairingReply::Ok{}}, now); });
    expectPairingError(PairingError::invalidProof, [&] {
        // The controller is a member of the group, but it is an iPad and not the Mac behind the
        // host, so a policy is not accepted in its name.
        checkPolicyRefreshReply(policyReply(sent, 60), sent, now, now, group.bundle, controller.device);
    });
}

}  // namespace
}  // namespace vantely
