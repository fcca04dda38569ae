/*
 * Fills the table of roles that the dispatch calls with their real effects: settings, journals,
 * probes, the benchmark, the worker and writes to the standard streams. Roles built on coroutines
 * go through runOnEntryMainLoop, which gives each call a loop and a main actor on the calling
 * thread, so the dispatch itself can stay synchronous. The window role is not set here, and the
 * caller must add it before dispatching.
 */
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommand.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyLinkApp/VantelyLinkEntryPoint.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerProcess.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerSmokeTest.hpp"

namespace vantely {

namespace {

namespace asio = runtime::asio;

/// Runs `work` to its end on a main loop of the calling thread and returns
/// its result or rethrows. The loop is kept running while the work waits on
/// other executors (the network's, a journal's strand).
template <class T>
T runOnEntryMainLoop(asio::awaitable<T> work) {
    asio::io_context main;
    const auto installation = runtime::MainActor::install(main.get_executor());
    // Without this guard run() would return as soon as the loop has no handler of its own, even
    // with the work still waiting on another executor, and there would be no result to return.
    auto busy = asio::make_work_guard(main);
    std::exception_ptr failure;
    std::optional<T> result;
    // Runs once, on the loop, when the work ends. After a failure the value is just a default-made
    // T, so it is not stored. Capturing by reference is sound because run() returns after this
    // handler has released the guard.
    asio::co_spawn(main, std::move(work), [&](std::exception_ptr thrown, T value) {
        failure = thrown;
        if (!thrown) result.emplace(std::move(value));
        busy.reset();
    });
    main.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

/// The benchmark command, cancelled by SIGTERM or SIGINT: it then ends as a
/// cancelled command does, a host revoking its link first.
asio::awaitable<std::int32_t> benchmarkUntilSignalled(asio::awaitable<std::int32_t> command) {
    const auto executor = co_await asio::this_coro::executor;
    // Spawned as a task of its own, so the signal handler can cancel it while this coroutine waits
    // for its end.
    const auto running = runtime::spawn(executor, std::move(command));
    asio::signal_set signals(executor, SIGTERM, SIGINT);
    // The error tells the two endings apart: it is set when the wait itself is cancelled below,
    // and clear when a signal has come.
    signals.async_wait([running](const boost::system::error_code& error, int) {
        if (!error) running.cancel();
    });
    auto ending = runtime::joinPastCancellation(running);
    co_await std::move(ending);
    // Ends the wait when no signal came; a wait left outstanding would keep the loop's run() from
    // returning.
    signals.cancel();
    try {
        auto taking = running.value();
        co_return co_await std::move(taking);
    } catch (const runtime::TaskCancelled&) {
        // A cancelled command has no status of its own, so it counts as a failure, 1. Other
        // exceptions pass on to the caller.
        co_return VantelyLinkEntryPoint::failure;
    }
}

// The template above needs a value to store, and void has none, so the work is wrapped in a
// coroutine that returns true. The work is a parameter of the lambda, not a capture: parameters
// are kept in the coroutine's frame, while the lambda is a temporary that is gone before the loop
// runs.
void runOnEntryMainLoop(asio::awaitable<void> work) {
    runOnEntryMainLoop([](asio::awaitable<void> inner) -> asio::awaitable<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(work)));
}

// One write may take fewer bytes than offered, so the rest is offered again: after 4 of 10 bytes
// the view holds the last 6. An interrupted call is repeated. Any other error, or a result of 0,
// gives false, perhaps with part of the bytes already written. Empty input gives true without a
// write.
bool writeEntryBytes(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

LinkEntryRoles VantelyLinkEntryPoint::liveRoles() {
    LinkEntryRoles roles;
    roles.loadServiceSettings = [] { settings::processServiceSettings(); };
    roles.journalWorkerStartFailure = [](std::exception_ptr failure) {
        auto& journal = LinkDiagnosticsJournal::worker();
        journal.record(AccessDiagnosticEvent::make(UUID::random(), AccessDiagnosticEvent::Stage::workerStartup,
                                                   AccessDiagnosticEvent::Outcome::failed, failure));
        // The dispatch returns the exit status right after this role, so the flush is waited for
        // here.
        runOnEntryMainLoop(journal.flush());
    };
    roles.loadTransportTestPolicy = [] { return TransportTestSettings::live().load(); };
    // The call blocks until the command has ended, so the reference to the policy stays valid
    // throughout.
    roles.runNetworkBenchmark = [](std::vector<std::string> arguments, const TransportTestPolicy& policy) {
        return static_cast<int>(
            runOnEntryMainLoop(benchmarkUntilSignalled(NetworkBenchmarkCommand::run(std::move(arguments), policy))));
    };
    roles.attachAppJournal = [] { LinkDiagnosticsJournal::app().attachAccessDiagnostics(); };
    roles.inspectNativeSharing = [] {
        const bool qualified = NativeScreenSharingProbe::isBinaryQualified();
        return runOnEntryMainLoop(NativeSharingReadiness::inspect(qualified));
    };
    // Without a readiness, as in a plain diagnostics export, the summary gets default-made parts.
    roles.collectSummary = [](const std::optional<NativeSharingReadiness>& readiness) {
        return LinkDiagnosticSummary::collect(
            std::nullopt, readiness ? NativeReadinessParts::of(*readiness) : NativeReadinessParts{});
    };
    roles.exportDiagnostics = [](const LinkDiagnosticSummary& summary, const std::filesystem::path& destination) {
        runOnEntryMainLoop(LinkDiagnosticsJournal::app().exportTo(summary, destination));
    };
    roles.flushAppJournal = [] { runOnEntryMainLoop(LinkDiagnosticsJournal::app().flush()); };
    roles.runWorkerSmokeTest = [] { return runAfterLoginWorkerSmokeTest(); };
    roles.runWorker = [] {
        LinkDiagnosticsJournal::worker().attachAccessDiagnostics();
        return AfterLoginWorkerProcess::run();
    };
    roles.recordLaunch = [] {
        LinkDiagnosticsJournal::app().record(AccessDiagnosticEvent::make(
            UUID::random(), AccessDiagnosticEvent::Stage::appStartup, AccessDiagnosticEvent::Outcome::started));
    };
    roles.writeOutput = [](std::string_view bytes) { return writeEntryBytes(STDOUT_FILENO, bytes); };
    // The result is dropped, so a failed write to standard error does not change the exit status.
    roles.writeError = [](std::string_view bytes) { writeEntryBytes(STDERR_FILENO, bytes); };
    return roles;
}

}  // namespace vantely
