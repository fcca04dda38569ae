/*
 * Takes a temporary share through its life: start, invitation, claim, consent, active session, and
 * its end by stop, failure, cancellation or timer. The helpers build on each other: beginShare
 * leaves a start waiting for the runtime, inviteShare answers it, and deliver hands the controller
 * an event directly. Each reading helper takes the snapshot it causes off the stream, which later
 * checks of the skipped count depend on. Time is virtual and moves when a test advances it, so
 * limits are tested to the nanosecond. Two tests near the end run the controller's own event loop
 * instead of delivering events by hand.
 */
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/VantelyLinkCore/LinkControllerHarness.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using Call = ScriptedLinkRuntime::Call;
using Share = TemporaryShareState;

// A link that passes the controller's checks: lower-case https, a host, no user part and a
// fragment that is not empty.
constexpr auto shareLink = "https://link.example/share/abc#secret";

// The default lifetime of 600 s is the longest the controller accepts, so a test can leave it out
// for a valid share.
PreparedTemporaryShare preparedShareFor(UUID requestID, const std::string& link = shareLink,
                                        runtime::Clock::duration lifetime = 600s) {
    // The link must parse, or value() throws here. Links that are meant to be refused still parse
    // and are turned down by the controller.
    return PreparedTemporaryShare(requestID, URL::parse(link).value(), lifetime, LinkRoute::direct);
}

/// A share the test drives: its start task and request id.
struct DrivenShare {
    runtime::Task<void> start;
    UUID id;
};

/// Starts a share and leaves the runtime's answer to the test.
DrivenShare beginShare(LinkControllerHarness& harness) {
    // The number of earlier starts is the index of the request this start adds, so a second share
    // in one test gets its own id.
    const auto before = harness.runtime.starts().size();
    auto start = harness.spawn(harness.controller->startTemporary());
    // Waits for exactly one open answer, so no earlier start may still be unanswered.
    EXPECT_TRUE(eventually([&] { return harness.runtime.startAnswers().waitingCount() == 1; }));
    const UUID id = harness.runtime.starts().at(before).id;
    // The preparing state already carries the id sent to the runtime. Reading it here leaves the
    // stream empty for the caller.
    EXPECT_EQ(harness.next().temporaryShare.value, Share::Value(Share::Preparing{id}));
    return DrivenShare{start, id};
}

/// A share whose invitation is out.
UUID inviteShare(LinkControllerHarness& harness) {
    // Needs an identity and no share in force, since the start would otherwise be refused or
    // ignored and the waits above would fail.
    auto share = beginShare(harness);
    EXPECT_TRUE(harness.runtime.startAnswers().answer(preparedShareFor(share.id)));
    // The start ends once the answer has been taken in, so the next read shows the invitation.
    harness.await(share.start.value());
    EXPECT_TRUE(std::holds_alternative<Share::Inviting>(harness.next().temporaryShare.value));
    return share.id;
}

// Calls the controller's handler without the event stream and returns when the event has been
// dealt with. An event that is ignored returns in the same way.
void deliver(LinkControllerHarness& harness, LinkRuntimeEvent::Value event) {
    harness.await(harness.controller->handle(LinkRuntimeEvent{std::move(event)}));
}

/// The share's state after the calls so far, read through a fresh snapshot.
Share::Value currentShare(LinkControllerHarness& harness) { return harness.current().temporaryShare.value; }

/// Whether the last operation published nothing: a marker is the next thing read.
void expectNothingPublished(LinkControllerHarness& harness) {
    // The caller must have read every earlier snapshot. One left unread would be replaced by the
    // marker below and counted as a skip, as if the last operation had published it.
    const auto skippedBefore = harness.skipped();
    harness.await(harness.controller->updateNativeService(NativeScreenSharingStatus::unverified));
    EXPECT_EQ(harness.next().nativeService, NativeScreenSharingStatus::unverified);
    EXPECT_EQ(harness.skipped(), skippedBefore);
}

// --- starting -------------------------------------------------------------

struct TemporaryRefusalCase {
    std::string label;
    bool identity;
    LinkRuntimeCapabilities capabilities;
    LinkProblem shown;
};

class LinkControllerStartRefusal : public ::testing::TestWithParam<TemporaryRefusalCase> {};

