#pragma once

// The persistent-access model on the test's own main loop with a virtual
// clock and scripted worker controls: each control logs its call, answers
// from the script, and may be held at a gate until the test opens it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely::testing {

/// A service state built field by field; the defaults are a qualified
/// machine whose enabled worker is available at intent revision 2.
struct PersistentAccessServiceSpec {
    BackgroundItemStatus item = BackgroundItemStatus::enabled;
    bool qualified = true;
    std::optional<AfterLoginIntent> intent = AfterLoginIntent::at(2, true);
    std::optional<AfterLoginWorkerSnapshot::Phase> phase = AfterLoginWorkerSnapshot::Phase::available;
    std::optional<bool> desiredEnabled{};  // the intent's flag unless given
    std::uint64_t workerRevision = 2;
    std::optional<WorkerControlError> problem{};
    std::optional<LinkConnectivitySnapshot> network{};

    AfterLoginServiceState build() const {
        std::optional<AfterLoginWorkerSnapshot> worker;
        if (phase)
            worker = AfterLoginWorkerSnapshot{
                .phase = *phase,
                .desiredEnabled = desiredEnabled.value_or(intent && intent->enabled),
                .intentRevision = workerRevision,
                .completedPolicyChecks = 0,
                .registrationPolicyRevision = std::nullopt,
                .executableBuildNumber = std::nullopt};
        return AfterLoginServiceState{.backgroundItem = item,
                                      .networkingQualified = qualified,
                                      .intent = intent,
                                      .worker = worker,
                                      .problem = problem,
                                      .network = network};
    }
};

inline AfterLoginServiceState persistentAccessPausedService() {
    return PersistentAccessServiceSpec{.intent = AfterLoginIntent::at(3, false),
                                       .phase = AfterLoginWorkerSnapshot::Phase::paused,
                                       .workerRevision = 3}
        .build();
}

/// A consistent worker report with the given connection counts.
inline LinkConnectivitySnapshot persistentAccessNetwork(std::int64_t relayConnections,
                                                        std::optional<double> lastActivity) {
    LinkConnectivitySnapshot network;
    network.isRunning = true;
    network.relayConnections = relayConnections;
    network.lastConnectionActivityUptime = lastActivity;
    return network;
}

class PersistentAccessModelBench {
public:
    PersistentAccessModelBench() : installation_(runtime::MainActor::install(context_.get_executor())) {}
    ~PersistentAccessModelBench() {
        if (model) model->shutdown();
        settle();
    }

    /// What the scripted inspection answers (read when it is called).
    AfterLoginServiceState service = PersistentAccessServiceSpec{}.build();
    /// What enable and pause do to the service, then throw (if anything).
    std::optional<AfterLoginServiceState> serviceAfterAction;
    std::function<void()> actionThrows;
    std::optional<AfterLoginServiceState> serviceAfterReconcile;
    bool reconcileThrows = false;
    /// Every control call in order: "inspect", "enable", "pause", "openLoginItems", "reconcile".
    std::vector<std::string> calls;
    double uptime = 100;
    runtime::VirtualClock virtualClock;

    std::shared_ptr<PersistentAccessModel> model =
        PersistentAccessModel::make(controls(), virtualClock.clock(), [this] { return uptime; });

    /// The next call of `control` waits until open(control) is called.
    void hold(const std::string& control) { gates_.push_back({control, runtime::Completion<>()}); }
    /// Lets the oldest held call of `control` go on.
    void open(const std::string& control) {
        for (auto& gate : gates_)
            if (gate.control == control && gate.taken && !gate.opened) {
                gate.opened = true;
                gate.gate.resume();
                break;
            }
        settle();
    }
    /// The number of calls of `control` so far.
    std::size_t count(const std::string& control) const { return std::size_t(std::count(calls.begin(), calls.end(), control)); }

    /// Runs `work` as a main-actor task and lets the loop run until nothing is ready.
    template <class Work>
    runtime::Task<> start(Work work) {
        auto task = runtime::spawn(runtime::MainActor::executor(), std::move(work));
        settle();
        return task;
    }
    /// Runs one model operation to its end (it must not wait on a gate).
    template <class Operation>
    void run(Operation operation) {
        auto task = start([model = model, operation]() -> runtime::asio::awaitable<void> { co_await operation(*model); });
        EXPECT_TRUE(task.isFinished());
    }
    /// Applies `state` through one inspection.
    void inspected(const AfterLoginServiceState& state) {
        service = state;
        run([](PersistentAccessModel& m) { return m.inspect(); });
    }
    void settle() {
        context_.restart();
        context_.poll();
    }
    void advance(std::chrono::milliseconds by) {
        virtualClock.advance(by);
        settle();
    }

private:
    struct Gate {
        std::string control;
        runtime::Completion<> gate;
        bool taken = false;
        bool opened = false;
    };

    runtime::asio::awaitable<void> pass(std::string control) {
        calls.push_back(control);
        for (auto& gate : gates_)
            if (gate.control == control && !gate.taken) {
                gate.taken = true;
                runtime::Completion<> waiting = gate.gate;
                co_await waiting.wait();
                break;
            }
    }

    AfterLoginWorkerControls controls() {
        return AfterLoginWorkerControls{
            .inspect = [this]() -> runtime::asio::awaitable<AfterLoginServiceState> {
                AfterLoginServiceState answer = service;
                co_await pass("inspect");
                co_return answer;
            },
            .enable = [this]() { return action("enable"); },
            .pause = [this]() { return action("pause"); },
            .openLoginItems = [this] { calls.push_back("openLoginItems"); },
            .reconcileInstallation = [this]() -> runtime::asio::awaitable<void> {
                co_await pass("reconcile");
                if (serviceAfterReconcile) service = *serviceAfterReconcile;
                if (reconcileThrows) throw WorkerControlFailure(WorkerControlError::unavailable);
            },
        };
    }
    runtime::asio::awaitable<void> action(std::string name) {
        co_await pass(name);
        if (serviceAfterAction) service = *serviceAfterAction;
        if (actionThrows) actionThrows();
    }

    boost::asio::io_context context_;
    runtime::MainActor::Installation installation_;
    std::deque<Gate> gates_;
};

}  // namespace vantely::testing
