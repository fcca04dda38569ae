/*
 * Checks two classifications that end in the same connection kind: one judges a remote address and
 * port against a map of relay ports, the other judges the carrier of a peer path. Both are tables
 * of rows holding a name, an input and the expected kind, and GoogleTest runs one test for each
 * row. The row's name becomes the suffix of the test's name, so it has to be unique within its
 * table and made of letters, digits and underscores.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "VantelyLinkPlatform/Connectivity/ListenerEndpointClassification.hpp"

namespace vantely {
namespace {

using ClassifiedKind = LinkConnectivityCatalog::Connection;

// The relay map of the test holds this port alone, so a row on the other port is judged by its
// address.
constexpr std::uint16_t classificationRelayPort = 40001;
constexpr std::uint16_t classificationOtherPort = 40002;

struct EndpointClassificationCase {
    const char* name;
    std::optional<net::HostPortEndpoint> endpoint;
    ClassifiedKind kind;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
    // instead of its raw bytes.
    friend void PrintTo(const EndpointClassificationCase& row, std::ostream* out) { *out << row.name; }
};

class ListenerEndpointClassification : public ::testing::TestWithParam<EndpointClassificationCase> {};

TEST_P(ListenerEndpointClassification, ByTheRemoteEndpoint) {
    // The identifier is random because no expected kind depends on which relay owns the port.
    const std::map<std::uint16_t, UUID> relayPorts{{classificationRelayPort, UUID::random()}};
    EXPECT_EQ(classifyListenerEndpoint(GetParam().endpoint, relayPorts), GetParam().kind);
}

EndpointClassificationCase endpointRow(const char* name, std::string host, ClassifiedKind kind,
                                       std::uint16_t port = classificationOtherPort) {
    return {name, net::HostPortEndpoint{std::move(host), port}, kind};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ListenerEndpointClassification,
    ::testing::Values(
        EndpointClassificationCase{"no_endpoint", std::nullopt, ClassifiedKind::other},
        endpointRow("loopback_on_a_relay_port", "127.0.0.1", ClassifiedKind::relay, classificationRelayPort),
        endpointRow("loopback_elsewhere", "127.0.0.1", ClassifiedKind::local),
        endpointRow("loopback_block_on_a_relay_port", "127.8.9.10", ClassifiedKind::relay, classificationRelayPort),
        endpointRow("mapped_loopback_on_a_relay_port", "::ffff:127.0.0.1", ClassifiedKind::relay,
                    classificationRelayPort),
        endpointRow("public_on_a_relay_port", "8.8.8.8", ClassifiedKind::direct, classificationRelayPort),
        endpointRow("mapped_private", "::ffff:192.168.1.5", ClassifiedKind::local),
        endpointRow("mapped_public", "::ffff:8.8.4.4", ClassifiedKind::direct),
        endpointRow("private_10", "10.1.2.3", ClassifiedKind::local),
        endpointRow("private_172_16", "172.31.255.254", ClassifiedKind::local),
        endpointRow("public_172_32", "172.32.0.1", ClassifiedKind::direct),
        endpointRow("private_192_168", "192.168.1.5", ClassifiedKind::local),
        endpointRow("link_local_v4", "169.254.10.20", ClassifiedKind::local),
        endpointRow("shared_address_space", "100.64.0.1", ClassifiedKind::other),
        endpointRow("documentation_v4", "203.0.113.5", ClassifiedKind::other),
        endpointRow("public_v4", "8.8.8.8", ClassifiedKind::direct),
        endpointRow("loopback_v6", "::1", ClassifiedKind::local),
        endpointRow("unique_local_fd", "fd00::1", ClassifiedKind::local),
        endpointRow("unique_local_fc", "fc12::1", ClassifiedKind::local),
        endpointRow("link_local_v6", "fe80::1", ClassifiedKind::local),
        endpointRow("link_local_v6_with_zone", "fe80::1%eth0", ClassifiedKind::local),
        endpointRow("global_v6", "2a00::1", ClassifiedKind::direct),
        endpointRow("global_v6_top_of_range", "3fff::1", ClassifiedKind::direct),
        endpointRow("multicast_v6", "ff02::1", ClassifiedKind::other),
        endpointRow("unspecified_v6", "::", ClassifiedKind::other),
        endpointRow("host_name", "peer.example", ClassifiedKind::other),
        endpointRow("zone_on_a_name", "peer%eth0", ClassifiedKind::other),
        endpointRow("bracketed_v6", "[2a00::1]", ClassifiedKind::other)),
    [](const auto& info) { return std::string(info.param.name); });

struct PathKindCase {
    const char* name;
    PeerCarriagePath path;
    ClassifiedKind kind;

    friend void PrintTo(const PathKindCase& row, std::ostream* out) { *out << row.name; }
};

class ListenerPathKind : public ::testing::TestWithParam<PathKindCase> {};

TEST_P(ListenerPathKind, ByTheCarrier) { EXPECT_EQ(connectionOverPath(GetParam().path), GetParam().kind); }

// Only the address text differs between the UDP rows, so it alone decides between the two UDP
// kinds.
PeerCarriagePath pathOverUDP(std::string address) {
    return {PeerCarriagePath::DirectUDP{std::move(address), 50200, {}, PeerRouteKind::unknown}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ListenerPathKind,
    ::testing::Values(PathKindCase{"direct_tcp", {PeerCarriagePath::DirectTCP{}}, ClassifiedKind::direct},
                      PathKindCase{"udp_over_ipv4", pathOverUDP("198.51.100.7"), ClassifiedKind::directUDP4},
                      PathKindCase{"udp_over_ipv6", pathOverUDP("2001:db8::7"), ClassifiedKind::directUDP6},
                      PathKindCase{"udp_over_mapped_ipv4", pathOverUDP("::ffff:198.51.100.7"),
                                   ClassifiedKind::directUDP6},
                      PathKindCase{"udp_over_a_name", pathOverUDP("peer.example"), ClassifiedKind::directUDP6},
                      PathKindCase{"relay", {PeerCarriagePath::Relay{}}, ClassifiedKind::relay}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely
