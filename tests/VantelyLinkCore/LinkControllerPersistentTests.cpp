/*
 * Drives the controller's persistent access through refusal, enabling, failure, disabling and
 * cancellation, with the runtime's answers held back until a test gives them. Tests that get as
 * far as the runtime read the initial snapshot, set up an identity and then call beginEnable,
 * which leaves the attempt waiting in the enabling state. From there each test answers, fails,
 * disables or cancels, and checks both the published state and the exact runtime calls, matched by
 * request id. Since the subscriber keeps just the newest snapshot, its skipped count is used to
 * prove that nothing extra was published.
 */
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/VantelyLinkCore/LinkControllerHarness.hpp"

namespace vantely::testing {
namespace {

using PersistentCall = ScriptedLinkRuntime::Call;
using Access = PersistentAccessState;

// Asks the controller directly, so the subscriber's unread snapshot and skipped count stay as they
// are.
Access::Value persistentAccessOf(LinkControllerHarness& harness) { return harness.current().persistentAccess.value; }

/// Starts an enable and leaves the runtime's answer to the test; returns its task and request id.
std::pair<runtime::Task<void>, UUID> beginEnable(LinkControllerHarness& harness, PersistentAccessMode mode) {
    // The number of earlier enables is the index of the request this call adds, so a retry gets
    // its own id and not that of the first attempt.
    const auto before = harness.runtime.enables().size();
    auto task = harness.spawn(harness.controller->enablePersistent(mode));
    // Waits for exactly one open answer, so no earlier enable may still be unanswered when this is
    // called.
    EXPECT_TRUE(eventually([&] { return harness.runtime.enableAnswers().waitingCount() == 1; }));
    const UUID id = harness.runtime.enables().at(before).id;
    // Reading the enabling snapshot here means the caller's next read is about what follows it.
    EXPECT_EQ(harness.next().persistentAccess.value, Access::Value(Access::Enabling{mode}));
    return {task, id};
}

// One enable that must be refused: what the controller has and may do, the mode asked for, and the
// problem it must show.
struct PersistentRefusalCase {
    std::string label;
    bool identity;
    PersistentAccessMode mode;
    bool afterLoginCapable;
    bool loginWindowCapable;
    bool machineFlag;
    LinkProblem shown;
};

class LinkControllerPersistentRefusal : public ::testing::TestWithParam<PersistentRefusalCase> {};

TEST_P(LinkControllerPersistentRefusal, ShowsTheProblemAndLeavesTheState) {
    const auto& row = GetParam();
    auto capabilities = ScriptedLinkRuntime::everything();
    capabilities.persistentAfterLogin = row.afterLoginCapable;
    capabilities.persistentAtLoginWindow = row.loginWindowCapable;
    LinkControllerHarness harness(capabilities, LinkFeatureFlags{.machinePersistentAccess = row.machineFlag});
    // Takes the initial snapshot off the stream, so the refusal is not counted against it or
    // confused with it.
    harness.next();
    if (row.identity) harness.setUpIdentity();
    harness.await(harness.controller->enablePersistent(row.mode));
    const auto refused = harness.next();
    EXPECT_EQ(refused.problem, row.shown);
    EXPECT_EQ(refused.persistentAccess.value, Access::Value(Access::Disabled{}));
    // The refusal is decided in the controller, before the runtime is asked for anything.
    EXPECT_TRUE(harness.runtime.calls().empty());
}

constexpr auto afterLogin = PersistentAccessMode::afterLogin;
constexpr auto loginWindow = PersistentAccessMode::loginWindow;

// Each row takes away one condition and keeps the others. The login window needs both its
// capability and the machine flag, and lacking either shows the same problem.
INSTANTIATE_TEST_SUITE_P(Rows, LinkControllerPersistentRefusal,
                         ::testing::Values(PersistentRefusalCase{"NoIdentity", false, afterLogin, true, true, true,
                                                                 LinkProblem::identityUnavailable},
                                           PersistentRefusalCase{"AfterLoginIncapable", true, afterLogin, false, true,
                                                                 true, LinkProblem::remoteAccessUnavailable},
                                           PersistentRefusalCase{"LoginWindowWithoutTheFlag", true, loginWindow, true,
                                                                 true, false, LinkProblem::machineAccessUnavailable},
                                           PersistentRefusalCase{"LoginWindowIncapable", true, loginWindow, true, false,
                                                                 true, LinkProblem::machineAccessUnavailable}),
                         [](const auto& info) { return info.param.label; });

// A second enable made on top of a first. With answered false the first is still enabling; with
// true it has become enabled.
struct PersistentBusyCase {
    std::string label;
    PersistentAccessMode first;
    bool answered;
    PersistentAccessMode second;
};

class LinkControllerPersistentBusy : public ::testing::TestWithParam<PersistentBusyCase> {};

TEST_P(LinkControllerPersistentBusy, AnEnableWhileEnablingOrEnabledDoesNothing) {
    const auto& row = GetParam();
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    auto [task, id] = beginEnable(harness, row.first);
    if (row.answered) {
        ASSERT_TRUE(harness.runtime.enableAnswers().answer(true));
        harness.await(task.value());
        EXPECT_EQ(harness.next().persistentAccess.value, Access::Value(Access::Enabled{row.first}));
    }
    const auto calls = harness.runtime.calls();
    harness.await(harness.controller->enablePersistent(row.second));
    EXPECT_EQ(harness.runtime.calls(), calls);
    // The clearing of the problem serves as a marker. Had the second enable published a snapshot,
    // the marker would have replaced it unread and the skipped count would have gone up by one.
    const auto skipped = harness.skipped();
    harness.await(harness.controller->clearProblem());
    harness.next();
    EXPECT_EQ(harness.skipped(), skipped) << "only the marker was published";
    // Ends the enable that is still open, so its task finishes while the harness is alive.
    if (!row.answered) {
        ASSERT_TRUE(harness.runtime.enableAnswers().answer(true));
        harness.await(task.value());
    }
}

// The mode of the second enable makes no difference: asking for the other mode does not switch an
// attempt or an access in force.
INSTANTIATE_TEST_SUITE_P(Rows, LinkControllerPersistentBusy,
                         ::testing::Values(PersistentBusyCase{"EnablingSameMode", afterLogin, false, afterLogin},
                                           PersistentBusyCase{"EnablingOtherMode", afterLogin, false, loginWindow},
                                           PersistentBusyCase{"EnabledSameMode", loginWindow, true, loginWindow},
                                           PersistentBusyCase{"EnabledOtherMode", loginWindow, true, afterLogin}),
                         [](const auto& info) { return info.param.label; });

TEST(LinkControllerPersistent, AFailedEnableIsReleasedAndADisableReleasesItOnceMore) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    auto [task, id] = beginEnable(harness, afterLogin);
    ASSERT_TRUE(harness.runtime.enableAnswers().fail(std::make_exception_ptr(std::runtime_error("denied"))));
    harness.await(task.value());
    // Read through the controller, so it does not matter how many snapshots the failure and its
    // release published.
    const auto failed = harness.current();
    EXPECT_EQ(failed.persistentAccess.value, Access::Value(Access::Failed{LinkProblem::operationFailed}));
    EXPECT_EQ(failed.problem, std::nullopt) << "a runtime failure does not change the problem";

