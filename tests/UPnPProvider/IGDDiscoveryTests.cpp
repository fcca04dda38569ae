#include <gtest/gtest.h>

#include "UPnPProvider/IGDDiscovery.hpp"
#include "tests/UPnPCore/RecordedRouter.hpp"
#include "tests/UPnPProvider/DoublingGateway.hpp"

namespace vantely {
namespace {

using testing::address;
using Finding = DefaultRouterFinding;

const InternetAddress gatewayAddress(192, 168, 1, 1);

DescribedDevice deviceAt(std::optional<std::string> host, DescribedDevice::Outcome outcome) {
    DescribedDevice device;
    if (host) device.host = address(*host);
    device.outcome = std::move(outcome);
    return device;
}

DeviceDescription recordedDescription(const std::string& mode) {
    auto response = testing::recordedResponse(mode + "-rootDesc");
    return DeviceDescription::parse(response.body, *HTTPEndpoint::absolute("http://192.168.1.1:5000/rootDesc.xml"),
                                    XMLLimits::gateway());
}

TEST(DefaultRouterFinding, JudgesOnlyTheDevicesAtTheRoutersAddress) {
    auto gateway = recordedDescription("igd2");
    auto bare = gateway;
    bare.serviceLocations.clear();
    DescribedDeviceOutcomes::NotFetched notFetched;
    struct Case {
        const char* label;
        std::vector<DescribedDevice> devices;
        Finding expected;
    } cases[] = {
        {"nobody", {}, Finding::notHeard},
        {"only another host", {deviceAt("192.168.1.9", gateway)}, Finding::notHeard},
        {"a location that is no URL", {deviceAt(std::nullopt, gateway)}, Finding::notHeard},
        {"the router's gateway", {deviceAt("192.168.1.1", notFetched), deviceAt("192.168.1.1", gateway)},
         Finding::offersConnectionService},
        {"described without a connection service", {deviceAt("192.168.1.1", bare)}, Finding::offersNoConnectionService},
        {"one router location failed", {deviceAt("192.168.1.1", bare), deviceAt("192.168.1.1", notFetched)},
         Finding::notDescribed},
        {"failed, with a gateway elsewhere",
         {deviceAt("192.168.1.1", DescribedDeviceOutcomes::HTTPStatus{404}), deviceAt("192.168.1.9", gateway)},
         Finding::notDescribed},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultRouterFinding(c.devices, gatewayAddress), c.expected) << c.label;
}

SSDPResponder responder(const std::string& location, const std::string& source) {
    SSDPResponse response{200, location, "upnp:rootdevice", std::nullopt, std::nullopt, std::nullopt};
    return SSDPResponder{response, address(source), {}};
}

TEST(OrderedLocations, TheRoutersOwnFirstThenTheRoutersFromElsewhereThenTheRest) {
    auto ordered = orderedLocations(
        {
            responder("http://192.168.1.9:80/a.xml", "192.168.1.9"),
            responder("http://192.168.1.1:80/relayed.xml", "192.168.1.9"),
            responder("http://192.168.1.1:5000/rootDesc.xml", "192.168.1.1"),
            responder("HTTP://192.168.1.1:5000/rootDesc.xml", "192.168.1.9"),
            responder("not a url", "192.168.1.1"),
            responder("not a url", "192.168.1.9"),
        },
        gatewayAddress);
    EXPECT_EQ(ordered.priority,
              (std::vector<std::string>{"http://192.168.1.1:5000/rootDesc.xml", "http://192.168.1.1:80/relayed.xml"}));
    EXPECT_EQ(ordered.other, (std::vector<std::string>{"http://192.168.1.9:80/a.xml", "not a url"}));
}

TEST(IGDDiscovery, DescribesNothingWithoutTimeAndRefusesWhatIsNoURL) {
    testing::PeerThread loop;
    runtime::VirtualClock virtualClock;
    IGDDiscovery discovery(testing::homeLink(), virtualClock.clock());
    discovery.budget = runtime::Clock::duration::zero();
    auto longLocation = "http://192.168.1.1:5000/" + std::string(300, 'x');
    auto late = testing::awaitOn(loop.executor(), discovery.describe(longLocation));
    EXPECT_EQ(late.outcome, DescribedDevice::Outcome(DescribedDeviceOutcomes::NotFetched{}));
    EXPECT_EQ(late.location, longLocation.substr(0, 120));
    EXPECT_EQ(late.host, gatewayAddress);

    auto notURL = testing::awaitOn(loop.executor(), discovery.describe("rootDesc.xml"));
    EXPECT_EQ(notURL.outcome, DescribedDevice::Outcome(
                                  DestinationRefusal{DestinationRefusal::Kind::notLiteralHTTP, "rootDesc.xml", {}}));
    EXPECT_FALSE(notURL.host);
}

/// The router's HTTP side: the recorded IGD:2 description and status answers.
testing::ScriptedRouter::Script recordedGateway() {
    return [](int connection) {
        auto request = testing::readRequest(connection);
        std::string answer = request.starts_with("GET ") ? "igd2-rootDesc.http"
                             : request.find("#GetStatusInfo") != std::string::npos ? "status.http"
                                                                                    : "external-address.http";
        testing::writeAll(connection, testing::recordedBytes(answer));
    };
}

TEST(IGDDiscovery, FindsTheRoutersGatewayOverTheLink) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        testing::ScratchRouterNamespace router;
        testing::PeerThread loop;
        runtime::VirtualClock virtualClock;
        auto link = testing::approveScratchLink(loop.executor());
        testing::DoublingGateway ssdp(router);
        testing::ScriptedRouter http(router, testing::routerPort, recordedGateway());

