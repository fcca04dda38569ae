// Pairing coordinators against the access service in the lab, over TLS to
// the service's own name as real devices reach it: the owner's Mac prepares
// its group and an iPad joins through an invitation.

#include <gtest/gtest.h>

#include "tests/integration/PairingServiceDevices.hpp"
#include "tests/integration/ServiceLabSuite.hpp"

namespace vantely::testing {
namespace {

using PairingCoordinatorLab = ServiceLabSuite;

TEST_F(PairingCoordinatorLab, AnIPadJoinsTheOwnersGroupOverTheServicesTLS) {
    inNamespace("host1", [&] {
        awaitService();
        runtime::testing::TestLoop loop;
        const URL origin = *URL::parse("https://" + NetLab::serviceHostName);
        DeviceWallClock clock;
        ServiceDevice studio{loop, origin, clock, "Studio Mac", PairingDevice::Kind::mac};
        auto group = studio.run(studio.coordinator->prepareHost());

        ServiceDevice ipad{loop, origin, clock, "Travel iPad", PairingDevice::Kind::iPad};
        auto joined = joinThroughService(studio, ipad);
        EXPECT_EQ(joined.id, group.id);
        EXPECT_EQ(joined.hostGrants.at(ipad.device.id), group.hostID);
        EXPECT_EQ(ipad.run(ipad.coordinator->joinedGroups()), std::vector{joined});
        auto owned = studio.run(studio.coordinator->currentOwnerGroup());
        ASSERT_TRUE(owned);
        EXPECT_EQ(owned->digest, joined.digest);
    });
}

}  // namespace
}  // namespace vantely::testing
