/*
 * Checks how the core answers hello, declare and status: which commands it refuses and with which
 * error, when it opens the journal, and what a refusal leaves untouched. A test builds the core
 * first, sends commands for numbered connections, then compares the reply with three witnesses:
 * the snapshot, the scripted engine's call log and the list of roles the journal was opened for.
 * Two parameterized suites cover the refused commands and the journal's failures to open. A hello
 * comes before the other commands unless its absence is the point of the test.
 */
#include <functional>
#include <string>
#include <vector>

#include "tests/VantelyLinkMapping/ServiceCoreTesting.hpp"

namespace vantely::testing {
namespace service_core_commands {

const UUID connectionA = connectionNumbered(0x10);
const UUID connectionB = connectionNumbered(0x20);

TEST_F(ServiceCoreTest, ANewCoreIsIdleAtRevisionZeroWithoutSystemFallback) {
    makeCore();
    // No connection has said hello, so this is the state the core was built with.
    const auto state = snapshot();
    EXPECT_EQ(state.revision, 0u);
    EXPECT_EQ(state.service, Service::idle);
    EXPECT_EQ(state.policy, MappingPolicy{false});
    EXPECT_FALSE(state.network.has_value());
    EXPECT_TRUE(state.listeners.empty());
    EXPECT_TRUE(openedRoles().empty()) << "the journal opened before any hello";
}

// Declared ahead because the two types need each other: the table's closures take the fixture, and
// the fixture is parameterized by the table's row.
class CoreRefusalTest;

// One row of the table. The closures get the fixture as an argument because the table is built
// apart from any test instance, while the core they talk to belongs to the running test.
struct RefusalCase {
    const char* label;
    /// The core's fixed role.
    std::optional<MappingClientRole> role;
    /// What happens before the refused command.
    std::function<void(CoreRefusalTest&)> before;
    // Returns the reply of the refused command itself; its setup belongs in `before`, ahead of the
    // point where the baseline is taken.
    std::function<MappingReply(CoreRefusalTest&)> command;
    MappingServiceError expected;
};

class CoreRefusalTest : public ServiceCoreTest, public ::testing::WithParamInterface<RefusalCase> {
public:
    // The fixture's helpers, for the table's closures.
    using ServiceCoreTest::declare;
    using ServiceCoreTest::disconnect;
    using ServiceCoreTest::hello;
    using ServiceCoreTest::status;
};

TEST_P(CoreRefusalTest, IsAnsweredWithItsFailureAndChangesNothing) {
    const auto& refusal = GetParam();
    makeCore(refusal.role);
    refusal.before(*this);
    // The baseline is taken after the setup, since a hello in it may itself change the state and
    // ask the engine something. What differs afterwards is the refused command's doing.
    const auto calls = engine_->callCount();
    const auto before = snapshot();
    EXPECT_EQ(refusalOf(refusal.command(*this)), refusal.expected);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(engine_->callCount(), calls) << "the engine was asked";
}

// The index serves as the spec's number and as the offset of its port: demandsOnPorts(40000, 17)
// gives numbers 0 to 16 on ports 40000 to 40016. With no number or port repeated, a refusal cannot
// be blamed on a duplicate. The number is cast to 8 bits, so a count above 256 would repeat
// numbers.
std::vector<MappingDemandSpec> demandsOnPorts(std::uint16_t first, std::size_t count) {
    std::vector<MappingDemandSpec> demands;
    for (std::size_t index = 0; index < count; ++index)
        demands.push_back(demandSpec(static_cast<std::uint8_t>(index), static_cast<std::uint16_t>(first + index)));
    return demands;
}

// The last argument turns the label into the test's name, so labels must be unique and made of
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Commands, CoreRefusalTest,
    ::testing::Values(
        RefusalCase{"statusBeforeHello", std::nullopt, [](CoreRefusalTest&) {},
                    [](CoreRefusalTest& test) { return test.status(connectionA); }, MappingServiceError::notIntroduced},
        RefusalCase{"declareBeforeHello", std::nullopt, [](CoreRefusalTest&) {},
                    [](CoreRefusalTest& test) { return test.declare(connectionA, 1, {demandSpec(1, 40000)}); },
                    MappingServiceError::notIntroduced},
        RefusalCase{"helloOfVersion2", std::nullopt, [](CoreRefusalTest&) {},
                    [](CoreRefusalTest& test) { return test.hello(connectionA, false, MappingClientRole::app, 2); },
                    MappingServiceError::incompatibleVersion},
        RefusalCase{"helloOfAnotherRoleThanTheProcess", MappingClientRole::worker, [](CoreRefusalTest&) {},
                    [](CoreRefusalTest& test) { return test.hello(connectionA); }, MappingServiceError::invalidRequest},
        RefusalCase{"helloOfAnotherRoleThanTheFirstHellos", std::nullopt,
                    [](CoreRefusalTest& test) { test.hello(connectionA); },
                    [](CoreRefusalTest& test) { return test.hello(connectionB, false, MappingClientRole::worker); },
                    MappingServiceError::invalidRequest},
        RefusalCase{"statusOfADepartedConnection", std::nullopt,
                    [](CoreRefusalTest& test) {
                        // The connection was introduced, and its end takes that back: the status
                        // gets the same answer as one sent before any hello.
                        test.hello(connectionA);
                        test.disconnect(connectionA);
                    },
                    [](CoreRefusalTest& test) { return test.status(connectionA); }, MappingServiceError::notIntroduced},
        RefusalCase{"helloOfADepartedConnection", std::nullopt,
                    [](CoreRefusalTest& test) {
                        // The core remembers ended connections. Without that, this second hello
                        // would look like a new connection's and be accepted.
                        test.hello(connectionA);
                        test.disconnect(connectionA);
                    },
                    [](CoreRefusalTest& test) { return test.hello(connectionA); }, MappingServiceError::notIntroduced},
        RefusalCase{"helloOfAConnectionThatEndedUnintroduced", std::nullopt,
                    [](CoreRefusalTest& test) { test.disconnect(connectionA); },
                    [](CoreRefusalTest& test) { return test.hello(connectionA); }, MappingServiceError::notIntroduced},
        RefusalCase{"declareOf17Demands", std::nullopt, [](CoreRefusalTest& test) { test.hello(connectionA); },
                    [](CoreRefusalTest& test) { return test.declare(connectionA, 1, demandsOnPorts(40000, 17)); },
                    MappingServiceError::invalidRequest}),
    [](const auto& info) { return std::string(info.param.label); });

// The refused hello names the app role and the accepted one the worker role. Had the first fixed
// its role, the second would be refused with invalidRequest, as in the table's row for a role
// other than the first hello's. The single opened role also shows that the refused hello did not
// open the journal.
TEST_F(ServiceCoreTest, AHelloOfVersion2FixesNoRole) {
    makeCore();
    ASSERT_EQ(refusalOf(hello(connectionA, false, MappingClientRole::app, 2)),
              MappingServiceError::incompatibleVersion);
    EXPECT_EQ(refusalOf(hello(connectionA, false, MappingClientRole::worker)), std::nullopt);
    EXPECT_EQ(openedRoles(), std::vector<MappingClientRole>{MappingClientRole::worker});
}

// Knowing the role at construction is not enough to open the journal: the list is empty until the
// first hello, and the second connection's hello adds no entry.
TEST_F(ServiceCoreTest, TheFixedRolesJournalOpensAtTheFirstHelloOnly) {
    makeCore(MappingClientRole::worker);
    EXPECT_TRUE(openedRoles().empty());
    stateOf(hello(connectionA, false, MappingClientRole::worker));
    stateOf(hello(connectionB, false, MappingClientRole::worker));
    EXPECT_EQ(openedRoles(), std::vector<MappingClientRole>{MappingClientRole::worker});
}

TEST_F(ServiceCoreTest, ASecondHelloKeepsTheConnectionsDemandsAndGeneration) {
    makeCore();
    stateOf(hello(connectionA));
    stateOf(declare(connectionA, 3, {demandSpec(1, 40000)}));
    // The second hello changes the policy, which may make the core call the engine about
    // following. The check below therefore looks for new demands rather than for an unchanged call
    // count.
    const auto afterDeclare = engine_->callCount();
    const auto state = stateOf(hello(connectionA, true));
    EXPECT_EQ(state.policy, MappingPolicy{true});
    ASSERT_EQ(state.listeners.size(), 1u);
    // Generation 3 still stands: the same generation changes nothing.
    stateOf(declare(connectionA, 3, {demandSpec(2, 40001)}));
    // rfind with position 0 matches only at the start of the text, so npos means that the call is
    // not a demand.
    for (const auto& call : engine_->callsSince(afterDeclare))
        EXPECT_EQ(call.rfind("demand", 0), std::string::npos) << call;
    // Port 40000 is from the first declaration; 40001 here would mean that the hello had reset the
    // generation and let the second one through.
    EXPECT_EQ(snapshot().listeners.front().listener.port, 40000);
}

using Service = MappingStateSnapshot::Service;

// Pairs an open failure with its two outward signs: `condition` is the service a status shows,
// `refusal` the error that hello and declare answer with.
struct JournalCase {
    const char* label;
    JournalError error;
    Service condition;
    MappingServiceError refusal;
};

class CoreJournalTest : public ServiceCoreTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(CoreJournalTest, AFailedOpenIsToldUntilALaterHelloOpens) {
    const auto& journal = GetParam();
    makeCore();
    // Must come before the hello, because the hello is what opens the journal.
    failNextOpen(journal.error);
    EXPECT_EQ(refusalOf(hello(connectionA)), journal.refusal);
    // The connection is introduced all the same, and the condition shows.
    EXPECT_EQ(stateOf(status(connectionA)).service, journal.condition);
    // The error is the journal's and not notIntroduced, which confirms that the failed hello did
    // introduce the connection.
    EXPECT_EQ(refusalOf(declare(connectionA, 1, {demandSpec(1, 40000)})), journal.refusal);
    // With the journal closed the engine is not asked anything, not even whether it has records.
    EXPECT_EQ(engine_->callCount(), 0u);