TEST_P(LinkControllerStartRefusal, ShowsTheProblemAndLeavesTheShare) {
    const auto& row = GetParam();
    LinkControllerHarness harness(row.capabilities);
    harness.next();
    if (row.identity) harness.setUpIdentity();
    harness.await(harness.controller->startTemporary());
    const auto refused = harness.next();
    EXPECT_EQ(refused.problem, row.shown);
    EXPECT_EQ(refused.temporaryShare.value, Share::Value(Share::Idle{}));
    // The runtime is not asked, so there is nothing to release after a refusal.
    EXPECT_TRUE(harness.runtime.calls().empty());
}

// Takes away temporary sharing and keeps the other capabilities. The reason may be absent, and the
// controller then has to choose a problem itself.
LinkRuntimeCapabilities temporaryIncapable(std::optional<LinkProblem> reason) {
    auto capabilities = ScriptedLinkRuntime::everything();
    capabilities.temporarySharing = false;
    capabilities.temporarySharingProblem = reason;
    return capabilities;
}

// A missing identity is refused even with full capabilities. A reason given with the capabilities
// is shown as it is, and without one the general remoteAccessUnavailable is shown.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkControllerStartRefusal,
    ::testing::Values(
        TemporaryRefusalCase{"NoIdentity", false, ScriptedLinkRuntime::everything(), LinkProblem::identityUnavailable},
        TemporaryRefusalCase{"IncapableWithReason", true, temporaryIncapable(LinkProblem::nativeGuestSystemUnsupported),
                             LinkProblem::nativeGuestSystemUnsupported},
        TemporaryRefusalCase{"IncapableWithoutReason", true, temporaryIncapable(std::nullopt),
                             LinkProblem::remoteAccessUnavailable}),
    [](const auto& info) { return info.param.label; });

// A state in which a further start must be ignored.
struct TemporaryBusyCase {
    std::string label;
    /// Brings an invited share (the id given) into the state under test.
    std::function<void(LinkControllerHarness&, UUID)> advance;
};

class LinkControllerBusyStart : public ::testing::TestWithParam<TemporaryBusyCase> {};

TEST_P(LinkControllerBusyStart, DoesNothingAndPublishesNothing) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    const UUID id = inviteShare(harness);
    // The row must read the snapshot it causes, because the last check of this test counts skips
    // from an empty stream.
    GetParam().advance(harness, id);
    const auto calls = harness.runtime.calls();
    const auto share = currentShare(harness);
    // Awaited to its end: a start that went on to the runtime would stay waiting for an answer.
    harness.await(harness.controller->startTemporary());
    EXPECT_EQ(harness.runtime.calls(), calls);
    EXPECT_EQ(currentShare(harness), share);
    expectNothingPublished(harness);
}

// Each state is reached straight from the invitation. A waiting or connected guest is accepted
// without the claim that may come before it.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkControllerBusyStart,
    ::testing::Values(TemporaryBusyCase{"Inviting", [](LinkControllerHarness&, UUID) {}},
                      TemporaryBusyCase{"Connecting",
                                        [](LinkControllerHarness& harness, UUID id) {
                                            deliver(harness, LinkRuntimeEvent::GuestClaimed{id});
                                            harness.next();
                                        }},
                      TemporaryBusyCase{"WaitingForConsent",
                                        [](LinkControllerHarness& harness, UUID id) {
                                            deliver(harness, LinkRuntimeEvent::GuestWaiting{id});
                                            harness.next();
                                        }},
                      TemporaryBusyCase{
                          "Active",
                          [](LinkControllerHarness& harness, UUID id) {
                              deliver(harness, LinkRuntimeEvent::GuestConnected{id, linkSampleID(7), 60s});
                              harness.next();
                          }}),
    [](const auto& info) { return info.param.label; });

TEST(LinkControllerTemporary, AStartWhilePreparingDoesNothing) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    auto share = beginShare(harness);
    // Returns at once while the first start still waits for the runtime.
    harness.await(harness.controller->startTemporary());
    EXPECT_EQ(harness.runtime.starts().size(), 1u);
    expectNothingPublished(harness);
    // Lets the first start finish before the harness goes.
    ASSERT_TRUE(harness.runtime.startAnswers().answer(preparedShareFor(share.id)));
    harness.await(share.start.value());
}

// An answer of the runtime to a start and whether the controller may show it. With sameRequest
// false the answer carries the id of another request.
struct PreparedShareCase {
    std::string label;
    bool sameRequest;
    std::string link;
    runtime::Clock::duration lifetime;
    bool accepted;
};

