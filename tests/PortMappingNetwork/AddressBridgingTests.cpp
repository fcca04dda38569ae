/*
 * Converts addresses to socket addresses and back, and checks both directions. One test builds a
 * socket address from an address, a port and an optional interface, looks at the raw fields and
 * reads the address back. The others hand the reading side input of their own: an IPv4-mapped
 * address, another family, lengths that are too short and a null pointer.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
#include <optional>
#include <string>

#include "tests/PortMappingCore/AddressTesting.hpp"
#include "PortMappingNetwork/AddressBridging.hpp"

namespace vantely {
namespace {

using testing::parsedAddress;

TEST(AddressBridging, OnlyAnIPv6SocketAddressCarriesTheInterface) {
    // The index 4 is what the IPv6 rows given this interface expect as scope, for the global
    // 2a00::7 as much as for the link-local fe80::1; without an interface the scope is 0.
    const NWInterface eth0{"eth0", 4};
    struct Case {
        const char* address;
        std::optional<NWInterface> interface;
        sa_family_t family;
        std::uint32_t scope;
    } cases[] = {
        {"192.168.1.1", eth0, AF_INET, 0},
        {"0.0.0.0", std::nullopt, AF_INET, 0},
        {"fe80::1", eth0, AF_INET6, 4},
        {"fe80::1", std::nullopt, AF_INET6, 0},
        {"::", std::nullopt, AF_INET6, 0},
        {"2a00::7", eth0, AF_INET6, 4},
    };
    for (const auto& c : cases) {
        auto socket = socketAddress(parsedAddress(c.address), 5351, c.interface);
        // Stops the test on a mismatch, because the branch below picks the structure to read by
        // this family.
        ASSERT_EQ(socket.storage.ss_family, c.family) << c.address;
        if (c.family == AF_INET) {
            sockaddr_in ipv4;
            std::memcpy(&ipv4, &socket.storage, sizeof ipv4);
            EXPECT_EQ(socket.length, sizeof(sockaddr_in));
            EXPECT_EQ(ntohs(ipv4.sin_port), 5351);
        } else {
            sockaddr_in6 ipv6;
            std::memcpy(&ipv6, &socket.storage, sizeof ipv6);
            EXPECT_EQ(socket.length, sizeof(sockaddr_in6));
            EXPECT_EQ(ipv6.sin6_scope_id, c.scope) << c.address;
            EXPECT_EQ(ntohs(ipv6.sin6_port), 5351);
        }
        // The way back gives the same address; the scope does not survive it.
        EXPECT_EQ(internetAddress(socket.get(), socket.length), parsedAddress(c.address)) << c.address;
    }
}

TEST(AddressBridging, AnIPv4MappedSocketAddressIsItsIPv4Address) {
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    std::memcpy(mapped.sin6_addr.s6_addr, parsedAddress("::ffff:10.0.0.1").ipv6Bytes().data(), 16);
    auto read = internetAddress(reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, parsedAddress("10.0.0.1"));
    EXPECT_EQ(read->family(), AddressFamily::ipv4);
}

TEST(AddressBridging, OtherFamiliesAndShortAddressesGiveNothing) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_FALSE(internetAddress(reinterpret_cast<const sockaddr*>(&local), sizeof local));
    auto ipv4 = socketAddress(parsedAddress("192.168.1.1"), 9, std::nullopt);
    // One byte less than a whole sockaddr_in is already too short.
    EXPECT_FALSE(internetAddress(ipv4.get(), ipv4.length - 1));
    auto ipv6 = socketAddress(parsedAddress("fe80::1"), 9, std::nullopt);
    // The length would do for IPv4, but the family says IPv6, so it has to be measured against the
    // larger sockaddr_in6.
    EXPECT_FALSE(internetAddress(ipv6.get(), sizeof(sockaddr_in)));
    EXPECT_FALSE(internetAddress(nullptr, 0));
}

}  // namespace
}  // namespace vantely