        IGDDiscovery discovery(link, virtualClock.clock());
        auto run = runtime::spawn(loop.executor(), discovery.run());
        ssdp.answerBothRounds(virtualClock);
        auto report = runtime::asio::co_spawn(loop.executor(), run.value(), runtime::asio::use_future).get();

        EXPECT_EQ(report.search.responders.size(), 5u);
        ASSERT_EQ(report.devices.size(), 1u) << "one location for all five targets";
        EXPECT_EQ(report.devices[0].location, "http://10.77.0.1:5000/rootDesc.xml");
        ASSERT_TRUE(report.devices[0].deviceDescription());
        EXPECT_EQ(report.defaultRouter, Finding::offersConnectionService);
        ASSERT_EQ(report.candidates.size(), 1u);
        EXPECT_TRUE(report.candidates[0].status && report.candidates[0].status->isConnected());
        ASSERT_TRUE(report.gateway);
        EXPECT_EQ(report.gateway->identity.udn, "uuid:3f0c9a52-77a1-4d5e-9b0e-6c0a1d2e7701");
        EXPECT_EQ(report.gateway->identity.control, HTTPEndpoint::absolute("http://10.77.0.1:5000/ctl/IPConn"));
        EXPECT_EQ(report.gateway->identity.serviceType, UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 2));
        EXPECT_EQ(report.gateway->selection.preference, IGDPreference::connectedPublic);
        ASSERT_TRUE(report.gateway->firewall);
        EXPECT_EQ(report.gateway->firewall->control.endpoint, HTTPEndpoint::absolute("http://10.77.0.1:5000/ctl/IP6FCtl"));

        // A location off the link is refused and never fetched.
        auto refused = testing::awaitOn(loop.executor(), discovery.describe("http://10.78.0.1:5000/rootDesc.xml"));
        EXPECT_EQ(refused.outcome, DescribedDevice::Outcome(
                                       DestinationRefusal{DestinationRefusal::Kind::offLink, {}, address("10.78.0.1")}));
        EXPECT_EQ(refused.host, address("10.78.0.1"));
    });
}

}  // namespace
}  // namespace vantely
