#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Base64.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkUI/LinkUpdateModel.hpp"
#include "VantelyLinkUI/LinkUpdater.hpp"
#include "tests/support/ObservedChanges.hpp"

namespace vantely::testing {

/// What a scripted updater answers and what was asked of it; shared with
/// the test, since the model owns the updater.
struct UpdaterScript {
    bool canCheck = true;
    bool automaticallyChecks = true;
    bool automaticallyDownloads = true;
    bool startFails = false;

    int created = 0;
    int starts = 0;
    int backgroundChecks = 0;
    int userChecks = 0;
    /// The live observation's report; empty once it was dropped.
    std::function<void()> report;
    LinkUpdaterDelegate* delegate = nullptr;

    void setCanCheck(bool value) {
        canCheck = value;
        if (report) report();
    }
};

class ScriptedUpdaterObservation final : public LinkUpdaterObservation {
public:
    explicit ScriptedUpdaterObservation(std::shared_ptr<UpdaterScript> script) : script_(std::move(script)) {}
    ~ScriptedUpdaterObservation() override { script_->report = nullptr; }

private:
    std::shared_ptr<UpdaterScript> script_;
};

class ScriptedUpdater final : public LinkUpdater {
public:
    explicit ScriptedUpdater(std::shared_ptr<UpdaterScript> script) : script_(std::move(script)) {}

    bool canCheckForUpdates() const override { return script_->canCheck; }
    std::unique_ptr<LinkUpdaterObservation> observeCanCheckForUpdates(std::function<void()> report) override {
        script_->report = std::move(report);
        script_->report();
        return std::make_unique<ScriptedUpdaterObservation>(script_);
    }
    bool automaticallyChecksForUpdates() const override { return script_->automaticallyChecks; }
    void setAutomaticallyChecksForUpdates(bool value) override { script_->automaticallyChecks = value; }
    bool automaticallyDownloadsUpdates() const override { return script_->automaticallyDownloads; }
    void setAutomaticallyDownloadsUpdates(bool value) override { script_->automaticallyDownloads = value; }
    void start() override {
        ++script_->starts;
        if (script_->startFails) throw std::runtime_error("updater cannot start");
    }
    void checkForUpdatesInBackground() override { ++script_->backgroundChecks; }
    void checkForUpdates() override { ++script_->userChecks; }

private:
    std::shared_ptr<UpdaterScript> script_;
};

/// A signing key of `length` bytes, as base64.
inline std::string updateSigningKeyOfLength(std::size_t length) { return base64Encode(Bytes(length, 0x5a)); }

/// The uptime when a test begins.
inline constexpr double updateTestLaunch = 1000;

/// A main loop polled by the test, a virtual clock that is also the uptime
/// (starting at updateTestLaunch), a scripted updater and the model over
/// them.
class LinkUpdateModelTest : public ::testing::Test {
protected:
    LinkUpdateModelTest() : installation_(runtime::MainActor::install(main_.get_executor())) {}

    void TearDown() override {
        model_.reset();
        settle();
    }

    double uptime() const {
        return updateTestLaunch + std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
    }

    /// Runs what is ready on the main loop, and what that makes ready.
    void settle() {
        main_.restart();
        while (main_.poll() > 0) main_.restart();
    }

    /// Moves time on one second at a time, running the loop after each.
    void advanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock_.advance(std::chrono::seconds(1));
            settle();
        }
    }

    LinkUpdateModel& makeModel(std::string key = updateSigningKeyOfLength(32), bool preview = false) {
        launchedAt_ = uptime();
        model_ = std::make_shared<LinkUpdateModel>(
            preview, [this] { return uptime(); }, clock_.clock(), std::move(key),
            [script = script_](LinkUpdaterDelegate& delegate) {
                ++script->created;
                script->delegate = &delegate;
                return std::make_unique<ScriptedUpdater>(script);
            });
        return *model_;
    }

    /// A started model whose activity is `activities_`, refreshed by `refresh_`.
    LinkUpdateModel& startedModel() {
        auto& model = makeModel();
        model.start([this] { return activities_; }, refresh_);
        settle();
        return model;
    }

    /// Offers a waiting update as the updater does before quitting.
    void offerInstallOnQuit() {
        EXPECT_TRUE(script_->delegate->updaterWillInstallUpdateOnQuit([this] { ++installs_; }));
        settle();
    }

    /// The relaunch question; answers whether the model postpones it.
    bool askToPostponeRelaunch() {
        bool postpones = script_->delegate->updaterShouldPostponeRelaunch([this] { ++installs_; });
        settle();
        return postpones;
    }

    static LinkUpdateActivity idleSince(double uptime) { return {LinkUpdateActivity::Idle{uptime}}; }
    static LinkUpdateActivity busy() { return {LinkUpdateActivity::Busy{}}; }

    boost::asio::io_context main_;
    runtime::MainActor::Installation installation_;
    runtime::VirtualClock clock_;
    std::shared_ptr<UpdaterScript> script_ = std::make_shared<UpdaterScript>();
    std::vector<LinkUpdateActivity> activities_;
    LinkUpdateModel::ActivityRefresh refresh_;
    int installs_ = 0;
    /// The uptime at which the latest model was made.
    double launchedAt_ = 0;
    std::shared_ptr<LinkUpdateModel> model_;
};

}  // namespace vantely::testing