class LinkControllerPreparedShare : public ::testing::TestWithParam<PreparedShareCase> {};

TEST_P(LinkControllerPreparedShare, IsCheckedBeforeItIsShown) {
    const auto& row = GetParam();
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    auto share = beginShare(harness);
    const UUID answered = row.sameRequest ? share.id : linkSampleID(0x99);
    ASSERT_TRUE(harness.runtime.startAnswers().answer(preparedShareFor(answered, row.link, row.lifetime)));
    harness.await(share.start.value());
    const auto after = harness.current();
    if (row.accepted) {
        // The virtual clock has not moved since the answer, so the time now is the time of
        // acceptance, and the 600 s row expires exactly 600 s after it.
        const auto expiresAt = harness.wallNow() + std::chrono::duration_cast<LinkDate::duration>(row.lifetime);
        EXPECT_EQ(after.temporaryShare.value,
                  Share::Value(Share::Inviting{TemporaryShareSummary{share.id, expiresAt, LinkRoute::direct}}));
        EXPECT_EQ(after.problem, std::nullopt);
        // An accepted share causes no call beyond its start.
        EXPECT_EQ(harness.runtime.calls(), (std::vector<Call>{{"start", share.id}}));
        harness.await(harness.controller->stopTemporary());
        return;
    }
    EXPECT_EQ(after.temporaryShare.value, Share::Value(Share::Failed{LinkProblem::invalidRuntimeResponse}));
    EXPECT_EQ(after.problem, LinkProblem::invalidRuntimeResponse);
    EXPECT_EQ(after.cleanup, LinkCleanupState::complete);
    // The release uses the id the controller asked with, even in the row where the answer named
    // another one.
    EXPECT_EQ(harness.runtime.calls(),
              (std::vector<Call>{{"start", share.id}, {"closeTemporary", share.id}, {"stopTemporary", share.id}}));
}

// The refused rows each spoil one thing. The lifetime must lie above zero and at most 600 s, so
// one nanosecond more is refused. The scheme is compared in lower case. An @ with nothing before
// it still counts as a user part, and a # with nothing after it does not count as a fragment. The
// NoHost link has a scheme and a path but no host.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkControllerPreparedShare,
    ::testing::Values(PreparedShareCase{"LifetimeOf600s", true, shareLink, 600s, true},
                      PreparedShareCase{"LifetimeOf600sAnd1ns", true, shareLink, 600s + 1ns, false},
                      PreparedShareCase{"LifetimeZero", true, shareLink, 0s, false},
                      PreparedShareCase{"LifetimeNegative", true, shareLink, -1s, false},
                      PreparedShareCase{"OtherRequest", false, shareLink, 600s, false},
                      PreparedShareCase{"SchemeInCapitals", true, "HTTPS://link.example/share/abc#secret", 600s, false},
                      PreparedShareCase{"PlainHTTP", true, "http://link.example/share/abc#secret", 600s, false},
                      PreparedShareCase{"NoHost", true, "https:share#secret", 600s, false},
                      PreparedShareCase{"UserPart", true, "https://guest@link.example/share/abc#secret", 600s, false},
                      PreparedShareCase{"EmptyUserPart", true, "https://@link.example/share/abc#secret", 600s, false},
                      PreparedShareCase{"PasswordPart", true, "https://guest:pw@link.example/share/abc#secret", 600s,
                                        false},
                      PreparedShareCase{"NoFragment", true, "https://link.example/share/abc", 600s, false},
                      PreparedShareCase{"EmptyFragment", true, "https://link.example/share/abc#", 600s, false}),
    [](const auto& info) { return info.param.label; });

// An exception thrown by the runtime's start and the problem it must turn into.
struct RuntimeErrorCase {
    std::string label;
    std::exception_ptr error;
    LinkProblem shown;
};

class LinkControllerStartError : public ::testing::TestWithParam<RuntimeErrorCase> {};

