// The UPnP gateway client from a LAN host (ua) of the lab's router
// (miniupnpd in gw): the link approved over the host's own interfaces, the
// search, and a description and status read over the pinned channel.

#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>

#include "UPnPCore/DeviceDescription.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"
#include "UPnPProvider/IGDDiscovery.hpp"
#include "UPnPProvider/LinkApproval.hpp"
#include "UPnPProvider/SSDPSearch.hpp"
#include "UPnPProvider/UPnPControlClient.hpp"
#include "tests/integration/UPnPLabLink.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using testing::NetLab;

using testing::approved;
using testing::uaRouter;

// Follows the way from a link to a router's status. A link is approved from a router and a local
// address; the search and the HTTP channel work on that link, and the description read over the
// channel leads to the control address that the client uses. The last test covers the same ground
// through a single discovery and repeats it with the router in other modes. The asynchronous work
// runs on a PeerThread made inside ua's namespace, since it has to see that host's interfaces.
InternetAddress address(const std::string& text) { return testing::labAddress(text); }

class UPnPGatewayClientLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() { build({"internet", "upnp"}); }
    /// Every test leaves the router as the suite built it.
    void TearDown() override {
        // The discovery test ends with the daemon stopped, so a test that runs after it depends on
        // this restart.
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }

    // Returns the kind of refusal, or nothing when approval did not throw. The approved link
    // itself is discarded.
    static std::optional<LinkApprovalError::Kind> refusal(testing::PeerThread& loop, const Router& router) {
        try {
            testing::awaitOn(loop.executor(), approved(router, loop.executor()));
            return std::nullopt;
        } catch (const LinkApprovalFailure& failure) {
            return failure.error().kind;
        }
    }
};

TEST_F(UPnPGatewayClientLab, ApprovesUAsLinkAndRefusesWhatItDoesNotCarry) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread loop;
        auto link = *testing::awaitOn(loop.executor(),
                                      approved(uaRouter(NetLab::upnpRouterAddress, NetLab::upnpAddressOfA), loop.executor()));
        // The caller passed bare addresses, so the prefix must have been read from the interface.
        EXPECT_EQ(link.prefix(), AddressPrefix::withLength(address("192.168.77.0"), 24));
        EXPECT_EQ(link.internalClient(), address(NetLab::upnpAddressOfA));
        EXPECT_EQ(link.systemInterface(), (NWInterface{"eth0", if_nametoindex("eth0")}));

        // This address lies within the same /24 but is not one that eth0 holds. Being in the right
        // network is not enough: the host must own the local address.
        EXPECT_EQ(refusal(loop, uaRouter(NetLab::upnpRouterAddress, "192.168.77.99")), LinkApprovalError::Kind::interfaceGone);
        // uaRouter still fills in the index of eth0 and changes the name alone, so a name that
        // does not fit is enough for a refusal.
        EXPECT_EQ(refusal(loop, uaRouter(NetLab::upnpRouterAddress, NetLab::upnpAddressOfA, "eth9")),
                  LinkApprovalError::Kind::interfaceGone);
        // Here the interface and the local address are right and the router lies outside the
        // link's prefix, which gives a different kind of refusal.
        EXPECT_EQ(refusal(loop, uaRouter(NetLab::upnpOutsideAddress, NetLab::upnpAddressOfA)),
                  LinkApprovalError::Kind::routerOffLink);
    });
}

