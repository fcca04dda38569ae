#pragma once

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerClient.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlCoding.hpp"

// A scripted world for the worker client: an intent kept in memory, a login
// item whose answers a test sets, a worker that answers each command as its
// script says, and waits that are only recorded.

namespace vantely::testing {

namespace asio = runtime::asio;
using Phase = AfterLoginWorkerSnapshot::Phase;

inline constexpr std::uint64_t scriptedInstalledBuild = 100;

struct ScriptedWorld;

/// How the worker answers one command: a reply, or a thrown error (the
/// transport's unavailable when nothing runs).
using WorkerAnswer = std::function<WorkerReply(const ScriptedWorld&)>;

struct ScriptedWorld {
    AfterLoginIntent intent = AfterLoginIntent::unset();
    bool loadFails = false;
    bool writeFails = false;

    BackgroundItemStatus item = BackgroundItemStatus::enabled;
    /// The item's state once registered; registering throws when it is not enabled.
    BackgroundItemStatus afterRegister = BackgroundItemStatus::enabled;
    /// The item's state once unregistered.
    BackgroundItemStatus afterUnregister = BackgroundItemStatus::notRegistered;
    bool unregisterFails = false;
    int registrations = 0;
    int unregistrations = 0;

    /// The i-th command gets the i-th answer; the last one repeats.
    std::vector<WorkerAnswer> answers;
    std::vector<std::string> commands;
    std::vector<std::chrono::seconds> waits;
    /// Runs inside each wait, after it is recorded (for interleavings).
    std::function<asio::awaitable<void>()> duringWait;

    AfterLoginIntentStore store() {
        return {
            .load =
                [this] {
                    if (loadFails) throw std::runtime_error("unreadable intent");
                    return intent;
                },
            .setEnabled =
                [this](bool enabled) {
                    if (writeFails) throw std::runtime_error("unwritable intent");
                    intent = AfterLoginIntent::at(intent.revision + 1, enabled);
                    return intent;
                },
        };
    }

