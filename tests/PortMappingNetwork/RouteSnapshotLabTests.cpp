// The readers as a host on the lab's home LAN (ua behind the upnp segment's
// router) sees its network: one wired link with an IPv4 and a link-local IPv6
// router, where port mappings are worth asking for.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "PortMappingCore/EligibilityPolicy.hpp"
#include "PortMappingCore/IPv6AddressClass.hpp"
#include "PortMappingNetwork/InterfaceAddressReader.hpp"
#include "PortMappingNetwork/IPv6AddressReader.hpp"
#include "PortMappingNetwork/RouteSnapshotReader.hpp"
#include "tests/PortMappingCore/AddressTesting.hpp"
#include "tests/PortMappingNetwork/RouteReading.hpp"
#include "tests/integration/NetLab.hpp"

namespace vantely {
namespace {

using testing::NetLab;
using testing::parsedAddress;

class RouteSnapshotLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() { build({"internet", "upnp"}); }
};

TEST_F(RouteSnapshotLab, AHostOnTheHomeLANIsEligibleWithBothRoutersOnItsWiredLink) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::RouteReading reading;
        auto snapshot = reading.current();

        ASSERT_EQ(snapshot.status(), PathStatus::satisfied);
        ASSERT_TRUE(snapshot.primaryInterface());
        const auto eth0 = *snapshot.primaryInterface();
        EXPECT_EQ(eth0.name, "eth0");
        EXPECT_EQ(eth0.kind, InterfaceKind::wiredEthernet);
        for (auto family : {AddressFamily::ipv4, AddressFamily::ipv6})
            EXPECT_EQ(snapshot.internetEgress().at(family), Egress{Egress::Interface{eth0}});

        const Router ipv4Router{parsedAddress(NetLab::upnpRouterAddress), eth0, parsedAddress(NetLab::upnpAddressOfA)};
        auto ipv6Router = std::find_if(snapshot.routers().begin(), snapshot.routers().end(),
                                       [](const Router& router) { return router.address == parsedAddress("fe80::1"); });
        ASSERT_NE(ipv6Router, snapshot.routers().end());
        EXPECT_EQ(ipv6Router->interface, eth0);
        // Towards a link-local router the host speaks from its own link-local address.
        EXPECT_EQ(ipv6AddressClass(ipv6Router->localAddress), IPv6AddressClass::linkLocal);

        auto decision = EligibilityPolicy{}.evaluate(snapshot);
        auto eligible = std::get_if<EligibilityDecision::Eligible>(&decision.value);
        ASSERT_TRUE(eligible);
        EXPECT_EQ(eligible->eligible.interface, eth0);
        EXPECT_EQ(eligible->eligible.routers, (std::vector<Router>{ipv4Router, *ipv6Router}));

        EXPECT_EQ(reading.loop.run(reading.reader.systemInterface(eth0)), (NWInterface{"eth0", eth0.index}));
        EXPECT_EQ(InterfaceAddressReader::prefix(parsedAddress(NetLab::upnpAddressOfA), eth0),
                  AddressPrefix::withLength(parsedAddress("192.168.77.0"), 24));
        EXPECT_EQ(StableIPv6Address::current("eth0"), parsedAddress(NetLab::upnpIPv6AddressOfA));
    });
}

}  // namespace
}  // namespace vantely
