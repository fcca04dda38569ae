/*
 * Drives an updater through checking, downloading and installing, and holds an installation back
 * until the user asks for it or automatic updates are on and the activity policy agrees. `start`
 * creates the updater and a monitoring task; the updater reports through callbacks that move the
 * status and may leave a closure in `installHandler_`. That closure is the pending installation,
 * and `installIfAllowed` is the gate that runs it. Weak pointers and a generation count keep late
 * tasks and reports from acting on something already gone.
 */
#include "VantelyLinkUI/LinkUpdateModel.hpp"

#include <chrono>
#include <utility>

#include "Platform/Runtime/MainActor.hpp"

namespace vantely {

using namespace std::chrono_literals;

// `uptime_` is called here to build `policy_`, so it must hold a function and be declared before
// `policy_`: members are initialised in declaration order.
LinkUpdateModel::LinkUpdateModel(bool preview, std::function<double()> uptime, runtime::Clock clock,
                                 std::string signingKey, LinkUpdaterFactory makeUpdater)
    : status_(preview ? Status::ready : Status::unavailable),
      preview_(preview),
      uptime_(std::move(uptime)),
      clock_(std::move(clock)),
      signingKey_(std::move(signingKey)),
      makeUpdater_(std::move(makeUpdater)),
      policy_(uptime_()) {}

LinkUpdateModel::~LinkUpdateModel() {
    // The monitor holds only a weak pointer and would notice the end by itself, but not before its
    // sleep of one second is over.
    monitoringTask_.cancel();
    revalidationTask_.cancel();
}

std::string LinkUpdateModel::statusKey() const {
    // Without automatic updates a waiting installation needs the user's request, so it gets a text
    // of its own.
    if (status() == Status::waiting && !automaticallyUpdates()) return "updates.status.waitingManual";
    return "updates.status." + std::string(rawValue(status()));
}

void LinkUpdateModel::setAutomaticallyUpdates(bool value) {
    automaticallyUpdates_.set(value);
    if (!updater_) return;
    updater_->setAutomaticallyChecksForUpdates(value);
    updater_->setAutomaticallyDownloadsUpdates(value);
    // Looks at a pending installation at once instead of at the monitor's next turn.
    if (value) installIfAllowed();
}

void LinkUpdateModel::start(ActivitySource activity, ActivityRefresh refreshActivity) {
    // `stop` leaves `started_` set, so a stopped model is not started again.
    if (started_) return;
    started_ = true;
    activity_ = std::move(activity);
    refreshActivity_ = std::move(refreshActivity);
    // Returning here keeps the status from the constructor: ready in a preview, unavailable
    // without a usable key.
    if (preview_ || !isUsableLinkUpdateSigningKey(signingKey_)) return;
    startUpdater();
}

void LinkUpdateModel::startUpdater() {
    if (makeUpdater_) updater_ = makeUpdater_(*this);
    if (!updater_) return;  // as an updater that cannot start: unavailable
    watchCanCheck();
    // The updater's own settings replace a choice made before the start. If it checks but does not
    // download automatically, the result is off, and both settings are written back as off.
    setAutomaticallyUpdates(updater_->automaticallyChecksForUpdates() && updater_->automaticallyDownloadsUpdates());
    try {
        updater_->start();
    } catch (...) {
        // Updating is a convenience: a broken updater reads as "unavailable".
        checkObservation_.reset();
        // Reports already on their way carry the old number and are dropped on arrival.
        ++observationGeneration_;
        canRequestCheck_.set(false);
        refreshCanCheckForUpdates();
        status_.set(Status::unavailable);
        return;
    }
    status_.set(Status::ready);
    if (automaticallyUpdates_.get()) updater_->checkForUpdatesInBackground();
    startMonitoring();
}

void LinkUpdateModel::watchCanCheck() {
    auto generation = ++observationGeneration_;
    // Reports may come from any thread: each one hops to the main actor
    // and is applied only while this observation is still the current one.
    checkObservation_ = updater_->observeCanCheckForUpdates([weak = weak_from_this(), generation] {
        runtime::spawn(runtime::MainActor::executor(), [weak, generation]() -> runtime::asio::awaitable<void> {
            auto self = weak.lock();
            if (!self || !self->checkObservation_ || self->observationGeneration_ != generation) co_return;
            // The updater is asked afresh rather than the report carrying a value, so late reports
            // still end in the current state.
            self->canRequestCheck_.set(self->updater_ && self->updater_->canCheckForUpdates());
            self->refreshCanCheckForUpdates();
        });
    });
}

void LinkUpdateModel::stop() {
    checkObservation_.reset();
    ++observationGeneration_;
    canRequestCheck_.set(false);
    monitoringTask_.cancel();
    monitoringTask_ = {};
    revalidationTask_.cancel();
    revalidationTask_ = {};
    activity_ = nullptr;
    refreshActivity_ = nullptr;
    refreshCanCheckForUpdates();
}

void LinkUpdateModel::checkForUpdates() {
    // A pending installation turns the request into its go-ahead. Otherwise a check needs an
    // updater that can check and no installation under way.
    if (!installHandler_ && (!canRequestCheck_.get() || installing_)) return;
    userRequestedInstallation_ = true;
    if (installHandler_) {
        // During a revalidation this installs nothing yet, but the request is remembered and
        // counts when `revalidate` calls the gate again.
        installIfAllowed();
        return;
    }
    status_.set(Status::checking);
    if (updater_) updater_->checkForUpdates();
}

void LinkUpdateModel::installIfAllowed() {
    double now = uptime_();
    std::vector<LinkUpdateActivity> activities;
    if (activity_) activities = activity_();
    // Asked every time: the policy also remembers the activity it sees.
    bool allowed = policy_.allowsUpdate(now, activities);
    if (installing_ || revalidating_ || !installHandler_) return;
    // The user's request overrides both the automatic setting and the policy; without it, both
    // must agree.
    if (!userRequestedInstallation_ && !(automaticallyUpdates_.get() && allowed)) return;
    // Emptied before the call, so the closure runs at most once and a callback made from within
    // `install` can store a new handler that is not wiped afterwards.
    auto install = std::exchange(installHandler_, nullptr);
    setInstalling(true);
    status_.set(Status::installing);
    install();
}

void LinkUpdateModel::spawnInstallGate() {
    runtime::spawn(runtime::MainActor::executor(), [weak = weak_from_this()]() -> runtime::asio::awaitable<void> {
        if (auto self = weak.lock()) self->installIfAllowed();
        co_return;
    });
}

void LinkUpdateModel::startMonitoring() {
    monitoringTask_ = runtime::spawn(runtime::MainActor::executor(), monitor(weak_from_this(), clock_));
}

runtime::asio::awaitable<void> LinkUpdateModel::monitor(std::weak_ptr<LinkUpdateModel> weak, runtime::Clock clock) {
    for (;;) {
        // The strong pointer ends with this statement, so the sleep does not keep the model alive.
        if (auto self = weak.lock())
            self->installIfAllowed();
        else
            co_return;
        co_await clock.sleep(1s);
    }
}

void LinkUpdateModel::startRevalidation() {
    revalidationTask_ = runtime::spawn(runtime::MainActor::executor(), revalidate(weak_from_this(), refreshActivity_));
}

// The parameters are taken by value and live in the coroutine's frame, so they stay valid when the
// model goes away or `stop` clears `refreshActivity_`.
runtime::asio::awaitable<void> LinkUpdateModel::revalidate(std::weak_ptr<LinkUpdateModel> weak,
                                                           ActivityRefresh refresh) {
    auto cancellation = co_await runtime::currentCancellation();
    if (refresh) {
        try {
            auto refreshing = refresh();
            co_await std::move(refreshing);
        } catch (...) {
            // A refresh that fails leaves the activity as it was; the gate
            // still judges it.
        }
    }
    // Tested explicitly because `stop` may have run during the refresh, and the catch above also
    // swallows an exception that a cancelled refresh throws.
    if (cancellation.isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    self->revalidating_ = false;
    self->installIfAllowed();
}

void LinkUpdateModel::setInstallHandler(std::function<void()> handler) {
    installHandler_ = std::move(handler);
    refreshCanCheckForUpdates();
}

void LinkUpdateModel::setInstalling(bool value) {
    installing_ = value;
    refreshCanCheckForUpdates();
}

void LinkUpdateModel::refreshCanCheckForUpdates() {
    // True with an installation pending even when no check is possible, since `checkForUpdates`
    // then installs instead.
    canCheckForUpdates_.set(installHandler_ ? true : canRequestCheck_.get() && !installing_);
}

void LinkUpdateModel::updaterFoundValidUpdate(const LinkUpdateItem& item) {
    availableVersion_.set(item.displayVersion);
    status_.set(Status::ready);
}

void LinkUpdateModel::updaterWillDownloadUpdate() { status_.set(Status::downloading); }

bool LinkUpdateModel::updaterWillInstallUpdateOnQuit(std::function<void()> installNow) {
    setInstallHandler(std::move(installNow));
    status_.set(Status::waiting);
    // The gate is tried from a separate task, not by a direct call inside the updater's callback.
    spawnInstallGate();
    return true;
}

bool LinkUpdateModel::updaterShouldPostponeRelaunch(std::function<void()> continueRelaunch) {
    if (userRequestedInstallation_) return false;
    // Cleared first, because the gate refuses any handler while `installing_` is set.
    setInstalling(false);
    setInstallHandler(std::move(continueRelaunch));
    status_.set(Status::waiting);
    // The activity may have changed while installing: install (relaunch)
    // only once it has been looked at afresh.
    revalidating_ = true;
    // Until the refresh is over, `revalidating_` also keeps the monitor's turns from passing the
    // gate on old activity.
    startRevalidation();
    return true;
}

void LinkUpdateModel::updaterDidNotFindUpdate() {
    status_.set(Status::upToDate);
    availableVersion_.set(std::nullopt);
    // The request ends with this check, so a later update does not install on the strength of it.
    userRequestedInstallation_ = false;
}

void LinkUpdateModel::updaterDidAbort(const LinkUpdaterError& error) {
    status_.set(error.isNoUpdate() ? Status::upToDate : Status::failed);
    setInstalling(false);
    // Drops the pending closure, so the monitor cannot run it after the abort.
    setInstallHandler(nullptr);
    userRequestedInstallation_ = false;
}

void LinkUpdateModel::updaterDidFinishCycle(const std::optional<LinkUpdaterError>& error) {
    // A cycle may finish with its installation still pending or running; the status and the user's
    // request are then still needed.
    if (installHandler_ || installing_) return;
    userRequestedInstallation_ = false;
    auto status = status_.get();
    // Results set by earlier callbacks, such as `upToDate` or `failed`, are left standing.
    if (!error && (status == Status::checking || status == Status::downloading)) status_.set(Status::ready);
}

void LinkUpdateModel::updaterUserDidCancelDownload() {
    status_.set(Status::ready);
    userRequestedInstallation_ = false;
}

void LinkUpdateModel::updaterUserMadeChoice(LinkUpdateChoice choice) {
    // Any other choice withdraws an earlier request to install.
    userRequestedInstallation_ = choice == LinkUpdateChoice::install;
}

}  // namespace vantely
