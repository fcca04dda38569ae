// The runtime client of temporary sharing over scripted neighbours: what it
// offers by qualification, how a stop overtakes a running start, and what
// the runtime's end closes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "VantelyLinkPlatform/NativeSharing/TemporarySharingRuntime.hpp"
#include "tests/VantelyLinkPlatform/NativeSharing/SharingManagerFixture.hpp"

namespace vantely {
namespace {

using testing::sharingFailureOf;

/// A runtime over scripted neighbours and its client.
struct RuntimeFixture {
    // The order of these members matters: the runtime is built from the loop and the scripted
    // services, and the client from the runtime. Destruction goes the other way, so the loop and
    // the script outlive both.
    runtime::testing::TestLoop loop;
    testing::ScriptedSharingServices scripted;
    std::shared_ptr<TemporarySharingRuntime> sharing;
    // Optional so that a test can drop the client at a chosen moment, before the runtime itself.
    std::optional<LinkAccessRuntimeClient> client;

    // The two qualifications enter by different ways: networking through the scripted services,
    // guest sharing directly through make().
    explicit RuntimeFixture(bool networkingQualified = true, bool guestSharingQualified = true)
        : sharing(TemporarySharingRuntime::make(loop.executor(), scripted.services(networkingQualified),
                                                guestSharingQualified)),
          client(sharing->runtimeClient()) {}

    testing::SharingScript& script() { return *scripted.script; }
    // Spawning rather than running the start to its end lets a test act while it is still in
    // progress, for example to stop it.
    runtime::Task<PreparedTemporaryShare> spawnStart(const TemporaryShareRequest& request) {
        return runtime::spawn(loop.executor(), client->startTemporary(request));
    }
    // A start that succeeds gives "none", which is what the tests compare with.
    std::string failureOf(const runtime::Task<PreparedTemporaryShare>& starting) {
        return sharingFailureOf(runtime::testing::failureOf(loop, starting));
    }
};

// One combination of the two qualifications. An empty problem means that temporary sharing is
// offered and a start succeeds.
struct QualificationCase {
    const char* name;
    bool networkingQualified;
    bool guestSharingQualified;
    std::optional<LinkProblem> problem;

