#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkCore/LinkUpdateActivity.hpp"
#include "VantelyLinkCore/LinkUpdatePolicy.hpp"
#include "VantelyLinkUI/LinkUpdateSigningKey.hpp"
#include "VantelyLinkUI/LinkUpdateStatus.hpp"
#include "VantelyLinkUI/LinkUpdater.hpp"

namespace vantely {

/// Keeps the application up to date through a self-updater and decides
/// when a downloaded update may install: only after the connection activity
/// has been quiet for long enough (LinkUpdatePolicy), unless the user asked.
///
/// Bound to the main actor and held by a std::shared_ptr (its tasks hold it
/// weakly); it is the updater's delegate. Without a usable signing key, or
/// when the updater cannot start, it stays `unavailable`. Observed
/// properties notify only when their value changes.
class LinkUpdateModel : public LinkUpdaterDelegate, public std::enable_shared_from_this<LinkUpdateModel> {
public:
    using Status = LinkUpdateStatus;
    /// The connection activity of every source, now.
    using ActivitySource = std::function<std::vector<LinkUpdateActivity>()>;
    /// Refreshes what ActivitySource reports.
    using ActivityRefresh = std::function<runtime::asio::awaitable<void>()>;

    /// `uptime` gives seconds of system uptime (the policy's launch time is
    /// read from it now); `clock` paces the monitoring. `signingKey` is the
    /// updates' public key as base64; `makeUpdater` creates the updater
    /// (none: it cannot start). A preview model is `ready` and starts
    /// nothing.
    LinkUpdateModel(bool preview, std::function<double()> uptime, runtime::Clock clock,
                    std::string signingKey = std::string(linkUpdateSigningKey()), LinkUpdaterFactory makeUpdater = {});
    ~LinkUpdateModel();
    LinkUpdateModel(const LinkUpdateModel&) = delete;
    LinkUpdateModel& operator=(const LinkUpdateModel&) = delete;

    /// Observed.
    Status status() const { return status_.get(); }
    /// Observed: the display version of the update last found.
    const std::optional<std::string>& availableVersion() const { return availableVersion_.get(); }
    /// Observed: whether the updater can start a check now.
    bool canRequestCheck() const { return canRequestCheck_.get(); }
    /// Observed: automatic checking and downloading.
    bool automaticallyUpdates() const { return automaticallyUpdates_.get(); }
    /// Applies the setting to the updater (on every assignment) and, when
    /// on, lets a waiting update install if the gate allows.
    void setAutomaticallyUpdates(bool value);
    /// Observed: whether the user's check (or install) command is enabled.
    bool canCheckForUpdates() const { return canCheckForUpdates_.get(); }
    /// The text key of the status line.
    std::string statusKey() const;
    /// Whether a downloaded update waits for the user's install command (the
    /// check command then installs it). Not observed itself: it changes only
    /// together with `status`, which a view reads with it.
    bool hasWaitingInstall() const { return static_cast<bool>(installHandler_); }

    /// Starts the updater once; later calls do nothing.
    void start(ActivitySource activity, ActivityRefresh refreshActivity);
    /// Stops watching and monitoring; the status, the updater and a waiting
    /// update stay, and start() stays done.
    void stop();
    /// The user's check; installs a waiting update at once.
    void checkForUpdates();

    void updaterFoundValidUpdate(const LinkUpdateItem& item) override;
    void updaterWillDownloadUpdate() override;
    bool updaterWillInstallUpdateOnQuit(std::function<void()> installNow) override;
    bool updaterShouldPostponeRelaunch(std::function<void()> continueRelaunch) override;
    void updaterDidNotFindUpdate() override;
    void updaterDidAbort(const LinkUpdaterError& error) override;
    void updaterDidFinishCycle(const std::optional<LinkUpdaterError>& error) override;
    void updaterUserDidCancelDownload() override;
    void updaterUserMadeChoice(LinkUpdateChoice choice) override;

private:
    void startUpdater();
    void watchCanCheck();
    void installIfAllowed();
    void spawnInstallGate();
    void startMonitoring();
    void startRevalidation();
    /// Runs the gate every second while the model lives.
    static runtime::asio::awaitable<void> monitor(std::weak_ptr<LinkUpdateModel> weak, runtime::Clock clock);
    /// Lets the gate decide again once `refresh` has run.
    static runtime::asio::awaitable<void> revalidate(std::weak_ptr<LinkUpdateModel> weak, ActivityRefresh refresh);
    void setInstallHandler(std::function<void()> handler);
    void setInstalling(bool value);
    void refreshCanCheckForUpdates();

    runtime::Observed<Status> status_;
    runtime::Observed<std::optional<std::string>> availableVersion_;
    runtime::Observed<bool> canRequestCheck_{false};
    runtime::Observed<bool> automaticallyUpdates_{true};
    runtime::Observed<bool> canCheckForUpdates_{false};

    const bool preview_;
    const std::function<double()> uptime_;
    const runtime::Clock clock_;
    const std::string signingKey_;
    const LinkUpdaterFactory makeUpdater_;

    std::unique_ptr<LinkUpdater> updater_;
    std::unique_ptr<LinkUpdaterObservation> checkObservation_;
    /// Tells a report of a dropped observation from one of the current.
    std::uint64_t observationGeneration_ = 0;
    std::function<void()> installHandler_;
    runtime::Task<> monitoringTask_;
    runtime::Task<> revalidationTask_;
    ActivitySource activity_;
    ActivityRefresh refreshActivity_;
    LinkUpdatePolicy policy_;
    bool userRequestedInstallation_ = false;
    bool started_ = false;
    bool installing_ = false;
    bool revalidating_ = false;
};

}  // namespace vantely
