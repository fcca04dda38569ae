/*
 * Drives PairedLANHostPolicy through its two injected sources, one for the group and one for the
 * TLS identity, both of which read the fixture's state when refresh() calls them. A test changes
 * `loaded` or `mac`, runs refresh() on the loop and then looks at current(), which holds the
 * accepted host ID and group together. The cases settle which host ID follows from the TLS key,
 * which groups may replace an accepted one and which client keys pass. They also check that a
 * refused refresh leaves current() as it was.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "VantelyAccessClient/LocalNetwork/PairedLANHostPolicy.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using testing::GroupBuilder;
using testing::TestDevice;
using Kind = PairingDevice::Kind;

/// A policy whose group source answers `loaded` (or fails when empty) and
/// whose TLS identity is `mac`'s.
class PairedLANHostPolicyTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    GroupBuilder group;
    TestDevice tablet = TestDevice::make("Tablet", Kind::iPad);
    TestDevice studio = TestDevice::make("Studio Mac");
    std::optional<VerifiedDeviceGroup> loaded;
    // Points at a device that a fixture member owns; assigning another device's address switches
    // the identity the next refresh sees.
    const TestDevice* mac = &group.administrator;
    PairedLANHostPolicy policy{[this]() -> awaitable<VerifiedDeviceGroup> {
                                   if (!loaded) throw std::runtime_error("no group stored");
                                   co_return *loaded;
                               },
                               [this]() -> awaitable<PeerTLSIdentity> { co_return PeerTLSIdentity(mac->key); }};

    void SetUp() override {
        // Each append adds one change, so after both admissions the verified group stands at
        // revision 3, the number the tests below count from.
        group.append(group.administrator, group.admission(tablet.device));
        group.append(group.administrator, group.admission(studio.device));
        loaded = group.bundle.verify();
    }

    std::string refreshFailure() {
        return testing::failureOf([&] { loop.run(policy.refresh()); });
    }
    // Call this only once a group has been accepted: current() is dereferenced without a check.
    UUID hostID() const { return policy.current()->hostID; }
    std::uint64_t revision() const { return policy.current()->group.revision; }
};

TEST_F(PairedLANHostPolicyTest, TheAdministratorIsReachedUnderTheGroupsHostIdAnyOtherMacUnderItsOwn) {
    loop.run(policy.refresh());
    EXPECT_EQ(hostID(), group.hostID);
    EXPECT_EQ(policy.current()->group, *loaded);

    PairedLANHostPolicy other([this]() -> awaitable<VerifiedDeviceGroup> { co_return *loaded; },
                              [this]() -> awaitable<PeerTLSIdentity> { co_return PeerTLSIdentity(studio.key); });
    loop.run(other.refresh());
    EXPECT_EQ(other.current()->hostID, studio.device.id);
}

TEST_F(PairedLANHostPolicyTest, ATLSKeyThatIsNoMacMembersIsRefusedAndChangesNothing) {
    // The tablet is a member of the group, but as an iPad; membership alone does not make its key
    // a host's key.
    mac = &tablet;
    EXPECT_EQ(refreshFailure(), "PeerTLSError.authenticationFailed");
    EXPECT_FALSE(policy.current());
    loaded.reset();
    EXPECT_EQ(refreshFailure(), "other") << "the group source's error passes on";
}

TEST_F(PairedLANHostPolicyTest, OnlySuccessorsOfTheAcceptedGroupReplaceIt) {
    GroupBuilder older = group;
    // Without its last change, the studio Mac's admission, the copy verifies at revision 2.
    older.bundle.changes.pop_back();
    loop.run(policy.refresh());
    loop.run(policy.refresh());
    EXPECT_EQ(revision(), 3u) << "the same revision with the same digest";

    loaded = older.bundle.verify();
    EXPECT_EQ(refreshFailure(), "PeerTLSError.authenticationFailed") << "an older revision";
    EXPECT_EQ(revision(), 3u);

    // Adding a different change to revision 2 gives revision 3 again, now with a phone in place of
    // the studio Mac. The number equals the accepted one, so only the digest tells the two apart.
    GroupBuilder fork = older;
    fork.append(fork.administrator, fork.admission(TestDevice::make("Phone", Kind::iPhone).device));
    loaded = fork.bundle.verify();
    EXPECT_EQ(refreshFailure(), "PeerTLSError.authenticationFailed") << "another digest at the same revision";
    EXPECT_EQ(policy.current()->group, group.bundle.verify());

    // This extends the accepted history itself from 3 to 4, unlike the fork.
    group.append(group.administrator, group.admission(TestDevice::make("Phone", Kind::iPhone).device));
    loaded = group.bundle.verify();
    loop.run(policy.refresh());
    EXPECT_EQ(revision(), 4u) << "a newer revision";
}

TEST_F(PairedLANHostPolicyTest, ARefusedGroupLeavesTheHostIdentityAsItWas) {
    loop.run(policy.refresh());
    // Another group in which this Mac is an ordinary member would make it
    // reachable under its own id; refused, neither value moves.
    GroupBuilder other;
    other.append(other.administrator, other.admission(group.administrator.device));
    loaded = other.bundle.verify();
    EXPECT_EQ(refreshFailure(), "PeerTLSError.authenticationFailed");
    EXPECT_EQ(hostID(), group.hostID);
    EXPECT_EQ(policy.current()->group.id, group.groupID());
}

TEST_F(PairedLANHostPolicyTest, ClientKeysOfEveryMemberKindPassOthersDoNot) {
    EXPECT_FALSE(policy.acceptsClientKey(tablet.device.publicKey)) << "before any group";
    loop.run(policy.refresh());
    EXPECT_TRUE(policy.acceptsClientKey(tablet.device.publicKey));
    EXPECT_TRUE(policy.acceptsClientKey(studio.device.publicKey));
    EXPECT_FALSE(policy.acceptsClientKey(TestDevice::make("Stranger", Kind::iPad).device.publicKey));
}

}  // namespace
}  // namespace vantely
