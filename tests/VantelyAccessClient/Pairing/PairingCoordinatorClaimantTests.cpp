// The claimant's side against a scripted pairing service: a join from the
// link to the stored group, and the refusals of each step.

#include "tests/VantelyAccessClient/Pairing/PairingCoordinatorBench.hpp"

namespace vantely::testing {
namespace {

/// The owner whose join link the claimant follows, answering as the service
/// would for it: the invitation, any claim, and a status the test chooses.
struct InvitingOwner {
    // The members are initialized in the order they are declared: the group first, then the link
    // made from it, then the invitation signed from the link. Moving `group` below the others
    // would have them read it before it exists.
    explicit InvitingOwner(std::int64_t expiresAt = benchStartSeconds + 600)
        : link(DevicePairingLink::create(group.bundle.genesis.payload, *URL::parse("https://access.vantely.app"),
                                         group.administrator.device, UUID::random(), expiresAt)),
          invitation(group.administrator.sign(link.invitation(benchStartSeconds))) {}

    /// The group with the administrator's admission of `claim`.
    GroupBundle admitting(const SignedPairing<DeviceClaim>& claim) const {
        // A copy, so the owner's group stays as it was and each call starts from the same policy.
        GroupBuilder admitted = group;
        const auto& device = claim.payload.device;
        // A Mac becomes its own host, while another device, such as the iPad here, is placed under
        // the group's existing host.
        UUID host = device.kind == PairingDevice::Kind::mac ? device.id : group.hostID;
        admitted.append(group.administrator,
                        PolicyMutation::Admit{link.invitationID(), claim.payload.id, device, host});
        return admitted.bundle;
    }

    /// Answers inspect with the invitation, a claim with ok, and the
    /// claimant's status with `status(claim)`.
    ScriptedPairingPeer::Answer answer(
        std::function<PairingStatus(const SignedPairing<DeviceClaim>&)> status = nullptr) const {
        // Captures `this`, so the owner must outlive the commands it answers. The kinds that are
        // not handled, and a claimantStatus without a status function, fail as unavailable.
        return [this, status](const PairingCommand& command) -> PairingReply {
            auto kind = kindOf(command);
            if (kind == "inspect")
                return {PairingReply::Invitation{invitation, group.bundle.genesis, group.bundle}};
            if (kind == "claim") {
                *lastClaim = std::get<PairingCommand::Claim>(command.value).claim;
                return {PairingReply::Ok{}};
            }
            // The status is built from the last claim received, so a claim must have come first.
            if (kind == "claimantStatus" && status) return {PairingReply::Status{status(*lastClaim)}};
            return {PairingReply::Failure{PairingError::unavailable}};
        };
    }

    GroupBuilder group;
    DevicePairingLink link;
    SignedPairing<DeviceInvitation> invitation;
    // Behind a pointer so that the const answer() can fill it in and a test can read what the
    // service was sent.
    std::shared_ptr<SignedPairing<DeviceClaim>> lastClaim = std::make_shared<SignedPairing<DeviceClaim>>();
};

// The loop comes first because the bench keeps a reference to it and must be destroyed before it.
struct PairingCoordinatorClaimant : ::testing::Test {
    runtime::testing::TestLoop loop;
    CoordinatorBench ipad{loop, TestDevice::make("Travel iPad", PairingDevice::Kind::iPad)};
    InvitingOwner owner;

