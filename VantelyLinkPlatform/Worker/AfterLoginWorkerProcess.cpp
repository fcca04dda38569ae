#include "VantelyLinkPlatform/Worker/AfterLoginWorkerProcess.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteCatalog.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerGraph.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;

constexpr auto workerStopDeadline = std::chrono::seconds(2);
constexpr auto journalFlushDeadline = std::chrono::seconds(1);

/// The worker snapshot the journal was handed last.
using JournaledSnapshot = std::shared_ptr<std::optional<AfterLoginWorkerSnapshot>>;

void journalWorkerSnapshot(const AfterLoginWorkerSnapshot& snapshot, const JournaledSnapshot& journaled) {
    LinkDiagnosticsJournal::worker().recordWorker(snapshot);
    *journaled = snapshot;
}

awaitable<void> journalWorkerSnapshots(std::shared_ptr<AfterLoginWorker> worker, JournaledSnapshot journaled) {
    auto snapshots = worker->observe();
    for (;;) {
        auto next = snapshots.next();
        auto snapshot = co_await std::move(next);
        if (!snapshot) co_return;
        journalWorkerSnapshot(*snapshot, journaled);
    }
}

awaitable<void> journalConnectivity() {
    const auto catalog = ListenerRouteCatalog::afterLogin().connectivity();
    auto revisions = catalog->revisions();
    for (;;) {
        auto next = revisions.next();
        if (!co_await std::move(next)) co_return;
        LinkDiagnosticsJournal::worker().recordNetwork(catalog->snapshot());
    }
}

/// Whichever ends first of `work` and `limit` of `clock`.
awaitable<void> withinLimit(awaitable<void> work, runtime::Clock clock, runtime::Clock::duration limit) {
    std::vector<awaitable<void>> contenders;
    contenders.push_back(std::move(work));
    contenders.push_back(clock.sleep(limit));
    auto racing = runtime::race(std::move(contenders));
    co_await std::move(racing);
}

/// Gives the journal at most a second to write what it was handed, so the
/// last snapshots and a failed start-up's span are not lost.
awaitable<void> flushWorkerJournal(runtime::Clock clock) {
    auto flushing = withinLimit(LinkDiagnosticsJournal::worker().flush(), clock, journalFlushDeadline);
    co_await std::move(flushing);
}

/// Takes every further signal of the set and does nothing, so a second
/// SIGTERM or SIGINT cannot end the process in the middle of its shutdown.
void ignoreFurtherSignals(runtime::asio::signal_set& signals) {
    signals.async_wait([&signals](const boost::system::error_code& error, int) {
        if (!error) ignoreFurtherSignals(signals);
    });
}

awaitable<void> serveWorker(AfterLoginWorkerProcess::Options options, int& status) {
    const auto main = co_await runtime::asio::this_coro::executor;
    // Taken before anything serves: a signal during the start-up is kept
    // and ends the worker once it has started.
    runtime::asio::signal_set signals(main, SIGTERM, SIGINT);
    AccessDiagnosticSpan startup(AccessDiagnosticEvent::Stage::workerStartup);
    std::optional<AfterLoginWorkerGraph> graph;
    std::exception_ptr buildFailure;
    try {
        graph.emplace(AfterLoginWorkerGraph::build(AfterLoginIntentFileStore::ofUser(options.environment),
                                                   options.environment, traversalExecutor()));
    } catch (...) {
        buildFailure = std::current_exception();
    }
    if (buildFailure) {
        startup.finish(buildFailure);
        auto flushing = flushWorkerJournal(options.clock);
        co_await std::move(flushing);
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, AfterLoginWorkerProcess::couldNotStart,
                                                std::char_traits<char>::length(AfterLoginWorkerProcess::couldNotStart));
        status = AfterLoginWorkerProcess::couldNotStartStatus;
        co_return;
    }
    const auto worker = graph->worker;
    auto starting = worker->start();
    co_await std::move(starting);
    graph->server->activate();
    startup.finish();

    const auto journaled = std::make_shared<std::optional<AfterLoginWorkerSnapshot>>();
    std::vector<runtime::Task<>> journaling{runtime::spawn(main, journalWorkerSnapshots(worker, journaled)),
                                            runtime::spawn(main, journalConnectivity())};
    std::vector<runtime::Task<>> wakeRepairs{
        runtime::spawn(main, WakeDetector::watch(options.clock, options.suspendedTime,
                                                 [worker] { runtime::spawn(traversalExecutor(), worker->repair()); }))};
    co_await signals.async_wait(runtime::asio::use_awaitable);
    ignoreFurtherSignals(signals);

    graph->server->invalidate();
    auto quieting = runtime::cancelAndAwaitAll(wakeRepairs);
    co_await std::move(quieting);
    auto stopping = withinLimit(worker->stop(), options.clock, workerStopDeadline);
    co_await std::move(stopping);
    // Ended only after the stop, and the state the worker stopped in is
    // journaled unless its observer got to it first: the journal's last
    // snapshot is the end.
    auto ending = runtime::cancelAndAwaitAll(journaling);
    co_await std::move(ending);
    if (*journaled != worker->snapshot()) journalWorkerSnapshot(worker->snapshot(), journaled);
    auto flushing = flushWorkerJournal(options.clock);
    co_await std::move(flushing);
    status = 0;
}

}  // namespace

AfterLoginWorkerProcess::Options AfterLoginWorkerProcess::Options::live() {
    return {files::UserEnvironment::ofProcess(), runtime::Clock::continuous(), WakeDetector::systemSuspendedTime};
}

int AfterLoginWorkerProcess::run(Options options) {
    runtime::asio::io_context main;
    // The loop waits for the worker's own executors between its steps.
    auto busy = runtime::asio::make_work_guard(main);
    int status = 0;
    auto serving = runtime::spawn(main.get_executor(), serveWorker(std::move(options), status));
    runtime::asio::co_spawn(main, serving.value(), [&](const std::exception_ptr& failure) {
        if (failure) status = 1;
        busy.reset();
    });
    main.run();
    return status;
}

}  // namespace vantely
