// A host relay scope against the scripted service end of its control
// connection: start and close in every order, the reports its owner sees,
// the back-off between leases (also while upgrades are refused), a permanent
// failure, the publication and the withdrawal of the last lease.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"
#include "tests/VantelyAccessClient/Relay/RelayHostScopeTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using namespace testing;

using Reports = std::vector<std::string>;

/// Registers every lease and keeps the connection until the host ends it.
const std::vector<std::string> standingSteps{"challenge", "registration", "ready:3600", "wait-close"};
/// Registers every lease and ends the connection at once.
const std::vector<std::string> droppingSteps{"challenge", "registration", "ready:3600"};
/// Registers, then acknowledges three heartbeats.
const std::vector<std::string> publishingSteps{"challenge",         "registration",      "ready:3600",
                                               "heartbeat:publish", "heartbeat:publish", "heartbeat:publish",
                                               "wait-close"};

const DirectRouteCandidate firstRoute{"198.20.0.10", 50000};
const DirectRouteCandidate secondRoute{"198.20.0.11", 50001};

// Starts out with a harness that has no scripted peer, which is enough for tests that end before a
// control connection is made; the others swap in a connected one through withPeer.
class HostScopeLifecycle : public ::testing::Test {
protected:
    // Call this before making a scope: it replaces the harness, so references and scopes taken
    // from the earlier one don't belong to the new peer. The peer is built first because the
    // harness needs its port.
    HostScopeHarness& withPeer(const std::vector<std::string>& steps, const std::vector<std::string>& options = {}) {
        peer_ = std::make_unique<ControlPeer>(directory_, steps, options);
        harness_ = std::make_unique<HostScopeHarness>(peer_->port());
        return *harness_;
    }

    // Members are destroyed in reverse order: the harness goes first, then the peer it talks to,
    // and last the directory the peer was given.
    TemporaryDirectory directory_;
    std::unique_ptr<ControlPeer> peer_;
    std::unique_ptr<HostScopeHarness> harness_ = std::make_unique<HostScopeHarness>();
};

TEST_F(HostScopeLifecycle, RefusesToBeBuiltWithoutTheOwnersOfferCheck) {
    auto parts = harness_->parts();
    // The check is mandatory at construction, so a missing one throws from create itself and no
    // scope exists that could report anything.
    parts.verify = nullptr;
    EXPECT_THROW(RelayHostScope::create(parts, harness_->options()), std::invalid_argument);
}

TEST_F(HostScopeLifecycle, StartWithoutAListenerPortIsUnavailableThenInactive) {
    harness_->setPort(std::nullopt);
    auto scope = harness_->make();
    EXPECT_EQ(harness_->start(scope), "PeerTLSError.closed");
    // There is no "connecting" here: the missing port ends the start before that report, and the
    // failure closes the scope as well.
    EXPECT_EQ(harness_->reports.all(), (Reports{"unavailable", "inactive"}));
}

TEST_F(HostScopeLifecycle, CloseBeforeStartReportsInactiveOnceAndTheStartFailsSilently) {
    auto scope = harness_->make();
    scope->close();
    // The scope is already closed, so the caller gets the error but the owner sees no second
    // "inactive" and no "unavailable". Nothing is withdrawn either, as no lease was ever
    // registered.
    EXPECT_EQ(harness_->start(scope), "PeerTLSError.closed");
    EXPECT_EQ(harness_->reports.all(), (Reports{"inactive"}));
    EXPECT_TRUE(harness_->sent.all().empty());
}

TEST_F(HostScopeLifecycle, ASecondStartFailsAndClosesTheScope) {
    auto& harness = withPeer(standingSteps);
    auto scope = harness.make();
    // "nothing" is failureOf's word for work that ended without an error. It is asserted because
    // the rest of the test needs a registered lease.
    ASSERT_EQ(harness.start(scope), "nothing");
    EXPECT_EQ(harness.reports.all(), (Reports{"connecting", "standingBy"}));

    EXPECT_EQ(harness.start(scope), "PeerTLSError.closed");
    // The second start doesn't leave the running lease alone: its failure is reported and takes
    // the whole scope down, so the lease is withdrawn and the socket closed with 1001.
    EXPECT_EQ(harness.reports.all(), (Reports{"connecting", "standingBy", "unavailable", "inactive"}));
    EXPECT_EQ(harness.sent.awaitCount(1), (Reports{"withdraw"}));
    EXPECT_EQ(peer_->awaitLine("closed"), "closed 1001");
}

