// The UPnP core over what a real gateway daemon answered (tests/UPnPCore/data).

#include <gtest/gtest.h>

#include <algorithm>

#include "RecordedRouter.hpp"
#include "UPnPCore/DeviceDescription.hpp"
#include "UPnPCore/SOAPResponse.hpp"
#include "UPnPCore/SSDPMessages.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"
#include "UPnPCore/UPnPFirewallActions.hpp"

namespace vantely {
namespace {

using testing::recordedBytes;
using testing::recordedResponse;
using ServiceKind = UPnPServiceType::Kind;

// Built once and kept for the whole run, so the returned reference stays valid. The description is
// parsed against this address, and the control endpoints expected in the tests share its host and
// port.
const HTTPEndpoint& recordedLocation() {
    static const auto location = *HTTPEndpoint::absolute("http://192.168.77.1:2189/rootDesc.xml");
    return location;
}

// `mode` is the prefix of a recording's name: "igd2" reads igd2-rootDesc.http. The status check
// does not stop the test, because a fatal assertion cannot be used in a function that returns a
// value.
DeviceDescription recordedDescription(const std::string& mode) {
    auto response = recordedResponse(mode + "-rootDesc");
    EXPECT_EQ(response.statusCode, 200);
    return DeviceDescription::parse(response.body, recordedLocation(), XMLLimits::gateway());
}

// Passes the recorded status code along with the body, as decoding takes both. The outcome holds
// either the action's response or a fault; callers pick the alternative they expect with
// `std::get`, which throws on the other one and so fails the test.
template <UPnPAction Action>
SOAPOutcome<typename Action::Response> recordedOutcome(const std::string& name) {
    auto response = recordedResponse(name);
    return SOAPResponse::decode<Action>(response.statusCode, response.body, XMLLimits::gateway());
}

// Returns a reference into the device passed in, so the description that owns it must outlive the
// result.
const UPnPDevice& onlyChild(const UPnPDevice& device) {
    EXPECT_EQ(device.devices.size(), 1u) << device.deviceType;
    return device.devices.front();
}

// Walks the tree by hand first, root to WAN device to connection device, and then checks that the
// lookup methods reach the same nested services on their own.
TEST(RecordedRouter, IGD2NestsTheConnectionAndFirewallServicesInsideTheWANDevice) {
    auto description = recordedDescription("igd2");
    EXPECT_EQ(description.root.deviceType, "urn:schemas-upnp-org:device:InternetGatewayDevice:2");
    const auto& wan = onlyChild(description.root);
    EXPECT_EQ(wan.deviceType, "urn:schemas-upnp-org:device:WANDevice:2");
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(wan.services.size(), 1u);
    EXPECT_EQ(wan.services[0].serviceType, UPnPServiceType(ServiceKind::wanCommonInterfaceConfig, 1));
    const auto& connection = onlyChild(wan);
    EXPECT_EQ(connection.deviceType, "urn:schemas-upnp-org:device:WANConnectionDevice:2");
    ASSERT_EQ(connection.services.size(), 2u);
    EXPECT_EQ(connection.services[0].serviceType, UPnPServiceType(ServiceKind::wanIPConnection, 2));
    EXPECT_EQ(connection.services[1].serviceType, UPnPServiceType(ServiceKind::wanIPv6FirewallControl, 1));

    EXPECT_TRUE(description.isInternetGatewayDevice());
    auto connections = description.connectionServices();
    // One entry, although the tree holds three services: the common interface configuration and
    // the IPv6 firewall control do not count as connection services.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].deviceUDN, "uuid:3f0c9a52-77a1-4d5e-9b0e-6c0a1d2e7703");
    EXPECT_EQ(connections[0].service.control, HTTPEndpoint::absolute("http://192.168.77.1:2189/ctl/IPConn"));
    auto firewall = description.ipv6FirewallControl();
    ASSERT_TRUE(firewall);
    // The firewall service is found in the same kind of device as the connection service, two
    // levels below the root.
    EXPECT_EQ(firewall->deviceType, connection.deviceType);
    EXPECT_EQ(firewall->service.control, HTTPEndpoint::absolute("http://192.168.77.1:2189/ctl/IP6FCtl"));
    EXPECT_EQ(description.presentationURL, "http://192.168.77.1/");
}

TEST(RecordedRouter, IGD1OffersWANIPConnection1AndNoFirewallService) {
    auto description = recordedDescription("igd1");
    EXPECT_EQ(description.root.deviceType, "urn:schemas-upnp-org:device:InternetGatewayDevice:1");
    EXPECT_TRUE(description.isInternetGatewayDevice());
    auto connections = description.connectionServices();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].service.serviceType, UPnPServiceType(ServiceKind::wanIPConnection, 1));
    EXPECT_EQ(connections[0].deviceType, "urn:schemas-upnp-org:device:WANConnectionDevice:1");
    // The lookup comes back empty when the service is absent, so callers must test it before use,
    // as the IGD2 test does.
    EXPECT_FALSE(description.ipv6FirewallControl());
}