    AfterLoginWorkerClientOptions options() {
        AfterLoginWorkerClientOptions options;
        options.background = {
            .status = [this] { return item; },
            .registerItem =
                [this] {
                    ++registrations;
                    item = afterRegister;
                    if (item != BackgroundItemStatus::enabled) throw std::runtime_error("not allowed");
                },
            .unregister = [this]() -> asio::awaitable<void> {
                ++unregistrations;
                if (unregisterFails) throw std::runtime_error("cannot remove");
                item = afterUnregister;
                co_return;
            },
        };
        options.wireExchange = [this](std::string request) -> asio::awaitable<std::string> {
            WorkerCommand command = decodeWorkerCommand(request);
            commands.push_back(std::string(std::visit([](const auto& c) { return c.caseName; }, command.value)));
            if (answers.empty()) throw WorkerControlFailure(WorkerControlError::unavailable);
            const WorkerAnswer& answer = answers[std::min(commands.size(), answers.size()) - 1];
            co_return encodeWorkerReply(answer(*this));
        };
        options.installedBuildNumber = scriptedInstalledBuild;
        options.registrationWait = [this](std::chrono::seconds wait) -> asio::awaitable<void> {
            waits.push_back(wait);
            if (duringWait) {
                auto interleaved = duringWait();
                co_await std::move(interleaved);
            }
        };
        options.clock = runtime::Clock::continuous();
        return options;
    }
};

inline AfterLoginWorkerSnapshot workerSnapshot(Phase phase, bool desiredEnabled, std::uint64_t revision,
                                               std::optional<std::uint64_t> build = scriptedInstalledBuild) {
    AfterLoginWorkerSnapshot snapshot;
    snapshot.phase = phase;
    snapshot.desiredEnabled = desiredEnabled;
    snapshot.intentRevision = revision;
    snapshot.registrationPolicyRevision = 1;
    snapshot.executableBuildNumber = build;
    return snapshot;
}

inline WorkerReply statusReply(AfterLoginWorkerSnapshot snapshot) {
    return WorkerReply{WorkerReply::Status{std::move(snapshot)}};
}

/// A current worker that has applied the stored intent.
inline WorkerAnswer reflecting(std::optional<std::uint64_t> build = scriptedInstalledBuild) {
    return [build](const ScriptedWorld& world) {
        const auto& intent = world.intent;
        return statusReply(
            workerSnapshot(intent.enabled ? Phase::available : Phase::paused, intent.enabled, intent.revision, build));
    };
}

/// A current worker still on the intent before the stored one.
inline WorkerAnswer lagging(Phase phase = Phase::paused) {
    return [phase](const ScriptedWorld& world) {
        return statusReply(workerSnapshot(phase, false, world.intent.revision - 1));
    };
}

inline WorkerAnswer unreachable() {
    return [](const ScriptedWorld&) -> WorkerReply { throw WorkerControlFailure(WorkerControlError::unavailable); };
}

inline WorkerAnswer failing(WorkerControlError error) {
    return [error](const ScriptedWorld&) { return WorkerReply{WorkerReply::Failure{error}}; };
}

inline WorkerAnswer inspectionReport(std::int64_t version, LinkConnectivitySnapshot network) {
    return [version, network](const ScriptedWorld& world) {
        WorkerNetworkReport report(workerSnapshot(world.intent.enabled ? Phase::available : Phase::paused,
                                                  world.intent.enabled, world.intent.revision),
                                   network);
        report.version = version;
        return WorkerReply{WorkerReply::Inspection{report}};
    };
}

inline LinkConnectivitySnapshot oneLocalConnection() {
    return LinkConnectivitySnapshot(UUID::random(), 3, true, LinkConnectivitySnapshot::Relay::standingBy,
                                    LinkConnectivitySnapshot::Mapping::inactive, {}, 0, false, 1, 0, 0, 0, false);
}

inline LinkConnectivitySnapshot inconsistentNetwork() {
    LinkConnectivitySnapshot network = oneLocalConnection();
    network.mappedListeners = LinkConnectivitySnapshot::maximumMappedListeners + 1;
    return network;
}

/// Collects the events recorded while it lives; the process-wide recorder is
/// left as it was found.
class RecordedEvents {
public:
    RecordedEvents() {
        AccessDiagnostics::installSink([this](const AccessDiagnosticEvent& event) { events_.push_back(event); });
    }
    ~RecordedEvents() {
        AccessDiagnostics::installSink(nullptr);
        AccessDiagnostics::setEnabled(false);
    }
    RecordedEvents(const RecordedEvents&) = delete;
    RecordedEvents& operator=(const RecordedEvents&) = delete;

    std::vector<AccessDiagnosticEvent::Outcome> outcomes(AccessDiagnosticEvent::Stage stage) const {
        std::vector<AccessDiagnosticEvent::Outcome> found;
        for (const auto& event : events_)
            if (event.stage == stage) found.push_back(event.outcome);
        return found;
    }
    const std::vector<AccessDiagnosticEvent>& all() const { return events_; }

private:
    std::vector<AccessDiagnosticEvent> events_;
};

/// An event loop on the test's thread that drives one operation at a time.
class ClientLoop {
public:
    asio::any_io_executor executor() { return context_.get_executor(); }

    template <class T>
    T drive(asio::awaitable<T> work) {
        auto task = runtime::spawn(executor(), std::move(work));
        auto result = asio::co_spawn(context_, task.value(), asio::use_future);
        context_.restart();
        context_.run();
        return result.get();
    }

    /// The case the operation failed with, or nothing when it succeeded.
    template <class T>
    std::optional<WorkerControlError> failureOf(asio::awaitable<T> work) {
        try {
            drive(std::move(work));
        } catch (const WorkerControlFailure& failure) {
            return failure.code();
        }
        return std::nullopt;
    }

private:
    asio::io_context context_;
};

}  // namespace vantely::testing