TEST_F(HostScopeLifecycle, ClosingTwiceReportsAndWithdrawsOnce) {
    auto& harness = withPeer(standingSteps);
    auto scope = harness.make();
    ASSERT_EQ(harness.start(scope), "nothing");
    scope->close();
    scope->close();
    EXPECT_EQ(harness.reports.all(), (Reports{"connecting", "standingBy", "inactive"}));
    EXPECT_EQ(harness.sent.awaitCount(1), (Reports{"withdraw"}));
    EXPECT_EQ(peer_->awaitLine("closed"), "closed 1001");
}

TEST_F(HostScopeLifecycle, ReleasingTheScopeRunsItsTeardown) {
    auto& harness = withPeer(standingSteps);
    auto scope = harness.make();
    ASSERT_EQ(harness.start(scope), "nothing");
    // The start's own task may hold the scope a moment longer; the last to let go tears it down.
    scope.reset();
    // Waits for the third report instead of reading the list at once, since the reset above need
    // not be the release that runs the teardown.
    EXPECT_EQ(harness.reports.awaitCount(3), (Reports{"connecting", "standingBy", "inactive"}));
    EXPECT_EQ(harness.sent.awaitCount(1), (Reports{"withdraw"}));
}

TEST_F(HostScopeLifecycle, CancellingTheStartWhileTheRouteIsAskedForOnlyClosesTheScope) {
    auto parts = harness_->parts();
    // Stands in for a route lookup that hangs. The clock lives in the lambda object, not in the
    // coroutine frame, so that object has to outlive the suspended call. The throw shows up as a
    // different failure if the sleep is ever allowed to finish.
    parts.route = [clock = harness_->clock.clock()]() -> runtime::asio::awaitable<AccessRoute> {
        co_await clock.sleep(1h);
        throw std::logic_error("the route came after all");
    };
    auto scope = RelayHostScope::create(parts, harness_->options());
    auto starting = harness_->startTask(scope);
    // Cancelling only once the sleep is pending makes sure the start is stopped inside the route
    // lookup and not before it.
    harness_->awaitSleeperDue(1h);
    starting.cancel();
    EXPECT_EQ(failureOf([&] { harness_->awaitEnd(starting); }), "cancelled");
    // A cancelled start is not a failure to the owner, so "unavailable" is absent.
    EXPECT_EQ(harness_->reports.all(), (Reports{"connecting", "inactive"}));
}

TEST_F(HostScopeLifecycle, LeasesThatDropAtOnceAreRenewedWithGrowingPauses) {
    auto& harness = withPeer(droppingSteps);
    auto scope = harness.make();
    ASSERT_EQ(harness.start(scope), "nothing");
    // Each pass registers, loses the lease and reports `connecting` before its pause.
    std::size_t reported = 3;
    for (auto pause : {1s, 2s, 4s, 8s}) {
        harness.reports.awaitCount(reported);
        // The pause must be pending before the clock moves; time advanced earlier would not count
        // towards it and the next lease would never come.
        harness.awaitSleeperDue(pause);
        harness.clock.advance(pause);
        reported += 2;
    }
    auto reports = harness.reports.awaitCount(reported);
    // The fifth lease has dropped too and its pause has doubled again. The clock is left alone
    // from here, so no sixth lease starts and the list of reports stays at eleven.
    harness.awaitSleeperDue(16s);
    EXPECT_EQ(reports, (Reports{"connecting", "standingBy", "connecting", "standingBy", "connecting", "standingBy",
                                "connecting", "standingBy", "connecting", "standingBy", "connecting"}));
    scope->close();
    // Every lease was registered, and only the last is withdrawn.
    EXPECT_EQ(peer_->awaitLine("registered", 4), "registered");
    EXPECT_EQ(harness.sent.awaitCount(1), (Reports{"withdraw"}));
}

