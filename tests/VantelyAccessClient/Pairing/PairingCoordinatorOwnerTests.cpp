// The owner's side against a scripted pairing service: the preparation,
// invitations, their cancellation and the refusals of each step.

#include "tests/VantelyAccessClient/Pairing/PairingCoordinatorBench.hpp"

namespace vantely::testing {
namespace {

/// A service that registers what `bootstrap` brings and answers a group
/// query with it (or with `groupAnswer` when set).
struct RegisteringService {
    // Shared, so that a test can put a bundle in place after the answer has been handed to the
    // peer, and so that every answer made from this service sees the same registration.
    std::shared_ptr<runtime::LockedState<std::optional<GroupBundle>>> registered =
        std::make_shared<runtime::LockedState<std::optional<GroupBundle>>>();

    ScriptedPairingPeer::Answer answer() const {
        // Captures the shared state and not `this`, so the answer does not depend on this object's
        // lifetime.
        return [registered = registered](const PairingCommand& command) {
            if (const auto* bootstrap = std::get_if<PairingCommand::Bootstrap>(&command.value)) {
                GroupBundle bundle{bootstrap->value, {}};
                registered->withLock([&](auto& stored) {
                    // The first registration stays. A repeated bootstrap is answered with the
                    // bundle already stored and does not replace it.
                    if (!stored) stored = bundle;
                });
            }
            // The bundle is copied out under the lock, and the reply is built from the copy after
            // the lock is released.
            auto stored = registered->withLock([](const auto& value) { return value; });
            if (kindOf(command) == "bootstrap" || kindOf(command) == "group")
                return stored ? PairingReply{PairingReply::Group{*stored}}
                              : PairingReply{PairingReply::Failure{PairingError::unavailable}};
            if (kindOf(command) == "ownerStatus")
                return PairingReply{
                    // The default status has no claim and carries the registered group, if there
                    // is one. Tests that need a claim answer `ownerStatus` themselves.
                    PairingReply::Status{PairingStatus{EnrollmentStatus::waiting, std::nullopt, stored}}};
            // Every other kind, such as an invitation or its cancellation, is simply accepted.
            return PairingReply{PairingReply::Ok{}};
        };
    }
    // Needs a registered group, since the optional is dereferenced without a check.
    GroupBundle bundle() const { return *registered->withLock([](const auto& value) { return value; }); }
};

struct PairingCoordinatorOwner : ::testing::Test {
    runtime::testing::TestLoop loop;
    CoordinatorBench owner{loop};
    RegisteringService service;