TEST_F(UPnPGatewayClientLab, FindsTheRouterAndReadsItsDescriptionAndStatus) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread loop;
        auto link = *testing::awaitOn(loop.executor(),
                                      approved(uaRouter(NetLab::upnpRouterAddress, NetLab::upnpAddressOfA), loop.executor()));
        // The router's own pace: the search runs its whole window.
        auto clock = runtime::Clock::continuous();
        auto report = testing::awaitOn(loop.executor(), SSDPSearch::run(link, SSDPSearchConfiguration{}, clock));
        ASSERT_EQ(report.responders.size(), 5u);
        for (const auto& responder : report.responders) {
            EXPECT_EQ(responder.source, address(NetLab::upnpRouterAddress));
            EXPECT_EQ(responder.response.location, "http://192.168.77.1:2189/rootDesc.xml");
        }
        // The daemon answers every request twice, and the search asks twice.
        EXPECT_EQ(report.datagrams, 20);
        // Five distinct answers, each sent twice for each of two searches, make 5 × 2 × 2 = 20
        // datagrams. Five of them are kept as responders and the other 15 count as duplicates.
        EXPECT_EQ(report.duplicates, 15);

        HTTPChannel channel(link, std::chrono::seconds(5), HTTPResponseLimits::gateway(), clock);
        // The channel takes a pinned location, not the text from the answer. The responders were
        // just shown to name the same location, so the first will do.
        auto location = link.pin(report.responders[0].response.location);
        auto fetched = testing::awaitOn(loop.executor(), channel.get(location));
        ASSERT_EQ(fetched.response.statusCode, 200);
        auto description = DeviceDescription::parse(fetched.response.body, location.endpoint, XMLLimits::gateway());
        auto services = description.connectionServices();
        ASSERT_EQ(services.size(), 1u);
        EXPECT_TRUE(description.ipv6FirewallControl());

        // The control address comes from the description and not from the search, so it is pinned
        // to the link separately.
        UPnPControlClient client(channel, link.pin(services[0].service.control.value()), services[0].service.serviceType,
                                 XMLLimits::gateway());
        auto status = testing::awaitOn(loop.executor(), client.perform(UPnPActions::GetStatusInfo{}));
        EXPECT_EQ(std::get<UPnPActions::GetStatusInfo::Response>(status.outcome).connectionStatus, "Connected");
        // The client also reports the local end of its connection, which must be the address the
        // link was approved for.
        EXPECT_EQ(status.localAddress, address(NetLab::upnpAddressOfA));
        auto external = testing::awaitOn(loop.executor(), client.perform(UPnPActions::GetExternalIPAddress{}));
        EXPECT_EQ(std::get<ExternalAddressReport>(external.outcome),
                  ExternalAddressReport::fromText(NetLab::upnpRouterWANAddress));
    });
}

/// One discovery from ua at the router's own pace.
IGDDiscoveryReport discoverFromUA(const std::string& prefix) {
    // The report is declared outside because the link and its thread end with the lambda. Each
    // call builds both anew, so nothing carries over from an earlier router mode.
    IGDDiscoveryReport report;
    NetLab::inNamespace(prefix, "ua", [&] {
        testing::PeerThread loop;
        auto link = testing::uaLink(loop);
        report = testing::awaitOn(loop.executor(), IGDDiscovery(link, runtime::Clock::continuous()).run());
    });
    return report;
}

TEST_F(UPnPGatewayClientLab, DiscoversTheGatewayInEveryRouterMode) {
    SKIP_WITHOUT_LAB();
    // The suite and the restart after each test leave the router in igd2 mode, so the first
    // discovery needs no restart of its own.
    auto igd2 = discoverFromUA(prefix_);
    EXPECT_EQ(igd2.search.duplicates, 15) << "each answer comes twice";
    ASSERT_EQ(igd2.devices.size(), 1u);
    EXPECT_EQ(igd2.defaultRouter, DefaultRouterFinding::offersConnectionService);
    ASSERT_TRUE(igd2.gateway);
    EXPECT_EQ(igd2.gateway->identity.serviceType, UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 2));
    EXPECT_EQ(igd2.gateway->selection.candidate.status->connectionStatus, "Connected");
    EXPECT_EQ(igd2.gateway->selection.candidate.externalAddress,
              ExternalAddressReport::fromText(NetLab::upnpRouterWANAddress));
    // The router is connected and its external address is a public one.
    EXPECT_EQ(igd2.gateway->selection.preference, IGDPreference::connectedPublic);
    EXPECT_TRUE(igd2.gateway->firewall);

    // A failed restart has to stop the test here, because the next discovery would otherwise
    // describe the previous mode.
    ASSERT_TRUE(NetLab::upnp(prefix_, {"restart", "igd1"}));
    auto igd1 = discoverFromUA(prefix_);
    ASSERT_TRUE(igd1.gateway);
    EXPECT_EQ(igd1.gateway->identity.serviceType, UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 1));
    // In this mode the router offers version 1 of the connection service and no IPv6 firewall
    // control.
    EXPECT_FALSE(igd1.gateway->firewall);

    ASSERT_TRUE(NetLab::upnp(prefix_, {"restart", "reserved-wan"}));
    auto reserved = discoverFromUA(prefix_);
    ASSERT_TRUE(reserved.gateway);
    // A reserved external address does not rule the gateway out. It is still selected, with a
    // different preference and with a note that a further translation lies upstream.
    EXPECT_EQ(reserved.gateway->selection.preference, IGDPreference::connectedReserved);
    EXPECT_EQ(reserved.gateway->selection.upstream, UpstreamTranslation::hiddenByRouter);

    ASSERT_TRUE(NetLab::upnp(prefix_, {"stop"}));
    auto silent = discoverFromUA(prefix_);
    // With the daemon stopped the router is reported as not heard, which is a different finding
    // from a router that answers without a connection service.
    EXPECT_EQ(silent.defaultRouter, DefaultRouterFinding::notHeard);
    EXPECT_FALSE(silent.gateway);
}

}  // namespace
}  // namespace vantely
