/*
 * Checks which endpoints count as loopback, which network paths count as a local link to a
 * neighbour, how an exception becomes a benchmark failure record, and which snapshot fields the
 * JSON form needs. Address, path and error rules run over tables of hand-made values, so a failure
 * names its case. Two tests read the real machine instead: one its interface list, the other its
 * system description. The coding tests compare the JSON, decode it back to an equal value, and
 * then expect a DecodingError once a required field is gone.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/PeerTLS/LinkedLocalNetwork.hpp"
#include "VantelyAccessClient/PeerTLS/LoopbackEndpoint.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/FakeSecureTransport.hpp"

namespace vantely {
namespace {

using Event = AccessDiagnosticEvent;

TEST(LoopbackEndpoint, IsLoopbackOnlyForLoopbackAddresses) {
    struct Case {
        net::TransportEndpoint endpoint;
        bool loopback;
    };
    const Case cases[] = {
        {net::HostPortEndpoint{"127.0.0.1", 1}, true},
        {net::HostPortEndpoint{"127.255.0.9", 1}, true},
        {net::HostPortEndpoint{"::1", 1}, true},
        {net::HostPortEndpoint{"::ffff:127.0.0.1", 1}, true},
        {net::HostPortEndpoint{"::ffff:127.3.2.1", 1}, true},
        {net::HostPortEndpoint{"128.0.0.1", 1}, false},
        {net::HostPortEndpoint{"10.0.0.1", 1}, false},
        {net::HostPortEndpoint{"::ffff:10.0.0.1", 1}, false},
        {net::HostPortEndpoint{"::2", 1}, false},
        {net::HostPortEndpoint{"::127.0.0.1", 1}, false},
        {net::HostPortEndpoint{"localhost", 1}, false},
        {net::HostPortEndpoint{"", 1}, false},
        {net::ServiceEndpoint{"host", "_vantely-link._tcp"}, false},
    };
    for (const auto& c : cases) {
        const auto* hostPort = std::get_if<net::HostPortEndpoint>(&c.endpoint);
        EXPECT_EQ(isLoopbackEndpoint(c.endpoint), c.loopback) << (hostPort ? hostPort->host : "service");
        // The socket address overload must agree with the text one wherever the host parses as a
        // number. The error code keeps make_address from throwing on "localhost" and on the empty
        // host; those two and the service endpoint are skipped.
        boost::system::error_code notNumeric;
        auto address = hostPort ? boost::asio::ip::make_address(hostPort->host, notNumeric) : boost::asio::ip::address();
        if (!hostPort || notNumeric) continue;
        EXPECT_EQ(isLoopbackEndpoint(boost::asio::ip::tcp::endpoint(address, hostPort->port)), c.loopback)
            << "socket address " << hostPort->host;
    }
}

net::InterfaceAddress ipv4(const char* name, Bytes address, unsigned prefixLength) {
    // The address list's own kind plays no part: the path's interfaces say what a link is.
    return {name, true, net::InterfaceKind::other, std::move(address), prefixLength};
}

TEST(LinkedLocalNetwork, ALocalPathIsWiredOrWirelessToANeighbourOnOneOfItsInterfaces) {
    using Kind = net::InterfaceKind;
    const std::vector<net::InterfaceAddress> interfaces{
        ipv4("wlan0", {192, 168, 1, 5}, 24),
        ipv4("eth1", {10, 1, 0, 5}, 16),
        ipv4("eth2", {172, 16, 0, 1}, 12),
        ipv4("eth3", {100, 64, 0, 1}, 0),
        {"wlan0", true, Kind::wireless, Bytes(16, 0xfe), 64},
    };
    // Starts from a ready path to the host and replaces its interfaces and satisfied flag, so a
    // case differs from a passing one only in what it spells out.
    auto path = [](const char* host, std::vector<net::PathInterface> used, bool satisfied = true) {
        auto p = testing::wiredPathTo(host);
        p.path.interfaces = std::move(used);
        p.path.satisfied = satisfied;
        return p;
    };
    const net::PathInterface wifi{"wlan0", Kind::wireless}, wired{"eth1", Kind::wired};
    struct Case {
        const char* label;
        net::TransportPath path;
        bool local;
    };
    const Case cases[] = {
        {"Wi-Fi neighbour", path("192.168.1.20", {wifi}), true},
        {"wired neighbour at the edge of the /16", path("10.1.255.255", {wired}), true},
        {"both kinds", path("10.1.2.3", {wifi, wired}), true},
        {"outside the subnet", path("192.168.2.20", {wifi}), false},
        {"the interface's own address", path("192.168.1.5", {wifi}), false},
        {"subnet of an interface the path does not use", path("172.16.5.5", {wifi}), false},
        {"subnet of a path interface that is no LAN link", path("192.168.1.20", {{"wlan0", Kind::loopback}}), false},
        {"netmask 0.0.0.0", path("100.64.0.9", {{"eth3", Kind::wired}}), false},
        {"also cellular", path("192.168.1.20", {wifi, {"wwan0", Kind::cellular}}), false},
        {"also a tunnel", path("192.168.1.20", {wifi, {"wg0", Kind::tunnel}}), false},
        {"also other", path("192.168.1.20", {wifi, {"x0", Kind::other}}), false},
        {"loopback only", path("127.0.0.2", {{"lo", Kind::loopback}}), false},
        {"no interface", path("192.168.1.20", {}), false},
        {"unsatisfied", path("192.168.1.20", {wifi}, false), false},
        {"IPv6 peer", path("fe80::1", {wifi}), false},
        {"IPv4-mapped peer text", path("::ffff:192.168.1.20", {wifi}), false},
        {"host name", path("printer.local", {wifi}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(LinkedLocalNetwork::isLocalPath(c.path, interfaces), c.local) << c.label;

    // The same path passes as the first case of the table, so the refusal here comes from the
    // missing remote alone.
    auto noRemote = path("192.168.1.20", {wifi});
    noRemote.remote.reset();
    EXPECT_FALSE(LinkedLocalNetwork::isLocalPath(noRemote, interfaces));
}

TEST(LinkedLocalNetwork, ReadsThisMachinesInterfaces) {
    // 127.0.0.1/8 on "lo" is always there; the path below claims that link is wired.
    EXPECT_TRUE(LinkedLocalNetwork::isLocalPath(testing::loopbackLANPathTo("127.1.2.3")));
    EXPECT_FALSE(LinkedLocalNetwork::isLocalPath(testing::loopbackLANPathTo("198.51.100.7")));
    EXPECT_FALSE(LinkedLocalNetwork::isLocalPath(testing::wiredPathTo("127.1.2.3")));
}

// The first two cases are both system_error, and the error's category decides between the posix
// and dns domains. Peer channel failures and cancellation carry neither domain nor code. A null
// pointer needs handling of its own, because rethrowing a null exception_ptr is undefined; it
// counts as other.
TEST(NetworkBenchmarkFailureInfo, ClassifiesAsTheDiagnosticEventsDo) {
    struct Case {
        const char* label;
        std::exception_ptr error;
        NetworkBenchmarkFailureInfo expected;
    };
    const Case cases[] = {
        {"posix", std::make_exception_ptr(boost::system::system_error(ECONNREFUSED, boost::system::system_category())),
         {Event::Failure::transport, Event::SystemDomain::posix, ECONNREFUSED}},
        {"dns",
         std::make_exception_ptr(boost::system::system_error(boost::asio::error::host_not_found)),
         {Event::Failure::transport, Event::SystemDomain::dns, boost::asio::error::host_not_found}},
        {"peer channel", std::make_exception_ptr(PeerTLSFailure(PeerTLSError::timedOut)),
         {Event::Failure::timedOut, std::nullopt, std::nullopt}},
        {"cancellation", std::make_exception_ptr(runtime::TaskCancelled()),
         {Event::Failure::closed, std::nullopt, std::nullopt}},
        {"anything else", std::make_exception_ptr(std::runtime_error("x")),
         {Event::Failure::other, std::nullopt, std::nullopt}},
        {"no error", nullptr, {Event::Failure::other, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkBenchmarkFailureInfo::classifying(c.error), c.expected) << c.label;
}

TEST(NetworkBenchmarkFailureInfo, CodesItsFieldsByName) {
    NetworkBenchmarkFailureInfo full{Event::Failure::transport, Event::SystemDomain::posix, 61};
    EXPECT_EQ(coding::encode(full).dump(),
              R"({"classification":"transport","systemErrorCode":61,"systemErrorDomain":"posix"})");
    EXPECT_EQ(coding::decode<NetworkBenchmarkFailureInfo>(coding::encode(full)), full);
    NetworkBenchmarkFailureInfo bare{Event::Failure::capacity, std::nullopt, std::nullopt};
    // Absent optional fields are left out altogether, not written as null.
    EXPECT_EQ(coding::encode(bare).dump(), R"({"classification":"capacity"})");
    EXPECT_THROW(coding::decode<NetworkBenchmarkFailureInfo>(coding::JSON::parse(R"({"classification":"nope"})")),
                 coding::DecodingError);
    EXPECT_THROW(coding::decode<NetworkBenchmarkFailureInfo>(coding::JSON::parse("{}")), coding::DecodingError);
}

TEST(NetworkBenchmarkSnapshot, ANewSnapshotDescribesThisMachine) {
    auto snapshot = NetworkBenchmarkSnapshot::ofThisMachine();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(snapshot.system.rfind("Linux ", 0), 0u);
    EXPECT_TRUE(snapshot.applicationBuild);
    EXPECT_EQ(snapshot.relayBytes, 0u);
    EXPECT_EQ(snapshot.directBytes, 0u);
    // These are optionals, so the test is for presence: a tunnelInterfacePresent that held false
    // would fail here too.
    EXPECT_FALSE(snapshot.route || snapshot.tunnelInterfacePresent || snapshot.udpFamily || snapshot.testPolicy ||
                 snapshot.buffers || snapshot.traversal || snapshot.tcpMapping);
}

TEST(NetworkBenchmarkSnapshot, CodesPresentFieldsAndRequiresTheOthers) {
    NetworkBenchmarkSnapshot snapshot;
    snapshot.system = "Linux 6.1";
    snapshot.relayBytes = 5;
    // The zero directBytes is written although it was never set, because both byte counts are
    // required when decoding.
    EXPECT_EQ(coding::encode(snapshot).dump(), R"({"directBytes":0,"relayBytes":5,"system":"Linux 6.1"})");
    snapshot.applicationBuild = "0.1.0";
    snapshot.udpFamily = 6;
    snapshot.route = PeerRouteKind::vpn;
    snapshot.tunnelInterfacePresent = true;
    snapshot.tcpMapping = NetworkBenchmarkMappingDiagnostics{};
    snapshot.testPolicy = TransportTestPolicy{false, true};
    snapshot.buffers = TraversalBufferMetrics{};
    snapshot.traversal = TraversalMetrics{};
    auto json = coding::encode(snapshot);
    for (const char* key : {"system", "applicationBuild", "buffers", "traversal", "udpFamily", "relayBytes",
                            "directBytes", "route", "tunnelInterfacePresent", "tcpMapping", "testPolicy"})
        EXPECT_TRUE(json.contains(key)) << key;
    // Together with the loop over the names, the count proves the exact set of keys: three
    // required and eight optional, with nothing extra.
    EXPECT_EQ(json.size(), 11u);
    EXPECT_EQ(json["route"], "vpn");
    // A default mapping record still writes its state, so it remains distinct from no mapping
    // record at all.
    EXPECT_EQ(json["tcpMapping"].dump(), R"({"state":"notRequested"})");
    EXPECT_EQ(coding::decode<NetworkBenchmarkSnapshot>(json), snapshot);
    for (const char* required : {"system", "relayBytes", "directBytes"}) {
        // A fresh copy each time, so that exactly one required field is missing per attempt.
        auto missing = json;
        missing.erase(required);
        EXPECT_THROW(coding::decode<NetworkBenchmarkSnapshot>(missing), coding::DecodingError) << required;
    }
}

}  // namespace
}  // namespace vantely
