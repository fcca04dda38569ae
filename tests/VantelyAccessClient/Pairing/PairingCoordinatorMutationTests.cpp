// Group changes against a scripted pairing service that applies them: the
// pending change kept or settled by how its send failed, the busy rule, and
// what a change that leaves this device outside its group does.

#include "tests/VantelyAccessClient/Pairing/PairingCoordinatorBench.hpp"

namespace vantely::testing {
namespace {

/// A service holding one group: a group query answers it, a change that
/// continues it is applied (one already in place is answered again). The
/// next change's outcome can be scripted instead.
struct ApplyingService {
    using Outcome = std::function<PairingReply(const PairingCommand&, GroupBundle&)>;

    // The returned function keeps a pointer to this object, so the service must outlive the peer's
    // use of it. The lock is held while a scripted outcome or `apply` runs, so neither may lock
    // `mutex` again.
    ScriptedPairingPeer::Answer answer() {
        return [this](const PairingCommand& command) {
            std::lock_guard lock(mutex);
            if (kindOf(command) == "group") return PairingReply{PairingReply::Group{bundle}};
            // Only group queries and mutations are understood here. Any other kind of command
            // makes `std::get` throw.
            const auto& change = std::get<PairingCommand::Mutate>(command.value).value;
            // Taking the outcome out makes it count for one mutation only, and the next one is
            // applied normally. A group query returns earlier and so does not use it up.
            if (auto outcome = std::exchange(nextOutcome, nullptr)) return outcome(command, bundle);
            return apply(change);
        };
    }

    // A change is taken as already in place when its previous revision is no higher than the
    // number of stored changes. With one change stored, a previous revision of 2 is appended. The
    // same change sent again then meets two stored changes, and 2 <= 2 answers the bundle without
    // a second copy.
    PairingReply apply(const SignedPairing<PolicyMutation>& change) {
        if (change.payload.previousRevision <= bundle.changes.size()) return {PairingReply::Group{bundle}};
        bundle.changes.push_back(change);
        return {PairingReply::Group{bundle}};
    }

    // Guards `bundle` and `nextOutcome` while commands are answered. The tests set both without
    // it, before they start the call that sends the next command.
    std::mutex mutex;
    GroupBundle bundle;
    Outcome nextOutcome;
};

// The loop is declared first because the bench is built on it and must be destroyed before it.
struct PairingCoordinatorMutations : ::testing::Test {
    runtime::testing::TestLoop loop;
    CoordinatorBench owner{loop};
    TestDevice ipad = TestDevice::make("Travel iPad", PairingDevice::Kind::iPad);
    ApplyingService service;

    void SetUp() override {
        // The owner's group with the iPad admitted, stored alike here and at the service.
        GroupBuilder group;
        // The builder's own administrator and genesis are replaced by ones of the bench's device.
        // Without this the coordinator under test would not administer the group whose members it
        // changes.
        group.administrator = owner.device;
        group.bundle = GroupBundle{owner.device.sign(GroupGenesis{UUID::random(), owner.device.device, group.hostID,
                                                                  benchStartSeconds}),
                                   {}};
        group.append(owner.device, group.admission(ipad.device));
        owner.store.setOwner(group.bundle);
        service.bundle = group.bundle;
        owner.peer.answer(service.answer());
    }

