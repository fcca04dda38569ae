/*
 * Checks how local addresses become an ordered list of connection candidates, and which results of
 * a host lookup are kept. Most cases hand candidateAddresses a made-up interface list, so order
 * and filtering do not depend on the machine. Two functions reach the real system:
 * localInterfaceAddresses reads this machine's interfaces, and resolveNumericAddresses answers
 * through a callback that resolve() turns into a blocking call. Expected lists are compared in
 * order, since the position of a candidate is part of the result.
 */
#include <gtest/gtest.h>

#include <future>

#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"

namespace vantely {
namespace {

using net::InterfaceKind;

// Kind and up swap places between the parameters and the braces, because the braces follow the
// field order of InterfaceAddress. The parsed address is dereferenced unchecked, so pass only
// numeric literals, never a host name.
net::InterfaceAddress entry(const char* name, const char* address, InterfaceKind kind = InterfaceKind::wired,
                            bool up = true) {
    return {name, up, kind, *numericAddressBytes(address)};
}

// Drops the ports so that a failed comparison shows only the order of addresses; a test that cares
// about the port has to check it separately.
std::vector<std::string> texts(const std::vector<TraversalEndpoint>& endpoints) {
    std::vector<std::string> result;
    for (const auto& endpoint : endpoints) result.push_back(endpoint.address);
    return result;
}

TEST(LocalCandidates, ClassesAlternateBetweenFamiliesAndTunnels) {
    // One candidate is taken from each class per round, so the tunnel address lands between the
    // IPv4 and the IPv6 address of eth0. Loopback takes no part in the rounds: both its addresses
    // come after all the others, and only when the last argument allows them.
    std::vector<net::InterfaceAddress> interfaces{
        entry("eth0", "192.168.1.20"), entry("eth0", "2001:db8::20"), entry("tun3", "10.8.0.2", InterfaceKind::tunnel),
        entry("lo", "127.0.0.1", InterfaceKind::loopback), entry("lo", "::1", InterfaceKind::loopback)};
    EXPECT_EQ(texts(candidateAddresses(interfaces, 5000, false)),
              (std::vector<std::string>{"192.168.1.20", "10.8.0.2", "2001:db8::20"}));
    EXPECT_EQ(texts(candidateAddresses(interfaces, 5000, true)),
              (std::vector<std::string>{"192.168.1.20", "10.8.0.2", "2001:db8::20", "127.0.0.1", "::1"}));
    for (const auto& endpoint : candidateAddresses(interfaces, 5000, true)) EXPECT_EQ(endpoint.port, 5000);
}

TEST(LocalCandidates, InterfacesOfAClassTakeTurns) {
    // The input is neither in name order nor in address order, so a result that merely kept the
    // order of enumeration would fail.
    std::vector<net::InterfaceAddress> interfaces{entry("wlan0", "192.168.1.21", InterfaceKind::wireless),
                                                  entry("eth1", "10.0.0.5"), entry("wlan0", "192.168.1.20")};
    // eth1 sorts before wlan0: 10.0.0.5, then wlan0's first (by text) and second.
    EXPECT_EQ(texts(candidateAddresses(interfaces, 1, false)),
              (std::vector<std::string>{"10.0.0.5", "192.168.1.20", "192.168.1.21"}));
}

TEST(LocalCandidates, TunnelsAreKnownByKindOrByName) {
    std::vector<net::InterfaceAddress> interfaces{entry("eth0", "192.168.1.20"), entry("eth0", "192.168.1.21"),
                                                  entry("office", "10.9.0.2", InterfaceKind::tunnel),
                                                  entry("wg0", "10.7.0.2", InterfaceKind::other)};
    // Class 1 (office, wg0) interleaves with class 0 (eth0).
    EXPECT_EQ(texts(candidateAddresses(interfaces, 1, false)),
              (std::vector<std::string>{"192.168.1.20", "10.9.0.2", "192.168.1.21", "10.7.0.2"}));
}

TEST(LocalCandidates, UnusableInterfacesAndAddressesAreLeftOut) {
    std::vector<net::InterfaceAddress> interfaces{
        entry("eth0", "192.168.1.20", InterfaceKind::wired, false), entry("p2p-wlan0-0", "192.168.49.1"),
        entry("awdl0", "10.1.1.1"), entry("eth1", "fe80::1"), entry("eth1", "169.254.7.7"),
        entry("eth1", "192.0.2.5"), entry("eth1", "192.0.2.5"), entry("lo", "127.0.0.1", InterfaceKind::loopback)};
    EXPECT_EQ(texts(candidateAddresses(interfaces, 1, false)), (std::vector<std::string>{"192.0.2.5"}));
    // Port 0 cannot be connected to, so it empties the whole list even with loopback allowed.
    EXPECT_TRUE(candidateAddresses(interfaces, 0, true).empty());
    EXPECT_TRUE(localInterfaceAddresses(0, true).empty());
}

TEST(LocalCandidates, AtMostSixteenAreListed) {
    std::vector<net::InterfaceAddress> interfaces;
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i) names.push_back("10.0.0." + std::to_string(i));
    for (const auto& name : names) interfaces.push_back(entry("eth0", name.c_str()));
    // Twenty distinct usable addresses go in, so only the limit can shorten the list. Which
    // sixteen remain is not checked.
    EXPECT_EQ(candidateAddresses(interfaces, 1, false).size(), 16u);
}

TEST(LocalCandidates, ThisMachineListsItsLoopbackWhenAllowed) {
    auto candidates = localInterfaceAddresses(4000, true);
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), TraversalEndpoint{"127.0.0.1", 4000}), candidates.end());
    auto withoutLoopback = localInterfaceAddresses(4000, false);
    EXPECT_EQ(std::find(withoutLoopback.begin(), withoutLoopback.end(), TraversalEndpoint{"127.0.0.1", 4000}),
              withoutLoopback.end());
}

// Waits for the callback by blocking on a promise in this stack frame. A callback that ran before
// the future was fetched is fine, because the shared state keeps the value; one that never ran
// would hang the test. It must run once only, as a second set_value throws.
std::vector<TraversalEndpoint> resolve(const std::string& host, std::uint16_t port) {
    std::promise<std::vector<TraversalEndpoint>> done;
    resolveNumericAddresses(host, port, [&](std::vector<TraversalEndpoint> found) { done.set_value(found); });
    return done.get_future().get();
}

// Literals only: a name would be asked of the machine's resolver and leave
// the machine. Names are resolved in the namespace lab.
TEST(LocalCandidates, ResolvingKeepsOnlyUsableAddresses) {
    EXPECT_EQ(resolve("192.0.2.9", 3478), (std::vector<TraversalEndpoint>{{"192.0.2.9", 3478}}));
    EXPECT_EQ(resolve("2001:db8::9", 3478), (std::vector<TraversalEndpoint>{{"2001:db8::9", 3478}}));
    // Loopback literals parse correctly but are dropped, so the callback still runs, with an empty
    // list. Port 0 does the same to a good address.
    EXPECT_TRUE(resolve("127.0.0.1", 3478).empty());
    EXPECT_TRUE(resolve("::1", 3478).empty());
    EXPECT_TRUE(resolve("192.0.2.9", 0).empty());
}

}  // namespace
}  // namespace vantely
