/*
 * Checks how a declaration replaces the demands of its connection: the core weighs the generation,
 * compares the new specs with those it holds, and asks the engine just for the difference. The
 * scripted engine numbers its demands, so its log shows which demand was made or released and in
 * what order. The follower logs from its own strand, so tests that compare exact calls first wait
 * until the expected number is logged. The last test runs two commands at once to show that they
 * take turns.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/VantelyLinkMapping/ServiceCoreTesting.hpp"

namespace vantely::testing {
namespace service_core_declare {

using Calls = std::vector<std::string>;

const UUID firstConnection = connectionNumbered(0x10);
const UUID secondConnection = connectionNumbered(0x20);

/// The demands and releases among the engine's calls: the follower logs its
/// runs from a strand of its own, in no fixed order with the core's calls.
Calls demandsAmong(const Calls& calls) {
    Calls demands;
    for (const auto& call : calls)
        if (call.rfind("demand", 0) == 0 || call.rfind("release", 0) == 0) demands.push_back(call);
    return demands;
}

// Keeps the snapshot's order, since the order of the listing is part of what the tests compare.
std::vector<std::uint16_t> portsOf(const MappingStateSnapshot& state) {
    std::vector<std::uint16_t> ports;
    for (const auto& mapping : state.listeners) ports.push_back(mapping.listener.port);
    return ports;
}

// The hello in SetUp already logs one hasRecords, which the tests' call counts include.
class CoreDeclareTest : public ServiceCoreTest {
protected:
    void SetUp() override {
        makeCore();
        stateOf(hello(firstConnection));
    }
    /// The engine calls made by `declaration`, once the follower settled.
    Calls callsOf(const std::function<MappingReply()>& declaration) {
        // A follower entry that arrives after this line would be counted as the declaration's.
        // Tests that have just started a follower therefore call awaitCalls() first.
        const auto before = engine_->callCount();
        stateOf(declaration());
        return engine_->callsSince(before);
    }
};

struct StaleCase {
    const char* label;
    std::uint64_t generation;
    std::vector<MappingDemandSpec> demands;
};

class CoreStaleDeclarationTest : public CoreDeclareTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(CoreStaleDeclarationTest, IsAnsweredWithTheCurrentStateAndChangesNothing) {
    stateOf(declare(firstConnection, 5, {demandSpec(1, 40000)}));
    awaitCalls(3);  // hasRecords (hello), follow, demand
    const auto before = snapshot();
    // The generation in force is 5, so 5 and 4 are both stale: a declaration has to carry a higher
    // one to count. That holds for an empty one too, which would otherwise release the demand.
    const auto calls = callsOf([&] { return declare(firstConnection, GetParam().generation, GetParam().demands); });
    EXPECT_EQ(calls, Calls{});
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Generations, CoreStaleDeclarationTest,
                         ::testing::Values(StaleCase{"sameGenerationOtherDemands", 5, {demandSpec(2, 40001)}},
                                           StaleCase{"lowerGeneration", 4, {demandSpec(2, 40001)}},
                                           StaleCase{"sameGenerationNoDemands", 5, {}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CoreDeclareTest, TheSameDemandsUnderAHigherGenerationCallNoEngine) {
    stateOf(declare(firstConnection, 5, {demandSpec(1, 40000)}));
    awaitCalls(3);
    // Generation 6 is accepted, but the demands are compared by content, so nothing is released
    // and demanded anew.
    EXPECT_EQ(callsOf([&] { return declare(firstConnection, 6, {demandSpec(1, 40000)}); }), Calls{});
}

TEST_F(CoreDeclareTest, TheFirstDeclarationFollowsAndDemandsInDeclaredOrder) {
    // Generation 0 is valid for a connection's first declaration, as there is none before it to be
    // higher than.
    stateOf(declare(firstConnection, 0, {demandSpec(1, 40000), demandSpec(2, 40001, MappingTransport::udp)}));
    EXPECT_EQ(demandsAmong(engine_->calls()), (Calls{"demand tcp/40000 #1", "demand udp/40001 #2"}));
    EXPECT_EQ(activity(), std::vector<bool>{true});
    EXPECT_EQ(snapshot().service, Service::following);
    // The run starts on the follower's strand, so it may lag behind the snapshot that already says
    // following.
    EXPECT_TRUE(eventually([&] { return engine_->isFollowing(); }));
}

TEST_F(CoreDeclareTest, ASpecWhosePortChangesGetsItsNewDemandBeforeTheOldIsReleased) {
    stateOf(declare(firstConnection, 1, {demandSpec(1, 40000), demandSpec(2, 40001)}));
    // The four calls are hasRecords from the hello, the follow and the two demands.
    awaitCalls(4);
    const auto calls = callsOf([&] {
        return declare(firstConnection, 2, {demandSpec(1, 40005), demandSpec(2, 40001)});
    });
    // Numbers 1 and 2 are taken, so the first spec's move from 40000 to 40005 becomes #3, and #1
    // is released after it. The second spec is unchanged and causes no call.
    EXPECT_EQ(calls, (Calls{"demand tcp/40005 #3", "release #1"}));
    EXPECT_EQ(portsOf(snapshot()), (std::vector<std::uint16_t>{40005, 40001}));
}

TEST_F(CoreDeclareTest, AnEmptyDeclarationReleasesEverythingWithoutFollowingForIt) {
    stateOf(declare(firstConnection, 1, {demandSpec(1, 40000)}));
    awaitCalls(3);
    // Without records left, following stops and the network is forgotten.
    auto calls = callsOf([&] { return declare(firstConnection, 2, {}); });
    // The order matters: the core asks for records after the release, gets the scripted false, and
    // forgets the network once the follower has ended.
    EXPECT_EQ(calls, (Calls{"release #1", "hasRecords", "follow cancelled", "forget"}));
    EXPECT_EQ(activity(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(snapshot().listeners.empty());

    // A connection that never demanded anything never follows for it.
    stateOf(hello(secondConnection));
    calls = callsOf([&] { return declare(secondConnection, 0, {}); });
    EXPECT_EQ(calls, Calls{"hasRecords"});
    EXPECT_EQ(activity(), (std::vector<bool>{true, false}));
}

TEST_F(CoreDeclareTest, AListenerOfTwoConnectionsIsListedOnceWhereTheFirstUUIDPutsIt) {
    stateOf(hello(secondConnection));
    stateOf(declare(secondConnection, 1, {demandSpec(1, 40001), demandSpec(2, 40000)}));
    stateOf(declare(firstConnection, 1, {demandSpec(1, 40002), demandSpec(2, 40000)}));
    // Seven calls: a hasRecords for each of the two hellos, one follow and four demands.
    awaitCalls(7);
    // The first connection's UUID text sorts first, whatever the order of declaration.
    EXPECT_EQ(portsOf(snapshot()), (std::vector<std::uint16_t>{40002, 40000, 40001}));
    EXPECT_EQ(demandsAmong(engine_->calls()),
              (Calls{"demand tcp/40001 #1", "demand tcp/40000 #2", "demand tcp/40002 #3", "demand tcp/40000 #4"}));

    // Each connection holds its own engine demand; the end of one gives back only its own.
    const auto before = engine_->callCount();
    disconnect(firstConnection);
    auto released = engine_->callsSince(before);
    // The order in which a departed connection's demands are released is left open here, so the
    // entries are sorted before comparing.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (Calls{"release #3", "release #4"}));
    // Port 40000 stays because the second connection still holds #2, and the list falls back to
    // that connection's declared order.
    EXPECT_EQ(portsOf(snapshot()), (std::vector<std::uint16_t>{40001, 40000}));
    EXPECT_EQ(snapshot().service, Service::following);
}

TEST_F(CoreDeclareTest, AConnectionThatSaidHelloButDeclaredNothingDemandsNothing) {
    stateOf(hello(secondConnection));
    stateOf(declare(secondConnection, 1, {demandSpec(1, 40001)}));
    EXPECT_EQ(portsOf(snapshot()), std::vector<std::uint16_t>{40001});
}

TEST_F(CoreDeclareTest, ACommandWaitsWhileAnotherWaitsForTheEngine) {
    stateOf(hello(secondConnection));
    engine_->holdDemands();
    // Spawned instead of awaited, because the reply cannot come while the engine holds the demand.
    auto declaring = runtime::spawn(
        peer_.executor(),
        core_->handle(MappingCommand{MappingCommand::Declare{1, {demandSpec(1, 40000)}}}, firstConnection));
    // The status must not be sent before the declaration is inside the engine; otherwise it could
    // be answered first.
    ASSERT_TRUE(eventually([&] { return engine_->heldDemandCount() == 1; }));
    auto asking =
        runtime::spawn(peer_.executor(), core_->handle(MappingCommand{MappingCommand::Status{}}, secondConnection));
    // A snapshot needs no busy flag; the status does, so it tells the state
    // after the declaration's last change, one revision on.
    const auto revision = snapshot().revision;
    ASSERT_TRUE(engine_->letDemandGo());
    const auto answer = stateOf(awaitOn(peer_.executor(), asking.value()));
    EXPECT_TRUE(eventually([&] { return declaring.isFinished(); }));
    // If the snapshot stood at revision 4 while the demand was held, the status has to tell 5; an
    // answer that had not waited would tell 4.
    EXPECT_EQ(answer.revision, revision + 1);
}

}  // namespace service_core_declare
}  // namespace vantely::testing