TEST(RecordedRouter, EverySearchTargetIsAnsweredWithTheOneDescription) {
    // Including WANPPPConnection:1, which the daemon does not offer.
    for (const auto& target : SSDPSearchTarget::gatewayTargets()) {
        std::string name = target.value();
        // Turns the search target into a file name.
        // "urn:schemas-upnp-org:service:WANPPPConnection:1" gets dashes for colons, and the part
        // after "-org-", which is 5 characters long, is kept, so the recording read is
        // ssdp-service-WANPPPConnection-1.ssdp.
        std::replace(name.begin(), name.end(), ':', '-');
        auto response = SSDPResponse::parse(viewOf(recordedBytes("ssdp-" + name.substr(name.find("-org-") + 5) + ".ssdp")));
        // The answer repeats the target that was asked for, while the location stays the same for
        // each target.
        EXPECT_EQ(response.searchTarget, target.value());
        EXPECT_EQ(response.location, "http://192.168.77.1:2189/rootDesc.xml");
        EXPECT_EQ(response.cacheControl, "max-age=120");
        ASSERT_TRUE(response.uniqueServiceName);
        // The last two digits of the UUID are left open, so answers may name different devices of
        // the same gateway.
        EXPECT_TRUE(response.uniqueServiceName->starts_with("uuid:3f0c9a52-77a1-4d5e-9b0e-6c0a1d2e77"));
    }
}

TEST(RecordedRouter, SuccessfulActionsDecodeToTheirResponses) {
    // Throws if the outcome is a fault, so no separate check for success is needed.
    auto status = std::get<UPnPActions::GetStatusInfo::Response>(recordedOutcome<UPnPActions::GetStatusInfo>("status"));
    EXPECT_TRUE(status.isConnected());
    EXPECT_EQ(status.lastConnectionError, "ERROR_NONE");
    EXPECT_TRUE(status.uptime);

    // The expected value goes through the same text conversion as a reported one, so the
    // comparison covers how the address is classified as well as its digits.
    EXPECT_EQ(std::get<ExternalAddressReport>(recordedOutcome<UPnPActions::GetExternalIPAddress>("external-address")),
              ExternalAddressReport::fromText("192.0.1.2"));
    // Behind a reserved WAN address the daemon hides it: an empty text.
    EXPECT_EQ(std::get<ExternalAddressReport>(
                  recordedOutcome<UPnPActions::GetExternalIPAddress>("reserved-external-address")),
              ExternalAddressReport{ExternalAddressReport::Empty{}});

    // This action returns no values, so success shows only in which alternative the outcome holds.
    EXPECT_TRUE(std::holds_alternative<UPnPEmptyResponse>(recordedOutcome<UPnPActions::AddPortMapping>("add-mapping")));
    auto entry = std::get<UPnPActions::PortMappingEntry>(
        recordedOutcome<UPnPActions::GetSpecificPortMappingEntry>("mapping-entry"));
    EXPECT_EQ(entry.internalPort, 41000);
    // Compares parsed addresses instead of text, so the spelling of the address does not matter.
    EXPECT_EQ(entry.internalAddress(), InternetAddress::parse("192.168.77.20"));
    EXPECT_TRUE(entry.enabled);
    EXPECT_EQ(entry.description, "fixture");
    // A range instead of an exact figure, since a lease runs down and the recording may hold the
    // time left. Zero is rejected, while a full 3600 seconds is accepted.
    EXPECT_GT(entry.leaseDuration, 0u);
    EXPECT_LE(entry.leaseDuration, 3600u);
    EXPECT_TRUE(
        std::holds_alternative<UPnPEmptyResponse>(recordedOutcome<UPnPActions::DeletePortMapping>("delete-mapping")));

    auto firewall = std::get<UPnPActions::GetFirewallStatus::Response>(
        recordedOutcome<UPnPActions::GetFirewallStatus>("firewall-status"));
    // Two separate flags: the firewall being on does not by itself say that pinholes may be
    // opened.
    EXPECT_TRUE(firewall.firewallEnabled);
    EXPECT_TRUE(firewall.inboundPinholeAllowed);
}

TEST(RecordedRouter, FaultsComeWithStatus500AndTheirCodes) {
    struct Case {
        const char* recording;
        UPnPErrorCode code;
    } cases[] = {
        {"fault-714", UPnPErrorCode::noSuchEntryInArray},
        {"fault-718", UPnPErrorCode::conflictInMappingEntry},
        {"fault-716", UPnPErrorCode::wildCardNotPermittedInExtPort},
        {"fault-606", UPnPErrorCode::actionNotAuthorized},
        {"fault-501", UPnPErrorCode::actionFailed},
        {"fault-501-reserved", UPnPErrorCode::actionFailed},
    };
    for (const auto& c : cases) {
        // The name must match a recording without its .http ending, which the reader adds.
        auto response = recordedResponse(c.recording);
        EXPECT_EQ(response.statusCode, 500) << c.recording;
        // Any action: a fault is read before the response element is looked for.
        auto outcome = SOAPResponse::decode<UPnPActions::AddPortMapping>(response.statusCode, response.body,
                                                                         XMLLimits::gateway());
        // Throws if the body decoded to a normal response, so a recording that is not a fault
        // fails here.
        auto fault = std::get<UPnPFault>(outcome);
        // The numeric code in the body becomes an enum value: 714 reads as `noSuchEntryInArray`.
        // Both 501 recordings must give the same code.
        EXPECT_EQ(fault.code(), c.code) << c.recording;
        // This string is the same for each fault, so only the code tells them apart.
        EXPECT_EQ(fault.faultString, "UPnPError") << c.recording;
        // Only the presence of a description is required; its wording is left open.
        EXPECT_TRUE(fault.errorDescription) << c.recording;
    }
}

}  // namespace
}  // namespace vantely