    friend void PrintTo(const QualificationCase& row, std::ostream* out) { *out << row.name; }
};

class TemporarySharingRuntimeQualification : public ::testing::TestWithParam<QualificationCase> {};

TEST_P(TemporarySharingRuntimeQualification, DecidesWhatTheClientOffers) {
    const QualificationCase& row = GetParam();
    RuntimeFixture fixture(row.networkingQualified, row.guestSharingQualified);

    // Just the two fields of temporary sharing are set here. The comparison covers the others too,
    // so a client that offered more than their defaults would fail.
    LinkRuntimeCapabilities expected;
    expected.temporarySharing = !row.problem;
    expected.temporarySharingProblem = row.problem;
    EXPECT_EQ(fixture.client->capabilities(), expected) << "never persistent access or enrollment";

    auto starting = fixture.spawnStart(fixture.scripted.request());
    if (row.problem) {
        // The start must fail with the same problem the capabilities announced, for example
        // "LinkProblem.remoteAccessUnavailable" without networking.
        EXPECT_EQ(fixture.failureOf(starting), "LinkProblem." + std::string(caseName(*row.problem)));
        EXPECT_TRUE(fixture.script().calls().empty()) << "nothing was asked of the neighbours";
    } else {
        EXPECT_EQ(fixture.failureOf(starting), "none");
    }

    // Persistent access is refused in each row, even where both qualifications hold.
    const PersistentAccessRequest persistent{UUID::random(), PersistentAccessMode::afterLogin, {}};
    EXPECT_EQ(sharingFailureOf(runtime::testing::failureOf(
                  fixture.loop, runtime::spawn(fixture.loop.executor(), fixture.client->enablePersistent(persistent)))),
              "LinkProblem.remoteAccessUnavailable");
    fixture.client->closePersistentAdmission(persistent.id);
    // Nothing was ever enabled under this id, so disabling it has nothing to clean up and reports
    // complete.
    EXPECT_EQ(fixture.loop.run(fixture.client->disablePersistent(persistent.id)), LinkCleanupState::complete);
}

// The row "neither" fixes the precedence: when both qualifications are missing, the networking
// problem is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Rows, TemporarySharingRuntimeQualification,
    ::testing::Values(QualificationCase{"noNetworking", false, true, LinkProblem::remoteAccessUnavailable},
                      QualificationCase{"neither", false, false, LinkProblem::remoteAccessUnavailable},
                      QualificationCase{"noGuestSharing", true, false, LinkProblem::nativeGuestSystemUnsupported},
                      QualificationCase{"both", true, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemporarySharingRuntime, AStopBeforeTheRouteExistsIsPendingAndFailsTheStart) {
    RuntimeFixture fixture;
    // The event stream is taken before the start, so that the cleanup event raised later can be
    // read from it.
    const auto events = fixture.client->events();
    const TemporaryShareRequest request = fixture.scripted.request();
    // Holding the signature parks the start before it has prepared a host. Waiting for the call
    // makes sure that the start has got that far when the stop arrives; otherwise the order of the
    // two would be open.
    fixture.script().hold("signBytes");
    auto starting = fixture.spawnStart(request);
    fixture.script().waitForCall("signBytes");

    // The start is still suspended in its signature, so the stop can only mark the share as ending
    // and answer pending.
    EXPECT_EQ(fixture.loop.run(fixture.client->stopTemporary(request.id)), LinkCleanupState::pending);
    fixture.script().release("signBytes");

    // Once the signature returns, the start finds its share closed and fails. It never goes on to
    // prepareHost, so no route comes into being.
    EXPECT_EQ(fixture.failureOf(starting), "GatewayError.closed");
    EXPECT_EQ(fixture.script().count("prepareHost"), 0u);
    // The stop's own answer was only pending, so the final state reaches the caller as an event.
    const std::optional<LinkRuntimeEvent> cleanup = fixture.loop.run(events.next());
    // An ended stream would give no event, and the lines below dereference it.
    ASSERT_TRUE(cleanup.has_value());
    EXPECT_EQ(cleanup->requestID(), request.id);
    EXPECT_EQ(testing::cleanupsIn({*cleanup}, request.id), std::vector<std::string>{"complete"});
}

TEST(TemporarySharingRuntime, ClosingAShareAdmissionRunsItsClosesOnTheCallerAndLeavesTheStopToCome) {
    RuntimeFixture fixture;
    const TemporaryShareRequest request = fixture.scripted.request();
    auto starting = fixture.spawnStart(request);
    EXPECT_EQ(fixture.failureOf(starting), "none");

    // The loop is not run between this call and the count below, so the close must have happened
    // inside the call itself.
    fixture.client->closeTemporaryAdmission(request.id);
    EXPECT_EQ(fixture.script().count("route.closeAdmission"), 1u);
    EXPECT_EQ(fixture.script().count("route.stop"), 0u);

    // The stop finds the admission already closed and does not close it again, but it still has
    // the invitation to withdraw.
    EXPECT_EQ(fixture.loop.run(fixture.client->stopTemporary(request.id)), LinkCleanupState::complete);
    EXPECT_EQ(fixture.script().count("route.closeAdmission"), 1u);
    EXPECT_EQ(fixture.script().count("withdraw"), 1u);
}

TEST(TemporarySharingRuntime, ItsEndClosesTheAdmissionOfARunningShareWithoutStoppingIt) {
    RuntimeFixture fixture;
    auto starting = fixture.spawnStart(fixture.scripted.request());
    EXPECT_EQ(fixture.failureOf(starting), "none");
    // Zero at this point proves that the close counted below comes from the runtime's end and not
    // from the start.
    EXPECT_EQ(fixture.script().count("route.closeAdmission"), 0u);

    // Both handles the fixture holds on the runtime are dropped, and the loop is not run
    // afterwards. The close therefore cannot depend on work queued for later.
    fixture.client.reset();
    fixture.sharing.reset();

    EXPECT_EQ(fixture.script().count("route.closeAdmission"), 1u);
    // A stop and a withdrawal are left undone on purpose here: the end of the runtime shuts the
    // door to new guests and does nothing more.
    EXPECT_EQ(fixture.script().count("route.stop"), 0u);
    EXPECT_EQ(fixture.script().count("withdraw"), 0u);
}

}  // namespace
}  // namespace vantely