TEST_F(HostScopeLifecycle, UpgradesRefusedWhileTheServiceIsAwayAreWaitedOutUntilALeaseIsRegisteredAgain) {
    // The first lease drops; a proxy in front of the service answers the next
    // two upgrades with 502 and 503, as while the service restarts.
    auto& harness = withPeer(droppingSteps, {"--refuse-upgrades", "502,503"});
    auto scope = harness.make();
    ASSERT_EQ(harness.start(scope), "nothing");
    std::size_t reported = 3;
    // The first pause follows the dropped lease, the next two follow the refusals. A refused
    // upgrade never reaches "standingBy", so each pass adds one report instead of two, and the
    // pauses keep growing because refusals don't reset them.
    for (auto pause : {1s, 2s, 4s}) {
        ASSERT_EQ(harness.reports.awaitCount(reported)[reported - 1], "connecting");
        harness.awaitSleeperDue(pause);
        harness.clock.advance(pause);
        ++reported;
    }
    auto reports = harness.reports.awaitCount(6);
    // Only the first six are compared: the second lease drops at once as well, so a further
    // "connecting" may already be in the list.
    EXPECT_EQ(Reports(reports.begin(), reports.begin() + 6),
              (Reports{"connecting", "standingBy", "connecting", "connecting", "connecting", "standingBy"}));
    EXPECT_EQ(peer_->lines("refused"), (Reports{"refused 502", "refused 503"}));
    // The index counts from zero, so this is the second registration, the one made after both
    // refusals.
    EXPECT_EQ(peer_->awaitLine("registered", 1), "registered");
    scope->close();
}

TEST_F(HostScopeLifecycle, APermanentControlFailureIsUnavailableThenInactiveThenTheOwnersCallback) {
    // A text that is no pong, sent on a ready lease, is the permanent failure. Unlike a dropped
    // connection it leads to no pause and no new lease.
    auto& harness = withPeer({"challenge", "registration", "ready:3600", "send-text:not-a-pong", "wait-close"});
    auto scope = harness.make();
    ASSERT_EQ(harness.start(scope), "nothing");
    // The order matters to the owner: by the time its callback runs, "inactive" has already been
    // reported. The test never closes the scope itself.
    EXPECT_EQ(harness.reports.awaitCount(5),
              (Reports{"connecting", "standingBy", "unavailable", "inactive", "onFailure"}));
    EXPECT_EQ(harness.sent.awaitCount(1), (Reports{"withdraw"}));
}

TEST_F(HostScopeLifecycle, OnlyARealChangeOfThePublicationReachesTheService) {
    auto& harness = withPeer(publishingSteps);
    auto scope = harness.make();
    // Stored before the start: the first lease publishes it.
    scope->updatePublication({firstRoute}, {});
    ASSERT_EQ(harness.start(scope), "nothing");
    // The first number in these lines goes up with each publication that is sent, the second is
    // how many routes it carries.
    EXPECT_EQ(peer_->awaitLine("heartbeat", 0), "heartbeat 1 1");

    // Unchanged, so it must send nothing. Had it gone out, the next line would read "heartbeat 2
    // 1" instead of "heartbeat 2 2".
    scope->updatePublication({firstRoute}, {});
    scope->updatePublication({secondRoute, firstRoute}, {});
    EXPECT_EQ(peer_->awaitLine("heartbeat", 1), "heartbeat 2 2");
    // The same routes in another order, and mapped ports below 49152, are the same publication.
    scope->updatePublication({firstRoute, secondRoute}, {8080});
    // Back to one route, which is a real change. It also proves the update before it was dropped,
    // since that one would have taken number 3 with two routes.
    scope->updatePublication({firstRoute}, {});
    EXPECT_EQ(peer_->awaitLine("heartbeat", 2), "heartbeat 3 1");

    // The figures describe the latest update, which has one route and no mapped port.
    auto diagnostics = scope->mappingDiagnostics();
    EXPECT_EQ(diagnostics.state, NetworkBenchmarkMappingDiagnostics::State::advertised);
    EXPECT_EQ(diagnostics.candidateCount, 1);
    EXPECT_EQ(diagnostics.mappedPortCount, 0);
    EXPECT_EQ(diagnostics.usesObservedAddress, false);
    EXPECT_EQ(diagnostics.observedAddressAvailable, false);
    scope->close();
}

