// Pairing coordinators of an owner's Mac and of its other devices against
// the service stand-in over plain loopback HTTP: preparation, invitations,
// joins, changes of the group, and what the service received when a reply
// was lost and the device sent again.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/integration/PairingServiceDevices.hpp"

namespace vantely::testing {
namespace {

struct PairingCoordinatorServiceTest : ::testing::Test {
    void SetUp() override {
        service.restart({"--pairing-request-digests", directory.file("digests")});
        ASSERT_TRUE(service.answers());
    }

    /// The digest of each pairing request the stand-in received, in order.
    std::vector<std::string> receivedDigests() const {
        std::ifstream file(directory.file("digests"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }
    static std::string digestOf(const PairingCommand& command) {
        return hexEncode(crypto::sha256(viewOf(coding::canonicalJSON(command))));
    }

    TemporaryDirectory directory;
    LoopbackServiceStandIn service;
    URL origin = *URL::parse(service.origin("http"));
    runtime::testing::TestLoop loop;
    DeviceWallClock clock;
    ServiceDevice studio{loop, origin, clock, "Studio Mac", PairingDevice::Kind::mac};
};

TEST_F(PairingCoordinatorServiceTest, OwnerDevicesJoinChangeAndDissolveTheGroup) {
    auto group = studio.run(studio.coordinator->prepareHost());
    auto stored = studio.store.groups();
    EXPECT_EQ(stored.calls, (std::vector<std::string>{"loadOwner", "saveOwner", "saveOwner"}));
    auto registered = receivedDigests();
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0], digestOf({PairingCommand::Bootstrap{stored.owner->genesis}}));
    EXPECT_EQ(*studio.told, 1);

    // The invitation's URL lives until the second before its expiry.
    auto preview = studio.run(studio.coordinator->createInvitation(std::nullopt));
    const auto created = preview.expiresAt.time_since_epoch().count() - 600;
    *clock.pinned = created + 599;
    EXPECT_TRUE(studio.run(studio.coordinator->invitationURL(preview.id)));
    EXPECT_FALSE(studio.run(studio.coordinator->invitationURL(UUID::random())));
    *clock.pinned = created + 600;
    EXPECT_FALSE(studio.run(studio.coordinator->invitationURL(preview.id)));
    *clock.pinned = 0;
    auto url = studio.run(studio.coordinator->invitationURL(preview.id));
    ASSERT_TRUE(url);

    // An iPad claims; the reply to its first claim is lost, and it claims again byte for byte.
    ServiceDevice ipad{loop, origin, clock, "Travel iPad", PairingDevice::Kind::iPad};
    ipad.run(ipad.coordinator->acceptIncomingLink(*url));
    ipad.lossy.loseNextReplyTo("claim");
    EXPECT_THROW(ipad.run(ipad.coordinator->claimIncoming()), std::runtime_error);
    auto pending = ipad.run(ipad.coordinator->claimIncoming());
    auto claims = receivedDigests();
    EXPECT_EQ(claims[claims.size() - 1], claims[claims.size() - 2]);
    auto progress = studio.run(studio.coordinator->ownerStatus());
    ASSERT_TRUE(progress.pending);
    EXPECT_EQ(progress.pending->confirmationCode, pending.confirmationCode);
    EXPECT_EQ(progress.pending->device, ipad.device);

    // The admission's reply is lost too; admitting again finds it approved.
    studio.lossy.loseNextReplyTo("mutate");
    EXPECT_THROW(studio.run(studio.coordinator->admit(pending)), std::runtime_error);
    auto admitted = studio.run(studio.coordinator->admit(pending));
    EXPECT_EQ(admitted.hostGrants.at(ipad.device.id), group.hostID);
    auto joined = ipad.run(ipad.coordinator->queryClaimantStatus());
    ASSERT_TRUE(joined.group);
    EXPECT_EQ(joined.group->digest, admitted.digest);
    EXPECT_EQ(ipad.run(ipad.coordinator->joinedGroups()), std::vector{*joined.group});

    ServiceDevice iphone{loop, origin, clock, "Pocket iPhone", PairingDevice::Kind::iPhone};
    joinThroughService(studio, iphone);

    // The owner revokes the iPad; the reply is lost and the same signed change goes again.
    studio.lossy.loseNextReplyTo("mutate");
    EXPECT_THROW(studio.run(studio.coordinator->revokeMember(ipad.device.id, std::nullopt)), std::runtime_error);
    auto revoked = studio.run(studio.coordinator->revokeMember(ipad.device.id, std::nullopt));
    auto changes = receivedDigests();
    EXPECT_EQ(changes[changes.size() - 1], changes[changes.size() - 2]);
    EXPECT_FALSE(isMember(revoked, ipad.device));
    EXPECT_TRUE(ipad.run(ipad.coordinator->refreshJoinedGroups()).empty());

    iphone.run(iphone.coordinator->leaveGroup(group.id));
    EXPECT_TRUE(iphone.run(iphone.coordinator->refreshJoinedGroups()).empty());

    EXPECT_THROW(studio.run(studio.coordinator->startNewOwnerGroup()), PairingFailure);
    studio.run(studio.coordinator->dissolveGroup(group.id));
    EXPECT_EQ(studio.run(studio.coordinator->currentOwnerGroup()), std::nullopt);
    auto fresh = studio.run(studio.coordinator->startNewOwnerGroup());
    EXPECT_NE(fresh.id, group.id);
    EXPECT_NE(fresh.hostID, studio.device.id);
    EXPECT_EQ(fresh.members, std::vector{studio.device});
    EXPECT_EQ(studio.run(studio.coordinator->currentOwnerGroup()), fresh);
}

TEST_F(PairingCoordinatorServiceTest, AnApprovedMacTakesTheGroupAsItsOwnerAndKeepsItsFormerOne) {
    auto studioGroup = studio.run(studio.coordinator->prepareHost());
    ServiceDevice office{loop, origin, clock, "Office Mac", PairingDevice::Kind::mac};
    auto former = office.run(office.coordinator->prepareHost());
    // A Mac still in the group it hosts cannot join another.
    auto preview = studio.run(studio.coordinator->createInvitation(std::nullopt));
    auto url = studio.run(studio.coordinator->invitationURL(preview.id));
    office.run(office.coordinator->acceptIncomingLink(*url));
    expectPairingError(PairingError::conflict, [&] { office.run(office.coordinator->claimIncoming()); });
    studio.run(studio.coordinator->cancelInvitation());

    office.run(office.coordinator->dissolveGroup(former.id));
    auto told = office.told->load();
    auto joined = joinThroughService(studio, office);
    EXPECT_EQ(joined.id, studioGroup.id);
    EXPECT_EQ(joined.hostGrants.at(office.device.id), office.device.id);
    EXPECT_EQ(office.told->load(), told + 1);
    auto stored = office.store.groups();
    ASSERT_TRUE(stored.owner);
    EXPECT_EQ(groupOf(*stored.owner), studioGroup.id);
    ASSERT_EQ(stored.joined.size(), 1u);
    EXPECT_EQ(groupOf(stored.joined[0]), former.id);
    // Prepared by its approval: answered from memory, as a host of the group.
    auto sent = receivedDigests().size();
    auto hosted = office.run(office.coordinator->prepareHost());
    EXPECT_EQ(receivedDigests().size(), sent);
    EXPECT_EQ(hosted.hostDevice(office.device.id), office.device);
}

}  // namespace
}  // namespace vantely::testing
