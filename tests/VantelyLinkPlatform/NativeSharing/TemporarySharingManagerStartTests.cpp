// Starting temporary shares over scripted neighbours on the virtual host
// clock: what a share hands back, and how every way a start can fail leaves
// its admission closed, its route stopped and withdrawn, and one cleanup event.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "VantelyAccessProtocol/TemporarySharingLink.hpp"
#include "tests/VantelyLinkPlatform/NativeSharing/SharingManagerFixture.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::SharingManagerFixture;

// GoogleTest builds a new fixture object for each test, so the scripted host, the clocks and the
// record of calls start afresh. Protected inheritance keeps the helpers usable in the test bodies,
// which are derived classes.
class TemporarySharingManagerStart : public ::testing::Test, protected SharingManagerFixture {};

TEST_F(TemporarySharingManagerStart, AShareIsPublishedAndRunningWhenItsLinkIsHandedOutAndAStopWithdrawsIt) {
    const TemporaryShareRequest request = scripted.request();
    const PreparedTemporaryShare share = start(request);

    EXPECT_EQ(share.requestID(), request.id);
    EXPECT_EQ(share.invitationLifetime(), 600s) << "exactly 600 s is handed out";
    EXPECT_EQ(share.route(), LinkRoute::localNetwork);
    ASSERT_EQ(publications().size(), 1u);
    const SignedPairing<TemporaryInvitation> published = publications()[0];
    EXPECT_EQ(published.payload.id, request.id);
    // Verified against the host's own key and id, so the published invitation must be signed by
    // this device and name it.
    EXPECT_NO_THROW(published.verify(scripted.host.device.publicKey, scripted.host.device.id));
    // The link is parsed at the virtual clock's time, not the real one, or the result would depend
    // on the day the test runs.
    const auto link = TemporarySharingLink::parse(share.invitationURL(), scripted.clocks.now().wholeSeconds());
    EXPECT_EQ(link.invitation().payload, published.payload) << "the URL is the published share's link";
    EXPECT_EQ(link.invitation().signature, published.signature);
    EXPECT_EQ(script().count("route.start"), 1u);
    EXPECT_EQ(script().count("probe.close"), 1u) << "the probe closed its connection";
    EXPECT_TRUE(isOpen(request.id)) << "the share admits its guest";
    EXPECT_TRUE(emitted().empty()) << "a successful start reports nothing";

    EXPECT_EQ(stop(request.id), LinkCleanupState::complete);
    EXPECT_FALSE(isOpen(request.id));
    EXPECT_EQ(script().count("route.closeAdmission"), 1u);
    EXPECT_EQ(script().count("route.stop"), 1u);
    ASSERT_EQ(withdrawals().size(), 1u);
    const auto withdrawal = withdrawals()[0];
    EXPECT_NO_THROW(withdrawal.verify(scripted.host.device.publicKey, scripted.host.device.id));
    // The withdrawal names the published share by carrying the same signed invitation, so an equal
    // signature shows that it withdraws this share and no other.
    EXPECT_EQ(withdrawal.payload.invitation.signature, published.signature);
    EXPECT_EQ(withdrawal.payload.issuedAt, 1'700'000'000);
    EXPECT_TRUE(emitted().empty()) << "a stop reports nothing";
    // A repeated stop still answers complete but must not reach the route again: the count of
    // route.stop stays at 1.
    EXPECT_EQ(stop(request.id), LinkCleanupState::complete) << "nothing is left to stop";
    EXPECT_EQ(script().count("route.stop"), 1u);
}

/// A share whose clock the row moves before or during its start.
struct LifetimeCase {
    const char* name;
    // Seconds by which the wall clock is shifted before the start, so 0.25 puts it a quarter into
    // a second.
    double wallFraction;
    // How far the clocks advance while the start waits in route.start.
    std::chrono::milliseconds publishing;
    PreparedTemporaryShare::Duration lifetime;

    friend void PrintTo(const LifetimeCase& row, std::ostream* out) { *out << row.name; }
};

class TemporarySharingManagerLifetime : public ::testing::TestWithParam<LifetimeCase>,
                                        protected SharingManagerFixture {};

// The lifetime is measured at the handover, not when the invitation is made. With 9,999 ms spent
// in between, 600,000 - 9,999 leaves 590,001 ms.
TEST_P(TemporarySharingManagerLifetime, IsWhatIsLeftOfTheAdmissionWhenTheLinkIsHandedOut) {
    const LifetimeCase& row = GetParam();
    scripted.clocks.setWallClockShift(row.wallFraction);
    // The hold has to be set before the start is spawned, and the clock moves only once the call
    // has arrived. Otherwise the route could start, and the lifetime be taken, before the time had
    // passed.
    script().hold("route.start");
    auto starting = spawnStart(scripted.request());
    script().waitForCall("route.start");
    scripted.clocks.advance(row.publishing);
    script().release("route.start");

    EXPECT_EQ(loop.wait(starting).invitationLifetime(), row.lifetime);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TemporarySharingManagerLifetime,
    ::testing::Values(LifetimeCase{"aWholeSecondAndAnInstantPublication", 0.0, 0ms, 600s},
                      // The invitation's times are whole seconds: its 600 s
                      // began at the second the wall clock was in.
                      LifetimeCase{"aQuarterIntoTheSecond", 0.25, 0ms, 599750ms},
                      LifetimeCase{"aPublicationOfNineSeconds", 0.0, 9999ms, 590001ms}),
    [](const auto& info) { return std::string(info.param.name); });

/// A second start, after what the row arranged; it gets the request to start.
struct SecondStartCase {
    const char* name;
    // Brings the manager into the row's state and returns the request for the second start, which
    // may be a new one or one already used.
    std::function<TemporaryShareRequest(SharingManagerFixture&)> arrange;
    std::string failure;

    friend void PrintTo(const SecondStartCase& row, std::ostream* out) { *out << row.name; }
};

class TemporarySharingManagerSecondStart : public ::testing::TestWithParam<SecondStartCase>,
                                           protected SharingManagerFixture {};

TEST_P(TemporarySharingManagerSecondStart, IsRefusedBeforeItTouchesAnything) {
    const TemporaryShareRequest request = GetParam().arrange(*this);
    // Counted after the arrangement, which may have run a probe of its own; an unchanged count
    // shows that the refused start did not get as far as probing.
    const std::size_t probes = script().count("probe.start");
    (void)emitted();

    EXPECT_EQ(failureOf(spawnStart(request)), GetParam().failure);
    EXPECT_EQ(script().count("probe.start"), probes);
    EXPECT_TRUE(emitted().empty());
    // Lets a first start that is still held at publish go on. It must then succeed, which shows
    // that the refused second start did it no harm; in rows that left others empty the loop checks
    // nothing.
    script().release("publish");
    for (const auto& other : others) EXPECT_EQ(failureOf(other), "none");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TemporarySharingManagerSecondStart,
    ::testing::Values(
        SecondStartCase{"anotherIDWhileTheFirstStartPublishes",
                        [](SharingManagerFixture& fixture) {
                            fixture.script().hold("publish");
                            fixture.others.push_back(fixture.spawnStart(fixture.scripted.request()));
                            fixture.script().waitForCall("publish");
                            return fixture.scripted.request();
                        },
                        "GatewayError.capacity"},
        SecondStartCase{"anotherIDWhileTheFirstShareRuns",
                        [](SharingManagerFixture& fixture) {
                            // The returned share is dropped at once, yet the refusal is still
                            // expected: the share runs until it is stopped, not until its handle
                            // goes away.
                            fixture.start(fixture.scripted.request());
                            return fixture.scripted.request();
                        },
                        "GatewayError.capacity"},
        SecondStartCase{"theIDOfAStoppedShare",
                        [](SharingManagerFixture& fixture) {
                            const TemporaryShareRequest first = fixture.scripted.request();
                            fixture.start(first);
                            fixture.stop(first.id);
                            return first;
                        },
                        "GatewayError.closed"},
        SecondStartCase{"anIDStoppedBeforeItsStart",
                        [](SharingManagerFixture& fixture) {
                            const TemporaryShareRequest request = fixture.scripted.request();
                            // Stopping an id the manager has never seen answers complete and also
                            // bars that id, so a stop that overtakes its start still wins.
                            EXPECT_EQ(fixture.stop(request.id), LinkCleanupState::complete);
                            return request;
                        },
                        "GatewayError.closed"}),
    [](const auto& info) { return std::string(info.param.name); });

/// A stop while the start waits for the held call.
struct StopDuringCase {
    const char* name;
    std::string held;
    // What stop itself answers. It is pending in these rows because the start is still under way
    // and does the cleaning up.
    LinkCleanupState stopped;
    std::string failure;
    std::size_t withdrawals;

    friend void PrintTo(const StopDuringCase& row, std::ostream* out) { *out << row.name; }
};

class TemporarySharingManagerStopDuringStart : public ::testing::TestWithParam<StopDuringCase>,
                                               protected SharingManagerFixture {};

// The stop closes the admission while the start is still blocked, and the start notices when its
// held call returns. Both could report the clean-up, so the exact list with a single "complete"
// guards against a second event.
TEST_P(TemporarySharingManagerStopDuringStart, FailsTheStartWhichCleansUpOnce) {
    const StopDuringCase& row = GetParam();
    const TemporaryShareRequest request = scripted.request();
    script().hold(row.held);
    auto starting = spawnStart(request);
    script().waitForCall(row.held);

    EXPECT_EQ(stop(request.id), row.stopped);
    EXPECT_FALSE(isOpen(request.id)) << "the stop closed the admission at once";
    script().release(row.held);

    EXPECT_EQ(failureOf(starting), row.failure);
    // The publication comes before the route starts, so a stop at or before publish must keep the
    // route from starting at all.
    EXPECT_EQ(script().count("route.start"), 0u);
    EXPECT_EQ(withdrawals().size(), row.withdrawals);
    EXPECT_EQ(testing::cleanupsIn(emitted(), request.id), std::vector<std::string>{"complete"});
}

// The withdrawals column follows from how far the start got: 0 while it had not yet called
// publish, 1 once that call had been made, even though its answer was still outstanding.
INSTANTIATE_TEST_SUITE_P(
    Rows, TemporarySharingManagerStopDuringStart,
    ::testing::Values(
        // Closing the request closes the probe's connection: the probe fails
        // without the test answering it.
        StopDuringCase{"theReadinessProbe", "probe.receive", LinkCleanupState::pending,
                       "LinkProblem.nativeGuestConsentUnavailable", 0},
        StopDuringCase{"theAuthorityAsksForTheIdentity", "identity", LinkCleanupState::pending, "GatewayError.closed",
                       0},
        StopDuringCase{"theAuthoritySignsItsInvitation", "signBytes", LinkCleanupState::pending,
                       "GatewayError.closed", 0},
        // The start's own clean-up withdraws what it published, once.
        StopDuringCase{"thePublication", "publish", LinkCleanupState::pending, "GatewayError.closed", 1}),
    [](const auto& info) { return std::string(info.param.name); });

/// A start that fails on its own, arranged by the row; `during` acts while it runs.
struct FailingStartCase {
    const char* name;
    std::function<TemporaryShareRequest(SharingManagerFixture&)> arrange;
    // Runs right after the start is spawned, for failures that need a change at a certain point of
    // the start.
    std::function<void(SharingManagerFixture&)> during;
    std::string failure;
    // Also the expected number of route.stop calls, since in these rows a start that got as far as
    // publishing has a route to stop as well.
    std::size_t withdrawals;

    friend void PrintTo(const FailingStartCase& row, std::ostream* out) { *out << row.name; }
};

class TemporarySharingManagerFailingStart : public ::testing::TestWithParam<FailingStartCase>,
                                            protected SharingManagerFixture {};

// Checks the same clean-up for failures at different depths. A start that fails before publishing
// expects no withdrawal and no route.stop, a later one expects one of each, and both kinds expect
// a single cleanup event.
TEST_P(TemporarySharingManagerFailingStart, ClosesItsAdmissionWithdrawsWhatItPublishedAndReportsOnce) {
    const FailingStartCase& row = GetParam();
    const TemporaryShareRequest request = row.arrange(*this);
    auto starting = spawnStart(request);
    row.during(*this);

    EXPECT_EQ(failureOf(starting), row.failure);
    EXPECT_FALSE(isOpen(request.id));
    EXPECT_EQ(withdrawals().size(), row.withdrawals);
    EXPECT_EQ(script().count("route.stop"), row.withdrawals) << "a prepared route is stopped";
    EXPECT_EQ(testing::cleanupsIn(emitted(), request.id), std::vector<std::string>{"complete"});
}

// A real callable for rows that are fully arranged beforehand; calling an empty std::function
// would throw std::bad_function_call.
const auto nothingMore = [](SharingManagerFixture&) {};

INSTANTIATE_TEST_SUITE_P(
    Rows, TemporarySharingManagerFailingStart,
    ::testing::Values(
        FailingStartCase{"aServerWithoutGuestConsent",
                         [](SharingManagerFixture& fixture) {
                             fixture.script().answer([](auto& answers) { answers.securityTypes = {2}; });
                             return fixture.scripted.request();
                         },
                         nothingMore, "LinkProblem.nativeGuestConsentUnavailable", 0},
        FailingStartCase{"anInvitationOfAnotherDevice",
                         [](SharingManagerFixture&) {
                             // The identity is consistent in itself but belongs to another device,
                             // so the start must compare it with this host's own before it
                             // publishes.
                             const auto other = testing::TestDevice::make("Other Mac");
                             return TemporaryShareRequest{UUID::random(),
                                                          {other.device.id, other.device.publicKey, ""}};
                         },
                         nothingMore, "LinkProblem.identityUnavailable", 0},
        FailingStartCase{"anotherKeyUnderThisDevicesID",
                         [](SharingManagerFixture& fixture) {
                             TemporaryShareRequest request = fixture.scripted.request();
                             // Only the key is replaced and the id stays this device's, so a check
                             // that compared ids alone would let the request through.
                             request.identity.publicKey = testing::TestDevice::make("Other Mac").device.publicKey;
                             return request;
                         },
                         nothingMore, "LinkProblem.identityUnavailable", 0},
        FailingStartCase{"aServiceFailure",
                         [](SharingManagerFixture& fixture) {
                             // The service's own reason does not reach the caller: it answers
                             // capacity and the start fails with unavailable. One withdrawal is
                             // still expected, because publish had been called.
                             fixture.script().answer([](auto& answers) {
                                 answers.publish = {TemporarySharingReply::Failure{PairingError::capacity}};
                             });
                             return fixture.scripted.request();
                         },
                         nothingMore, "PairingError.unavailable", 1},
        FailingStartCase{"aServiceAnsweringWithAnInvitation",
                         [](SharingManagerFixture& fixture) {
                             // A well-formed reply of the wrong kind must not pass for a
                             // successful publication; it ends like a failure of the service.
                             fixture.script().answer([](auto& answers) {
                                 answers.publish = {TemporarySharingReply::Invitation{testing::TestInvitation().signedInvitation}};
                             });
                             return fixture.scripted.request();
                         },
                         nothingMore, "PairingError.unavailable", 1},
        // The admission closes when the wall clock leaves the continuous
        // clock's pace, so the share can no longer be handed out.
        FailingStartCase{"aShareClosedWhileItsRouteStarts",
                         [](SharingManagerFixture& fixture) {
                             fixture.script().hold("route.start");
                             return fixture.scripted.request();
                         },
                         [](SharingManagerFixture& fixture) {
                             // Waiting for route.start puts the change after the publication,
                             // which is why this row expects one withdrawal.
                             fixture.script().waitForCall("route.start");
                             // Moves the wall clock alone. Six seconds are little against a
                             // lifetime of 600 s, so the share closes because the two clocks have
                             // drifted apart and not because its time has run out.
                             fixture.scripted.clocks.shiftWallClock(6.0);
                             fixture.script().release("route.start");
                         },
                         "PairingError.expired", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TemporarySharingManagerStart, APublisherBeyondTenSecondsIsClosedByTheTimerAndNeverStartsTheRoute) {
    const TemporaryShareRequest request = scripted.request();
    // This hold is never released, so only the deadline can end the start.
    script().hold("publish");
    auto starting = spawnStart(request);
    script().waitForCall("publish");
    // The share's expiry and the publication's deadline.
    runtime::testing::waitUntil([&] { return scripted.clocks.continuous().sleeperCount() == 2; }, "the deadline");

    // Both sleepers must be registered before the clock moves, since a deadline set later would
    // count from the advanced time. At 9,999 ms the share is still open; the next millisecond
    // completes the ten seconds and closes it.
    scripted.clocks.advance(9999ms);
    EXPECT_TRUE(isOpen(request.id));
    scripted.clocks.advance(1ms);

    EXPECT_EQ(failureOf(starting), "GatewayError.handshakeTimedOut");
    EXPECT_FALSE(isOpen(request.id));
    // The publisher is cancelled as well as given up on, so no call stays behind waiting for an
    // answer.
    EXPECT_EQ(script().count("publish cancelled"), 1u);
    EXPECT_EQ(script().count("route.start"), 0u);
    // The publisher never answered, so the invitation may or may not have arrived; the start
    // withdraws it all the same.
    EXPECT_EQ(withdrawals().size(), 1u);
    EXPECT_EQ(testing::cleanupsIn(emitted(), request.id), std::vector<std::string>{"complete"});
}

// The admission's close is awaited before the start's outcome is asked for, and publish is never
// released, so the close cannot depend on the publisher answering.
TEST_F(TemporarySharingManagerStart, CancellingTheStartClosesItsAdmissionAtOnce) {
    const TemporaryShareRequest request = scripted.request();
    script().hold("publish");
    auto starting = spawnStart(request);
    script().waitForCall("publish");

    starting.cancel();
    // The cancellation reaches the start through the manager's actor.
    runtime::testing::waitUntil([&] { return !isOpen(request.id); }, "the admission's close");
    EXPECT_EQ(script().count("route.closeAdmission"), 1u);

    // The caller sees its own cancellation, not the "GatewayError.closed" that a stop at the same
    // point produces.
    EXPECT_EQ(failureOf(starting), "cancelled");
    EXPECT_EQ(script().count("publish cancelled"), 1u);
    // Cancellation does not skip the clean-up: the withdrawal is still sent and the one cleanup
    // event still emitted.
    EXPECT_EQ(withdrawals().size(), 1u);
    EXPECT_EQ(testing::cleanupsIn(emitted(), request.id), std::vector<std::string>{"complete"});
}

}  // namespace
}  // namespace vantely