TEST_F(HostScopeLifecycle, IsPresentOnceTheServiceAcknowledgesItsFirstHeartbeatAndAClosedScopeNever) {
    auto& harness = withPeer(publishingSteps);
    auto scope = harness.make();
    scope->updatePublication({firstRoute}, {});
    ASSERT_EQ(harness.start(scope), "nothing");
    // The task waits for presence, which comes with the acknowledgement of the heartbeat carrying
    // the publication stored before the start.
    auto presence = runtime::spawn(harness.thread.executor(), [scope] { return scope->awaitPresence(); });
    EXPECT_EQ(failureOf([&] { harness.awaitEnd(presence); }), "nothing");
    EXPECT_EQ(peer_->awaitLine("heartbeat", 0), "heartbeat 1 1");
    scope->close();
    // Presence reached earlier doesn't carry over: once closed, the scope fails the wait instead
    // of answering from the past.
    auto closed = runtime::spawn(harness.thread.executor(), [scope] { return scope->awaitPresence(); });
    EXPECT_EQ(failureOf([&] { harness.awaitEnd(closed); }), "PeerTLSError.closed");
}

TEST_F(HostScopeLifecycle, WithDirectTCPOffNothingIsAdvertisedAndNoCarrierIsTaken) {
    auto& harness = withPeer(publishingSteps);
    harness.setPolicy({.directTCP = false, .directUDP = true});
    auto scope = harness.make();
    ASSERT_EQ(harness.start(scope), "nothing");
    // The change is signalled, and the heartbeat it brings carries nothing.
    scope->updatePublication({firstRoute}, {50000});
    EXPECT_EQ(peer_->awaitLine("heartbeat", 0), "heartbeat 1 0");

    // The route is left out of the candidates because direct TCP is off, yet port 50000 is still
    // counted as mapped: it lies above the 49152 limit that dropped 8080 in the test before.
    auto diagnostics = scope->mappingDiagnostics();
    EXPECT_EQ(diagnostics.state, NetworkBenchmarkMappingDiagnostics::State::noEligibleEndpoint);
    EXPECT_EQ(diagnostics.candidateCount, 0);
    EXPECT_EQ(diagnostics.mappedPortCount, 1);
    // Refused before the connection is touched at all.
    EXPECT_EQ(failureOf([&] { awaitOn(harness.thread.executor(), scope->acceptTCPCarrier(nullptr)); }),
              "PeerTLSError.closed");
    scope->close();
}

TEST_F(HostScopeLifecycle, AClosedScopeTakesNoCarrierAndHasNoSnapshots) {
    auto scope = harness_->make();
    // Asked before the close: a scope that was never started answers with no snapshot and doesn't
    // fail.
    EXPECT_EQ(awaitOn(harness_->thread.executor(), scope->benchmarkSnapshot(50000)), std::nullopt);
    scope->close();
    EXPECT_EQ(failureOf([&] { awaitOn(harness_->thread.executor(), scope->acceptTCPCarrier(nullptr)); }),
              "PeerTLSError.closed");
}

TEST_F(HostScopeLifecycle, AttachesToAListenerOnce) {
    auto listener = PeerTLSListener::create(PeerTLSListener::Configuration{});
    auto scope = harness_->make();
    scope->attach(*listener);
    EXPECT_EQ(failureOf([&] { scope->attach(*listener); }), "PeerTLSError.closed");
    listener->close();
    // A fresh scope is used so that the refusal comes from the closed listener and not from the
    // rule that a scope attaches once.
    EXPECT_EQ(failureOf([&] { RelayHostScope::create(harness_->parts(), harness_->options())->attach(*listener); }),
              "PeerTLSError.closed");
}

}  // namespace
}  // namespace vantely
