// The values that cross the provider boundary: when two contexts are one
// network, the domain an attempt acts in, and how outcomes and updates compare.

#include <gtest/gtest.h>

#include <unordered_set>

#include "PortMappingEngine/HeldMappingUpdate.hpp"
#include "PortMappingEngine/MappingProvider.hpp"
#include "PortMappingEngine/RemovalOutcome.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

using testing::homeContext;
using testing::parsedAddress;

// Each case changes one thing in a home context and says whether it is still the same network.
// Only the generation and the name of the system interface may differ; that interface's index
// still counts, and so does whether there is one.
TEST(ProviderBoundary, TwoContextsAreOneNetworkWhenAllButTheirGenerationsAgree) {
    struct Case {
        const char* label;
        // Edits the context in place; the cases that reach into systemInterface rely on the home
        // context having one.
        std::function<void(ProviderContext&)> change;
        bool sameNetwork;
    };
    const Case cases[] = {
        {"another generation", [](ProviderContext& c) { c.generation = NetworkGeneration(9); }, true},
        {"another name of the same system interface", [](ProviderContext& c) { c.systemInterface->name = "lan"; },
         true},
        {"another fingerprint", [](ProviderContext& c) { c.fingerprint.value += "x"; }, false},
        {"another router", [](ProviderContext& c) { c.router.address = parsedAddress("192.168.1.254"); }, false},
        {"another interface name", [](ProviderContext& c) { c.router.interface.name = "eth1"; }, false},
        {"another interface index", [](ProviderContext& c) { c.router.interface.index = 3; }, false},
        {"another interface kind", [](ProviderContext& c) { c.router.interface.kind = InterfaceKind::wifi; }, false},
        {"another local address", [](ProviderContext& c) { c.router.localAddress = parsedAddress("192.168.1.21"); },
         false},
        {"another client address", [](ProviderContext& c) { c.clientAddress = parsedAddress("192.168.1.21"); }, false},
        {"another index of the system interface", [](ProviderContext& c) { c.systemInterface->index = 3; }, false},
        {"no system interface", [](ProviderContext& c) { c.systemInterface.reset(); }, false},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the changes do not add up.
        ProviderContext changed = homeContext();
        c.change(changed);
        EXPECT_EQ(homeContext().sameNetwork(changed), c.sameNetwork) << c.label;
        // Asked both ways because a lopsided comparison, such as one that looks at the system
        // interface only when its own side has one, would pass in one direction.
        EXPECT_EQ(changed.sameNetwork(homeContext()), c.sameNetwork) << c.label << ", the other way round";
    }
    // The table covers an interface missing on one side; here it is missing on both, which must
    // count as agreement.
    ProviderContext withoutInterface = homeContext();
    withoutInterface.systemInterface.reset();
    ProviderContext laterWithoutInterface = withoutInterface;
    laterWithoutInterface.generation = NetworkGeneration(2);
    EXPECT_TRUE(withoutInterface.sameNetwork(laterWithoutInterface)) << "both without a system interface";
}

TEST(ProviderBoundary, AnAttemptsDomainIsTheRoutersWithTheKeysPortAndTransport) {
    // The key supplies udp and 5353, while the addresses and the interface name come from the
    // context. The key's address family has no field of its own in the domain.
    const MappingKey key{TransportProtocol::udp, 5353, AddressFamily::ipv4};
    EXPECT_EQ(homeContext().domainOf(key),
              (OwnershipDomain{parsedAddress("192.168.1.1"), "eth0", parsedAddress("192.168.1.20"),
                               TransportProtocol::udp, 5353}));
}

// Requires the given values to differ pairwise, under equality as well as in a hash set, so a list
// passed here must hold no two equal values.
template <class T>
void expectDistinctValues(const std::vector<T>& values) {
    // A set drops equal values, so a smaller size means that two of them were taken for one. Mere
    // hash collisions do not shrink it.
    std::unordered_set<T> hashed(values.begin(), values.end());
    EXPECT_EQ(hashed.size(), values.size());
    for (std::size_t a = 0; a < values.size(); ++a) {
        // Covers both orders of each pair and each value against itself, so equality must hold on
        // the diagonal and nowhere else.
        for (std::size_t b = 0; b < values.size(); ++b) EXPECT_EQ(values[a] == values[b], a == b) << a << " and " << b;
        const T copy = values[a];
        // Equal values must hash alike, or lookups in unordered containers would miss them.
        EXPECT_EQ(std::hash<T>{}(copy), std::hash<T>{}(values[a])) << a;
    }
}

TEST(ProviderBoundary, OutcomesAndUpdatesCompareByCaseAndPayload) {
    // The two dates differ by half a second, so a comparison by whole seconds would take 10 and
    // 10.5 for the same outcome.
    expectDistinctValues(std::vector<RemovalOutcome>{RemovalOutcome::removed(), RemovalOutcome::unconfirmed(),
                                                     RemovalOutcome::expiresBy(JournalDate{10}),
                                                     RemovalOutcome::expiresBy(JournalDate{10.5})});
    MappingLease lease{{ProviderKind::NATPMP{}},
                       NetworkGeneration(1),
                       testing::homeDomain(),
                       std::nullopt,
                       40001,
                       60,
                       {},
                       std::nullopt};
    // Differs from the first lease only in its granted lifetime, 120 for 60, which must be enough
    // to make the two updates unequal.
    MappingLease renewed = lease;
    renewed.grantedLifetime = 120;
    expectDistinctValues(std::vector<HeldMappingUpdate>{
        {HeldMappingUpdate::Changed{lease}},
        {HeldMappingUpdate::Changed{renewed}},
        {HeldMappingUpdate::Suspended{}},
        {HeldMappingUpdate::Lost{true}},
        {HeldMappingUpdate::Lost{false}},
    });
}

// Leaves routerProduct() to the base class so that the test below reads the default answer. The
// methods given here return fixed or minimal results, and that test calls none of them.
class ProviderBoundaryMinimalProvider final : public MappingProvider {
public:
    ProviderKind kind() const override { return {ProviderKind::NATPMP{}}; }
    runtime::asio::awaitable<AttemptOutcome> attempt(MappingIntent, std::uint32_t, ProviderContext context,
                                                     std::shared_ptr<MappingJournal>) override {
        co_return AttemptOutcome::uncertain(context.domainOf({}));
    }
    bool owns(const ProviderOwnership&) const override { return false; }
    runtime::asio::awaitable<RemovalOutcome> remove(JournalRecord, ProviderContext,
                                                    std::shared_ptr<MappingJournal>) override {
        co_return RemovalOutcome::unconfirmed();
    }
};

// The inherited answer is empty, so a provider that cannot name a product needs no override.
TEST(ProviderBoundary, AProviderKnowsNoRouterProductUnlessItSaysSo) {
    EXPECT_EQ(ProviderBoundaryMinimalProvider().routerProduct(), std::nullopt);
}

}  // namespace
}  // namespace vantely
