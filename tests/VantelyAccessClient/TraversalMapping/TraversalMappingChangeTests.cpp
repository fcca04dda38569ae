// What one coordinator observation means for the leases of its port: the
// family's endpoints and mapped TCP ports, or their loss.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VantelyAccessClient/TraversalMapping/TraversalMappingChange.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

using namespace testing;

// The port fills both port fields of the intent. With the default of 40000, a row that expects
// another number can only have taken it from the lease.
MappingIntent intentOf(TransportProtocol transport, AddressFamily family, std::uint16_t port = 40000) {
    return MappingIntent{transport, port, family, port};
}

MappingLease leaseAt(std::optional<std::string> address, std::uint16_t externalPort) {
    return MappingLease{ProviderKind{ProviderKind::PCP{2}},
                        NetworkGeneration(1),
                        homeDomain(),
                        address ? std::optional(parsedAddress(*address)) : std::nullopt,
                        externalPort,
                        600,
                        ScriptedProvider::observedAt,
                        std::nullopt};
}

struct InstalledCase {
    std::string name;
    TransportProtocol transport;
    AddressFamily family;
    std::optional<std::string> externalAddress;
    std::uint16_t externalPort;
    // Endpoints come first, mapped TCP ports second.
    TraversalMappingUpdate expected;
};

TEST(TraversalMappingChange, AnInstalledMappingOffersItsUsableEndpointAndAMappedTCPPortFrom49152Up) {
    using enum TransportProtocol;
    using enum AddressFamily;
    const std::vector<InstalledCase> cases{
        {"UDP over IPv4", udp, ipv4, "198.51.100.9", 40000, {{{"198.51.100.9", 40000}}, {}}},
        {"UDP on a port of 49152 or more lists no TCP port",
         udp,
         ipv4,
         "198.51.100.9",
         50000,
         {{{"198.51.100.9", 50000}}, {}}},
        {"TCP over IPv4 at 49152", tcp, ipv4, "198.51.100.9", 49152, {{{"198.51.100.9", 49152}}, {49152}}},
        {"TCP over IPv4 at 49151 keeps its endpoint only",
         tcp,
         ipv4,
         "198.51.100.9",
         49151,
         {{{"198.51.100.9", 49151}}, {}}},
        {"TCP over IPv4 at 65535", tcp, ipv4, "198.51.100.9", 65535, {{{"198.51.100.9", 65535}}, {65535}}},
        {"TCP over IPv4 without an external address still lists its port",
         tcp,
         ipv4,
         std::nullopt,
         49152,
         {{}, {49152}}},
        {"TCP over IPv6 lists no TCP port", tcp, ipv6, "2001:db8::7", 50000, {{{"2001:db8::7", 50000}}, {}}},
        {"IPv6 in its compressed text", udp, ipv6, "2001:db8:0:0:0:0:0:7", 40000, {{{"2001:db8::7", 40000}}, {}}},
        {"external port 0 gives no endpoint", udp, ipv4, "198.51.100.9", 0, {{}, {}}},
        {"a loopback external address gives no endpoint", tcp, ipv4, "127.0.0.1", 49152, {{}, {49152}}},
        {"IPv6 loopback gives no endpoint", udp, ipv6, "::1", 40000, {{}, {}}},
        {"an unspecified external address gives no endpoint", udp, ipv4, "0.0.0.0", 40000, {{}, {}}},
        {"a link-local external address gives no endpoint", udp, ipv4, "169.254.1.1", 40000, {{}, {}}},
        {"a multicast external address gives no endpoint", udp, ipv6, "ff02::1", 40000, {{}, {}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto intent = intentOf(row.transport, row.family);
        const auto change = TraversalMappingChange::of(
            MappingObservation{MappingObservation::Installed{intent, leaseAt(row.externalAddress, row.externalPort)}});
        // An installed mapping yields a change even when both of its lists come out empty. The
        // assertion also guards the dereferences below.
        ASSERT_TRUE(change.has_value());
        // The key is derived from the intent and not from the lease, so an external port that
        // differs from the requested one does not alter where the update is filed.
        EXPECT_EQ(change->key, MappingKey::of(intent));
        // The expected value is wrapped so that an empty update and an absent one stay different:
        // empty means installed with nothing to offer, absent means the mapping is gone.
        EXPECT_EQ(change->update, std::optional(row.expected));
    }
}

TEST(TraversalMappingChange, RequestedLostAndUnavailableTakeTheFamilysUpdateAwayAndTheRestSayNothing) {
    const auto intent = intentOf(TransportProtocol::udp, AddressFamily::ipv6, 41000);
    // A change that has a key but no update withdraws what that key offered before.
    const TraversalMappingChange gone{MappingKey::of(intent), std::nullopt};
    struct Case {
        std::string name;
        MappingObservation observation;
        std::optional<TraversalMappingChange> expected;
    };
    // The first three observations carry an intent, from which a key can be formed. The other
    // three name just a network domain, so there is no port or family they could be filed under
    // and the result is nullopt.
    const std::vector<Case> cases{
        {"requested", {MappingObservation::Requested{intent, NetworkGeneration(2)}}, gone},
        {"lost", {MappingObservation::Lost{intent, NetworkGeneration(2)}}, gone},
        {"unavailable", {MappingObservation::Unavailable{intent, failedWith("refused"), NetworkGeneration(2)}}, gone},
        {"side effect uncertain", {MappingObservation::SideEffectUncertain{homeDomain()}}, std::nullopt},
        {"cleanup pending", {MappingObservation::CleanupPending{homeDomain()}}, std::nullopt},
        {"resolved", {MappingObservation::Resolved{homeDomain()}}, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Two levels of optional are told apart here: no change at all, and a change whose update
        // is absent.
        EXPECT_EQ(TraversalMappingChange::of(row.observation), row.expected);
    }
}

}  // namespace
}  // namespace vantely
