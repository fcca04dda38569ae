/*
 * Covers which signing keys and settings let the model run an updater, what start and stop do, and
 * how the updater's callbacks move the status. The model owns a scripted updater whose calls are
 * recorded in a script shared with the test. The tests play the updater's part by calling the
 * script's delegate, which is set only once the model has made its updater, so a model with a
 * usable key has to be started first. Whether a relaunch is postponed serves as a probe for a user
 * request the model still remembers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VantelyLinkUI/LinkUpdateModel.hpp"
#include "VantelyLinkUI/LinkUpdateStatus.hpp"
#include "tests/VantelyLinkUI/LinkUpdateModelTesting.hpp"

namespace vantely::testing {
namespace {

TEST(LinkUpdateStatusTests, NamesRoundTripAndOtherTextIsNoStatus) {
    const char* names[] = {"unavailable", "ready",      "checking", "downloading",
                           "waiting",     "installing", "upToDate", "failed"};
    for (const char* name : names) {
        auto status = linkUpdateStatusNamed(name);
        ASSERT_TRUE(status.has_value()) << name;
        EXPECT_EQ(rawValue(*status), name);
    }
    // Names match by exact case. "waitingManual" appears only in a status key for a held update
    // and is not a status of its own.
    EXPECT_EQ(linkUpdateStatusNamed("Ready"), std::nullopt);
    EXPECT_EQ(linkUpdateStatusNamed("waitingManual"), std::nullopt);
}

TEST(LinkUpdateSigningKeyTests, OnlyBase64OfThirtyTwoBytesIsUsable) {
    EXPECT_TRUE(isUsableLinkUpdateSigningKey(updateSigningKeyOfLength(32)));
    EXPECT_FALSE(isUsableLinkUpdateSigningKey(updateSigningKeyOfLength(31)));
    EXPECT_FALSE(isUsableLinkUpdateSigningKey(updateSigningKeyOfLength(33)));
    EXPECT_FALSE(isUsableLinkUpdateSigningKey(""));
    // 32 bytes of 0xfb encode as "-_v7..." in the URL alphabet, where plain base64 has "+/v7...".
    // The length is right, so the alphabet alone makes the key unusable.
    EXPECT_FALSE(isUsableLinkUpdateSigningKey(base64URLEncode(Bytes(32, 0xfb))));
    // The build configures none.
    EXPECT_FALSE(isUsableLinkUpdateSigningKey(linkUpdateSigningKey()));
}

TEST_F(LinkUpdateModelTest, WithoutAUsableKeyNoUpdaterIsMade) {
    const std::string keys[] = {"", updateSigningKeyOfLength(31), updateSigningKeyOfLength(33), "not base64!",
                                std::string(linkUpdateSigningKey())};
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        auto& model = makeModel(key);
        model.start([this] { return activities_; }, refresh_);
        settle();
        EXPECT_EQ(model.status(), LinkUpdateStatus::unavailable);
        EXPECT_EQ(model.statusKey(), "updates.status.unavailable");
        EXPECT_FALSE(model.canRequestCheck());
        EXPECT_FALSE(model.canCheckForUpdates());
        model.checkForUpdates();
        EXPECT_EQ(model.status(), LinkUpdateStatus::unavailable);
    }
    // The script is not reset inside the loop, so this zero covers all the keys together.
    EXPECT_EQ(script_->created, 0);
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

TEST_F(LinkUpdateModelTest, StartRunsTheUpdaterOnceAndChecksInTheBackground) {
    auto& model = makeModel();
    EXPECT_EQ(model.status(), LinkUpdateStatus::unavailable);
    EXPECT_TRUE(model.automaticallyUpdates());
    model.start([this] { return activities_; }, refresh_);
    // A second start must do nothing; the counts of one below would otherwise be two.
    model.start([this] { return activities_; }, refresh_);
    settle();

    EXPECT_EQ(script_->created, 1);
    EXPECT_EQ(script_->starts, 1);
    EXPECT_EQ(script_->backgroundChecks, 1);
    EXPECT_EQ(model.status(), LinkUpdateStatus::ready);
    EXPECT_EQ(model.statusKey(), "updates.status.ready");
    EXPECT_TRUE(model.canRequestCheck());
    EXPECT_TRUE(model.canCheckForUpdates());
    EXPECT_EQ(clock_.sleeperCount(), 1u);  // the monitoring

    // Changes the answer and calls the observation's report, which is how the running model learns
    // that checking is no longer possible.
    script_->setCanCheck(false);
    settle();
    EXPECT_FALSE(model.canRequestCheck());
    EXPECT_FALSE(model.canCheckForUpdates());
}

TEST_F(LinkUpdateModelTest, AutomaticUpdatesNeedBothSettingsAndMakeThemEqual) {
    script_->automaticallyChecks = true;
    // The two settings disagree, which counts as off. Starting then writes the downloads' "off" to
    // the checks as well, and no background check is made.
    script_->automaticallyDownloads = false;
    auto& model = startedModel();

    EXPECT_FALSE(model.automaticallyUpdates());
    EXPECT_FALSE(script_->automaticallyChecks);
    EXPECT_FALSE(script_->automaticallyDownloads);
    EXPECT_EQ(script_->backgroundChecks, 0);

    model.setAutomaticallyUpdates(true);
    EXPECT_TRUE(script_->automaticallyChecks);
    EXPECT_TRUE(script_->automaticallyDownloads);
}

TEST_F(LinkUpdateModelTest, AnUpdaterThatCannotStartLeavesUpdatesUnavailable) {
    script_->startFails = true;
    auto& model = startedModel();

    // The script counts the attempt before it throws, so a failed start still reads as one.
    EXPECT_EQ(script_->starts, 1);
    EXPECT_EQ(model.status(), LinkUpdateStatus::unavailable);
    EXPECT_FALSE(model.canRequestCheck());
    // The report is cleared when the observation is destroyed, so an empty one proves that the
    // model let go of its observation after the failure.
    EXPECT_FALSE(static_cast<bool>(script_->report));
    EXPECT_EQ(script_->backgroundChecks, 0);
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

TEST_F(LinkUpdateModelTest, APreviewIsReadyAndStartsNothing) {
    // A preview is ready without being started, even though its key is usable, and start() must
    // not make an updater for it.
    auto& model = makeModel(updateSigningKeyOfLength(32), true);
    EXPECT_EQ(model.status(), LinkUpdateStatus::ready);
    model.start([this] { return activities_; }, refresh_);
    settle();
    EXPECT_EQ(script_->created, 0);
    EXPECT_EQ(model.status(), LinkUpdateStatus::ready);
}

TEST_F(LinkUpdateModelTest, StopDropsTheWatchAndTheMonitoringForGood) {
    auto& model = startedModel();
    model.stop();
    settle();

    EXPECT_FALSE(model.canRequestCheck());
    EXPECT_FALSE(static_cast<bool>(script_->report));
    EXPECT_EQ(clock_.sleeperCount(), 0u);
    // Stopping leaves the last status as it was; only the ability to check is withdrawn.
    EXPECT_EQ(model.status(), LinkUpdateStatus::ready);

    // Stopping is final: this start makes no second updater and no new monitoring, so the count
    // stays at one.
    model.start([this] { return activities_; }, refresh_);
    settle();
    EXPECT_EQ(script_->created, 1);
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

TEST_F(LinkUpdateModelTest, TheUsersCheckStartsTheUpdatersOwnCheck) {
    auto& model = startedModel();
    model.checkForUpdates();
    EXPECT_EQ(script_->userChecks, 1);
    EXPECT_EQ(model.status(), LinkUpdateStatus::checking);

    // Finding an update ends the checking state and records the version. The status returns to
    // ready until a download begins.
    script_->delegate->updaterFoundValidUpdate({.displayVersion = "2.4.0"});
    EXPECT_EQ(model.availableVersion(), std::optional<std::string>("2.4.0"));
    EXPECT_EQ(model.status(), LinkUpdateStatus::ready);

    script_->delegate->updaterWillDownloadUpdate();
    EXPECT_EQ(model.status(), LinkUpdateStatus::downloading);

    // The version from the earlier find must be cleared too, or the model would go on offering
    // 2.4.0 while up to date.
    script_->delegate->updaterDidNotFindUpdate();
    EXPECT_EQ(model.status(), LinkUpdateStatus::upToDate);
    EXPECT_EQ(model.availableVersion(), std::nullopt);
}

TEST_F(LinkUpdateModelTest, AChecklessUpdaterIgnoresTheUsersCheck) {
    // Set before the start, because observing reports at once and the model then begins with
    // checking disabled.
    script_->canCheck = false;
    auto& model = startedModel();
    model.checkForUpdates();
    EXPECT_EQ(script_->userChecks, 0);
    EXPECT_EQ(model.status(), LinkUpdateStatus::ready);
}

TEST_F(LinkUpdateModelTest, AnAbortedCycleReadsAsUpToDateOnlyForTheNoUpdateError) {
    struct Case {
        LinkUpdaterError error;
        LinkUpdateStatus status;
    };
    // Domain and code must both match. Code 1001 means up to date only in the updater's own
    // domain; the same code under "network" fails, as does code 4 in the updater's domain.
    const Case cases[] = {
        {{.domain = std::string(LinkUpdaterError::updaterDomain), .code = 1001}, LinkUpdateStatus::upToDate},
        {{.domain = std::string(LinkUpdaterError::updaterDomain), .code = 4}, LinkUpdateStatus::failed},
        {{.domain = "network", .code = 1001}, LinkUpdateStatus::failed},
    };
    for (const auto& [error, status] : cases) {
        SCOPED_TRACE(error.code);
        *script_ = UpdaterScript{};
        installs_ = 0;
        auto& model = startedModel();
        offerInstallOnQuit();  // waits: the application has only just launched
        ASSERT_EQ(model.status(), LinkUpdateStatus::waiting);

        script_->delegate->updaterDidAbort(error);
        EXPECT_EQ(model.status(), status);
        // The waiting update is gone: the user's command checks again.
        model.checkForUpdates();
        // Were the update still held, the command would install it, giving one install and no
        // check. The opposite counts show that the abort discarded it.
        EXPECT_EQ(script_->userChecks, 1);
        EXPECT_EQ(installs_, 0);
    }
}

TEST_F(LinkUpdateModelTest, AFinishedCycleSettlesOnlyWhatIsStillUnderWay) {
    struct Case {
        // Runs after the user's check has begun, so each case enters the end of the cycle from
        // checking or from the state this callback leads to.
        void (*before)(LinkUpdaterDelegate&);
        std::optional<LinkUpdaterError> error;
        LinkUpdateStatus status;
    };
    // Without an error, a status of checking or downloading goes back to ready, while upToDate
    // stays. With an error the end of the cycle leaves the status alone, so the third case remains
    // at checking.
    const Case cases[] = {
        {[](LinkUpdaterDelegate&) {}, std::nullopt, LinkUpdateStatus::ready},
        {[](LinkUpdaterDelegate& updater) { updater.updaterWillDownloadUpdate(); }, std::nullopt,
         LinkUpdateStatus::ready},
        {[](LinkUpdaterDelegate&) {}, LinkUpdaterError{.domain = "network", .code = 2}, LinkUpdateStatus::checking},
        {[](LinkUpdaterDelegate& updater) { updater.updaterDidNotFindUpdate(); }, std::nullopt,
         LinkUpdateStatus::upToDate},
    };
    for (const auto& [before, error, status] : cases) {
        *script_ = UpdaterScript{};
        auto& model = startedModel();
        model.checkForUpdates();
        before(*script_->delegate);
        script_->delegate->updaterDidFinishCycle(error);
        EXPECT_EQ(model.status(), status);
        // The user's request ended with the cycle: a relaunch may wait.
        EXPECT_TRUE(askToPostponeRelaunch());
    }
}

TEST_F(LinkUpdateModelTest, AFinishedCycleLeavesAnInstallationAlone) {
    auto& model = startedModel();
    // The choice must come before the offer. It makes the offer install at once, although the
    // application has only just launched and the quiet period has not passed.
    script_->delegate->updaterUserMadeChoice(LinkUpdateChoice::install);
    offerInstallOnQuit();
    // The user asked: it installed at once.
    ASSERT_EQ(installs_, 1);
    script_->delegate->updaterDidFinishCycle(std::nullopt);
    EXPECT_EQ(model.status(), LinkUpdateStatus::installing);
    // The user's request is still in force during the installation, so the relaunch may go ahead.
    EXPECT_FALSE(askToPostponeRelaunch());
}

TEST_F(LinkUpdateModelTest, ACancelledDownloadIsReadyAndForgetsTheUsersRequest) {
    auto& model = startedModel();
    model.checkForUpdates();
    script_->delegate->updaterWillDownloadUpdate();
    script_->delegate->updaterUserDidCancelDownload();
    EXPECT_EQ(model.status(), LinkUpdateStatus::ready);
    // Had the request from checkForUpdates() survived the cancelling, the relaunch would not be
    // postponed.
    EXPECT_TRUE(askToPostponeRelaunch());
}

TEST_F(LinkUpdateModelTest, ObservedPropertiesNotifyOnlyRealChanges) {
    auto& model = startedModel();
    // Each closure reads a single property, so each counter reacts to changes of that property
    // alone.
    ObservedChanges status([&] { (void)model.status(); });
    ObservedChanges version([&] { (void)model.availableVersion(); });
    ObservedChanges automatic([&] { (void)model.automaticallyUpdates(); });

    // Each callback is sent twice, and the repeat sets the same values again, which must not
    // notify. The switch below is likewise set to the value it already has.
    script_->delegate->updaterWillDownloadUpdate();
    script_->delegate->updaterWillDownloadUpdate();
    script_->delegate->updaterFoundValidUpdate({.displayVersion = "3.0"});
    script_->delegate->updaterFoundValidUpdate({.displayVersion = "3.0"});
    model.setAutomaticallyUpdates(true);

    EXPECT_EQ(status.count(), 2);   // downloading, ready
    EXPECT_EQ(version.count(), 1);  // "3.0"
    EXPECT_EQ(automatic.count(), 0);
}

}  // namespace
}  // namespace vantely::testing
