/*
 * Pins down the timing of the delayedDesktop scenario on the rig's virtual clock: when a
 * credentials answer completes, when the desktop is revealed, and what a disconnect does to either
 * wait. The delayed tests connect, start the answer through PreviewDelayedAnswer, then advance the
 * clock and run the Qt loop before reading snapshots. A wait has to show up as a sleeper before
 * the clock is moved past it. The last test is the contrast, a scenario whose desktop counts as
 * visible without a wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <exception>

#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

/// A credentials answer under way on the Qt loop.
struct PreviewDelayedAnswer {
    // connect() must come first, since the id is read from the pending challenge. The coroutine
    // keeps references to the rig and to this object, so this object has to stay in place, and
    // both must live, until the task is done.
    explicit PreviewDelayedAnswer(testing::PreviewExperienceRig& rig) {
        const auto id = rig.snapshot().pendingChallenge->id;
        task = runtime::spawn(runtime::MainActor::executor(), [&rig, id, this]() -> runtime::asio::awaitable<void> {
            try {
                auto answering = rig.experience->respond(id, RemoteChallengeResponse::credentials({"user", "pw"}));
                co_await std::move(answering);
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        // Runs the loop until the answer sleeps, so an advance made by the test comes after the
        // wait has begun.
        EXPECT_TRUE(testing::processEventsUntil([&] { return rig.clock.sleeperCount() == 1; }));
    }

    bool finish() {
        return testing::processEventsUntil([&] { return task.isFinished(); });
    }

    runtime::Task<void> task;
    std::exception_ptr thrown;
};

TEST(PreviewRemoteDesktopExperienceDelayedDesktop, AuthenticationAnswersOnlyAfterItsDelay) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::delayedDesktop);
    rig.experience->connect(testing::previewTestRequest());
    PreviewDelayedAnswer answer(rig);
    EXPECT_EQ(rig.snapshot().phase, RemoteConnectionPhase::authenticating);

    // Stopping at the delay minus 1 ms and then adding 1 ms tests the exact boundary: still
    // authenticating before it, displaying on it.
    rig.clock.advance(PreviewRemoteDesktopExperience::slowAuthenticationDelay - 1ms);
    testing::processPendingEvents();
    EXPECT_FALSE(answer.task.isFinished());
    EXPECT_EQ(rig.snapshot().phase, RemoteConnectionPhase::authenticating);

    rig.clock.advance(1ms);
    ASSERT_TRUE(answer.finish());
    EXPECT_FALSE(answer.thrown);
    EXPECT_EQ(rig.snapshot().presentation, RemotePresentationState::displaying);
}

TEST(PreviewRemoteDesktopExperienceDelayedDesktop, ADisconnectDuringTheWaitLeavesTheSessionDisconnected) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::delayedDesktop);
    rig.experience->connect(testing::previewTestRequest());
    PreviewDelayedAnswer answer(rig);
    EXPECT_FALSE(testing::previewTestRun(rig.experience->disconnect()));
    rig.clock.advance(PreviewRemoteDesktopExperience::slowAuthenticationDelay);
    ASSERT_TRUE(answer.finish());
    EXPECT_FALSE(answer.thrown);
    EXPECT_EQ(rig.snapshot().phase, RemoteConnectionPhase::disconnected);
    // The last publication is checked as well as the current snapshot, so an answer that woke and
    // published a later phase would be caught.
    EXPECT_EQ(rig.published.back().phase, RemoteConnectionPhase::disconnected);
}

TEST(PreviewRemoteDesktopExperienceDelayedDesktop, TheDesktopBecomesVisibleTwoSecondsAfterDisplaying) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::delayedDesktop);
    const auto connection = rig.experience->connect(testing::previewTestRequest());
    PreviewDelayedAnswer answer(rig);
    rig.clock.advance(PreviewRemoteDesktopExperience::slowAuthenticationDelay);
    ASSERT_TRUE(answer.finish());
    ASSERT_EQ(rig.snapshot().presentation, RemotePresentationState::displaying);
    EXPECT_FALSE(rig.experience->isDesktopVisible(connection));
    // The answer's own wait is over, so the one sleeper left is the pending reveal.
    ASSERT_TRUE(testing::processEventsUntil([&] { return rig.clock.sleeperCount() == 1; }));

    rig.clock.advance(PreviewRemoteDesktopExperience::lateDesktopDelay - 1ms);
    testing::processPendingEvents();
    EXPECT_FALSE(rig.experience->isDesktopVisible(connection));

    rig.clock.advance(1ms);
    EXPECT_TRUE(testing::processEventsUntil([&] { return rig.experience->isDesktopVisible(connection); }));
    EXPECT_FALSE(rig.experience->isDesktopVisible(testing::previewTestForeignConnection()));
}

TEST(PreviewRemoteDesktopExperienceDelayedDesktop, ANewConnectionDuringTheLateRevealStaysDark) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::delayedDesktop);
    rig.experience->connect(testing::previewTestRequest());
    PreviewDelayedAnswer answer(rig);
    rig.clock.advance(PreviewRemoteDesktopExperience::slowAuthenticationDelay);
    ASSERT_TRUE(answer.finish());
    ASSERT_TRUE(testing::processEventsUntil([&] { return rig.clock.sleeperCount() == 1; }));

    EXPECT_FALSE(testing::previewTestRun(rig.experience->disconnect()));
    const auto second = rig.experience->connect(testing::previewTestRequest());
    // Moves past the first connection's reveal time while the second connection is current.
    rig.clock.advance(PreviewRemoteDesktopExperience::lateDesktopDelay);
    EXPECT_TRUE(testing::processEventsUntil([&] { return rig.clock.sleeperCount() == 0; }));
    // Once no sleeper is left, the loop runs again so that code just woken can act before the
    // desktop is checked to be still hidden.
    testing::processPendingEvents();
    EXPECT_FALSE(rig.experience->isDesktopVisible(second));
    EXPECT_TRUE(rig.experience->previewView()->desktopLayer().hidden);
}

TEST(PreviewRemoteDesktopExperienceDelayedDesktop, OtherScenariosAreAlwaysVisible) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::desktop);
    EXPECT_TRUE(rig.experience->isDesktopVisible(testing::previewTestForeignConnection()));
}

}  // namespace
}  // namespace vantely