TEST_P(LinkControllerStartError, FailsTheShareAndReleasesIt) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    auto share = beginShare(harness);
    ASSERT_TRUE(harness.runtime.startAnswers().fail(GetParam().error));
    // The runtime's error ends in the share's state and is not thrown out of the start.
    harness.await(share.start.value());
    const auto after = harness.current();
    EXPECT_EQ(after.temporaryShare.value, Share::Value(Share::Failed{GetParam().shown}));
    EXPECT_EQ(after.problem, GetParam().shown);
    EXPECT_EQ(harness.runtime.calls(),
              (std::vector<Call>{{"start", share.id}, {"closeTemporary", share.id}, {"stopTemporary", share.id}}));
    // From failed, a start begins a new share.
    auto next = beginShare(harness);
    // A failed share is not taken up again: the new one has a fresh id.
    EXPECT_NE(next.id, share.id);
    ASSERT_TRUE(harness.runtime.startAnswers().answer(preparedShareFor(next.id)));
    harness.await(next.start.value());
}

// A LinkFailure keeps the problem it carries, while another exception becomes operationFailed.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkControllerStartError,
    ::testing::Values(RuntimeErrorCase{"LinkFailure",
                                       std::make_exception_ptr(LinkFailure(LinkProblem::nativeGuestConsentUnavailable)),
                                       LinkProblem::nativeGuestConsentUnavailable},
                      RuntimeErrorCase{"OtherError", std::make_exception_ptr(std::runtime_error("route failed")),
                                       LinkProblem::operationFailed}),
    [](const auto& info) { return info.param.label; });

TEST(LinkControllerTemporary, AStopWhilePreparingReleasesTheLateShareAndShowsOnlyCleanup) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    // Pending now and complete later, so that the snapshots tell the release by the stop from the
    // release of the late share.
    harness.runtime.setReleaseAnswer(LinkCleanupState::pending);
    auto share = beginShare(harness);
    // The stop finishes although the start is still waiting for its answer.
    harness.await(harness.controller->stopTemporary());
    const auto stopped = harness.next();
    EXPECT_EQ(stopped.temporaryShare.value, Share::Value(Share::Idle{}));
    EXPECT_EQ(stopped.cleanup, LinkCleanupState::pending);

    harness.runtime.setReleaseAnswer(LinkCleanupState::complete);
    ASSERT_TRUE(harness.runtime.startAnswers().answer(preparedShareFor(share.id)));
    harness.await(share.start.value());
    // The late share is not shown as an invitation. What changes is the cleanup state, from
    // pending to complete.
    const auto released = harness.next();
    EXPECT_EQ(released.temporaryShare.value, Share::Value(Share::Idle{}));
    EXPECT_EQ(released.cleanup, LinkCleanupState::complete);
    // The first close and stop come from the stop, and the second pair from the share that arrived
    // after it. Without the second pair the runtime would keep a share that the controller no
    // longer shows.
    EXPECT_EQ(harness.runtime.calls(), (std::vector<Call>{{"start", share.id},
                                                          {"closeTemporary", share.id},
                                                          {"stopTemporary", share.id},
                                                          {"closeTemporary", share.id},
                                                          {"stopTemporary", share.id}}));
}

TEST(LinkControllerTemporary, CancellingTheStartClosesAdmissionAtOnceAndLeavesNoProblem) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    auto share = beginShare(harness);
    share.start.cancel();
    // On the cancelling thread, before cancel() returns; the actor may go on meanwhile.
    const auto calls = harness.runtime.calls();
    // Call 0 is the start and call 1 the close. The stop may or may not have followed yet, since
    // the loop runs on its own thread.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.at(1), (Call{"closeTemporary", share.id}));
    // The start never throws: a cancelled one ends quietly with the share idle.
    harness.await(share.start.value());
    // State and cleanup may settle after the start's task has ended, so both are polled in one
    // snapshot.
    EXPECT_TRUE(eventually([&] {
        const auto now = harness.current();
        return now.temporaryShare.value == Share::Value(Share::Idle{}) && now.cleanup == LinkCleanupState::complete;
    }));
    EXPECT_EQ(harness.current().problem, std::nullopt);
    // The wait for the runtime's answer was itself cancelled, and none is left open.
    EXPECT_EQ(harness.runtime.startAnswers().cancelledCount(), 1u);
    EXPECT_EQ(harness.runtime.startAnswers().waitingCount(), 0u);
}

// --- events ---------------------------------------------------------------

struct TemporaryEventCase {
    std::string label;
    /// Time that passes after the invitation is out, before the events.
    runtime::Clock::duration wait;
    /// The events, given the share's id; the last one is under test.
    std::function<std::vector<LinkRuntimeEvent::Value>(UUID)> events;
    /// Which state the share is in afterwards.
    std::size_t expectedIndex;
};