    harness.await(harness.controller->disablePersistent());
    EXPECT_EQ(persistentAccessOf(harness), Access::Value(Access::Disabled{}));
    // Each release closes admission first and disables second. The first pair comes from the
    // failed enable and the second from the explicit disable, both with the id of the same
    // attempt.
    EXPECT_EQ(harness.runtime.calls(), (std::vector<PersistentCall>{{"enable", id},
                                                                    {"closePersistent", id},
                                                                    {"disablePersistent", id},
                                                                    {"closePersistent", id},
                                                                    {"disablePersistent", id}}));

    // From failed or disabled a new attempt starts.
    auto [retry, retryID] = beginEnable(harness, afterLogin);
    EXPECT_NE(retryID, id);
    ASSERT_TRUE(harness.runtime.enableAnswers().answer(true));
    harness.await(retry.value());
    EXPECT_EQ(harness.next().persistentAccess.value, Access::Value(Access::Enabled{afterLogin}));
}

// An enable that is answered after a disable, with the names of the runtime calls that the late
// answer must cause.
struct LateEnableCase {
    std::string label;
    bool succeeds;
    std::vector<std::string> laterCalls;
};

class LinkControllerDisableWhileEnabling : public ::testing::TestWithParam<LateEnableCase> {};

TEST_P(LinkControllerDisableWhileEnabling, ShowsDisabledAndNeverTheLateAnswer) {
    const auto& row = GetParam();
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    // A pending release makes the disable's cleanup state visible in the snapshot below.
    harness.runtime.setReleaseAnswer(LinkCleanupState::pending);
    auto [task, id] = beginEnable(harness, afterLogin);
    // The disable finishes although the enable's answer is still held back.
    harness.await(harness.controller->disablePersistent());
    const auto disabled = harness.next();
    EXPECT_EQ(disabled.persistentAccess.value, Access::Value(Access::Disabled{}));
    EXPECT_EQ(disabled.cleanup, LinkCleanupState::pending);
    // Calls from this index on belong to the late answer and not to the disable.
    const auto callsAtDisable = harness.runtime.calls().size();

    harness.runtime.setReleaseAnswer(LinkCleanupState::complete);
    if (row.succeeds)
        ASSERT_TRUE(harness.runtime.enableAnswers().answer(true));
    else
        ASSERT_TRUE(harness.runtime.enableAnswers().fail(std::make_exception_ptr(std::runtime_error("late"))));
    harness.await(task.value());
    const auto after = harness.current();
    EXPECT_EQ(after.persistentAccess.value, Access::Value(Access::Disabled{}));
    std::vector<std::string> later;
    const auto calls = harness.runtime.calls();
    for (auto call = calls.begin() + static_cast<std::ptrdiff_t>(callsAtDisable); call != calls.end(); ++call) {
        // The late release must name the attempt that was disabled.
        EXPECT_EQ(call->requestID, id);
        later.push_back(call->name);
    }
    EXPECT_EQ(later, row.laterCalls);
}

// A late success means the runtime has granted something, so it is closed and disabled again. A
// late error leads to no further call.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkControllerDisableWhileEnabling,
    ::testing::Values(LateEnableCase{"LateSuccessIsReleased", true, {"closePersistent", "disablePersistent"}},
                      LateEnableCase{"LateErrorIsDropped", false, {}}),
    [](const auto& info) { return info.param.label; });