    // Takes the bench as an argument so a test can use a fresh one with the same owner. An error
    // from either step reaches the caller.
    PendingPairingDevice acceptAndClaim(CoordinatorBench& bench) {
        bench.run(bench.coordinator()->acceptIncomingLink(owner.link.joinURL()));
        return bench.run(bench.coordinator()->claimIncoming());
    }
};

TEST_F(PairingCoordinatorClaimant, AnIPadJoinsAndKeepsTheGroupAmongItsJoinedGroups) {
    // Atomic because the peer's answer may read it on another thread while the test sets it.
    std::atomic<bool> approved = false;
    ipad.peer.answer(owner.answer([&](const SignedPairing<DeviceClaim>& claim) {
        if (!approved) return PairingStatus{EnrollmentStatus::waiting, claim, std::nullopt};
        return PairingStatus{EnrollmentStatus::approved, claim, owner.admitting(claim)};
    }));
    auto coordinator = ipad.coordinator();
    auto preview = ipad.run(coordinator->acceptIncomingLink(owner.link.joinURL()));
    EXPECT_EQ(preview, (PairingPreview{owner.link.invitationID(), owner.group.administrator.device.name,
                                       std::chrono::sys_seconds(std::chrono::seconds(benchStartSeconds + 600)),
                                       PairingPreview::Kind::enrollment}));
    auto pending = ipad.run(coordinator->claimIncoming());
    EXPECT_EQ(pending.device, ipad.device.device);
    // The code shown on the device must be the one computed from the claim the service received,
    // or the two sides could not be compared by eye.
    EXPECT_EQ(pending.confirmationCode, owner.lastClaim->payload.confirmationCode());

    auto waiting = ipad.run(coordinator->queryClaimantStatus());
    EXPECT_EQ(waiting.status, EnrollmentStatus::waiting);
    // While waiting, only the status is filled in, and nothing is stored yet.
    EXPECT_FALSE(waiting.pending || waiting.group);
    EXPECT_TRUE(ipad.store.groups().joined.empty());

    approved = true;
    auto joined = ipad.run(coordinator->queryClaimantStatus());
    EXPECT_EQ(joined.status, EnrollmentStatus::approved);
    ASSERT_TRUE(joined.group);
    EXPECT_TRUE(isMember(*joined.group, ipad.device.device));
    auto groups = ipad.store.groups();
    ASSERT_EQ(groups.joined.size(), 1u);
    // The iPad is a member of someone else's group, so the bundle belongs among the joined groups
    // and the owner's place stays empty.
    EXPECT_FALSE(groups.owner);
    EXPECT_EQ(ipad.run(coordinator->joinedGroups()), std::vector{*joined.group});
    // The join is over.
    expectPairingError(PairingError::invalidLink, [&] { ipad.run(coordinator->queryClaimantStatus()); });
}

TEST_F(PairingCoordinatorClaimant, ALinkIsAcceptedUpToSixHundredSecondsAhead) {
    struct Case {
        std::int64_t expiresIn;
        std::optional<PairingError> refusal;
    };
    // The window excludes its start and includes its end. A link that expires this very second is
    // refused, one 600 seconds ahead is taken, and one 601 seconds ahead is refused, also as
    // expired.
    for (const auto& c : {Case{0, PairingError::expired}, Case{600, std::nullopt}, Case{601, PairingError::expired}}) {
        SCOPED_TRACE(c.expiresIn);
        InvitingOwner inviting(benchStartSeconds + c.expiresIn);
        // The unscripted peer answers ok, which would be a bad inspection, yet the middle case
        // succeeds: accepting a link does not contact the service. The inspection belongs to
        // claimIncoming.
        auto accepting = [&] { ipad.run(ipad.coordinator()->acceptIncomingLink(inviting.link.joinURL())); };
        if (c.refusal)
            expectPairingError(*c.refusal, accepting);
        else
            accepting();
    }
}

TEST_F(PairingCoordinatorClaimant, ClaimRefusals) {
    // A second, unrelated owner, the source of a genesis and a signature that are well formed but
    // wrong for this link.
    InvitingOwner other;
    struct Case {
        const char* name;
        std::function<ScriptedPairingPeer::Answer()> answer;
        std::function<void(CoordinatorBench&)> prepare;
        PairingError refusal;
    };
    // Gives the same reply to any command, which is enough because each of these joins must stop
    // at its first one.
    auto inspectedAs = [&](PairingReply reply) {
        return [reply](const PairingCommand&) { return reply; };
    };
    // The owner's group with the claimant already admitted, kept apart so that `owner` still
    // describes a group without it.
    GroupBuilder withClaimant = owner.group;
    withClaimant.append(owner.group.administrator, owner.group.admission(ipad.device.device));
    const Case cases[] = {
        {"an inspection answered with ok", [&] { return inspectedAs({PairingReply::Ok{}}); }, nullptr,
         PairingError::invalidProof},
        {"a genesis that is not the link's",
         [&] {
             // The invitation is the right one; only the genesis belongs to the other group.
             return inspectedAs({PairingReply::Invitation{owner.invitation, other.group.bundle.genesis, std::nullopt}});
         },
         nullptr, PairingError::invalidProof},
        {"an invitation not signed by the link's administrator",
         [&] {
             // The payload is unchanged and only the signer is wrong, so the refusal is
             // invalidSignature, unlike the mismatched genesis above.
             auto forged = other.group.administrator.sign(owner.invitation.payload);
             return inspectedAs({PairingReply::Invitation{forged, owner.group.bundle.genesis, std::nullopt}});
         },
         nullptr, PairingError::invalidSignature},
        {"a device already a member",
         [&] {
             return inspectedAs(
                 {PairingReply::Invitation{owner.invitation, owner.group.bundle.genesis, withClaimant.bundle}});
         },
         nullptr, PairingError::conflict},
        {"a policy rolling back the stored bundle", [&] { return owner.answer(); },
         [&](CoordinatorBench& bench) {
             // The stored bundle has one more admission than the one the service returns. Taking
             // the shorter policy would undo the phone's admission, so the join is refused as a
             // conflict.
             GroupBuilder longer = owner.group;
             auto phone = TestDevice::make("Phone", PairingDevice::Kind::iPhone);
             longer.append(owner.group.administrator, owner.group.admission(phone.device));
             bench.store.addJoined(longer.bundle);
         },
         PairingError::conflict},
        {"a refusal by the service", [&] { return inspectedAs({PairingReply::Failure{PairingError::alreadyClaimed}}); },
         nullptr, PairingError::alreadyClaimed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench has no stored groups or commands from the case before, but it keeps the
        // iPad's identity, which `withClaimant` already lists as a member.
        CoordinatorBench bench(loop, ipad.device);
        bench.peer.answer(c.answer());
        if (c.prepare) c.prepare(bench);
        expectPairingError(c.refusal, [&] { acceptAndClaim(bench); });
        // The refusal has to come before anything is claimed: the service saw the inspection and
        // no claim.
        EXPECT_EQ(bench.peer.kinds(), std::vector<std::string>{"inspect"});
    }
}

TEST_F(PairingCoordinatorClaimant, AClaimWhoseReplyWasLostIsSentAgainByteForByte) {
    std::atomic<int> claims = 0;
    auto answering = owner.answer();
    ipad.peer.answer([&](const PairingCommand& command) {
        // The owner's answer runs before the throw, so the service has taken the claim and only
        // its reply is lost.
        auto reply = answering(command);
        // The kind is tested first, so the inspection is not counted. The first claim sees 0 and
        // throws; the second sees 1 and gets its reply.
        if (kindOf(command) == "claim" && claims++ == 0) throw std::runtime_error("the connection was reset");
        return reply;
    });
    // With no link accepted there is nothing to ask about, and nothing is sent: the list of
    // commands below starts with the inspection.
    expectPairingError(PairingError::invalidLink, [&] { ipad.run(ipad.coordinator()->queryClaimantStatus()); });
    EXPECT_THROW(acceptAndClaim(ipad), std::runtime_error);
    // No link is accepted again. The coordinator kept the claim it had built and goes straight to
    // sending it, without a second inspection.
    auto pending = ipad.run(ipad.coordinator()->claimIncoming());
    EXPECT_EQ(pending.confirmationCode, owner.lastClaim->payload.confirmationCode());
    EXPECT_EQ(ipad.peer.kinds(), (std::vector<std::string>{"inspect", "claim", "claim"}));
    auto sent = ipad.peer.texts("claim");
    // A newly built claim could differ in its id or signature and look to the service like a
    // rival; identical bytes let it recognize the same claim.
    EXPECT_EQ(sent[0], sent[1]);
}

TEST_F(PairingCoordinatorClaimant, ApprovalRefusalsKeepTheClaimForTheNextQuery) {
    struct Case {
        const char* name;
        std::function<PairingStatus(const SignedPairing<DeviceClaim>&)> status;
        PairingError refusal;
    };
    // All of these report approval, so the status alone is not believed: the bundle must come from
    // the link's group and hold the admission of this very claim.
    const Case cases[] = {
        {"an approval without a group",
         [](const auto& claim) { return PairingStatus{EnrollmentStatus::approved, claim, std::nullopt}; },
         PairingError::invalidProof},
        {"a group without this claim's admission",
         [&](const auto& claim) {
             GroupBuilder admitted = owner.group;
             // The device does become a member, but its admission was not made for this claim's
             // id, so membership alone is not enough.
             admitted.append(owner.group.administrator, owner.group.admission(claim.payload.device));
             return PairingStatus{EnrollmentStatus::approved, claim, admitted.bundle};
         },
         PairingError::invalidProof},
        {"a group that is not the link's",
         [&](const auto& claim) {
             // A complete group of another owner, which would be valid if this were its link.
             InvitingOwner other;
             return PairingStatus{EnrollmentStatus::approved, claim, other.group.bundle};
         },
         PairingError::invalidProof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorBench bench(loop, TestDevice::make("Travel iPad", PairingDevice::Kind::iPad));
        bench.peer.answer(owner.answer(c.status));
        acceptAndClaim(bench);
        expectPairingError(c.refusal, [&] { bench.run(bench.coordinator()->queryClaimantStatus()); });
        // The second query must fail in the same way. Had the first refusal dropped the claim, it
        // would end in invalidLink, as it does once a join is over.
        expectPairingError(c.refusal, [&] { bench.run(bench.coordinator()->queryClaimantStatus()); });
        EXPECT_TRUE(bench.store.groups().joined.empty());
        auto queries = bench.peer.texts("claimantStatus");
        // Both queries reached the service, so the second refusal was not answered from memory.
        EXPECT_EQ(queries.size(), 2u);
    }
}

TEST_F(PairingCoordinatorClaimant, AcceptingAnotherLinkWhileAClaimWaitsCancelsIt) {
    ipad.peer.answer(owner.answer());
    ipad.peer.hold("claim");
    auto coordinator = ipad.coordinator();
    ipad.run(coordinator->acceptIncomingLink(owner.link.joinURL()));
    // Spawned rather than run, since run() would wait for a claim that the peer is holding.
    auto claiming = runtime::spawn(loop.executor(), coordinator->claimIncoming());
    // The inspection and the held claim make two, so from here on the claim is known to be in
    // flight.
    ipad.peer.waitForCommands(2);
    // One join can have one claim under way; a second call is refused instead of sending a rival.
    expectPairingError(PairingError::conflict, [&] { ipad.run(coordinator->claimIncoming()); });
    InvitingOwner next;
    // Accepted while the first claim still waits for its reply, which makes the new link take its
    // place.
    ipad.run(coordinator->acceptIncomingLink(next.link.joinURL()));
    // The held claim is now answered with ok, and even so the first join must end as cancelled
    // instead of completing under the new link.
    ipad.peer.release();
    expectCancelled(loop, claiming);
    // Nothing of the first join is left: the new one has no claim.
    expectPairingError(PairingError::invalidLink, [&] { ipad.run(coordinator->queryClaimantStatus()); });
}

}  // namespace
}  // namespace vantely::testing
