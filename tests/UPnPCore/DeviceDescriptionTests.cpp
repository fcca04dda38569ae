/*
 * Checks how a UPnP device description in XML is parsed into a device tree, a flat list of service
 * locations and the answers to gateway queries. The tests feed either a full gateway document or a
 * small hand-written one through described, which parses it as if fetched from
 * descriptionLocation. That location is the base for control URLs unless the document supplies a
 * usable URLBase. The tree and the flat list describe the same services, so several tests check
 * both.
 */
#include <gtest/gtest.h>

#include "GatewayDescriptions.hpp"
#include "RaisedErrorOf.hpp"
#include "UPnPCore/DeviceDescription.hpp"

namespace vantely {
namespace {

using ServiceKind = UPnPServiceType::Kind;

// Parsed once, on first use. Its port 5000 and its path show up in the expected values whenever a
// document has no usable URLBase.
const HTTPEndpoint& descriptionLocation() {
    static const auto location = *HTTPEndpoint::absolute("http://192.168.1.1:5000/rootDesc.xml");
    return location;
}

DeviceDescription described(std::string_view document) {
    return DeviceDescription::parse(viewOf(document), descriptionLocation(), XMLLimits::gateway());
}

// The arguments go into the XML without escaping, so they must not contain markup characters. An
// empty control still writes the controlURL element, which differs from leaving it out.
std::string service(std::string_view type, std::string_view control = "/ctl") {
    return "<service><serviceType>" + std::string(type) + "</serviceType><controlURL>" + std::string(control) +
           "</controlURL></service>";
}

constexpr std::string_view ipConnection = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr std::string_view pppConnection = "urn:schemas-upnp-org:service:WANPPPConnection:1";
constexpr std::string_view commonInterface = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";
constexpr std::string_view firewall = "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1";

// A service without a control endpoint yields "-" and not a gap, so the positions in the result
// still match those in the list.
std::vector<std::string> controlTargets(const std::vector<UPnPServiceLocation>& locations) {
    std::vector<std::string> targets;
    for (const auto& location : locations) targets.push_back(location.service.control ? location.service.control->target() : "-");
    return targets;
}

// The flat list follows document order through the nested devices: the root's service, then that
// of the WANDevice, then the two of the connection device.
TEST(DeviceDescription, ReadsAnIGD2GatewayAsItsDaemonServesIt) {
    auto description = described(testing::gatewayDescription(true));
    EXPECT_EQ(description.base, descriptionLocation());
    EXPECT_EQ(description.root.udn, "uuid:11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(description.root.manufacturer, "Lab");
    EXPECT_EQ(description.root.modelName, "Lab router");
    EXPECT_EQ(description.root.modelNumber, "20240101");
    EXPECT_EQ(description.presentationURL, "http://192.168.1.1/");
    // ASSERT stops the test here if the tree has another shape, since front() on an empty vector
    // would be undefined.
    ASSERT_EQ(description.root.devices.size(), 1u);
    const auto& connectionDevice = description.root.devices.front().devices.at(0);
    EXPECT_EQ(connectionDevice.deviceType, "urn:schemas-upnp-org:device:WANConnectionDevice:2");
    EXPECT_EQ(connectionDevice.services.size(), 2u);
    EXPECT_EQ(controlTargets(description.serviceLocations),
              (std::vector<std::string>{"/ctl/L3F", "/ctl/CmnIfCfg", "/ctl/IPConn", "/ctl/IP6FCtl"}));

    // Of the four services just one is a connection service; the forwarding, common interface and
    // firewall services are left out.
    auto connections = description.connectionServices();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].deviceUDN, "uuid:11111111-2222-3333-4444-555555555557");
    EXPECT_EQ(connections[0].service.serviceType.kind(), ServiceKind::wanIPConnection);
    EXPECT_EQ(connections[0].service.serviceType.version(), 2u);
    // The control URL is resolved against the base, so "/ctl/IPConn" gains the address and port
    // 5000, while scpdPath stays as the document wrote it.
    EXPECT_EQ(connections[0].service.control->description(), "http://192.168.1.1:5000/ctl/IPConn");
    EXPECT_EQ(connections[0].service.scpdPath, "/WANIPCn.xml");
    EXPECT_EQ(connections[0].service.serviceId, "urn:upnp-org:serviceId:WANIPConn1");
    ASSERT_TRUE(description.ipv6FirewallControl());
    EXPECT_EQ(description.ipv6FirewallControl()->service.control->target(), "/ctl/IP6FCtl");
    EXPECT_EQ(description.commonInterfaceConfig()->deviceType, "urn:schemas-upnp-org:device:WANDevice:2");
    EXPECT_TRUE(description.isInternetGatewayDevice());
}

// The missing firewall service does not stop the document from counting as a gateway, and the
// version comes from the end of the service type, here 1.
TEST(DeviceDescription, ReadsAnIGD1GatewayWithoutFirewallService) {
    auto description = described(testing::gatewayDescription(false));
    EXPECT_FALSE(description.ipv6FirewallControl());
    EXPECT_TRUE(description.isInternetGatewayDevice());
    ASSERT_EQ(description.connectionServices().size(), 1u);
    EXPECT_EQ(description.connectionServices()[0].service.serviceType.version(), 1u);
}

// The common interface service sits inside two unknown elements, x and y, and still belongs to the
// root device. Of the two UDN elements the first one counts, in contrast to URLBase and
// serviceType, where the last one does.
TEST(DeviceDescription, LooksThroughWrappersAndKeepsDocumentOrder) {
    auto document = "<root><device><UDN>uuid:root</UDN><UDN>uuid:second</UDN><x><y>" + service(commonInterface, "/cic") +
                    "</y></x><deviceList><device><deviceType>embedded</deviceType><UDN>uuid:e</UDN><serviceList>" +
                    service(pppConnection, "/ppp") + service(ipConnection, "/ip") +
                    "</serviceList></device></deviceList></device></root>";
    auto description = described(document);
    EXPECT_EQ(description.root.udn, "uuid:root");
    EXPECT_EQ(description.root.services.size(), 1u);
    ASSERT_EQ(description.root.devices.size(), 1u);
    EXPECT_EQ(description.root.devices[0].services.size(), 2u);
    // The PPP service comes first because the document lists it first; the kind of connection does
    // not affect the order.
    EXPECT_EQ(controlTargets(description.connectionServices()), (std::vector<std::string>{"/ppp", "/ip"}));
    EXPECT_EQ(description.connectionServices()[0].deviceType, "embedded");
    EXPECT_EQ(description.serviceLocations[0].deviceUDN, "uuid:root");
    EXPECT_FALSE(description.presentationURL);
}

// Once the last URLBase proves unusable, the base falls back to the location of the description
// and not to an earlier usable URLBase. An https URL or a host name makes it unusable.
TEST(DeviceDescription, TakesOnlyTheLastURLBase) {
    struct Case {
        const char* label;
        std::string bases;
        std::string base;
    } cases[] = {
        {"a usable URLBase", "<URLBase>http://192.168.1.1:80/</URLBase>", "http://192.168.1.1:80/"},
        {"an https URLBase", "<URLBase>https://192.168.1.1/</URLBase>", "http://192.168.1.1:5000/rootDesc.xml"},
        {"a host name", "<URLBase>http://router/</URLBase>", "http://192.168.1.1:5000/rootDesc.xml"},
        {"a usable one, then an unusable one",
         "<URLBase>http://192.168.1.1:80/</URLBase><URLBase>http://router/</URLBase>",
         "http://192.168.1.1:5000/rootDesc.xml"},
        {"an unusable one, then a usable one",
         "<URLBase>http://router/</URLBase><URLBase>http://192.168.1.1:81/x/</URLBase>", "http://192.168.1.1:81/x/"},
    };
    for (const auto& c : cases) {
        auto description = described("<root>" + c.bases + "<device>" + service(ipConnection, "ctl") + "</device></root>");
        EXPECT_EQ(description.base.description(), c.base) << c.label;
    }
    // A relative control URL replaces what follows the last slash of the base path:
    // "/upnp/IGD.xml" and "control/WANIPConn1" give "/upnp/control/WANIPConn1".
    auto relative = described("<root><URLBase>http://192.168.1.1:81/upnp/IGD.xml</URLBase><device>" +
                              service(ipConnection, "control/WANIPConn1") + "</device></root>");
    EXPECT_EQ(relative.connectionServices()[0].service.control->target(), "/upnp/control/WANIPConn1");
}

// A bad service type drops the whole service, while a bad or empty control URL drops just the
// endpoint and keeps the service. Blanks around a type are trimmed, but one inside it makes it
// unusable.
TEST(DeviceDescription, LeavesOutServicesWithUnusableTypesOnly) {
    struct Case {
        const char* label;
        std::string serviceElement;
        bool accepted;
        // Has no effect in rows that are not accepted, because the loop moves on before looking at
        // it.
        bool hasControl = true;
    } cases[] = {
        {"no serviceType", "<service><controlURL>/c</controlURL></service>", false},
        {"an empty serviceType", "<service><serviceType></serviceType></service>", false},
        {"a serviceType of 257 bytes", "<service><serviceType>" + std::string(257, 'a') + "</serviceType></service>", false},
        {"an inner space", "<service><serviceType>urn:a b</serviceType></service>", false},
        {"blanks around the type", "<service><serviceType>\n  " + std::string(ipConnection) + " \r\n</serviceType><controlURL>/c</controlURL></service>", true},
        {"a network-path control URL", service(ipConnection, "//192.168.1.2/c"), true, false},
        {"an empty control URL", service(ipConnection, ""), true, false},
        {"two serviceTypes, the later counts", "<service><serviceType>urn:a b</serviceType><x><serviceType>" + std::string(ipConnection) + "</serviceType></x><controlURL>/c</controlURL></service>", true},
    };
    for (const auto& c : cases) {
        auto description = described("<root><device>" + c.serviceElement + "</device></root>");
        // ASSERT guards the indexing of serviceLocations below. The next check wants the tree to
        // drop or keep the service together with the flat list.
        ASSERT_EQ(description.serviceLocations.size(), c.accepted ? 1u : 0u) << c.label;
        EXPECT_EQ(description.root.services.size(), c.accepted ? 1u : 0u) << c.label;
        if (!c.accepted) continue;
        EXPECT_EQ(description.connectionServices().size(), 1u) << c.label;
        EXPECT_EQ(description.serviceLocations[0].service.control.has_value(), c.hasControl) << c.label;
    }
}

// The second device is nested in the first, and its firewall "/f2" wins over "/f1" of the outer
// one, so the later service in the document is the one returned.
TEST(DeviceDescription, AnswersTheGatewayQueries) {
    auto twoFirewalls = described("<root><device>" + service(firewall, "/f1") + "<device>" + service(firewall, "/f2") +
                                  "</device></device></root>");
    EXPECT_EQ(twoFirewalls.ipv6FirewallControl()->service.control->target(), "/f2");
    EXPECT_FALSE(twoFirewalls.isInternetGatewayDevice());

    // Neither the InternetGatewayDevice type nor a connection service is enough for a gateway, not
    // even both together.
    auto typedOnly = described(
        "<root><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>" +
        service(ipConnection) + "</device></root>");
    EXPECT_FALSE(typedOnly.isInternetGatewayDevice());

    // An empty element gives an empty string, while a document without the element gives no value
    // at all, so callers have to tell the two apart.
    auto emptyPresentation = described("<root><device><presentationURL/></device></root>");
    EXPECT_EQ(emptyPresentation.presentationURL, "");
}

// Element names are matched with their case, so Device does not count as device. A device that is
// itself the outermost element does not count either, but one inside it does, which is why the
// last document parses.
TEST(DeviceDescription, FailsOnlyWithoutADeviceOrBeyondTheXMLLimits) {
    using Kind = DeviceDescriptionError::Kind;
    // The result is empty when parse raises nothing, which the last expectation relies on.
    auto errorOf = [](std::string document, XMLLimits limits = XMLLimits::gateway()) {
        return testing::raisedErrorOf<DeviceDescriptionError>(
            [&] { DeviceDescription::parse(viewOf(document), descriptionLocation(), limits); });
    };
    EXPECT_EQ(errorOf("<root><Device/></root>"), (DeviceDescriptionError{Kind::missingRootDevice}));
    EXPECT_EQ(errorOf("<device><x/></device>"), (DeviceDescriptionError{Kind::missingRootDevice}));
    EXPECT_EQ(errorOf(""), (DeviceDescriptionError{Kind::missingRootDevice}));
    // The document has 22 bytes against a limit of 8, so the size is what fails.
    EXPECT_EQ(errorOf("<root><device/></root>", {8, 32, 4096, 16384}),
              (DeviceDescriptionError{Kind::xml, XMLScanError::tooLarge}));
    // Here 23 bytes fit into 100, but device sits on the third level and the limit is 2.
    EXPECT_EQ(errorOf("<a><b><device/></b></a>", {100, 2, 4096, 16384}),
              (DeviceDescriptionError{Kind::xml, XMLScanError::tooDeep}));
    EXPECT_FALSE(errorOf("<device><device/></device>"));
}

}  // namespace
}  // namespace vantely