class LinkControllerEvent : public ::testing::TestWithParam<TemporaryEventCase> {};

TEST_P(LinkControllerEvent, MovesTheShareOnlyWithinItsBounds) {
    const auto& row = GetParam();
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    const UUID id = inviteShare(harness);
    // Time passes before the events arrive. Advancing by 600 s also makes the expiry timer due, so
    // in that row the claim and the timer may both reach the controller.
    if (row.wait > 0s) harness.virtualClock.advance(row.wait);
    for (auto& event : row.events(id)) deliver(harness, std::move(event));
    // The expiry timer runs on the loop and may act after the last event has been handled, so the
    // state is polled.
    EXPECT_TRUE(eventually([&] { return currentShare(harness).index() == row.expectedIndex; }))
        << "share state index " << currentShare(harness).index();
    // Ends a share that is still open. For a row that is already idle there is nothing left to
    // stop.
    harness.await(harness.controller->stopTemporary());
}

// Taken from default-built states, so the numbers stay right if the order of the variant's
// alternatives changes.
const auto connectingIndex = Share::Value(Share::Connecting{}).index();
const auto waitingIndex = Share::Value(Share::WaitingForConsent{}).index();
const auto activeIndex = Share::Value(Share::Active{}).index();
const auto invitingIndex = Share::Value(Share::Inviting{}).index();
const auto idleIndex = Share::Value(Share::Idle{}).index();

// The invitation runs for 600 s: a claim one nanosecond earlier still connects, and a claim at 600
// s comes too late and finds the share ending. A session may last up to and including 7200 s but
// not zero. An event outside these bounds, or for another request, leaves the share as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkControllerEvent,
    ::testing::Values(
        TemporaryEventCase{
            "ClaimJustBeforeTheDeadline", 600s - 1ns,
            [](UUID id) { return std::vector<LinkRuntimeEvent::Value>{LinkRuntimeEvent::GuestClaimed{id}}; },
            connectingIndex},
        TemporaryEventCase{
            "ClaimAtTheDeadlineIsIgnored", 600s,
            [](UUID id) { return std::vector<LinkRuntimeEvent::Value>{LinkRuntimeEvent::GuestClaimed{id}}; },
            idleIndex},
        TemporaryEventCase{
            "ClaimForAnotherRequest", 0s,
            [](UUID) { return std::vector<LinkRuntimeEvent::Value>{LinkRuntimeEvent::GuestClaimed{linkSampleID(3)}}; },
            invitingIndex},
        TemporaryEventCase{"WaitingAfterClaim", 0s,
                           [](UUID id) {
                               // A claim and then a wait for consent, in the order in which a
                               // guest comes in.
                               return std::vector<LinkRuntimeEvent::Value>{LinkRuntimeEvent::GuestClaimed{id},
                                                                           LinkRuntimeEvent::GuestWaiting{id}};
                           },
                           waitingIndex},
        TemporaryEventCase{"ConnectedFor7200s", 0s,
                           [](UUID id) {
                               // The longest session allowed, connected straight from the
                               // invitation.
                               return std::vector<LinkRuntimeEvent::Value>{
                                   LinkRuntimeEvent::GuestConnected{id, linkSampleID(5), 7200s}};
                           },
                           activeIndex},
        TemporaryEventCase{"ConnectedFor7200sAnd1nsIsIgnored", 0s,
                           [](UUID id) {
                               // One nanosecond over the limit: the event is dropped and the
                               // invitation stays open, with no failure shown.
                               return std::vector<LinkRuntimeEvent::Value>{
                                   LinkRuntimeEvent::GuestConnected{id, linkSampleID(5), 7200s + 1ns}};
                           },
                           invitingIndex},
        TemporaryEventCase{
            "ConnectedForZeroIsIgnored", 0s,
            [](UUID id) {
                return std::vector<LinkRuntimeEvent::Value>{LinkRuntimeEvent::GuestConnected{id, linkSampleID(5), 0s}};
            },
            invitingIndex},
        TemporaryEventCase{"ConnectedAfterClaimAndWaiting", 0s,
                           [](UUID id) {
                               return std::vector<LinkRuntimeEvent::Value>{
                                   LinkRuntimeEvent::GuestClaimed{id}, LinkRuntimeEvent::GuestWaiting{id},
                                   LinkRuntimeEvent::GuestConnected{id, linkSampleID(5), 60s}};
                           },
                           activeIndex},
        TemporaryEventCase{"ClaimAfterAdmissionIsIgnored", 0s,
                           [](UUID id) {
                               // The share does not go back from active to connecting when a claim
                               // arrives late.
                               return std::vector<LinkRuntimeEvent::Value>{
                                   LinkRuntimeEvent::GuestConnected{id, linkSampleID(5), 60s},
                                   LinkRuntimeEvent::GuestClaimed{id}};
                           },
                           activeIndex},
        TemporaryEventCase{
            "GuestEndedStops", 0s,
            [](UUID id) { return std::vector<LinkRuntimeEvent::Value>{LinkRuntimeEvent::GuestEnded{id}}; }, idleIndex}),
    [](const auto& info) { return info.param.label; });

