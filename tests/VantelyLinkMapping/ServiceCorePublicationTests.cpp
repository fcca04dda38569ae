/*
 * Checks when the core publishes its state and how the engine's observations change the phases,
 * gaps, network condition and unresolved count in it. The fixture brings the core to one demanded
 * listener, TCP port 40000, with a state already published. From there a test pushes observations
 * into the scripted engine and reads either snapshot(), the state of the moment, or published(),
 * which follows once the virtual clock has moved past the 20 ms delay.
 */
#include <string>
#include <vector>

#include "tests/PortMappingCore/AddressTesting.hpp"
#include "tests/VantelyLinkMapping/ServiceCoreTesting.hpp"

namespace vantely::testing {
namespace service_core_publication {

const UUID client = connectionNumbered(0x10);

MappingObservation requested(std::uint16_t port, std::uint64_t generation = 1) {
    return MappingObservation{MappingObservation::Requested{tcpIntentOn(port), NetworkGeneration(generation)}};
}
MappingObservation lost(std::uint16_t port) {
    return MappingObservation{MappingObservation::Lost{tcpIntentOn(port), NetworkGeneration(1)}};
}
// Gap reports are kept in a list of their own, so `port` need not belong to a demanded listener.
MappingObservation gap(std::uint16_t port) {
    return MappingObservation{MappingObservation::OwnedProviderGap{
        GapReport{tcpIntentOn(port), NetworkGeneration(1), {}, std::nullopt, std::nullopt}}};
}

/// The router-side identity of a TCP mapping of `port` on the home network.
OwnershipDomain homeDomainOf(std::uint16_t port) {
    return OwnershipDomain{parsedAddress("192.168.1.1"), "eth0", parsedAddress("192.168.1.20"), TransportProtocol::tcp,
                           port};
}

class CorePublicationTest : public ServiceCoreTest {
protected:
    // The hello comes before the demands, and stateOf throws if either is refused, so no test body
    // runs on a core that was never set up. Flushing last leaves published() with at least one
    // entry, which the tests need when they call back() on it.
    void SetUp() override {
        makeCore();
        stateOf(hello(client));
        stateOf(declare(client, 1, {demandSpec(1, 40000)}));
        flushPublication();
    }
    // Throws when the port is not listed, so a missing listener fails the test instead of passing
    // for some phase.
    ListenerMapping::Phase phaseOf(std::uint16_t port) {
        for (const auto& mapping : snapshot().listeners)
            if (mapping.listener.port == port) return mapping.phase;
        throw std::runtime_error("port " + std::to_string(port) + " is not listed");
    }
};

TEST_F(CorePublicationTest, TwoChangesFiveMillisecondsApartArePublishedOnceTwoRevisionsOn) {
    const auto before = published();
    engine_->push(requested(40000));
    ASSERT_TRUE(eventually([&] { return snapshot().revision == before.back().revision + 1; }));
    // The sleeper has to be in place before the clock moves, or its 20 ms would be counted from a
    // later instant.
    awaitSleeperDue(clock_.now().time_since_epoch() + 20ms);
    clock_.advance(5ms);
    // A status between the two changes tells the state of the moment.
    EXPECT_EQ(stateOf(status(client)).revision, before.back().revision + 1);
    engine_->push(lost(40000));
    ASSERT_TRUE(eventually([&] { return snapshot().revision == before.back().revision + 2; }));
    // 5 ms and 15 ms make up the 20 ms counted from the first change, so the second change neither
    // restarts the delay nor adds a publication. With revision 4 published before, the one new
    // state carries revision 6 and the later phase, Lost.
    clock_.advance(15ms);
    ASSERT_TRUE(eventually([&] { return published().size() == before.size() + 1; }));
    const auto pushed = published().back();
    EXPECT_EQ(pushed.revision, before.back().revision + 2);
    EXPECT_EQ(pushed.listeners.front().phase, ListenerMapping::Phase{ListenerMapping::Phase::Lost{}});
    EXPECT_EQ(clock_.sleeperCount(), 0u) << "a second publication is pending";
}

TEST_F(CorePublicationTest, AnObservationOfAnUndemandedListenerTellsOnlyTheNetwork) {
    // The observation counts as taken in because it changes the network condition, yet the list of
    // listeners still holds port 40000 alone.
    ASSERT_TRUE(takesIn(requested(40001)));
    const auto state = snapshot();
    EXPECT_EQ(state.network, NetworkCondition{NetworkCondition::Eligible{}});
    ASSERT_EQ(state.listeners.size(), 1u);
    // Demanded later, it starts as requested, not as what was observed before.
    ASSERT_TRUE(takesIn(lost(40001)));
    stateOf(declare(client, 2, {demandSpec(1, 40000), demandSpec(2, 40001)}));
    EXPECT_EQ(phaseOf(40001), ListenerMapping::Phase{ListenerMapping::Phase::Requested{}});
}

TEST_F(CorePublicationTest, AListenerDemandedAnewLosesItsEarlierPhase) {
    ASSERT_TRUE(takesIn(lost(40000)));
    EXPECT_EQ(phaseOf(40000), ListenerMapping::Phase{ListenerMapping::Phase::Lost{}});
    // The empty declaration of generation 2 drops the listener, and generation 3 brings it back
    // under the same demand id, so neither the id nor the port carries the old phase over.
    stateOf(declare(client, 2, {}));
    stateOf(declare(client, 3, {demandSpec(1, 40000)}));
    EXPECT_EQ(phaseOf(40000), ListenerMapping::Phase{ListenerMapping::Phase::Requested{}});
}

TEST_F(CorePublicationTest, ARequestedListenerIsFencedWhileItsDomainIsUnresolved) {
    using Phase = ListenerMapping::Phase;
    // Two observations name the same domain, so they count as one unresolved domain, and a single
    // Resolved clears both and lifts the fence.
    ASSERT_TRUE(takesIn(MappingObservation{MappingObservation::CleanupPending{homeDomainOf(40000)}}));
    ASSERT_TRUE(takesIn(MappingObservation{MappingObservation::SideEffectUncertain{homeDomainOf(40000)}}));
    EXPECT_EQ(phaseOf(40000), Phase{Phase::Fenced{}});
    EXPECT_EQ(snapshot().unresolvedDomains, 1);
    ASSERT_TRUE(takesIn(MappingObservation{MappingObservation::Resolved{homeDomainOf(40000)}}));
    EXPECT_EQ(phaseOf(40000), Phase{Phase::Requested{}});
    EXPECT_EQ(snapshot().unresolvedDomains, 0);
}

TEST_F(CorePublicationTest, NineGapsKeepTheLastEightWhateverIsDemanded) {
    // Ports 40001 to 40009 are pushed and eight gaps are kept, so 40001 falls out and 40002
    // becomes the oldest. The sum is cast back because adding to a std::uint16_t yields an int.
    for (std::uint16_t port = 1; port <= 9; ++port) engine_->push(gap(static_cast<std::uint16_t>(40000 + port)));
    ASSERT_TRUE(
        eventually([&] { return snapshot().gaps.size() == 8 && snapshot().gaps.back().listener.port == 40009; }));
    const auto gaps = snapshot().gaps;
    EXPECT_EQ(gaps.front().listener.port, 40002);
    stateOf(declare(client, 2, {}));
    EXPECT_EQ(snapshot().gaps, gaps);
}

TEST_F(CorePublicationTest, AFollowingStateIsPublishedAfterTheDelay) {
    const auto pushed = published().back();
    EXPECT_EQ(pushed.service, Service::following);
    ASSERT_EQ(pushed.listeners.size(), 1u);
    EXPECT_EQ(pushed.listeners.front().listener, (Listener{MappingTransport::tcp, 40000, MappingFamily::ipv4}));
    // Nothing has changed since the flush in SetUp, so the published state equals the current one,
    // revision included.
    EXPECT_EQ(pushed, snapshot());
}

TEST_F(CorePublicationTest, APublicationPendingWhenTheCoreEndsPublishesNothing) {
    const auto before = published().size();
    engine_->push(lost(40000));
    awaitSleeperDue(clock_.now().time_since_epoch() + 20ms);
    // The core goes while its publication still sleeps, and the clock then reaches the very
    // instant at which it was due. TearDown finds no core left and returns at once.
    core_.reset();
    clock_.advance(20ms);
    EXPECT_TRUE(eventually([&] { return clock_.sleeperCount() == 0; }));
    EXPECT_EQ(published().size(), before);
}

}  // namespace service_core_publication
}  // namespace vantely::testing