TEST(LinkControllerPersistent, ADisableWithNothingInForcePublishesNothing) {
    LinkControllerHarness harness;
    harness.next();
    harness.await(harness.controller->disablePersistent());
    harness.await(harness.controller->clearProblem());
    harness.next();
    // The initial snapshot was read, so a snapshot from the disable would have been replaced by
    // the marker and counted here as 1.
    EXPECT_EQ(harness.skipped(), 0u);
    EXPECT_TRUE(harness.runtime.calls().empty());
}

TEST(LinkControllerPersistent, CancellingTheEnableClosesAdmissionAndDisablesTheAttempt) {
    LinkControllerHarness harness;
    harness.next();
    harness.setUpIdentity();
    auto [task, id] = beginEnable(harness, loginWindow);
    task.cancel();
    // On the cancelling thread, before cancel() returns; the actor may go on meanwhile.
    const auto calls = harness.runtime.calls();
    // Call 0 is the enable itself and call 1 the close. More may already be there, because the
    // loop runs on its own thread.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.at(1), (PersistentCall{"closePersistent", id}));
    harness.await(task.value());
    // The state may change after the enable's task has ended, so it is polled.
    EXPECT_TRUE(eventually([&] { return persistentAccessOf(harness) == Access::Value(Access::Disabled{}); }));
    // The runtime's own wait ended by cancellation, without an answer from the test.
    EXPECT_EQ(harness.runtime.enableAnswers().cancelledCount(), 1u);
}

}  // namespace
}  // namespace vantely::testing
