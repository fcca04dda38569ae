/*
 * Pins down the value semantics of the port mapping types: what makes two values equal, that equal
 * values hash alike, and how an ownership domain is written to and read from JSON. Shared
 * constants and the lease() and failed() builders supply known values; a test copies one, changes
 * a field and expects inequality, so a failure points at that field. Unordered sets then check
 * hashing and equality together by counting distinct members. The last two tests turn from
 * comparison to coding, first with round trips and then with records that must be refused.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Coding/Codec.hpp"
#include "PortMapping/MappingObservation.hpp"

#include "tests/PortMappingCore/AddressTesting.hpp"

namespace vantely {
namespace {

using testing::parsedAddress;
using namespace std::chrono_literals;

// Holds no preferred external port, which lets a test set the port to 0 and compare that with
// none.
const MappingIntent intent{TransportProtocol::tcp, 5900, AddressFamily::ipv4, std::nullopt};
// The canonical JSON test spells these values out in its expected text, so changing one here means
// changing that string too.
const OwnershipDomain domain{parsedAddress("192.168.1.1"), "eth0", parsedAddress("192.168.1.20"),
                             TransportProtocol::udp, 5900};
const ProviderKind pcp2{ProviderKind::PCP{2}};
const ProviderKind natPMP{ProviderKind::NATPMP{}};

// Gives the same value at each call because the observation time is a fixed time point. Reading
// the clock instead would make two calls differ and break the tests that compare lease() with
// lease().
MappingLease lease() {
    return {pcp2,
            NetworkGeneration(3),
            domain,
            parsedAddress("203.0.113.7"),
            40000,
            7200,
            std::chrono::system_clock::time_point(1'700'000'000s),
            std::nullopt};
}

// Keeps the case fixed as Failed, so two results can differ in their text alone.
MappingUnavailability failed(std::string text) { return {MappingUnavailability::Failed{std::move(text)}}; }

// Unordered containers need equal keys to have equal hashes, so both are checked together. The
// reverse is not asked for: unequal values may share a hash. T needs a std::hash specialization.
template <class T>
void expectEqualAndHashedAlike(const T& a, const T& b) {
    EXPECT_TRUE(a == b);
    EXPECT_EQ(std::hash<T>{}(a), std::hash<T>{}(b));
}

TEST(ProviderKind, OwnsEveryKindButTheSystemsAndGroupsThemInFamilies) {
    using Family = ProviderKind::Family;
    // PCP 1, PCP 2 and NAT-PMP share the pcp family, while the pinhole kind has a family apart
    // from the other UPnP kinds. SystemDNSSD is the one row that is not owned.
    const std::tuple<ProviderKind, bool, Family> cases[] = {
        {{ProviderKind::PCP{1}}, true, Family::pcp},
        {pcp2, true, Family::pcp},
        {natPMP, true, Family::pcp},
        {{ProviderKind::UPnP{""}}, true, Family::upnp},
        {{ProviderKind::UPnP{"urn:schemas-upnp-org:service:WANIPConnection:2"}}, true, Family::upnp},
        {{ProviderKind::UPnPPinhole{}}, true, Family::upnpPinhole},
        {{ProviderKind::SystemDNSSD{}}, false, Family::system},
    };
    for (const auto& [kind, owned, family] : cases) {
        // The streamed index tells which variant alternative failed, since the rows carry no
        // label.
        EXPECT_EQ(kind.isOwned(), owned) << kind.value.index();
        EXPECT_EQ(kind.family(), family) << kind.value.index();
    }
    // The version counts in equality even though both kinds are in the pcp family; the same goes
    // for the UPnP string below.
    EXPECT_FALSE(ProviderKind{ProviderKind::PCP{1}} == pcp2);
    EXPECT_FALSE((ProviderKind{ProviderKind::UPnP{""}} == ProviderKind{ProviderKind::UPnP{"x"}}));
    std::unordered_set<ProviderKind> kinds;
    for (const auto& [kind, owned, family] : cases) kinds.insert(kind);
    // pcp2 is already in the set from the second row, so this eighth insert adds nothing and the
    // size stays at 7.
    kinds.insert(pcp2);
    EXPECT_EQ(kinds.size(), 7u);
}

TEST(MappingIntent, APreferredPortOfZeroIsNotNoneButSharesTheKey) {
    auto withZero = intent;
    // An optional holding 0 is still engaged, so it differs from the nullopt in intent.
    withZero.preferredExternalPort = 0;
    EXPECT_FALSE(intent == withZero);
    // The key is made of transport, internal port and address family. The preferred port stays out
    // of it, so intents that differ only there share one key.
    EXPECT_EQ(MappingKey::of(intent), MappingKey::of(withZero));
    expectEqualAndHashedAlike(MappingKey::of(intent), MappingKey{TransportProtocol::tcp, 5900, AddressFamily::ipv4});
    auto udp = intent;
    udp.transport = TransportProtocol::udp;
    EXPECT_FALSE(MappingKey::of(udp) == MappingKey::of(intent));
}

TEST(MappingLease, ComparesEveryField) {
    expectEqualAndHashedAlike(lease(), lease());
    // Each copy moves a single field away from lease(): observation time, generation, granted
    // lifetime, upstream translation or external address. Changing two in one copy would hide a
    // field that equality ignores.
    auto later = lease();
    later.observedAt += 1s;
    auto newer = lease();
    newer.generation = NetworkGeneration(4);
    auto noLifetime = lease();
    noLifetime.grantedLifetime.reset();
    auto translated = lease();
    // lease() leaves this field as nullopt, so an engaged value is enough to differ.
    translated.upstream = UpstreamTranslation::carrierGradeNAT;
    auto noAddress = lease();
    noAddress.externalAddress.reset();
    for (const auto& changed : {later, newer, noLifetime, translated, noAddress}) EXPECT_FALSE(changed == lease());
}

TEST(GapReport, ComparesRefusalsInOrder) {
    ProviderFailure first{pcp2, {MappingUnavailability::Unsupported{}}};
    ProviderFailure second{{ProviderKind::UPnP{"urn"}}, {MappingUnavailability::Conflict{}}};
    GapReport report{intent, NetworkGeneration(1), {first, second}, UpstreamTranslation::privateWAN,
                     RouterProduct{"Acme", "X1", ""}};
    auto swapped = report;
    // Same two refusals, reversed: the list compares as a sequence and not as a set.
    swapped.ownedFailures = {second, first};
    EXPECT_FALSE(report == swapped);
    // Built anew from the same parts, so equality rests on contents and not on one object being a
    // copy of the other.
    expectEqualAndHashedAlike(report, GapReport{intent, NetworkGeneration(1), {first, second},
                                                UpstreamTranslation::privateWAN, RouterProduct{"Acme", "X1", ""}});
    auto unknownRouter = report;
    unknownRouter.router.reset();
    EXPECT_FALSE(report == unknownRouter);
}

TEST(MappingUnavailability, ComparesCaseAndPayload) {
    EXPECT_FALSE(failed("timeout") == failed("refused"));
    expectEqualAndHashedAlike(failed("timeout"), failed("timeout"));
    // Both values are in the outer Ineligible case and differ only in the reason nested inside, so
    // comparison has to reach the inner value.
    MappingUnavailability ineligible{MappingUnavailability::Ineligible{{Ineligibility::NoNetwork{}}}};
    MappingUnavailability denied{MappingUnavailability::Ineligible{{Ineligibility::LocalNetworkDenied{}}}};
    EXPECT_FALSE(ineligible == denied);
    EXPECT_FALSE((MappingUnavailability{MappingUnavailability::PermissionDenied{}} ==
                  MappingUnavailability{MappingUnavailability::Conflict{}}));
}

TEST(MappingObservation, ComparesCaseAndPayload) {
    using Observation = MappingObservation;
    // Lost and Requested carry the same intent and generation here, so only the case can tell them
    // apart.
    Observation lost{Observation::Lost{intent, NetworkGeneration(2)}};
    Observation requested{Observation::Requested{intent, NetworkGeneration(2)}};
    EXPECT_FALSE(lost == requested);
    EXPECT_FALSE((Observation{Observation::Unavailable{intent, failed("a"), NetworkGeneration(1)}} ==
                  Observation{Observation::Unavailable{intent, failed("b"), NetworkGeneration(1)}}));
    EXPECT_FALSE((Observation{Observation::CleanupPending{domain}} == Observation{Observation::Resolved{domain}}));
    // Eight entries go in and Lost appears twice with equal contents, which leaves 7.
    // SideEffectUncertain, CleanupPending and Resolved all hold the same domain and must still
    // count as three.
    std::unordered_set<Observation> observations{
        lost,
        requested,
        Observation{Observation::Lost{intent, NetworkGeneration(2)}},
        Observation{Observation::Installed{intent, lease()}},
        Observation{Observation::SideEffectUncertain{domain}},
        Observation{Observation::CleanupPending{domain}},
        Observation{Observation::Resolved{domain}},
        Observation{Observation::OwnedProviderGap{{intent, NetworkGeneration(2), {}, std::nullopt, std::nullopt}}},
    };
    EXPECT_EQ(observations.size(), 7u);
}

TEST(OwnershipDomain, CodesItsFieldsWithAddressTextAndProtocolNumber) {
    auto json = coding::canonicalJSON(domain);
    // Canonical form has no spaces and puts the keys in alphabetical order, not in the order of
    // the fields. The udp transport appears as its protocol number, 17.
    EXPECT_EQ(json, R"({"interfaceName":"eth0","internalAddress":"192.168.1.20","internalPort":5900,)"
                    R"("router":"192.168.1.1","transport":17})");
    expectEqualAndHashedAlike(coding::decodeJSON<OwnershipDomain>(json, 1024), domain);
    // An empty interface name is a legal value and must survive the round trip, unlike a missing
    // one, which the next test expects to be refused.
    OwnershipDomain ipv6{parsedAddress("fe80::1"), "", parsedAddress("2001:db8::20"), TransportProtocol::tcp, 1};
    EXPECT_EQ(coding::decodeJSON<OwnershipDomain>(coding::canonicalJSON(ipv6), 1024), ipv6);
    auto otherInterface = ipv6;
    otherInterface.interfaceName = "eth0";
    EXPECT_FALSE(ipv6 == otherInterface);
}

TEST(OwnershipDomain, RefusesRecordsThatNameNoAddressOrProtocol) {
    // Each record breaks one field and is otherwise complete, so the message must name that field.
    // Transport 4 is neither 6 (tcp) nor 17 (udp), and 65536 is one more than 16 bits can hold. A
    // bad value is reported with its field name in front, an absent key by a message that quotes
    // the key.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"router":"router.lan","interfaceName":"eth0","internalAddress":"10.0.0.2",)"
         R"("transport":6,"internalPort":1})",
         "router: not an address"},
        {R"({"router":"10.0.0.1","interfaceName":"eth0","internalAddress":"","transport":6,"internalPort":1})",
         "internalAddress: not an address"},
        {R"({"router":"10.0.0.1","interfaceName":"eth0","internalAddress":"10.0.0.2",)"
         R"("transport":4,"internalPort":1})",
         "transport: unknown protocol 4"},
        {R"({"router":"10.0.0.1","interfaceName":"eth0","internalAddress":"10.0.0.2",)"
         R"("transport":6,"internalPort":65536})",
         "internalPort: Number 65536 does not fit."},
        {R"({"router":"10.0.0.1","internalAddress":"10.0.0.2","transport":6,"internalPort":1})",
         "No value associated with key \"interfaceName\"."},
    };
    for (const auto& [json, message] : cases) {
        try {
            coding::decodeJSON<OwnershipDomain>(json, 1024);
            // Reached only if decoding returns normally; without it, a record that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << json;
        } catch (const coding::DecodingError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

}  // namespace
}  // namespace vantely
