// The pairing model's operations on this Mac's device group against the
// service stand-in: removing a member, leaving, dissolving, re-reading and
// creating the group.

#include <gtest/gtest.h>

#include "tests/integration/LinkUI/DevicePairingModelServiceBench.hpp"

namespace vantely::testing {
namespace {

// Revoking takes the other Mac's device ID and brings the owner from two members down to one.
// Alone in its group, the owner may join another again, which a Mac with a second device in its
// group may not.
TEST_F(DevicePairingServiceTest, TheOwnerRemovesTheOtherMac) {
    pairBoth();
    main.run([&] { return owner.model->revoke(claimant.device.id); });
    EXPECT_EQ(owner.members(), 1u);
    EXPECT_FALSE(owner.model->isManaging());
    EXPECT_EQ(owner.model->deviceProblem(), std::nullopt);
    EXPECT_TRUE(owner.model->canJoinGroup());
}

TEST_F(DevicePairingServiceTest, TheClaimantLeavesAndTheOwnerSeesItGone) {
    pairBoth();
    main.run([&] { return claimant.model->leaveGroup(false); });
    EXPECT_EQ(claimant.model->group(), std::nullopt);
    EXPECT_EQ(claimant.model->preparation(), Preparation{Preparation::Unlinked{}});
    EXPECT_FALSE(claimant.model->isManaging());
    // The claimant left through its own model, so the owner's model has to read the group again to
    // see it. Its preparation stays Ready because its group goes on with one member.
    main.run([&] { return owner.model->refreshGroup(); });
    EXPECT_EQ(owner.members(), 1u);
    EXPECT_EQ(owner.model->preparation(), Preparation{Preparation::Ready{}});
}

TEST_F(DevicePairingServiceTest, ADissolvedGroupUnlinksEveryReadyMacThatReReadsIt) {
    pairBoth();
    // A second model over the claimant's coordinator, whose group creation
    // failed while the Mac was still a member.
    auto failed = DevicePairingModel::create(claimant.coordinator, desktop.platform(runtime::Clock::continuous()));
    // The claimant's coordinator still belongs to the shared group, so creating another ends in a
    // conflict and leaves this model Failed, the state the re-read further down has to preserve.
    main.run([&] { return failed->createGroup(); });
    EXPECT_EQ(failed->preparation(), Preparation{Preparation::Failed{PairingError::conflict}});
    EXPECT_EQ(failed->deviceProblem(), PairingError::conflict);
    EXPECT_FALSE(failed->isManaging());

    main.run([&] { return owner.model->leaveGroup(true); });
    EXPECT_EQ(owner.model->group(), std::nullopt);
    EXPECT_EQ(owner.model->preparation(), Preparation{Preparation::Unlinked{}});

    main.run([&] { return claimant.model->refreshGroup(); });
    EXPECT_EQ(claimant.model->group(), std::nullopt);
    EXPECT_EQ(claimant.model->preparation(), Preparation{Preparation::Unlinked{}});
    // Unlike the claimant's Ready model just above, this one keeps its Failed preparation when the
    // group turns out to be gone: the group is cleared, but the earlier failure stays visible.
    main.run([&] { return failed->refreshGroup(); });
    EXPECT_EQ(failed->group(), std::nullopt);
    EXPECT_EQ(failed->preparation(), Preparation{Preparation::Failed{PairingError::conflict}});

    // The owner starts over with a group of its own.
    main.run([&] { return owner.model->createGroup(); });
    EXPECT_EQ(owner.model->preparation(), Preparation{Preparation::Ready{}});
    EXPECT_EQ(owner.members(), 1u);
    EXPECT_EQ(owner.model->deviceProblem(), std::nullopt);
}

// Preparing is enough to cause the conflict, since the group it gives each Mac already counts as
// membership. The group is copied beforehand to check that the refused creation leaves it as it
// was.
TEST_F(DevicePairingServiceTest, CreatingAGroupWhileStillAMemberIsAConflict) {
    prepareBoth();
    const auto group = owner.model->group();
    main.run([&] { return owner.model->createGroup(); });
    EXPECT_EQ(owner.model->deviceProblem(), PairingError::conflict);
    EXPECT_EQ(owner.model->preparation(), Preparation{Preparation::Failed{PairingError::conflict}});
    EXPECT_EQ(owner.model->group(), group);
    // A failed preparation runs again.
    main.run([&] { return owner.model->prepare(); });
    EXPECT_EQ(owner.model->preparation(), Preparation{Preparation::Ready{}});
}

TEST_F(DevicePairingServiceTest, LeavingWithoutAGroupDoesNothing) {
    main.run([&] { return owner.model->leaveGroup(true); });
    EXPECT_EQ(owner.model->preparation(), Preparation{Preparation::Pending{}});
    // The transport logs a command before sending it, so an empty log means that nothing was even
    // tried.
    EXPECT_TRUE(owner.logged.log().empty());
}

}  // namespace
}  // namespace vantely::testing
