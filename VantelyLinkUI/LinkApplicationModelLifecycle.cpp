/*
 * Starts the model's background work, tells the updater whether an installation would disturb
 * anyone, and takes everything down again. The long-running tasks on the main actor hold the model
 * weakly and lock it for one step at a time, so they do not keep it alive while they wait. They
 * carry catalog revisions and controller snapshots into the model's observable values. Starting
 * tests the stored task handles, so a repeated start does not double those tasks, and shutdown
 * goes through the parts in a fixed order.
 */
#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkUpdateModel.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {

void LinkApplicationModel::start() {
    persistentAccess_->startPolling();
    if (!isPreview_) startUpdates();
    startConnectivity();
    startControllerTasks();
}

void LinkApplicationModel::startUpdates() {
    // Once the model is gone the answer is Unknown rather than an empty list, so the updater does
    // not mistake a missing model for one with nothing to report.
    auto activity = [weak = weak_from_this()] {
        const auto model = weak.lock();
        if (!model) return std::vector<LinkUpdateActivity>{{LinkUpdateActivity::Unknown{}}};
        return model->updateActivity();
    };
    auto refresh = [weak = weak_from_this()]() -> runtime::asio::awaitable<void> {
        const auto model = weak.lock();
        if (!model) co_return;
        // Held for the refresh only: the update model waits on it before installing.
        const auto persistentAccess = model->persistentAccess_;
        co_await persistentAccess->refreshForUpdate();
    };
    updates_->start(std::move(activity), std::move(refresh));
}

std::vector<LinkUpdateActivity> LinkApplicationModel::updateActivity() const {
    return {ownActivity(), persistentAccess_->updateActivity(platform_.systemUptime())};
}

// The order of the tests decides the answer: work known to be running gives Busy before the
// network is looked at, and missing network data gives Unknown, never Idle. With a known activity
// time, 1 local and 2 relay connections add up to 3 and give Busy; a sum of 0 gives Idle with the
// uptime of the last activity.
LinkUpdateActivity LinkApplicationModel::ownActivity() const {
    const LinkUpdateActivity busy{LinkUpdateActivity::Busy{}};
    if (snapshot().temporaryShare.requestID()) return busy;
    if (benchmark_->isHosting() || benchmark_->isPreparing() || benchmark_->isRunning()) return busy;
    if (isPreparingMac() || pairing_->isPresented()) return busy;
    if (!connectivity_) return {LinkUpdateActivity::Unknown{}};
    const auto network = connectivity_->snapshot();
    if (!network.lastConnectionActivityUptime) return {LinkUpdateActivity::Unknown{}};
    const auto connections = network.localConnections + network.directConnections + network.relayConnections +
                             network.otherConnections;
    if (connections > 0) return busy;
    return {LinkUpdateActivity::Idle{*network.lastConnectionActivityUptime}};
}

void LinkApplicationModel::startConnectivity() {
    if (connectivityTask_ || !connectivity_) return;
    // Sets the current state at once, so the value is filled before the catalog announces its
    // first revision.
    temporaryNetwork_.set(connectivity_->snapshot());
    connectivityTask_ =
        runtime::spawn(runtime::MainActor::executor(), followConnectivity(weak_from_this(), connectivity_));
}

runtime::asio::awaitable<void> LinkApplicationModel::followConnectivity(
    std::weak_ptr<LinkApplicationModel> weak, std::shared_ptr<LinkConnectivityCatalog> catalog) {
    auto revisions = catalog->revisions();
    for (;;) {
        const auto revision = co_await revisions.next();
        if (!revision) co_return;
        const auto model = weak.lock();
        if (!model) continue;
        // The revision only signals a change; the state itself is read afresh from the catalog.
        model->temporaryNetwork_.set(catalog->snapshot());
        if (model->diagnostics_) model->diagnostics_->recordNetwork(catalog->snapshot());
    }
}

void LinkApplicationModel::startControllerTasks() {
    if (!controller_) return;
    const auto executor = runtime::MainActor::executor();
    if (!runtimeTask_)
        runtimeTask_ = runtime::spawn(executor, [controller = controller_]() -> runtime::asio::awaitable<void> {
            co_await controller->runEvents();
        });
    // The snapshot handle guards the preparation task too, so both start together and the
    // preparation is not repeated by a second start.
    if (!snapshotTask_) {
        snapshotTask_ = runtime::spawn(executor, followSnapshots(weak_from_this(), controller_));
        preparationTask_ = runtime::spawn(executor, prepareAtStart(weak_from_this()));
    }
}

runtime::asio::awaitable<void> LinkApplicationModel::followSnapshots(std::weak_ptr<LinkApplicationModel> weak,
                                                                     std::shared_ptr<LinkController> controller) {
    auto snapshots = co_await controller->snapshots();
    for (;;) {
        auto next = co_await snapshots.next();
        if (!next) co_return;
        if (const auto model = weak.lock()) model->snapshot_.set(std::move(*next));
    }
}

runtime::asio::awaitable<void> LinkApplicationModel::prepareAtStart(std::weak_ptr<LinkApplicationModel> weak) {
    // The model is locked anew for each step, so it may go away between them, and the native check
    // is then skipped. An exception from the preparation also ends the coroutine before the check.
    if (const auto model = weak.lock()) co_await model->prepareMac();
    if (const auto model = weak.lock()) co_await model->checkNativeService();
}

runtime::asio::awaitable<void> LinkApplicationModel::shutdown() {
    updates_->stop();
    benchmark_->shutdown();
    persistentAccess_->shutdown();
    connectivityTask_.cancel();
    // An empty handle lets startConnectivity start the task again; a merely cancelled one might
    // still count as present.
    connectivityTask_ = {};
    // Shutting down must finish whatever a step throws, cancellation included.
    try {
        co_await deactivateHostAccess(true);
    } catch (...) {
    }
    // Cancelled only after host access has been deactivated, and before the controller itself is
    // shut down.
    for (const auto* task : {&runtimeTask_, &snapshotTask_, &preparationTask_}) task->cancel();
    if (controller_) {
        try {
            co_await controller_->shutdown();
        } catch (...) {
        }
    }
    try {
        co_await pairing_->cancel();
    } catch (...) {
    }
    if (diagnostics_) {
        try {
            co_await diagnostics_->flush();
        } catch (...) {
        }
    }
}

// A gateway, where there is one, is the only thing called; the authority is disabled directly only
// when no gateway was built. The local pointers keep the object alive across the await.
runtime::asio::awaitable<void> LinkApplicationModel::deactivateHostAccess(bool forGood) {
    if (gateway_) {
        const auto gateway = gateway_;
        if (forGood)
            co_await gateway->shutdown();
        else
            co_await gateway->stop();
    } else if (authorization_) {
        const auto authorization = authorization_;
        co_await authorization->disable();
    }
}

}  // namespace vantely