    // Returns only when the revocation has ended, so a change that must be caught midway is
    // spawned on the loop instead.
    VerifiedDeviceGroup revokeIPad() {
        return owner.run(owner.coordinator()->revokeMember(ipad.device.id, std::nullopt));
    }
};

TEST_F(PairingCoordinatorMutations, APendingChangeIsKeptOrSettledByHowItFailed) {
    struct Case {
        const char* name;
        ApplyingService::Outcome outcome;
        bool kept;
    };
    // The error is captured by value because the returned function is called long after `refusal`
    // has returned.
    auto refusal = [](PairingError error) {
        return [error](const PairingCommand&, GroupBundle&) { return PairingReply{PairingReply::Failure{error}}; };
    };
    // A refusal and a reply of the wrong kind are definite answers, so the change is settled. An
    // unavailable service or a lost connection leaves open whether the change arrived, so it is
    // kept.
    const Case cases[] = {
        {"a refusal", refusal(PairingError::conflict), false},
        {"an unavailable service", refusal(PairingError::unavailable), true},
        {"an unexpected reply", [](const PairingCommand&, GroupBundle&) { return PairingReply{PairingReply::Ok{}}; },
         false},
        {"a reply lost after the change was applied",
         [this](const PairingCommand& command, GroupBundle&) -> PairingReply {
             service.apply(std::get<PairingCommand::Mutate>(command.value).value);
             throw std::runtime_error("the connection was reset");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own bench, store and service, so a change left pending by one case
        // cannot turn up in the next. The device stays the same because it is the group's
        // administrator.
        CoordinatorBench bench(loop, owner.device);
        bench.store.setOwner(*owner.store.groups().owner);
        ApplyingService fresh;
        fresh.bundle = service.bundle;
        fresh.nextOutcome = c.outcome;
        bench.peer.answer(fresh.answer());
        auto coordinator = bench.coordinator();
        // The first attempt uses up the scripted outcome. The second one meets a service that
        // applies changes, so it succeeds in every case.
        EXPECT_ANY_THROW(bench.run(coordinator->revokeMember(ipad.device.id, std::nullopt)));
        auto revoked = bench.run(coordinator->revokeMember(ipad.device.id, std::nullopt));
        EXPECT_FALSE(isMember(revoked, ipad.device));
        auto kinds = bench.peer.kinds();
        auto mutations = bench.peer.texts("mutate");
        // An assertion and not an expectation, because both entries are indexed below.
        ASSERT_EQ(mutations.size(), 2u);
        if (c.kept) {
            // Sent again unchanged, without asking for the group first.
            EXPECT_EQ(kinds, (std::vector<std::string>{"group", "mutate", "mutate"}));
            EXPECT_EQ(mutations[0], mutations[1]);
        } else {
            // A settled change is forgotten, so the second attempt asks for the group again and
            // makes a new change, whose text differs from the first.
            EXPECT_EQ(kinds, (std::vector<std::string>{"group", "mutate", "group", "mutate"}));
            EXPECT_NE(mutations[0], mutations[1]);
        }
    }
}

TEST_F(PairingCoordinatorMutations, AnotherChangeWhileOneIsPendingOrRunningIsAConflict) {
    auto coordinator = owner.coordinator();
    // An unavailable service leaves the revocation pending, which the next two steps depend on.
    service.nextOutcome = [](const PairingCommand&, GroupBundle&) {
        return PairingReply{PairingReply::Failure{PairingError::unavailable}};
    };
    expectPairingError(PairingError::unavailable, [&] { revokeIPad(); });
    // Dissolving is a different change from the pending revocation, so it may not take its place.
    expectPairingError(PairingError::conflict,
                       [&] { owner.run(coordinator->dissolveGroup(groupOf(*owner.store.groups().owner))); });

    owner.peer.hold("mutate");
    auto first = runtime::spawn(loop.executor(), coordinator->revokeMember(ipad.device.id, std::nullopt));
    // The failed attempt sent a group query and a mutation. The third command is the pending
    // mutation sent again, and it is now held.
    owner.peer.waitForCommands(3);
    // While a change is running even the same one is refused, although the same change may resume
    // one that is merely pending.
    expectPairingError(PairingError::conflict, [&] { revokeIPad(); });
    owner.peer.release();
    EXPECT_FALSE(isMember(loop.wait(first), ipad.device));
}

TEST_F(PairingCoordinatorMutations, LeavingTheOwnerGroupAllowsANewOneThatIsPreparedAtOnce) {
    auto coordinator = owner.coordinator();
    auto groupID = groupOf(service.bundle);
    // The device still belongs to its owner group here, so a new one is refused until that group
    // is dissolved.
    expectPairingError(PairingError::conflict, [&] { owner.run(coordinator->startNewOwnerGroup()); });
    owner.run(coordinator->dissolveGroup(groupID));
    auto stored = owner.store.groups().owner;
    ASSERT_TRUE(stored);
    // The dissolved group stays in the store with no members, yet it no longer counts as the
    // current owner group.
    EXPECT_TRUE(stored->verify().members.empty());
    EXPECT_EQ(owner.run(coordinator->currentOwnerGroup()), std::nullopt);

    // The new group registers with a service of its own.
    owner.peer.answer([](const PairingCommand& command) {
        if (const auto* bootstrap = std::get_if<PairingCommand::Bootstrap>(&command.value))
            return PairingReply{PairingReply::Group{GroupBundle{bootstrap->value, {}}}};
        return PairingReply{PairingReply::Failure{PairingError::unavailable}};
    });
    // The bootstrap succeeds and the group query after it fails. By then the new genesis has been
    // stored as the owner and the dissolved group has moved to the joined list, as the checks
    // below show.
    expectPairingError(PairingError::unavailable, [&] { owner.run(coordinator->startNewOwnerGroup()); });
    auto groups = owner.store.groups();
    ASSERT_TRUE(groups.owner);
    EXPECT_NE(groupOf(*groups.owner), groupID);
    EXPECT_EQ(groups.owner->genesis.payload.administrator, owner.device.device);
    ASSERT_EQ(groups.joined.size(), 1u);
    EXPECT_EQ(groupOf(groups.joined[0]), groupID);
}

TEST_F(PairingCoordinatorMutations, ARefreshThatRollsBackIsRefusedAndStoresNothing) {
    auto coordinator = owner.coordinator();
    auto stored = service.bundle;
    // The service now answers the genesis alone, while the store holds the genesis and the iPad's
    // admission. That is an older state of the same group.
    service.bundle.changes.clear();
    expectPairingError(PairingError::conflict, [&] { owner.run(coordinator->refreshGroup(groupOf(stored))); });
    EXPECT_EQ(coding::canonicalJSON(*owner.store.groups().owner), coding::canonicalJSON(stored));
    EXPECT_EQ(owner.toldCount(), 0u);
    // A group that is not stored here is told apart from a rollback by its error.
    expectPairingError(PairingError::unavailable, [&] { owner.run(coordinator->refreshGroup(UUID::random())); });
}

}  // namespace
}  // namespace vantely::testing
