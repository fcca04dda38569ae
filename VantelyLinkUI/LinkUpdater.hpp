#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantely {

/// An update a check found, as the status line shows it.
struct LinkUpdateItem {
    std::string displayVersion;

    friend bool operator==(const LinkUpdateItem&, const LinkUpdateItem&) = default;
};

/// What the user answered on the updater's own update prompt.
enum class LinkUpdateChoice { install, dismiss, skip };

/// Why an update cycle ended early: an error domain and a code. The
/// updater's own domain with code 1001 means "no update", which is no
/// failure.
struct LinkUpdaterError {
    static constexpr std::string_view updaterDomain = "vantely.updater";
    static constexpr std::int64_t noUpdateCode = 1001;

    std::string domain;
    std::int64_t code = 0;

    bool isNoUpdate() const { return domain == updaterDomain && code == noUpdateCode; }

    friend bool operator==(const LinkUpdaterError&, const LinkUpdaterError&) = default;
};

/// The answers an updater expects from the one that drives it; called on
/// the main actor.
class LinkUpdaterDelegate {
public:
    /// A signed update was found.
    virtual void updaterFoundValidUpdate(const LinkUpdateItem& item) = 0;
    /// Its download begins.
    virtual void updaterWillDownloadUpdate() = 0;
    /// The downloaded update would install when the application quits;
    /// `installNow` installs it at once. Answers whether the delegate takes
    /// over the installation.
    virtual bool updaterWillInstallUpdateOnQuit(std::function<void()> installNow) = 0;
    /// The update is installed and the application would relaunch;
    /// `continueRelaunch` goes on with it later. Answers whether to wait.
    virtual bool updaterShouldPostponeRelaunch(std::function<void()> continueRelaunch) = 0;
    /// A check found nothing newer.
    virtual void updaterDidNotFindUpdate() = 0;
    /// The cycle stopped with `error`.
    virtual void updaterDidAbort(const LinkUpdaterError& error) = 0;
    /// The cycle ended, with an error or without.
    virtual void updaterDidFinishCycle(const std::optional<LinkUpdaterError>& error) = 0;
    /// The user cancelled a download.
    virtual void updaterUserDidCancelDownload() = 0;
    /// The user answered an update prompt.
    virtual void updaterUserMadeChoice(LinkUpdateChoice choice) = 0;

protected:
    ~LinkUpdaterDelegate() = default;
};

/// Keeps reports of a watched updater property coming; destroying it stops
/// them.
class LinkUpdaterObservation {
public:
    virtual ~LinkUpdaterObservation() = default;
};

/// A self-updater: checks for, downloads and installs signed updates, and
/// shows its own prompts. Created unstarted; used on the main actor.
class LinkUpdater {
public:
    virtual ~LinkUpdater() = default;

    /// Whether a check may start now.
    virtual bool canCheckForUpdates() const = 0;
    /// Calls `report` now and after every change of canCheckForUpdates(),
    /// for as long as the observation lives.
    virtual std::unique_ptr<LinkUpdaterObservation> observeCanCheckForUpdates(std::function<void()> report) = 0;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;

    /// Starts the updater; throws when it cannot run.
    virtual void start() = 0;
    /// A quiet check, as the schedule runs it.
    virtual void checkForUpdatesInBackground() = 0;
    /// The user's check, with the updater's own windows.
    virtual void checkForUpdates() = 0;
};

/// Creates an unstarted updater that reports to `delegate`, which outlives
/// it.
using LinkUpdaterFactory = std::function<std::unique_ptr<LinkUpdater>(LinkUpdaterDelegate& delegate)>;

}  // namespace vantely
