/*
 * Tests the UPnP actions themselves, apart from the XML: the argument lists they build, the values
 * they refuse, and how they decode the arguments of an answer. The tables start from a valid
 * action, change one or two members and expect either a list or one exact error, which also shows
 * the order of the checks. The decode tests hand SOAPArguments straight to an action, and the last
 * test ties the firewall actions to their service through SOAPRequest.
 */
#include <gtest/gtest.h>

#include "RaisedErrorOf.hpp"
#include "UPnPCore/SOAPRequest.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"
#include "UPnPCore/UPnPFirewallActions.hpp"

namespace vantely {
namespace {

using ArgumentKind = UPnPArgumentError::Kind;
using DecodeKind = UPnPDecodeError::Kind;
using ArgumentsOrError = std::variant<SOAPArgumentList, UPnPArgumentError>;

// For literals in the tests only: text that doesn't parse makes value() fail at once, so a typing
// mistake can't pass for a refused address.
InternetAddress address(std::string_view text) { return InternetAddress::parse(text).value(); }

// Catches only the argument failure and returns it as a value, so that valid and refused actions
// can be compared in the same way.
template <class Action>
ArgumentsOrError argumentsOf(const Action& action) {
    try {
        return action.arguments();
    } catch (const UPnPArgumentFailure& failure) {
        return failure.error();
    }
}

// The expected family is part of the compared error and stays at ipv4 even for errors that have
// nothing to do with families. Only a refusal that asks for an IPv6 address has to pass ipv6.
UPnPArgumentError refused(ArgumentKind kind, std::string name, AddressFamily expected = AddressFamily::ipv4) {
    return {kind, std::move(name), {}, expected};
}

// The valid starting point for the table below. It must stay valid in each member, or rows that
// expect success would fail and rows that expect an error could meet a different one first.
UPnPActions::AddPortMapping mapping() {
    return {std::nullopt, 51820, TransportProtocol::udp, 51820, address("192.168.1.20"), true, "Vantely Link m", 1800};
}

TEST(UPnPConnectionActions, BuildsAddPortMappingArgumentsInOrderOrRefusesTheFirstInvalidOne) {
    // Builds a fresh mapping per call, so a change made for one row can't leak into the next.
    auto with = [](auto change) {
        auto action = mapping();
        change(action);
        return argumentsOf(action);
    };
    using A = UPnPActions::AddPortMapping;
    // The list is ordered, so this also fixes the sequence of the arguments. An absent remote host
    // is sent as an empty value, not left out, and the enabled flag becomes "1".
    EXPECT_EQ(argumentsOf(mapping()), ArgumentsOrError(SOAPArgumentList{
                                          {"NewRemoteHost", ""},
                                          {"NewExternalPort", "51820"},
                                          {"NewProtocol", "UDP"},
                                          {"NewInternalPort", "51820"},
                                          {"NewInternalClient", "192.168.1.20"},
                                          {"NewEnabled", "1"},
                                          {"NewPortMappingDescription", "Vantely Link m"},
                                          {"NewLeaseDuration", "1800"},
                                      }));
    struct Case {
        const char* label;
        std::function<void(A&)> change;
        // Empty means the action must be accepted; the row then checks only that a list came back,
        // not what it holds.
        std::optional<UPnPArgumentError> error;
    } cases[] = {
        {"remote host 0.0.0.0", [](A& a) { a.remoteHost = address("0.0.0.0"); }, refused(ArgumentKind::invalidAddress, "NewRemoteHost")},
        {"an IPv6 remote host", [](A& a) { a.remoteHost = address("2a01::1"); }, refused(ArgumentKind::wrongAddressFamily, "NewRemoteHost")},
        {"a remote host before a bad port", [](A& a) { a.remoteHost = address("::1"); a.externalPort = 0; }, refused(ArgumentKind::wrongAddressFamily, "NewRemoteHost")},
        {"external port 0", [](A& a) { a.externalPort = 0; }, refused(ArgumentKind::outOfRange, "NewExternalPort")},
        {"internal port 0", [](A& a) { a.internalPort = 0; }, refused(ArgumentKind::outOfRange, "NewInternalPort")},
        {"loopback client", [](A& a) { a.internalClient = address("127.0.0.1"); }, refused(ArgumentKind::invalidAddress, "NewInternalClient")},
        {"0.0.0.0 client", [](A& a) { a.internalClient = address("0.0.0.0"); }, refused(ArgumentKind::invalidAddress, "NewInternalClient")},
        {"multicast client", [](A& a) { a.internalClient = address("224.0.0.1"); }, refused(ArgumentKind::invalidAddress, "NewInternalClient")},
        {"broadcast client", [](A& a) { a.internalClient = address("255.255.255.255"); }, refused(ArgumentKind::invalidAddress, "NewInternalClient")},
        {"IPv6 client", [](A& a) { a.internalClient = address("2a01::1"); }, refused(ArgumentKind::wrongAddressFamily, "NewInternalClient")},
        {"link-local client", [](A& a) { a.internalClient = address("169.254.1.2"); }, std::nullopt},
        {"shared-space client", [](A& a) { a.internalClient = address("100.64.0.1"); }, std::nullopt},
        {"lease 0", [](A& a) { a.leaseDuration = 0; }, std::nullopt},
        {"lease 604800", [](A& a) { a.leaseDuration = 604800; }, std::nullopt},
        {"lease 604801", [](A& a) { a.leaseDuration = 604801; }, refused(ArgumentKind::outOfRange, "NewLeaseDuration")},
        {"63 letters", [](A& a) { a.description = std::string(63, 'a'); }, std::nullopt},
        {"empty description", [](A& a) { a.description.clear(); }, std::nullopt},
        {"64 letters", [](A& a) { a.description = std::string(64, 'a'); }, refused(ArgumentKind::invalidString, "NewPortMappingDescription")},
        {"a tab", [](A& a) { a.description = "a\tb"; }, refused(ArgumentKind::invalidString, "NewPortMappingDescription")},
        {"non-ASCII", [](A& a) { a.description = "\xC3\xA9"; }, refused(ArgumentKind::invalidString, "NewPortMappingDescription")},
        {"an ampersand", [](A& a) { a.description = "a&b"; }, refused(ArgumentKind::invalidString, "NewPortMappingDescription")},
        {"an apostrophe", [](A& a) { a.description = "a'b"; }, refused(ArgumentKind::invalidString, "NewPortMappingDescription")},
    };
    for (const auto& c : cases) {
        auto outcome = with(c.change);
        if (c.error)
            EXPECT_EQ(outcome, ArgumentsOrError(*c.error)) << c.label;
        else
            EXPECT_TRUE(std::holds_alternative<SOAPArgumentList>(outcome)) << c.label;
    }
}

TEST(UPnPConnectionActions, BuildsTheOtherArguments) {
    auto host = address("203.0.113.9");
    // Deleting a mapping and looking one up identify it by the same three arguments, so both are
    // compared with this one list.
    SOAPArgumentList key{{"NewRemoteHost", "203.0.113.9"}, {"NewExternalPort", "443"}, {"NewProtocol", "TCP"}};
    EXPECT_EQ(argumentsOf(UPnPActions::DeletePortMapping{{host, 443, TransportProtocol::tcp}}), ArgumentsOrError(key));
    EXPECT_EQ(argumentsOf(UPnPActions::GetSpecificPortMappingEntry{{host, 443, TransportProtocol::tcp}}), ArgumentsOrError(key));
    // Port 0 is refused here just as when a mapping is added, so it can't serve as a wildcard.
    EXPECT_EQ(argumentsOf(UPnPActions::DeletePortMapping{{std::nullopt, 0, TransportProtocol::tcp}}),
              ArgumentsOrError(refused(ArgumentKind::outOfRange, "NewExternalPort")));
    EXPECT_EQ(argumentsOf(UPnPActions::GetSpecificPortMappingEntry{{std::nullopt, 0, TransportProtocol::tcp}}),
              ArgumentsOrError(refused(ArgumentKind::outOfRange, "NewExternalPort")));
    // Unlike a port, the index may be 0, which asks for the first entry.
    EXPECT_EQ(argumentsOf(UPnPActions::GetGenericPortMappingEntry{0}),
              ArgumentsOrError(SOAPArgumentList{{"NewPortMappingIndex", "0"}}));
    EXPECT_TRUE(UPnPActions::GetStatusInfo{}.arguments().empty());
    EXPECT_TRUE(UPnPActions::GetExternalIPAddress{}.arguments().empty());
}

TEST(UPnPConnectionActions, DecodesStatusAndExternalAddress) {
    using Status = UPnPActions::GetStatusInfo;
    // The status is trimmed by the action, since SOAPArguments hands strings over with their
    // blanks. An uptime that isn't a number becomes nullopt instead of an error, so a poor
    // optional value doesn't cost the caller the status.
    auto status = Status::decode(SOAPArguments(SOAPArgumentValues{
        {"NewConnectionStatus", " Connected\n"}, {"NewLastConnectionError", ""}, {"NewUptime", "abc"}}));
    EXPECT_EQ(status, (Status::Response{"Connected", "", std::nullopt}));
    EXPECT_TRUE(status.isConnected());
    // "Up" counts as connected as well as "Connected", but the comparison is case-sensitive, so
    // "connected" doesn't.
    EXPECT_TRUE((Status::Response{"Up", std::nullopt, std::nullopt}).isConnected());
    EXPECT_FALSE((Status::Response{"connected", std::nullopt, std::nullopt}).isConnected());
    EXPECT_EQ(Status::decode(SOAPArguments(SOAPArgumentValues{{"NewConnectionStatus", "Up"}, {"NewUptime", "42"}})).uptime, 42u);
    // The status is the one required argument: without it decode throws and names what is missing.
    EXPECT_EQ(testing::raisedErrorOf<UPnPDecodeError>([] { Status::decode(SOAPArguments()); }),
              (UPnPDecodeError{DecodeKind::missing, "NewConnectionStatus", {}}));

    using Report = ExternalAddressReport;
    struct Case {
        std::optional<std::string> text;
        Report report;
    } cases[] = {
        {std::nullopt, {Report::Empty{}}},
        {" \t ", {Report::Empty{}}},
        {"fe80::1", {Report::Malformed{}}},
        {"203.0.113.7", {Report::Address{address("203.0.113.7")}}},
        {" 0.0.0.0 ", {Report::Address{address("0.0.0.0")}}},
        {"1.2.3", {Report::Malformed{}}},
        {"01.2.3.4", {Report::Malformed{}}},
    };
    for (const auto& c : cases) {
        SOAPArgumentValues values;
        // Without text the key is left out altogether, which tests an absent argument as opposed
        // to a blank one.
        if (c.text) values.emplace("NewExternalIPAddress", *c.text);
        EXPECT_EQ(UPnPActions::GetExternalIPAddress::decode(SOAPArguments(values)), c.report) << c.text.value_or("absent");
    }
}

TEST(UPnPConnectionActions, DecodesMappingEntries) {
    // The description and remote host are left out on purpose: both decode to empty strings and
    // not to errors. The blanks around the client and protocol must be trimmed, and the protocol
    // is matched without regard to case.
    SOAPArgumentValues values{{"NewInternalPort", "51820"}, {"NewInternalClient", "192.168.1.20 "}, {"NewEnabled", "1"},
                              {"NewLeaseDuration", "1799"}, {"NewProtocol", " udp "}, {"NewExternalPort", "51820"}};
    auto entry = UPnPActions::GetSpecificPortMappingEntry::decode(SOAPArguments(values));
    EXPECT_EQ(entry, (UPnPActions::PortMappingEntry{51820, "192.168.1.20", true, "", 1799}));
    EXPECT_EQ(entry.internalAddress(), address("192.168.1.20"));
    // The client is kept as text because it may be a host name; internalAddress() then yields
    // nothing, and the entry itself remains usable.
    EXPECT_FALSE((UPnPActions::PortMappingEntry{1, "router.lan", true, "", 0}).internalAddress());

    auto generic = UPnPActions::GetGenericPortMappingEntry::decode(SOAPArguments(values));
    EXPECT_EQ(generic.transport, TransportProtocol::udp);
    EXPECT_EQ(generic.remoteHost, "");
    EXPECT_EQ(generic.externalPort, 51820);
    // Only the protocol changes, so the error must come from it: a transport other than the known
    // ones is refused, not mapped to a default.
    values["NewProtocol"] = "SCTP";
    EXPECT_EQ(testing::raisedErrorOf<UPnPDecodeError>(
                  [&] { UPnPActions::GetGenericPortMappingEntry::decode(SOAPArguments(values)); }),
              (UPnPDecodeError{DecodeKind::invalid, "NewProtocol", "SCTP"}));
    // The protocol is still SCTP at this point, yet the lookup of a specific entry has to report
    // the absent NewEnabled. Restoring or reordering these edits would change what the check
    // shows.
    values.erase("NewEnabled");
    EXPECT_EQ(testing::raisedErrorOf<UPnPDecodeError>(
                  [&] { UPnPActions::GetSpecificPortMappingEntry::decode(SOAPArguments(values)); }),
              (UPnPDecodeError{DecodeKind::missing, "NewEnabled", {}}));
}

// A valid flow with no remote host and remote port 0. The client needs a global IPv6 address,
// because unique-local, link-local and documentation addresses are refused in that place.
UPnPActions::PinholeFlow flow() {
    return {std::nullopt, 0, address("2a01:4f8::1"), 51820, TransportProtocol::udp};
}

TEST(UPnPFirewallActions, SendsPinholeArgumentsInTheServiceOrderAfterCheckingInTheFixedOne) {
    // Remote port 0 is sent as it is, in contrast to internal port 0, which is refused. The
    // transport goes out as its IP protocol number, 17 for UDP and 6 for TCP, not as the name used
    // for port mappings.
    EXPECT_EQ(argumentsOf(UPnPActions::AddPinhole{flow(), 3600}), ArgumentsOrError(SOAPArgumentList{
                                                                      {"RemoteHost", ""},
                                                                      {"RemotePort", "0"},
                                                                      {"InternalClient", "2a01:4f8::1"},
                                                                      {"InternalPort", "51820"},
                                                                      {"Protocol", "17"},
                                                                      {"LeaseTime", "3600"},
                                                                  }));
    // The remote host may be link-local although the internal client may not, so fe80::1 passes
    // here as the first address.
    auto timeout = argumentsOf(UPnPActions::GetOutboundPinholeTimeout{{address("fe80::1"), 443, address("2a01:4f8::1"), 8443, TransportProtocol::tcp}});
    EXPECT_EQ(timeout, ArgumentsOrError(SOAPArgumentList{{"RemoteHost", "fe80::1"},
                                                         {"RemotePort", "443"},
                                                         {"InternalClient", "2a01:4f8::1"},
                                                         {"InternalPort", "8443"},
                                                         {"Protocol", "6"}}));
    using P = UPnPActions::AddPinhole;
    // The checks don't follow the order of sending. InternalClient is sent before InternalPort,
    // yet with both wrong the port is reported; a wrong remote host comes ahead of the port and
    // the lease. The lease must lie between 1 and 86400, so 0 is refused here although a port
    // mapping accepts it. The remote host may not be ::, ::1 or multicast.
    struct Case {
        const char* label;
        std::function<void(P&)> change;
        std::optional<UPnPArgumentError> error;
    } cases[] = {
        {"lease 0", [](P& p) { p.leaseTime = 0; }, refused(ArgumentKind::outOfRange, "LeaseTime")},
        {"lease 1", [](P& p) { p.leaseTime = 1; }, std::nullopt},
        {"lease 86400", [](P& p) { p.leaseTime = 86400; }, std::nullopt},
        {"lease 86401", [](P& p) { p.leaseTime = 86401; }, refused(ArgumentKind::outOfRange, "LeaseTime")},
        {"unique-local client", [](P& p) { p.flow.internalClient = address("fd00::1"); }, refused(ArgumentKind::invalidAddress, "InternalClient")},
        {"link-local client", [](P& p) { p.flow.internalClient = address("fe80::1"); }, refused(ArgumentKind::invalidAddress, "InternalClient")},
        {"documentation client", [](P& p) { p.flow.internalClient = address("2001:db8::1"); }, refused(ArgumentKind::invalidAddress, "InternalClient")},
        {"IPv4 client", [](P& p) { p.flow.internalClient = address("192.168.1.2"); }, refused(ArgumentKind::wrongAddressFamily, "InternalClient", AddressFamily::ipv6)},
        {"link-local remote host", [](P& p) { p.flow.remoteHost = address("fe80::1"); }, std::nullopt},
        {":: remote host", [](P& p) { p.flow.remoteHost = address("::"); }, refused(ArgumentKind::invalidAddress, "RemoteHost")},
        {"multicast remote host", [](P& p) { p.flow.remoteHost = address("ff02::1"); }, refused(ArgumentKind::invalidAddress, "RemoteHost")},
        {"IPv4 remote host", [](P& p) { p.flow.remoteHost = address("1.2.3.4"); }, refused(ArgumentKind::wrongAddressFamily, "RemoteHost", AddressFamily::ipv6)},
        {"internal port 0 before the client", [](P& p) { p.flow.internalPort = 0; p.flow.internalClient = address("fd00::1"); }, refused(ArgumentKind::outOfRange, "InternalPort")},
        {"the remote host before everything", [](P& p) { p.flow.remoteHost = address("::1"); p.flow.internalPort = 0; p.leaseTime = 0; }, refused(ArgumentKind::invalidAddress, "RemoteHost")},
    };
    for (const auto& c : cases) {
        // Each row changes its own copy, so a row with several wrong members shows purely which
        // check runs first.
        P action{flow(), 3600};
        c.change(action);
        auto outcome = argumentsOf(action);
        if (c.error)
            EXPECT_EQ(outcome, ArgumentsOrError(*c.error)) << c.label;
        else
            EXPECT_TRUE(std::holds_alternative<SOAPArgumentList>(outcome)) << c.label;
    }
    // Updating sends the lease as NewLeaseTime where adding sends LeaseTime, and a refusal must
    // use the same name. The range is unchanged: 86400 passes, 0 and 86401 don't.
    EXPECT_EQ(argumentsOf(UPnPActions::UpdatePinhole{7, 86400}),
              ArgumentsOrError(SOAPArgumentList{{"UniqueID", "7"}, {"NewLeaseTime", "86400"}}));
    EXPECT_EQ(argumentsOf(UPnPActions::UpdatePinhole{7, 86401}), ArgumentsOrError(refused(ArgumentKind::outOfRange, "NewLeaseTime")));
    EXPECT_EQ(argumentsOf(UPnPActions::UpdatePinhole{7, 0}), ArgumentsOrError(refused(ArgumentKind::outOfRange, "NewLeaseTime")));
    // The identifier uses the full 16-bit range, so 65535 has to be written without being cut or
    // refused.
    EXPECT_EQ(argumentsOf(UPnPActions::DeletePinhole{65535}), ArgumentsOrError(SOAPArgumentList{{"UniqueID", "65535"}}));
}

TEST(UPnPFirewallActions, DecodesOutputsAndRefusesConnectionServices) {
    // Zero is a valid identifier, so callers can't use it to mean that no pinhole exists.
    EXPECT_EQ(UPnPActions::AddPinhole::decode(SOAPArguments(SOAPArgumentValues{{"UniqueID", "0"}})), 0);
    // 70000 is above the 16-bit maximum of 65535. It must raise an error, since a silent wrap to
    // 4464 would address a different pinhole.
    EXPECT_EQ(testing::raisedErrorOf<UPnPDecodeError>(
                  [] { UPnPActions::AddPinhole::decode(SOAPArguments(SOAPArgumentValues{{"UniqueID", "70000"}})); }),
              (UPnPDecodeError{DecodeKind::invalid, "UniqueID", "70000"}));
    EXPECT_EQ(UPnPActions::GetOutboundPinholeTimeout::decode(SOAPArguments(SOAPArgumentValues{{"OutboundPinholeTimeout", "120"}})), 120u);
    auto status = UPnPActions::GetFirewallStatus::decode(
        SOAPArguments(SOAPArgumentValues{{"FirewallEnabled", "1"}, {"InboundPinholeAllowed", "false"}}));
    EXPECT_EQ(status, (UPnPActions::GetFirewallStatus::Response{true, false}));
    // The error concerns the absent second flag and not the text "yes" in the first, so both flags
    // are required and neither defaults to false.
    EXPECT_EQ(testing::raisedErrorOf<UPnPDecodeError>([] {
                  UPnPActions::GetFirewallStatus::decode(SOAPArguments(SOAPArgumentValues{{"FirewallEnabled", "yes"}}));
              }),
              (UPnPDecodeError{DecodeKind::missing, "InboundPinholeAllowed", {}}));

    // A firewall action sent to a connection service is refused before a request exists, the
    // reverse of the port mapping refused by the firewall service in the SOAP tests.
    auto connection = *UPnPServiceType::parse("urn:schemas-upnp-org:service:WANIPConnection:1");
    auto refusal = testing::raisedErrorOf<UPnPArgumentError>(
        [&] { SOAPRequest::make(UPnPActions::GetFirewallStatus{}, connection); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, ArgumentKind::unsupportedService);
    // The counterpart to the refusal: with the matching service the request is built, and its
    // header joins the service type and the action name with a hash sign.
    auto firewall = *UPnPServiceType::parse("urn:schemas-upnp-org:service:WANIPv6FirewallControl:1");
    EXPECT_EQ(SOAPRequest::make(UPnPActions::DeletePinhole{3}, firewall).actionHeader(),
              "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1#DeletePinhole");
}

}  // namespace
}  // namespace vantely