// The URL is asked for in four situations: invitation out, wrong id, already claimed, and expired.
// The first alone gets a link.
TEST(LinkControllerTemporary, InvitationURLIsHandedOutOnlyWhileTheInvitationIsOut) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    const UUID id = inviteShare(harness);
    const auto link = harness.await(harness.controller->invitationURL(id));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->absoluteString(), shareLink);
    EXPECT_FALSE(harness.await(harness.controller->invitationURL(linkSampleID(3))));
    // One claim is enough to withdraw the link, though the share itself goes on.
    deliver(harness, LinkRuntimeEvent::GuestClaimed{id});
    EXPECT_FALSE(harness.await(harness.controller->invitationURL(id)));
    harness.await(harness.controller->stopTemporary());

    // A new invitation for the expiry case, as the first one was used up by the claim.
    const UUID second = inviteShare(harness);
    harness.virtualClock.advance(600s);
    // At exactly 600 s the link is refused, whether or not the timer has ended the share by then.
    EXPECT_FALSE(harness.await(harness.controller->invitationURL(second)));
    EXPECT_TRUE(eventually([&] { return currentShare(harness) == Share::Value(Share::Idle{}); }))
        << "the unclaimed invitation ends by its timer";
}

TEST(LinkControllerTemporary, AnAdmittedSessionEndsWhenItsLifetimeHasPassed) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    const UUID id = inviteShare(harness);
    deliver(harness, LinkRuntimeEvent::GuestConnected{id, linkSampleID(5), 90s});
    const auto active = harness.next();
    // The session's end is counted from the moment of admission, 90 s after the wall time now. The
    // invitation's own 600 s no longer matter.
    EXPECT_EQ(active.temporaryShare.value, Share::Value(Share::Active{TemporarySessionSummary{
                                               id, linkSampleID(5), harness.wallNow() + 90s, LinkRoute::direct}}));
    // The timer goes to sleep on the loop, so the clock is not moved before a sleep is registered.
    ASSERT_TRUE(eventually([&] { return harness.virtualClock.sleeperCount() == 1; }));
    // One nanosecond short of 90 s the session is still active, and the last nanosecond below ends
    // it.
    harness.virtualClock.advance(90s - 1ns);
    EXPECT_EQ(currentShare(harness).index(), activeIndex);
    harness.virtualClock.advance(1ns);
    EXPECT_TRUE(eventually([&] { return currentShare(harness) == Share::Value(Share::Idle{}); }));
}

// Two shares are stopped one after the other, each with its own release answer. Then one cleanup
// update arrives, and shown is the cleanup state over both.
struct CleanupEventCase {
    std::string label;
    /// Release answers of the two stopped shares.
    LinkCleanupState first;
    LinkCleanupState second;
    /// The update for the first share (or an unknown one).
    bool forFirst;
    LinkCleanupState update;
    LinkCleanupState shown;
};

class LinkControllerCleanupEvent : public ::testing::TestWithParam<CleanupEventCase> {};