    void SetUp() override { owner.peer.answer(service.answer()); }
};

TEST_F(PairingCoordinatorOwner, APreparationSavesTheGenesisFirstAndThenAnswersFromMemory) {
    auto coordinator = owner.coordinator();
    auto group = owner.run(coordinator->prepareHost());
    EXPECT_EQ(owner.peer.kinds(), (std::vector<std::string>{"bootstrap", "group"}));
    auto groups = owner.store.groups();
    // The first save stores the genesis before the service has confirmed it, so a failed
    // registration can be taken up again. The second stores the group that the service answered.
    EXPECT_EQ(groups.calls, (std::vector<std::string>{"loadOwner", "saveOwner", "saveOwner"}));
    ASSERT_TRUE(groups.owner);
    EXPECT_EQ(groups.owner->verify(), group);
    EXPECT_EQ(group.administrator, owner.device.device);
    // The host has an identifier of its own, separate from that of the device that administers the
    // group.
    EXPECT_NE(group.hostID, owner.device.device.id);
    EXPECT_EQ(owner.toldCount(), 1u);

    EXPECT_EQ(owner.run(coordinator->prepareHost()), group);
    // Still the two commands of the first preparation, so the second call asked the service
    // nothing.
    EXPECT_EQ(owner.peer.kinds().size(), 2u);
}

TEST_F(PairingCoordinatorOwner, PreparationsAtOnceShareOneAndOutliveTheCoordinator) {
    // Holding the group query keeps the first preparation running until the second caller has
    // joined it.
    owner.peer.hold("group");
    // The test keeps no pointer to the coordinator here, only the tasks.
    auto first = runtime::spawn(loop.executor(), owner.coordinator()->prepareHost());
    auto second = runtime::spawn(loop.executor(), owner.coordinator()->prepareHost());
    owner.peer.waitForCommands(2);
    owner.peer.release();
    EXPECT_EQ(loop.wait(first), loop.wait(second));
    // Separate preparations would have sent a bootstrap each.
    EXPECT_EQ(owner.peer.kinds(), (std::vector<std::string>{"bootstrap", "group"}));
}

TEST_F(PairingCoordinatorOwner, AStoredGroupOfAnotherAdministratorIsOnlyQueried) {
    GroupBuilder other;
    // The device under test is a plain member of this group, so it has no genesis of its own to
    // register.
    other.append(other.administrator, other.admission(owner.device.device));
    owner.store.setOwner(other.bundle);
    // No bootstrap will come, so the bundle is put into the service directly. Without it the group
    // query would be answered as unavailable.
    service.registered->withLock([&](auto& stored) { stored = other.bundle; });
    auto group = owner.run(owner.coordinator()->prepareHost());
    EXPECT_EQ(owner.peer.kinds(), (std::vector<std::string>{"group"}));
    EXPECT_EQ(group.id, other.groupID());
}

TEST_F(PairingCoordinatorOwner, PreparationRefusals) {
    GroupBuilder stranger;
    struct Case {
        const char* name;
        ScriptedPairingPeer::Answer answer;
        PairingError expected;
    };
    // Replaces the reply to one kind of command and leaves the others to the registering service.
    // A case about the group query can therefore get past its bootstrap first.
    auto answerFor = [&](std::string kind, PairingReply reply) {
        return [kind, reply, registering = service.answer()](const PairingCommand& command) {
            return kindOf(command) == kind ? reply : registering(command);
        };
    };
    // A reply of the wrong kind is an invalid proof, a proper bundle of the wrong group is a
    // conflict, and the service's own refusal reaches the caller unchanged.
    const Case cases[] = {
        {"a bootstrap answered other than with a group", answerFor("bootstrap", {PairingReply::Ok{}}),
         PairingError::invalidProof},
        {"a group query answered with a status", answerFor("group", {PairingReply::Status{}}),
         PairingError::invalidProof},
        {"a bundle of another group", answerFor("group", {PairingReply::Group{stranger.bundle}}),
         PairingError::conflict},
        {"a refusal", answerFor("group", {PairingReply::Failure{PairingError::denied}}), PairingError::denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench starts with an empty store, so the genesis checked below was saved by this
        // case and not by an earlier one.
        CoordinatorBench bench(loop);
        bench.peer.answer(c.answer);
        auto coordinator = bench.coordinator();
        expectPairingError(c.expected, [&] { bench.run(coordinator->prepareHost()); });
        // The genesis stays stored for the next preparation; nobody was told.
        EXPECT_TRUE(bench.store.groups().owner);
        EXPECT_EQ(bench.toldCount(), 0u);
    }
}

TEST_F(PairingCoordinatorOwner, AnInvitationRunsSixHundredSecondsAndIsTheOnlyOne) {
    auto coordinator = owner.coordinator();
    auto preview = owner.run(coordinator->createInvitation(std::nullopt));
    EXPECT_EQ(preview.kind, PairingPreview::Kind::enrollment);
    EXPECT_EQ(preview.hostName, owner.device.device.name);
    EXPECT_EQ(preview.expiresAt.time_since_epoch().count(), benchStartSeconds + 600);
    // The first two commands are the host's preparation. The invitation then asks for the group
    // once more before it is sent, so four commands are expected although one call was made.
    EXPECT_EQ(owner.peer.kinds(), (std::vector<std::string>{"bootstrap", "group", "group", "createInvitation"}));
    // The first invitation is still open, so a second is refused and does not replace it.
    expectPairingError(PairingError::conflict, [&] { owner.run(coordinator->createInvitation(std::nullopt)); });

    *owner.seconds = benchStartSeconds + 599;
    // At 599 seconds the link is still handed out, and at 600, the very second of `expiresAt`, it
    // is gone. The end of the period is exclusive.
    auto url = owner.run(coordinator->invitationURL(preview.id));
    ASSERT_TRUE(url);
    auto link = DevicePairingLink::parse(*url, *owner.seconds, false);
    EXPECT_EQ(link.invitationID(), preview.id);
    EXPECT_EQ(link.groupID(), owner.run(coordinator->prepareHost()).id);
    // An unknown identifier gives no link and raises no error.
    EXPECT_FALSE(owner.run(coordinator->invitationURL(UUID::random())));
    *owner.seconds = benchStartSeconds + 600;
    EXPECT_FALSE(owner.run(coordinator->invitationURL(preview.id)));
}

TEST_F(PairingCoordinatorOwner, CancellingWhileTheInvitationIsSentWithdrawsItAtTheService) {
    auto coordinator = owner.coordinator();
    // Preparing first fixes the count: bootstrap and group are commands 1 and 2, and the
    // invitation's group query and the invitation itself are 3 and 4.
    owner.run(coordinator->prepareHost());
    owner.peer.hold("createInvitation");
    auto creating = runtime::spawn(loop.executor(), coordinator->createInvitation(std::nullopt));
    owner.peer.waitForCommands(4);
    // The cancellation returns while the invitation is still held at the peer, so it does not wait
    // for that send to finish.
    owner.run(coordinator->cancelInvitation());
    owner.peer.release();
    // The task itself was never cancelled. It ends this way because the invitation was withdrawn
    // under it.
    expectCancelled(loop, creating);
    // The service may have taken the invitation by now, so a cancel command has to follow it.
    EXPECT_EQ(owner.peer.kinds().back(), "cancel");
    expectPairingError(PairingError::expired, [&] { owner.run(coordinator->ownerStatus()); });
    // A new invitation may be made at once.
    owner.run(coordinator->createInvitation(std::nullopt));
}

TEST_F(PairingCoordinatorOwner, APollOfAnInvitationCancelledMeanwhileEndsCancelled) {
    auto coordinator = owner.coordinator();
    owner.run(coordinator->createInvitation(std::nullopt));
    auto progress = owner.run(coordinator->ownerStatus());
    EXPECT_EQ(progress.status, EnrollmentStatus::waiting);
    // The scripted status brings no claim, so no device is waiting for approval.
    EXPECT_FALSE(progress.pending);
    ASSERT_TRUE(progress.group);
    owner.peer.hold("ownerStatus");
    auto polling = runtime::spawn(loop.executor(), coordinator->ownerStatus());
    // Creating the invitation took four commands and the first status was the fifth, so the sixth
    // is the poll being held.
    owner.peer.waitForCommands(6);
    owner.run(coordinator->cancelInvitation());
    owner.peer.release();
    expectCancelled(loop, polling);
    EXPECT_EQ(owner.peer.kinds().back(), "cancel");
}

TEST_F(PairingCoordinatorOwner, WithoutAnOpenInvitationStatusAndAdmissionHaveExpired) {
    auto coordinator = owner.coordinator();
    expectPairingError(PairingError::expired, [&] { owner.run(coordinator->ownerStatus()); });
    // Without an open invitation the approval is refused before the device or its code matters.
    expectPairingError(PairingError::expired, [&] {
        owner.run(coordinator->admit(PendingPairingDevice{owner.device.device, "123 456"}));
    });
    // Cancelling nothing only moves the invitation's generation on.
    owner.run(coordinator->cancelInvitation());
    // Covers the whole test: both refusals and the empty cancellation were decided without asking
    // the service.
    EXPECT_TRUE(owner.peer.kinds().empty());
}

TEST_F(PairingCoordinatorOwner, AStatusWithAGroupButNoOwnerGroupInMemoryIsCorrupt) {
    // This Mac was invited into a group it joined; its stored owner group,
    // which it no longer belongs to, is replaced by a new one whose
    // registration fails, which leaves no owner group in memory.
    GroupBuilder joined;
    joined.append(joined.administrator, joined.admission(owner.device.device));
    GroupBuilder former;
    owner.store.setOwner(former.bundle);
    owner.store.addJoined(joined.bundle);
    owner.peer.answer([&](const PairingCommand& command) {
        auto kind = kindOf(command);
        // The invitation is made for the joined group, so group queries must answer that group and
        // not the owner's.
        if (kind == "group") return PairingReply{PairingReply::Group{joined.bundle}};
        if (kind == "bootstrap") return PairingReply{PairingReply::Failure{PairingError::unavailable}};
        if (kind == "ownerStatus")
            return PairingReply{
                PairingReply::Status{PairingStatus{EnrollmentStatus::waiting, std::nullopt, joined.bundle}}};
        return PairingReply{PairingReply::Ok{}};
    });
    auto coordinator = owner.coordinator();
    owner.run(coordinator->createInvitation(joined.groupID()));
    expectPairingError(PairingError::unavailable, [&] { owner.run(coordinator->startNewOwnerGroup()); });
    // The invitation is still open, so the failure is not `expired` as it would be without one. It
    // comes from a status that brings a group while no owner group is in memory.
    expectPairingError(PairingError::corruptState, [&] { owner.run(coordinator->ownerStatus()); });
}

TEST_F(PairingCoordinatorOwner, AnAdmissionOfAnotherDeviceCodeOrStateIsAConflictAndKeepsTheInvitation) {
    auto coordinator = owner.coordinator();
    auto preview = owner.run(coordinator->createInvitation(std::nullopt));
    auto link = DevicePairingLink::parse(*owner.run(coordinator->invitationURL(preview.id)), benchStartSeconds, false);
    // Asking for the link sends no command, so the last one received is still the invitation. It
    // is copied, which keeps the reference below valid.
    auto sent = owner.peer.received().back();
    const auto& invitation = std::get<PairingCommand::CreateInvitation>(sent.value).value;
    auto ipad = TestDevice::make("Travel iPad", PairingDevice::Kind::iPad);
    // Built from the link and the invitation as the invited device would do it, and signed with
    // that device's key. The confirmation code is derived from this claim.
    auto claim = ipad.sign(link.claim(ipad.device, invitation.payload, UUID::random()));
    // Read anew for each status query, so a case changes what the service reports without
    // scripting the peer again.
    std::atomic<EnrollmentStatus> state = EnrollmentStatus::waiting;
    auto registering = service.answer();
    owner.peer.answer([&](const PairingCommand& command) {
        if (kindOf(command) != "ownerStatus") return registering(command);
        return PairingReply{PairingReply::Status{PairingStatus{state.load(), claim, service.bundle()}}};
    });
    auto progress = owner.run(coordinator->ownerStatus());
    ASSERT_TRUE(progress.pending);
    EXPECT_EQ(*progress.pending, (PendingPairingDevice{ipad.device, claim.payload.confirmationCode()}));

    auto other = TestDevice::make("Other iPad", PairingDevice::Kind::iPad).device;
    struct Case {
        const char* name;
        PendingPairingDevice approved;
        EnrollmentStatus state;
    };
    // The first two cases approve something other than what was claimed while the invitation still
    // waits. The last two approve the right device and code, but the service has meanwhile left
    // the waiting state.
    const Case cases[] = {
        {"another confirmation code", {ipad.device, "000 000"}, EnrollmentStatus::waiting},
        {"another device", {other, claim.payload.confirmationCode()}, EnrollmentStatus::waiting},
        {"a denied claim", *progress.pending, EnrollmentStatus::denied},
        {"an expired invitation", *progress.pending, EnrollmentStatus::expired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last status the coordinator saw was waiting, so the denied and expired cases
        // conflict only because an approval looks at the service's state again.
        state = c.state;
        expectPairingError(PairingError::conflict, [&] { owner.run(coordinator->admit(c.approved)); });
    }
    // Each refusal came before a group change was sent.
    EXPECT_TRUE(owner.peer.texts("mutate").empty());
    state = EnrollmentStatus::waiting;
    // Back in the waiting state the same claim is reported again, so the four refusals did not
    // close the invitation.
    EXPECT_TRUE(owner.run(coordinator->ownerStatus()).pending);
}

}  // namespace
}  // namespace vantely::testing
