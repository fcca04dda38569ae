/*
 * Checks how one gateway is picked from several candidates and how candidates are drawn from a
 * device description. The selection cases build candidates by hand, varying the gateway flag,
 * status text and external address, then compare the winner, its preference and its upstream
 * translation. The listing test works from the other end: it parses description XML and inspects
 * the candidates that come out, before a status or address has been filled in.
 */
#include <gtest/gtest.h>

#include "GatewayDescriptions.hpp"
#include "UPnPCore/IGDSelection.hpp"

namespace vantely {
namespace {

using Report = ExternalAddressReport;
using Status = UPnPActions::GetStatusInfo::Response;

IGDCandidate candidate(std::string control, bool gateway, std::optional<std::string> status,
                       std::optional<std::string> external) {
    IGDIdentity identity{"uuid:1", *HTTPEndpoint::absolute("http://192.168.1.1:5000" + control),
                         UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 1), 2};
    IGDCandidate built{std::move(identity), gateway, std::nullopt, std::nullopt};
    // An absent argument leaves the field unset, which is not the same as bad text: with no
    // address the expected upstream is `hiddenByRouter`, while "x" becomes a report and gives
    // `invalidReport`.
    if (status) built.status = Status{*status, std::nullopt, std::nullopt};
    if (external) built.externalAddress = Report::fromText(*external);
    return built;
}

TEST(IGDSelection, ChoosesTheFirstCandidateOfTheBestPreference) {
    struct Case {
        const char* label;
        std::vector<IGDCandidate> candidates;
        std::string chosen;
        IGDPreference preference;
        std::optional<UpstreamTranslation> upstream;
    } cases[] = {
        {"not a gateway though connected", {candidate("/a", false, "Connected", "198.51.100.1")}, "/a", IGDPreference::anyDevice,
         UpstreamTranslation::reservedWAN},
        {"a public address beats a private one",
         {candidate("/a", true, "Connected", "10.0.0.2"), candidate("/b", true, "Connected", "8.8.8.8")}, "/b",
         IGDPreference::connectedPublic, std::nullopt},
        {"the earlier of equals", {candidate("/a", true, "Up", "8.8.4.4"), candidate("/b", true, "Up", "8.8.8.8")}, "/a",
         IGDPreference::connectedPublic, std::nullopt},
        {"no external address", {candidate("/a", true, "Connected", std::nullopt)}, "/a", IGDPreference::connectedReserved,
         UpstreamTranslation::hiddenByRouter},
        {"shared address space", {candidate("/a", true, "Connected", "100.64.1.1")}, "/a", IGDPreference::connectedReserved,
         UpstreamTranslation::carrierGradeNAT},
        {"a malformed report", {candidate("/a", true, "Connected", "x")}, "/a", IGDPreference::connectedReserved,
         UpstreamTranslation::invalidReport},
        {"status in another case", {candidate("/a", true, "connected", "8.8.8.8")}, "/a", IGDPreference::disconnected, std::nullopt},
        {"no status", {candidate("/a", true, std::nullopt, "8.8.8.8")}, "/a", IGDPreference::disconnected, std::nullopt},
        {"disconnected beats any device",
         {candidate("/a", false, "Connected", "8.8.8.8"), candidate("/b", true, "Disconnected", "8.8.8.8")}, "/b",
         IGDPreference::disconnected, std::nullopt},
    };
    for (const auto& c : cases) {
        auto selection = IGDSelection::select(c.candidates);
        // Must stop the test on failure, because the lines below dereference the selection.
        ASSERT_TRUE(selection) << c.label;
        // The control path is the only part of the identity that differs between candidates, so it
        // shows which one was chosen.
        EXPECT_EQ(selection->candidate.identity.control.target(), c.chosen) << c.label;
        EXPECT_EQ(selection->preference, c.preference) << c.label;
        EXPECT_EQ(selection->upstream, c.upstream) << c.label;
    }
    // An empty list yields no selection at all, not a fallback preference.
    EXPECT_FALSE(IGDSelection::select({}));
}

TEST(IGDSelection, ReadsPreferencesByRawValue) {
    // 0 and 5 must be rejected, not clamped to a neighbouring preference.
    EXPECT_FALSE(igdPreference(0));
    EXPECT_FALSE(igdPreference(5));
    EXPECT_EQ(igdPreference(3), IGDPreference::disconnected);
    // The better preference compares as smaller.
    EXPECT_LT(IGDPreference::connectedPublic, IGDPreference::anyDevice);
}

TEST(IGDCandidate, ListsTheConnectionServicesWithAControlEndpoint) {
    auto location = *HTTPEndpoint::absolute("http://192.168.1.1:5000/rootDesc.xml");
    NetworkInterface interface{"eth0", 7, InterfaceKind::wiredEthernet};
    auto gateway = DeviceDescription::parse(viewOf(testing::gatewayDescription(true)), location, XMLLimits::gateway());
    auto found = IGDCandidate::candidates(gateway, interface);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].identity.udn, "uuid:11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(found[0].identity.interfaceIndex, 7u);
    // The version is taken from the service type in the description.
    EXPECT_EQ(found[0].serviceType().version(), 2u);
    EXPECT_TRUE(found[0].isInternetGatewayDevice);
    // Listing reads only the description, so the status is still unset at this point.
    EXPECT_FALSE(found[0].status);

    // Three connection services sit in an inner device that has no UDN of its own. By URL rules
    // "//x/ip" names a host x, not a path on the gateway, and that service yields no candidate;
    // the other two keep their document order.
    auto mixed = DeviceDescription::parse(
        viewOf("<root><device><UDN>uuid:r</UDN><device>"
               "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType><controlURL>/ppp</controlURL></service>"
               "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>//x/ip</controlURL></service>"
               "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/ip</controlURL></service>"
               "</device></device></root>"),
        location, XMLLimits::gateway());
    auto listed = IGDCandidate::candidates(mixed, interface);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].identity.control.target(), "/ppp");
    EXPECT_EQ(listed[1].identity.control.target(), "/ip");
    // The inner device states no UDN, so the root's is used.
    EXPECT_EQ(listed[0].identity.udn, "uuid:r");
    // No device type is given anywhere in this document, so its services are listed without
    // counting as a gateway's.
    EXPECT_FALSE(listed[0].isInternetGatewayDevice);
}

}  // namespace
}  // namespace vantely