TEST_P(LinkControllerCleanupEvent, RefinesTrackedReleasesOnly) {
    const auto& row = GetParam();
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    // The release answer must be set before the stop that uses it. It is changed again for the
    // second share.
    harness.runtime.setReleaseAnswer(row.first);
    const UUID first = inviteShare(harness);
    harness.await(harness.controller->stopTemporary());
    harness.runtime.setReleaseAnswer(row.second);
    // The second share's id is not needed, as no row sends an update for it.
    inviteShare(harness);
    harness.await(harness.controller->stopTemporary());
    harness.next();
    // The id 0x42 belongs to neither share and stands for a release the controller does not track.
    deliver(harness, LinkRuntimeEvent::CleanupUpdated{row.forFirst ? first : linkSampleID(0x42), row.update});
    EXPECT_EQ(harness.current().cleanup, row.shown);
}

// The state shown covers all tracked releases: with the first one complete and the second pending
// it stays pending. An update to pending does not turn uncertain back, and an update for an
// unknown id changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkControllerCleanupEvent,
    ::testing::Values(CleanupEventCase{"CompleteLeavesTheOtherPending", LinkCleanupState::pending,
                                       LinkCleanupState::pending, true, LinkCleanupState::complete,
                                       LinkCleanupState::pending},
                      CleanupEventCase{"CompleteOfTheLastGivesComplete", LinkCleanupState::pending,
                                       LinkCleanupState::complete, true, LinkCleanupState::complete,
                                       LinkCleanupState::complete},
                      CleanupEventCase{"PendingKeepsUncertain", LinkCleanupState::uncertain, LinkCleanupState::complete,
                                       true, LinkCleanupState::pending, LinkCleanupState::uncertain},
                      CleanupEventCase{"UntrackedIsIgnored", LinkCleanupState::complete, LinkCleanupState::complete,
                                       false, LinkCleanupState::uncertain, LinkCleanupState::complete}),
    [](const auto& info) { return info.param.label; });

// Runs the controller's event loop as a task of its own and feeds it through the runtime's stream,
// unlike the tests that deliver events directly.
TEST(LinkControllerTemporary, CancellingTheEventLoopEndsItBeforeTheNextEvent) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    const UUID id = inviteShare(harness);
    auto loop = harness.spawn(harness.controller->runEvents());
    harness.runtime.yield(LinkRuntimeEvent{LinkRuntimeEvent::GuestClaimed{id}});
    // Reading the connecting state proves that the loop took the first event before it is
    // cancelled.
    EXPECT_EQ(harness.next().temporaryShare.value.index(), connectingIndex);
    loop.cancel();
    // A cancelled loop throws, whereas a cancelled start ends quietly.
    EXPECT_THROW(harness.await(loop.value()), runtime::TaskCancelled);
    // This event is valid for the share and would move it to waiting for consent if the loop still
    // ran.
    harness.runtime.yield(LinkRuntimeEvent{LinkRuntimeEvent::GuestWaiting{id}});
    expectNothingPublished(harness);
    EXPECT_EQ(currentShare(harness).index(), connectingIndex);
    harness.await(harness.controller->stopTemporary());
}

TEST(LinkControllerTemporary, AnEndedEventStreamEndsTheLoop) {
    LinkControllerHarness harness;
    // The stream is finished before the loop starts, so the loop must notice the end on its own
    // and return without throwing.
    harness.runtime.finishEvents();
    harness.await(harness.controller->runEvents());
}

TEST(LinkControllerTemporary, ShutdownWithoutAShareReturnsAndPublishesNothing) {
    LinkControllerHarness harness;
    harness.next();
    harness.await(harness.controller->shutdown());
    // The initial snapshot was read above, so a snapshot from the shutdown would show up as a
    // skip.
    expectNothingPublished(harness);
    EXPECT_TRUE(harness.runtime.calls().empty());
}

TEST(LinkControllerTemporary, DestroyingTheControllerCancelsTheExpiryTimer) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    inviteShare(harness);
    // The timer must be asleep before the controller goes, or the count of zero below could be met
    // before the timer had begun.
    ASSERT_TRUE(eventually([&] { return harness.virtualClock.sleeperCount() == 1; }));
    // Gives up the harness's ownership of the controller while the virtual clock and the loop live
    // on.
    harness.controller.reset();
    EXPECT_TRUE(eventually([&] { return harness.virtualClock.sleeperCount() == 0; }));
    // Moves past the moment at which the invitation would have expired.
    harness.virtualClock.advance(600s);
    // The one call is the start. A timer that outlived the controller would have added a close and
    // a stop.
    EXPECT_EQ(harness.runtime.calls().size(), 1u) << "nothing stops the share once the controller is gone";
}

}  // namespace
}  // namespace vantely::testing