    // The same connection may say hello again, and that retries the open. Two entries in
    // openedRoles() are expected because the failed attempt counts as well.
    const auto reopened = stateOf(hello(connectionA));
    EXPECT_EQ(reopened.service, Service::idle);
    EXPECT_EQ(openedRoles().size(), 2u);
    EXPECT_EQ(refusalOf(declare(connectionA, 1, {demandSpec(1, 40000)})), std::nullopt);
}

// Seven errors fall into three conditions: unreadable and writeFailed make the journal
// unavailable, locked makes it busy, and the other four make it corrupt.
INSTANTIATE_TEST_SUITE_P(
    Opening, CoreJournalTest,
    ::testing::Values(JournalCase{"unreadable", JournalError::unreadable("denied"), Service::journalUnavailable,
                                  MappingServiceError::journalUnavailable},
                      JournalCase{"corrupt", JournalError::corrupt("not JSON"), Service::journalCorrupt,
                                  MappingServiceError::journalCorrupt},
                      JournalCase{"unsupportedVersion", JournalError::unsupportedVersion(2), Service::journalCorrupt,
                                  MappingServiceError::journalCorrupt},
                      JournalCase{"writeFailed", JournalError::writeFailed("no folder"), Service::journalUnavailable,
                                  MappingServiceError::journalUnavailable},
                      JournalCase{"duplicateOperation", JournalError::duplicateOperation(connectionA),
                                  Service::journalCorrupt, MappingServiceError::journalCorrupt},
                      JournalCase{"unknownOperation", JournalError::unknownOperation(connectionA),
                                  Service::journalCorrupt, MappingServiceError::journalCorrupt},
                      JournalCase{"locked", JournalError::locked(), Service::journalBusy,
                                  MappingServiceError::journalBusy}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServiceCoreTest, AHelloOfTheWrongRoleIntroducesNothing) {
    makeCore(MappingClientRole::worker);
    ASSERT_EQ(refusalOf(hello(connectionA)), MappingServiceError::invalidRequest);
    // Unlike a hello whose journal fails to open, one refused for its role leaves the connection a
    // stranger, so its declaration fails for want of a hello.
    EXPECT_EQ(refusalOf(declare(connectionA, 1, {demandSpec(1, 40000)})), MappingServiceError::notIntroduced);
    EXPECT_TRUE(openedRoles().empty());
}

}  // namespace service_core_commands
}  // namespace vantely::testing
