/*
 * Tests when a waiting update gets installed: by itself after 300 quiet seconds while automatic
 * updates are on, or at once on the user's command. The virtual clock also serves as the uptime,
 * so a test moves time, runs the main loop with settle() and then counts the install callbacks in
 * installs_. An update arrives through the scripted delegate, either as an offer to install on
 * quit or as a question about postponing a relaunch, and the second kind also waits for a refresh
 * of the activity.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkUI/LinkUpdateModel.hpp"
#include "tests/VantelyLinkUI/LinkUpdateModelTesting.hpp"

namespace vantely::testing {
namespace {

TEST_F(LinkUpdateModelTest, AWaitingUpdateInstallsThreeHundredSecondsAfterTheLatestActivity) {
    struct Case {
        const char* name;
        /// How long the sources report activity before they turn quiet.
        int busyForSeconds;
        /// The latest connection, in seconds after launch.
        double lastConnection;
    };
    // Either way the latest activity lies at 201 s after launch.
    const Case cases[] = {{"idle reports", 0, 201}, {"seen busy", 201, 50}};
    // Both cases share one fixture, so the script and the install count are reset before each new
    // model.
    for (const auto& [name, busyForSeconds, lastConnection] : cases) {
        SCOPED_TRACE(name);
        *script_ = UpdaterScript{};
        installs_ = 0;
        activities_ = {busy()};
        auto& model = startedModel();
        offerInstallOnQuit();
        // In "seen busy" the clock reaches 201 s while the source still reports busy, and that
        // sighting outweighs the idle report of 50 s. In "idle reports" the time doesn't move here
        // and the later idle report supplies the 201 s.
        clock_.advance(std::chrono::seconds(busyForSeconds));
        settle();
        activities_ = {idleSince(launchedAt_ + 20), idleSince(launchedAt_ + lastConnection)};

        // The monitoring asks every second; at 500 s the latest activity is 299 s old.
        clock_.advance(std::chrono::seconds(500 - busyForSeconds));
        settle();
        EXPECT_EQ(installs_, 0);
        EXPECT_EQ(model.status(), LinkUpdateStatus::waiting);
        EXPECT_EQ(model.statusKey(), "updates.status.waiting");

        // Now 501 s after launch, and 501 - 201 = 300, which completes the quiet period.
        advanceSeconds(1);
        EXPECT_EQ(installs_, 1);
        EXPECT_EQ(model.status(), LinkUpdateStatus::installing);
        EXPECT_FALSE(model.canCheckForUpdates());
        // Further rounds of the monitoring must not call the install callback a second time.
        advanceSeconds(3);
        EXPECT_EQ(installs_, 1);
        // Installing: the user's command does nothing.
        model.checkForUpdates();
        EXPECT_EQ(script_->userChecks, 0);
        EXPECT_EQ(model.status(), LinkUpdateStatus::installing);
    }
}

TEST_F(LinkUpdateModelTest, NothingInstallsByItselfInTheFirstThreeHundredSeconds) {
    // Uptime 0 lies 1000 s before the launch, so the activity alone would permit an install at
    // once. Launching counts as well, which is why 299 s still waits and 300 s installs.
    activities_ = {idleSince(0)};
    auto& model = startedModel();
    offerInstallOnQuit();
    advanceSeconds(299);
    EXPECT_EQ(installs_, 0);
    EXPECT_EQ(model.status(), LinkUpdateStatus::waiting);
    advanceSeconds(1);
    EXPECT_EQ(installs_, 1);
}

TEST_F(LinkUpdateModelTest, WithoutActivityReportsOnlyTheUserInstalls) {
    // A null source and a source that returns an empty list must act alike: no report is not taken
    // as quiet.
    for (bool withClosure : {false, true}) {
        SCOPED_TRACE(withClosure);
        *script_ = UpdaterScript{};
        installs_ = 0;
        activities_.clear();
        auto& model = makeModel();
        model.start(withClosure ? LinkUpdateModel::ActivitySource([this] { return activities_; }) : nullptr, refresh_);
        settle();
        offerInstallOnQuit();
        clock_.advance(std::chrono::seconds(1000));
        settle();
        advanceSeconds(2);
        EXPECT_EQ(installs_, 0);
        EXPECT_TRUE(model.canCheckForUpdates());

        // With an update waiting, the command installs it instead of starting a check, so
        // userChecks stays at zero.
        model.checkForUpdates();
        EXPECT_EQ(installs_, 1);
        EXPECT_EQ(model.status(), LinkUpdateStatus::installing);
        EXPECT_EQ(script_->userChecks, 0);
    }
}

TEST_F(LinkUpdateModelTest, TheUsersInstallChoiceKeepsTheRelaunchGoing) {
    startedModel();
    // The last choice made counts: install lets the relaunch proceed, and a later dismiss makes
    // the next one wait again.
    script_->delegate->updaterUserMadeChoice(LinkUpdateChoice::install);
    EXPECT_FALSE(askToPostponeRelaunch());
    script_->delegate->updaterUserMadeChoice(LinkUpdateChoice::dismiss);
    EXPECT_TRUE(askToPostponeRelaunch());
}

TEST_F(LinkUpdateModelTest, APostponedRelaunchWaitsForTheActivityToBeRefreshed) {
    int refreshes = 0;
    // The refresh takes five virtual seconds, which opens a gap between the question and an
    // up-to-date answer.
    refresh_ = [this, &refreshes]() -> runtime::asio::awaitable<void> {
        ++refreshes;
        auto clock = clock_.clock();
        co_await clock.sleep(std::chrono::seconds(5));
    };
    activities_ = {idleSince(0)};
    auto& model = startedModel();
    // Puts the launch and the last activity far more than 300 s back, so only the refresh can
    // still hold the install.
    clock_.advance(std::chrono::seconds(1000));
    settle();

    EXPECT_TRUE(askToPostponeRelaunch());
    EXPECT_EQ(model.status(), LinkUpdateStatus::waiting);
    EXPECT_EQ(refreshes, 1);
    advanceSeconds(4);
    EXPECT_EQ(installs_, 0);  // quiet for long enough, but not looked at afresh
    advanceSeconds(1);
    EXPECT_EQ(installs_, 1);
    EXPECT_EQ(model.status(), LinkUpdateStatus::installing);
}

TEST_F(LinkUpdateModelTest, StoppingAbandonsARefreshForGood) {
    refresh_ = [this]() -> runtime::asio::awaitable<void> {
        auto clock = clock_.clock();
        co_await clock.sleep(std::chrono::seconds(5));
    };
    activities_ = {idleSince(0)};
    auto& model = startedModel();
    clock_.advance(std::chrono::seconds(1000));
    settle();
    EXPECT_TRUE(askToPostponeRelaunch());
    // Stops while the refresh is still asleep. The ten seconds that follow would have finished it,
    // yet nothing may install and no sleeper may remain on the clock.
    model.stop();
    advanceSeconds(10);
    EXPECT_EQ(installs_, 0);
    EXPECT_EQ(clock_.sleeperCount(), 0u);
    EXPECT_EQ(model.status(), LinkUpdateStatus::waiting);
}

TEST_F(LinkUpdateModelTest, TheAutomaticSwitchHoldsOrReleasesAWaitingUpdate) {
    activities_ = {idleSince(0)};
    auto& model = startedModel();
    offerInstallOnQuit();
    model.setAutomaticallyUpdates(false);
    EXPECT_FALSE(script_->automaticallyChecks);
    EXPECT_FALSE(script_->automaticallyDownloads);
    EXPECT_EQ(model.statusKey(), "updates.status.waitingManual");

    // Goes past the 300 s mark, so with the switch off it is the switch alone that holds the
    // update back.
    advanceSeconds(400);
    EXPECT_EQ(installs_, 0);

    model.setAutomaticallyUpdates(true);  // the gate runs at once
    EXPECT_EQ(installs_, 1);
    EXPECT_TRUE(script_->automaticallyChecks);
    EXPECT_TRUE(script_->automaticallyDownloads);
    EXPECT_EQ(model.statusKey(), "updates.status.installing");
}

}  // namespace
}  // namespace vantely::testing
